#!/usr/bin/env bash
# The window program without a display it can open: one line that says so, and status 1, instead
# of Qt's abort, in an X or a Wayland session. --help and --version need no display. Where a
# Wayland session cannot be opened but an X display can, the window starts there.
#
#   no_display_test.sh CARDQUERY
set -uo pipefail

cardquery=$(realpath "$1")
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
cd "$workdir" || exit 1

fail=0
# expect STATUS STDERR [VAR=VALUE ...] -- ARGS...: runs cardquery without a Wayland session.
expect() {
    local status=$1 expected=$2
    shift 2
    local vars=()
    while [[ $1 != -- ]]; do vars+=("$1"); shift; done
    shift
    local err got
    err=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE -u DISPLAY "${vars[@]}" \
        timeout 20 "$cardquery" "$@" 2>&1 >/dev/null)
    got=$?
    if [[ $got != "$status" || $err != "$expected" ]]; then
        printf 'FAIL %s %s: status %s (expected %s), stderr:\n%s\n(expected:\n%s)\n' \
            "${vars[*]@Q}" "${*@Q}" "$got" "$status" "${err@Q}" "${expected@Q}"
        fail=1
    else
        printf 'ok   %s %s: status %s\n' "${vars[*]@Q}" "${*@Q}" "$got"
    fi
}

expect 1 'cardquery: cannot open the display ":99999"' DISPLAY=:99999 --
expect 1 'cardquery: cannot open the display ":99999"' DISPLAY=:99999 QT_QPA_PLATFORM=xcb --
expect 1 'cardquery: cannot open the display ":99999"' DISPLAY=:99999 -- "$workdir"
expect 1 'cardquery: cannot open the display: DISPLAY is not set' --
expect 1 'cardquery: cannot open the display "\x1B]0;x\x07:99999"' DISPLAY=$'\e]0;x\a:99999' --
expect 0 '' DISPLAY=:99999 -- --version
expect 2 'cardquery: unknown option "-reverse" (see --help)' DISPLAY=:99999 -- -reverse
# A Wayland session (no compositor answers here) and no X display.
expect 1 'cardquery: cannot open the Wayland display "wayland-9"; cannot open the display: DISPLAY is not set' \
    WAYLAND_DISPLAY=wayland-9 XDG_RUNTIME_DIR="$workdir" --
expect 1 'cardquery: cannot open the Wayland display "wayland-0"; cannot open the display: DISPLAY is not set' \
    XDG_SESSION_TYPE=wayland XDG_RUNTIME_DIR="$workdir" --
expect 1 'cardquery: cannot open the Wayland display "wayland-9"; cannot open the display ":99999"' \
    WAYLAND_DISPLAY=wayland-9 XDG_SESSION_TYPE=wayland DISPLAY=:99999 XDG_RUNTIME_DIR="$workdir" --
expect 1 'cardquery: cannot open the Wayland display "wayland-9"' \
    QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=wayland-9 DISPLAY=:99999 XDG_RUNTIME_DIR="$workdir" --

# The same Wayland session with an X display: the window runs there, and Qt says nothing.
command -v Xvfb >/dev/null || { echo "FAIL Xvfb is missing (scripts/install-deps.sh installs it)"; exit 1; }
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 20 -u "$displayfd" number || { echo "FAIL Xvfb did not start"; kill $xvfb; exit 1; }
mkdir -m 700 "$workdir/runtime"
env -u QT_QPA_PLATFORM WAYLAND_DISPLAY=wayland-9 XDG_SESSION_TYPE=wayland DISPLAY=":$number" \
    XDG_RUNTIME_DIR="$workdir/runtime" "$cardquery" 2>"$workdir/err" >/dev/null &
window=$!
sleep 3
if kill -0 "$window" 2>/dev/null && [[ ! -s $workdir/err ]]; then
    echo "ok   WAYLAND_DISPLAY=wayland-9 XDG_SESSION_TYPE=wayland DISPLAY=:$number: runs on X"
else
    printf 'FAIL the window did not run on X in a Wayland session; stderr:\n%s\n' "$(cat "$workdir/err")"
    fail=1
fi
kill "$window" "$xvfb" 2>/dev/null
wait "$window" "$xvfb" 2>/dev/null
exit $fail
