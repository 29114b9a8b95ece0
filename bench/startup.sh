#!/usr/bin/env bash
# Start-up at real size: the time from starting cardquery on a 3,000-card database with pictures
# until its window is mapped, against bench/startup_minimal (a Qt dialog of the same size and font
# with an empty tree view). The programs run alternately on one Xvfb display without a window
# manager, each run timed by bench/map_timer; prints the medians and their ratio.
#
#   startup.sh BUILD_DIR [RUNS] [OTHER_CARDQUERY...]
#
# RUNS (default 15, at least 9) runs of each program, after one unmeasured run of each. Other
# cardquery builds given after RUNS take their turn in the same alternation (before and after a
# change, side by side). Reports only: the exit status does not depend on the numbers.
set -euo pipefail
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then # Qt warns on every start without one
    export XDG_RUNTIME_DIR=/tmp/cardquery-runtime-$(id -u)
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi

readonly CARDS=3000
readonly SEED=1
readonly TARGET=1.2

if [[ "${1:-}" == "--inner" ]]; then
    # On the virtual display: $2 the folder with the database, $3 RUNS, then label=program pairs.
    shift
    dir=$1 runs=$2
    shift 2
    cd "$dir"
    for pair in "$@"; do "$MAP_TIMER" "${pair#*=}" >/dev/null; done # unmeasured: into the caches
    for ((i = 0; i < runs; i++)); do
        for pair in "$@"; do
            printf '%s %s\n' "${pair%%=*}" "$("$MAP_TIMER" "${pair#*=}")"
        done
    done
    exit 0
fi

build=${1:?usage: startup.sh BUILD_DIR [RUNS] [OTHER_CARDQUERY...]}
runs=${2:-15}
shift $(($# >= 2 ? 2 : 1))
((runs >= 9)) || { echo "startup.sh: at least 9 runs" >&2; exit 2; }
build=$(cd "$build" && pwd)
for tool in xvfb-run xauth; do
    command -v "$tool" >/dev/null || { echo "startup.sh: $tool missing (scripts/install-deps.sh)" >&2; exit 2; }
done
export MAP_TIMER=$build/bench/map_timer

dir=$(mktemp -d /tmp/startup_bench.XXXXXX)
trap 'rm -rf "$dir"' EXIT
"$build/tools/cardgen" --cards "$CARDS" --seed "$SEED" --pictures --out "$dir" >/dev/null

programs=("cardquery=$build/cardquery" "minimal=$build/bench/startup_minimal")
n=1
for other in "$@"; do
    programs+=("other$n=$(realpath "$other")")
    n=$((n + 1))
done

results=$dir/results
timeout --kill-after=5 600 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    bash "$0" --inner "$dir" "$runs" "${programs[@]}" >"$results"

median() {
    awk -v label="$1" '$1 == label { print $2 }' "$results" | sort -n |
        awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

echo "time from start until the window is mapped, ms; $CARDS cards with pictures; median of $runs alternating runs"
minimal=$(median minimal)
for pair in "${programs[@]}"; do
    label=${pair%%=*}
    m=$(median "$label")
    printf '%-10s %8.1f  %5.2fx  %s\n' "$label" "$m" "$(awk -v a="$m" -v b="$minimal" 'BEGIN { print a / b }')" \
        "${pair#*=}"
done
ratio=$(awk -v a="$(median cardquery)" -v b="$minimal" 'BEGIN { printf "%.2f", a / b }')
met=$(awk -v r="$ratio" -v t="$TARGET" 'BEGIN { print (r <= t ? "met" : "MISSED") }')
echo "start-up ratio cardquery / minimal $ratio; target at most $TARGET: $met"
