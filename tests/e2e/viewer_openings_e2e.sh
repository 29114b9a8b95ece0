#!/usr/bin/env bash
# End to end: where and how large the picture viewer opens, every time, on a virtual X display
# with a real window manager (openbox) and without one.
#
#   viewer_openings_e2e.sh CARDQUERY CARDGEN
#
# In a folder with a small generated database (the list has empty space under its rows): opens
# viewers in a loop, by double-clicks on a row and on the list's empty space in turn, then by
# double-clicks on the card picture (the window's own viewer, run modally), and closes each with
# Esc. Every viewer must settle with its outer top-left (frame and title bar included) at the
# query window's client-area origin and its outer size 140 x 198, and under openbox hand it its
# size rule for drags (aspect limits). Under openbox the viewer must not be offered minimize or
# maximize. Ends the program with Esc, which must end with status 0.
# The figures (exact openings of all) are logged; a missing tool fails the test.
set -uo pipefail

readonly TITLE='Tavlora卡片资料查询器'
readonly CARDS=6
readonly SEED=5
# Openings of list viewers and of the picture's viewer: with the window manager (100 in all), and
# without one.
readonly WM_LIST_OPENINGS=60 WM_PICTURE_OPENINGS=40
readonly BARE_LIST_OPENINGS=10 BARE_PICTURE_OPENINGS=10
# Layout in dialog units, one unit 1.5 pixels. The list (control 1000) at 7, 4, 172 x 201: row 2
# lies 1.5 rows under the 16-pixel header; its empty space near the bottom, under the six rows.
readonly ROW_X=$((7 * 3 / 2 + 50))
readonly ROW_Y=$((4 * 3 / 2 + 1 + 16 + 16 + 8))
readonly EMPTY_X=$ROW_X
readonly EMPTY_Y=$(((4 + 201) * 3 / 2 - 20))
# The card picture (control 1008) at 186, 9 units, 140 x 198 pixels.
readonly PICTURE_X=$((186 * 3 / 2 + 60))
readonly PICTURE_Y=$((9 * 3 / 2 + 90))

# Quicker looks than the other scripts take: the loop makes hundreds of them. A viewer counts as
# settled when two looks 0.2 s apart agree; the opening size and place are final by the end of the
# window manager's framing, long before.
export POLL_SECONDS=0.05 SETTLE_SECONDS=0.2
readonly LOG_TAG=viewer_openings_e2e
# shellcheck source=tests/e2e/x11_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/x11_common.sh"

pid=""    # cardquery's, while it runs
wm_pid="" # openbox's, when it runs
win=""    # the query window
viewer="" # the viewer's client window

activate() { xdo windowactivate --sync "$1" 2>/dev/null || xdo windowfocus --sync "$1"; }

# The viewer's outer rectangle once it is where it belongs; fails when it is still elsewhere.
viewer_exact() {
    local g
    g=$(settled_outer "$viewer") || return 1
    [[ "$g" == "$want" ]]
}

# Opens a viewer with a double-click at x, y of the query window and checks it; leaves the
# viewer's last outer rectangle in `got`. Fails only when the program stops answering.
open_viewer_at() {
    activate "$win" || fail "cannot activate the query window"
    { point "$win" "$1" "$2" && xdo click --repeat 2 --delay 80 1; } || fail "cannot double-click at $1, $2"
    wait_for 10 find_viewer || fail "no viewer within 10 s of a double-click at $1, $2"
    if ((with_wm)); then wait_for 10 framed "$viewer" || fail "the window manager did not frame the viewer"; fi
    exact=1
    wait_for 3 viewer_exact || exact=0
    got=$(outer_geometry "$viewer")
    # Under a window manager the viewer hands it the size rule for drags, every time.
    limits=1
    if ((with_wm)); then wait_for 3 has_aspect_limits "$viewer" || limits=0; fi
}

close_viewer() {
    activate "$viewer" || fail "cannot activate the viewer"
    xdo key Escape || fail "cannot press Escape"
    wait_for 10 no_viewer || fail "the viewer is still shown 10 s after Escape"
}

# Whether the window manager offers action $2 (e.g. MINIMIZE) on window $1.
offers() { timeout 5 xprop -id "$1" _NET_WM_ALLOWED_ACTIONS 2>/dev/null | grep -q "_NET_WM_ACTION_$2"; }

