#!/usr/bin/env bash
# End to end: the real cardquery under address-space limits (ulimit -v) on a virtual X display.
#
#   memory_limit_e2e.sh CARDQUERY CARDGEN
#
# With a small database (400 cards): under limits the window can run under, from the least one up
# through the range where it used to hang or call the database too big, the query window comes up
# with its cards and no message, and Esc ends it with status 0; under a limit it cannot run under,
# it ends within seconds with status 1 and one line on stderr, never hanging.
# A missing tool fails the test: scripts/install-deps.sh installs them.
set -uo pipefail

readonly TITLE='Tavlora卡片资料查询器'
readonly CARDS=400
readonly SEED=4
readonly RUNS_MIB=(176 200 230 260 280 300 340)
readonly REFUSED_MIB=(100 150 175)

readonly LOG_TAG=memory_limit_e2e
# shellcheck source=tests/e2e/x11_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/x11_common.sh"

pid=""
win=""
wm_pid="" # none: no window manager here

# Any window of the program other than the query window (a message box).
other_window() {
    local w
    for w in $(xdo search --all --onlyvisible --pid "$pid" --name '.' 2>/dev/null); do
        [[ "$(xdo getwindowname "$w" 2>/dev/null)" != "$TITLE" ]] && return 0
    done
    return 1
}

# Starts the program under a limit of $1 MiB, its stderr into $workdir/stderr.
start_limited() {
    (
        ulimit -v $(($1 * 1024)) || exit 99
        exec env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$workdir/runtime" "$cardquery"
    ) >/dev/null 2>"$workdir/stderr" &
    pid=$!
}

inner() {
    cardquery=$1
    workdir=$2
    trap stop_processes EXIT
    trap 'exit 1' INT TERM
    cd "$workdir" || return 1
    mkdir -p -m 700 "$workdir/runtime"
    local mib status
    for mib in "${RUNS_MIB[@]}"; do
        start_limited "$mib"
        wait_for 20 find_window || fail "under $mib MiB: no query window within 20 s ($(head -c 300 "$workdir/stderr"))"
        sleep 0.5
        ! other_window || fail "under $mib MiB: a message came up beside the window (database called too big?)"
        xdo windowfocus --sync "$win" || fail "under $mib MiB: cannot focus the window"
        xdo key Return || fail "cannot press Return" # a search
        sleep 0.3
        xdo key Escape || fail "cannot press Escape"
        wait_for 10 ended || fail "under $mib MiB: the window still runs 10 s after Escape (hung?)"
        status=0
        wait "$pid" || status=$?
        pid=""
        ((status == 0)) || fail "under $mib MiB: ended with status $status ($(head -c 300 "$workdir/stderr"))"
        log "under $mib MiB: the window ran with its cards and ended with Escape"
    done
    for mib in "${REFUSED_MIB[@]}"; do
        start_limited "$mib"
        wait_for 10 ended || fail "under $mib MiB: still running after 10 s; expected a refusal"
        status=0
        wait "$pid" || status=$?
        pid=""
        ((status == 1)) || fail "under $mib MiB: ended with status $status, expected 1"
        (($(wc -l <"$workdir/stderr") == 1)) && grep -q "^cardquery: cannot run under an address-space limit of $mib MiB" \
            "$workdir/stderr" || fail "under $mib MiB: expected one line on stderr, got: $(head -c 300 "$workdir/stderr")"
        log "under $mib MiB: $(cat "$workdir/stderr")"
    done
}

run_inner_if_asked "$@"

(($# >= 2)) || {
    echo "usage: $0 CARDQUERY CARDGEN" >&2
    exit 2
}
cardquery=$(realpath "$1")
cardgen=$(realpath "$2")
need_executables "$cardquery" "$cardgen"
need_tools xvfb-run xauth xdotool

make_workdir

timeout 60 "$cardgen" --cards "$CARDS" --seed "$SEED" --out "$workdir" >/dev/null 2>&1 || fail "cardgen failed"
timeout --kill-after=5 200 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -noreset" \
    bash "$0" --inner "$cardquery" "$workdir" &
xvfb_pid=$!
wait "$xvfb_pid"
status=$?
xvfb_pid=""
((status == 0)) || fail "the session on the virtual display failed (status $status)"
log "PASS: a small database runs under every limit from ${RUNS_MIB[0]} MiB up; under less, one line and status 1"
