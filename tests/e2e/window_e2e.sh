#!/usr/bin/env bash
# End to end: the real cardquery on a virtual X display, driven with the keyboard and the mouse.
#
#   window_e2e.sh CARDQUERY CARDGEN [ARTIFACT_DIR]
#
# Makes a folder with a generated database, starts cardquery in it under xvfb-run, waits for the
# query window, types a value into the value edit and presses Return, then Esc. Passes when the
# database was locked while the window ran, the list was redrawn after Return, the program ended
# with status 0, and the database file is byte for byte what it was before.
# A screenshot of the window after the search (xwd format) goes to ARTIFACT_DIR when given.
# A missing X tool fails the test: scripts/install-deps.sh installs them.
set -uo pipefail

readonly TITLE='Tavlora卡片资料查询器'
readonly CARDS=300
readonly SEED=7
readonly VALUE=1000
# The value edit (control 1004) at 354, 159, 48 x 13 dialog units; one unit is 1.5 pixels.
readonly VALUE_EDIT_X=$(((354 + 48 / 2) * 3 / 2))
readonly VALUE_EDIT_Y=$(((159 + 13 / 2) * 3 / 2))
# Window rows that hold the list's rows but no control that a search or the focus changes: from
# under the list's header to above the search group box (y 149 units = 224 pixels).
readonly LIST_ROWS_TOP=30
readonly LIST_ROWS_BOTTOM=220

readonly LOG_TAG=window_e2e
# shellcheck source=tests/e2e/x11_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/x11_common.sh"

# ---------------------------------------------------------------------------------------------
# Inside the virtual display (DISPLAY set by xvfb-run): start the program, drive it, end it.

pid=""     # cardquery's, while it runs
win=""     # its query window
workdir="" # the folder it runs in
before=""  # digest of the list before the search

kill_program() {
    if alive; then
        log "killing cardquery (pid $pid)"
        kill -TERM "$pid" 2>/dev/null
        sleep 0.5
        kill -KILL "$pid" 2>/dev/null
    fi
}

find_window() {
    win=$(xdo search --onlyvisible --pid "$pid" --name "^${TITLE}\$" 2>/dev/null | head -n 1)
    [[ -n "$win" ]]
}

db_locked() {
    # flock exits 99 only when someone else holds the lock.
    flock --nonblock --conflict-exit-code 99 "$workdir/file/ocg.cqdb" true
    (($? == 99))
}