# One kind of opening, `count` times: "list" (a row and the empty space in turn) or "picture".
# Adds to `total` and `exact_total`, and the misses to `misses`.
loop() {
    local kind=$1 count=$2 i x y good=0 misses=""
    for ((i = 1; i <= count; i++)); do
        if [[ "$kind" == picture ]]; then
            x=$PICTURE_X y=$PICTURE_Y
        elif ((i % 2)); then
            x=$ROW_X y=$ROW_Y
        else
            x=$EMPTY_X y=$EMPTY_Y
        fi
        open_viewer_at "$x" "$y"
        if ((exact && limits)); then
            good=$((good + 1))
        elif ((!limits)); then
            misses+=" [$mode $kind $i at $x,$y: no aspect limits in WM_NORMAL_HINTS]"
        else
            misses+=" [$mode $kind $i at $x,$y: outer $got, frame $(frame_extents "$viewer")]"
        fi
        if ((with_wm && i == 1)); then
            local action
            for action in MINIMIZE MAXIMIZE_HORZ MAXIMIZE_VERT; do
                offers "$viewer" "$action" && refused+=" $action"
            done
            log "allowed actions: $(timeout 5 xprop -id "$viewer" _NET_WM_ALLOWED_ACTIONS 2>/dev/null | sed 's/.*= //')"
        fi
        close_viewer
    done
    log "$mode, $kind viewers: $good/$count openings exact (outer $want)${misses:+; the others:$misses}"
    total=$((total + count))
    exact_total=$((exact_total + good))
}

# One session on the display: the program, the loops, the end. $1 is 1 with openbox.
inner() {
    local cardquery=$1 workdir=$2 list_count picture_count
    with_wm=$3
    trap stop_processes EXIT
    trap 'exit 1' INT TERM
    cd "$workdir" || return 1
    read_root || fail "cannot read the root window"
    if ((with_wm)); then
        mode=openbox
        list_count=$WM_LIST_OPENINGS picture_count=$WM_PICTURE_OPENINGS
        start_openbox "$workdir"
    else
        mode="no window manager"
        list_count=$BARE_LIST_OPENINGS picture_count=$BARE_PICTURE_OPENINGS
    fi
    mkdir -p -m 700 "$workdir/runtime"
    QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$workdir/runtime" "$cardquery" >"$workdir/cardquery.log" 2>&1 &
    pid=$!
    wait_for 20 find_window || fail "no visible window named \"$TITLE\" within 20 s"
    if ((with_wm)); then wait_for 10 framed "$win" || fail "the window manager did not frame the query window"; fi
    local qx qy
    read -r qx qy _ _ <<<"$(window_geometry "$win")" || fail "cannot read the query window's place"
    want="$qx $qy 140 198"
    log "$mode: query window client area at $qx,$qy"

    total=0 exact_total=0 refused=""
    loop list "$list_count"
    loop picture "$picture_count"
    echo "$mode $exact_total $total" >>"$E2E_RESULTS"
    [[ -z "$refused" ]] || fail "openbox offers the viewer:$refused"
    ((exact_total == total)) || fail "$mode: $exact_total/$total viewer openings exact"

    activate "$win" || fail "cannot activate the query window"
    xdo key Escape || fail "cannot press Escape"
    wait_for 10 ended || fail "cardquery still runs 10 s after Escape"
    local status=0
    wait "$pid" || status=$?
    pid=""
    ((status == 0)) || fail "cardquery ended with status $status"
}

run_inner_if_asked "$@"

(($# >= 2)) || {
    echo "usage: $0 CARDQUERY CARDGEN" >&2
    exit 2
}
cardquery=$(realpath "$1")
cardgen=$(realpath "$2")
need_executables "$cardquery" "$cardgen"
need_tools xvfb-run xauth xdotool xwininfo xprop openbox

make_workdir

timeout 60 "$cardgen" --cards "$CARDS" --seed "$SEED" --pictures --out "$workdir" >/dev/null 2>&1 ||
    fail "cardgen --pictures failed"
export E2E_RESULTS="$workdir/results"
: >"$E2E_RESULTS"

failed=0
for with_wm in 1 0; do
    # -noreset: the server would otherwise reset when its last client leaves, and refuse
    # connections while it does.
    timeout --kill-after=5 420 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -noreset" \
        bash "$0" --inner "$cardquery" "$workdir" "$with_wm" &
    xvfb_pid=$!
    wait "$xvfb_pid"
    status=$?
    xvfb_pid=""
    if ((status != 0)); then
        failed=1
        [[ -s "$workdir/cardquery.log" ]] && log "cardquery's output:" && sed 's/^/  | /' "$workdir/cardquery.log" >&2
        ((status == 124)) && log "FAIL: the session took longer than 420 s"
    fi
done
log "results (mode, exact, openings):" && sed 's/^/  | /' "$E2E_RESULTS" >&2
((failed == 0)) || fail "viewer openings were not all exact, or a session failed (above)"
log "PASS: every viewer opened at the query window's client origin at 140 x 198, with and without openbox"
