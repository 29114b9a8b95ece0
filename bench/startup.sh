#!/usr/bin/env bash
# Start-up at real size: the time from starting cardquery on a database of STARTUP_CARDS cards
# (default 3,000) with pictures until its window is mapped, against two references: bench/startup_minimal (a Qt dialog of the
# same size and font with an empty tree view) and bench/startup_cjk (the window's start-up texts,
# controls and combo entries without its logic). The programs run alternately on one Xvfb display
# without a window manager, each run timed by bench/map_timer.
#
# How to read: per program the median and the largest of its runs, in ms from its start until its
# window is mapped, and the median's ratio to each reference's median. Against the bare dialog the
# ratio is what the whole window costs; against the CJK dialog what its logic costs beyond text.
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

readonly CARDS=${STARTUP_CARDS:-3000}
readonly SEED=1
# Pictures are drawn for this many cards at most: start-up shows only the title picture, and
# drawing one for each of a million cards would take hours.
readonly PICTURE_CARDS=3000
# Over the bare dialog: at the default size, and (from more cards than pictures on) the goal at a
# million cards.
if ((CARDS > PICTURE_CARDS)); then readonly TARGET=3.0; else readonly TARGET=1.2; fi
readonly CJK_TARGET=1.1  # over the dialog with the same texts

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

[[ "$CARDS" =~ ^[1-9][0-9]*$ ]] || { echo "startup.sh: STARTUP_CARDS must be a positive whole number" >&2; exit 2; }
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
if ((CARDS > PICTURE_CARDS)); then
    "$build/tools/cardgen" --cards "$PICTURE_CARDS" --seed "$SEED" --pictures --out "$dir" >/dev/null
    "$build/tools/cardgen" --cards "$CARDS" --seed "$SEED" --out "$dir" >/dev/null # the database only
else
    "$build/tools/cardgen" --cards "$CARDS" --seed "$SEED" --pictures --out "$dir" >/dev/null
fi

programs=("cardquery=$build/cardquery" "minimal=$build/bench/startup_minimal" "cjk=$build/bench/startup_cjk")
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
maximum() {
    awk -v label="$1" '$1 == label && $2 > m { m = $2 } END { print m }' "$results"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "time from start until the window is mapped, ms; $CARDS cards ($(stat -c %s "$dir/file/ocg.cqdb") bytes)" \
    "with pictures; $runs alternating runs"
minimal=$(median minimal)
cjk=$(median cjk)
printf '%-10s %8s %8s  %7s %7s  %s\n' program median max /bare /cjk path
for pair in "${programs[@]}"; do
    label=${pair%%=*}
    m=$(median "$label")
    printf '%-10s %8.1f %8.1f  %6.2fx %6.2fx  %s\n' "$label" "$m" "$(maximum "$label")" "$(ratio "$m" "$minimal")" \
        "$(ratio "$m" "$cjk")" "${pair#*=}"
done
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t ? "met" : "MISSED") }'; }
bare=$(ratio "$(median cardquery)" "$minimal")
text=$(ratio "$(median cardquery)" "$cjk")
echo "start-up ratio cardquery / minimal $bare; target at most $TARGET: $(verdict "$bare" "$TARGET")"
echo "start-up ratio cardquery / cjk $text; target at most $CJK_TARGET: $(verdict "$text" "$CJK_TARGET")"
