#!/usr/bin/env bash
# Installs the Debian 12 packages a set of the project's tasks needs:
#   run   building the window and the demo generator, and running the window (make run);
#   test  the run set and the tools of the tests, the sanitizer build and the package check
#         (make test; the default).
# Idempotent and quick when everything is present: apt is only asked when a package is missing.
# A package manager already at work (a fresh machine often runs unattended upgrades first) is
# waited for, up to ten minutes, instead of failing at once.
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev libxcb1-dev
  # Not built by make run, but configuring the build looks for them.
  libgtest-dev libbenchmark-dev
  # The card core's regular expressions (RE2) and cardquery-cli's pinyin order (ICU).
  libre2-dev libicu-dev
  fonts-arphic-uming fonts-noto-cjk qt6-translations-l10n fontconfig
)
test_packages=(
  # The sanitizer build and the fuzzers; make format.
  clang-16 libclang-rt-16-dev clang-format
  libgmock-dev
  # The end-to-end tests, the benchmarks and the screenshots: a real X server, a window manager,
  # X tools, and what the scripts measure and compare with.
  xvfb xauth x11-utils x11-apps xdotool xclip openbox
  time jq python3 netpbm
  # What bench/cli_compare.sh measures cardquery-cli against.
  ripgrep
  # The manual page's examples as man prints them; the zsh and fish completions.
  groff-base zsh fish
  # The package check.
  desktop-file-utils shared-mime-info appstream lintian
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
lock_wait=600
apt_options=(-o "DPkg::Lock::Timeout=$lock_wait")

# apt-get update takes the lock of the package lists, which DPkg::Lock::Timeout does not cover:
# while another apt holds it, try again every few seconds.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
waited=0
until $SUDO apt-get "${apt_options[@]}" update 2>"$log"; do
  if ! grep -q 'Could not get lock' "$log" || [ "$waited" -ge "$lock_wait" ]; then
    cat "$log" >&2
    exit 1
  fi
  [ "$waited" -eq 0 ] && echo "Waiting for another package manager to finish..."
  sleep 5
  waited=$((waited + 5))
done
cat "$log" >&2
$SUDO apt-get "${apt_options[@]}" install -y --no-install-recommends "${missing[@]}"