# SHA-256 of the window rows that show the list, from an xwd dump of the window: the pixel data
# follows the header (header_size bytes, big-endian) and the colour map (ncolors entries of 12
# bytes).
list_digest() {
    local dump="$workdir/window.xwd"
    timeout 10 xwd -silent -id "$win" >"$dump" 2>/dev/null || return 1
    local -a h
    read -r -a h < <(od --endian=big -An -tu4 -N100 -w100 "$dump") || return 1
    ((${#h[@]} == 25)) || return 1
    local headerSize=${h[0]} bytesPerLine=${h[12]} ncolors=${h[19]} height=${h[21]}
    ((height >= LIST_ROWS_BOTTOM)) || return 1
    local offset=$((headerSize + ncolors * 12 + LIST_ROWS_TOP * bytesPerLine))
    dd if="$dump" iflag=skip_bytes,count_bytes skip="$offset" \
        count="$(((LIST_ROWS_BOTTOM - LIST_ROWS_TOP) * bytesPerLine))" status=none | sha256sum | cut -d' ' -f1
}

# Prints the list's digest once it stays the same for three looks in a row (painting is over).
settled_digest() {
    local deadline=$((SECONDS + $1)) last="" same=0 d
    while ((SECONDS < deadline)); do
        d=$(list_digest) || d=""
        if [[ -n "$d" && "$d" == "$last" ]]; then
            if ((++same >= 2)); then
                echo "$d"
                return 0
            fi
        else
            same=0
        fi
        last=$d
        sleep 0.25
    done
    return 1
}

list_changed() {
    local d
    d=$(list_digest) || return 1
    [[ -n "$d" && "$d" != "$before" ]]
}

# Writes the program's exit status to $E2E_STATUS_FILE.
inner() {
    local cardquery=$1 artifacts=$3
    workdir=$2
    trap kill_program EXIT
    trap 'exit 1' INT TERM

    cd "$workdir" || return 1
    # The real platform, whatever the caller's environment says; a private runtime folder keeps
    # Qt quiet.
    mkdir -m 700 "$workdir/runtime"
    QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$workdir/runtime" "$cardquery" >"$workdir/cardquery.log" 2>&1 &
    pid=$!
    log "started cardquery (pid $pid) on display $DISPLAY"

    wait_for 20 find_window || fail "no visible window named \"$TITLE\" within 20 s"
    log "window $win: $(xdo getwindowgeometry "$win" | tr -s ' \n' ' ')"
    [[ "$(xdo getwindowname "$win")" == "$TITLE" ]] || fail "window title is not \"$TITLE\""

    wait_for 5 db_locked || fail "the database is not locked while the window runs"

    xdo windowfocus --sync "$win" || fail "cannot focus the window"
    # The pointer rests on the value edit before the list is looked at, so that no hover effect
    # differs between the two looks.
    xdo mousemove --window "$win" --sync "$VALUE_EDIT_X" "$VALUE_EDIT_Y" || fail "cannot move the pointer"
    before=$(settled_digest 10) || fail "the window's list did not settle within 10 s (xwd failed?)"

    xdo click 1 || fail "cannot click the value edit"
    xdo type --delay 50 "$VALUE" || fail "cannot type \"$VALUE\""
    xdo key Return || fail "cannot press Return"
    log "typed \"$VALUE\" into the value edit and pressed Return"

    wait_for 10 list_changed || fail "the list did not change within 10 s of Return (no search ran?)"
    settled_digest 10 >/dev/null || fail "the list did not settle after the search"
    alive || fail "cardquery ended after the search"
    [[ "$(xdo getwindowname "$win")" == "$TITLE" ]] || fail "the window title changed after the search"
    log "the list was redrawn after the search"

    if [[ -n "$artifacts" ]]; then
        cp "$workdir/window.xwd" "$artifacts/window_e2e_after_search.xwd" 2>/dev/null &&
            log "screenshot: $artifacts/window_e2e_after_search.xwd"
    fi

    xdo key Escape || fail "cannot press Escape"
    wait_for 10 ended || fail "cardquery still runs 10 s after Escape"
    local status=0
    wait "$pid" || status=$?
    pid=""
    echo "$status" >"$E2E_STATUS_FILE"
    log "cardquery ended with status $status"
}

run_inner_if_asked "$@"

# ---------------------------------------------------------------------------------------------
# Outside: the folder, the database, the display, and the checks on what is left afterwards.
(($# >= 2)) || {
    echo "usage: $0 CARDQUERY CARDGEN [ARTIFACT_DIR]" >&2
    exit 2
}
cardquery=$(realpath "$1")
cardgen=$(realpath "$2")
artifacts=${3:-}
need_executables "$cardquery" "$cardgen"

need_tools xvfb-run xauth xdotool xwd flock

make_workdir

"$cardgen" --cards "$CARDS" --seed "$SEED" --out "$workdir" >/dev/null || fail "cardgen failed"
db="$workdir/file/ocg.cqdb"
sha_before=$(sha256sum "$db" | cut -d' ' -f1)
log "database $db ($CARDS cards), sha256 $sha_before"

export E2E_STATUS_FILE="$workdir/status"
# The whole session is bounded too, in case the display or a tool hangs.
timeout --kill-after=5 90 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
    bash "$0" --inner "$cardquery" "$workdir" "$artifacts" &
xvfb_pid=$!
wait "$xvfb_pid"
inner_status=$?
xvfb_pid=""

if ((inner_status != 0)) || [[ ! -s "$E2E_STATUS_FILE" ]]; then
    [[ -s "$workdir/cardquery.log" ]] && log "cardquery's output:" && sed 's/^/  | /' "$workdir/cardquery.log" >&2
    ((inner_status == 124)) && fail "the session took longer than 90 s"
    fail "the session on the virtual display failed (status $inner_status)"
fi

status=$(cat "$E2E_STATUS_FILE")
((status == 0)) || fail "cardquery ended with status $status, expected 0"
sha_after=$(sha256sum "$db" | cut -d' ' -f1)
[[ "$sha_after" == "$sha_before" ]] || fail "the database changed: sha256 $sha_after, was $sha_before"
log "PASS: database locked while running, list redrawn by the search, exit status 0, database unchanged"
