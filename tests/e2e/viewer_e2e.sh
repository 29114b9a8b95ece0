#!/usr/bin/env bash
# End to end: the card detail view and the picture viewer of the real cardquery, on a virtual X
# display with a real window manager (openbox), driven with the mouse and the keyboard.
#
#   viewer_e2e.sh CARDQUERY CARDGEN CARDQUERY_CLI [ARTIFACT_DIR]
#
# In a folder with a generated database and its pictures: clicks the third row of the list and
# reads the information box back through the clipboard (it must be what `cardquery-cli show 3`
# prints for that card); double-clicks the row, finds the viewer it opens and checks its outer
# size (frame and title bar included) is 140 x 198; drags the viewer's bottom border down and
# checks that the outer width followed the outer height (height x 132 / 190, rounded down) with
# the left edge kept; drags it down and up again step by step three times, sampling the outer size
# every 10 ms, each sample within 1 pixel of the rule; drags its right and left edges and its
# bottom right corner three times each (the right edge keeps the size, the left one moves the
# window, the corner follows the pointer's height); Esc closes it. The window's own viewer,
# opened twice by double-clicks on the picture, is 140 x 198 both times. Then Esc ends the program, which must end with status 0 and
# leave the database as it was.
# Screenshots of the window and the viewer (xwd format) go to ARTIFACT_DIR when given.
# A missing tool fails the test: scripts/install-deps.sh installs them.
set -uo pipefail

readonly TITLE='Tavlora卡片资料查询器'
readonly CARDS=300
readonly SEED=11
readonly ROW=3 # the list shows every card in order at start-up: row 3 is card 3
readonly DRAG=150
readonly STEPS=12 # steps of the sampled drag, each STEP pixels
readonly STEP=12
readonly SETTLE_SAMPLES=3 # samples after each step of the sampled drag
readonly SAMPLED_DRAGS=3
# Layout in dialog units, one unit 1.5 pixels. The list (control 1000) starts at 7, 4; its
# header and its rows are 16 pixels high with the program's font, so the middle of row 3 lies
# 2.5 rows under the header. A wrong guess shows another card, which the check below names.
readonly ROW_X=$((7 * 3 / 2 + 50))
readonly ROW_Y=$((4 * 3 / 2 + 1 + 16 + 16 * (ROW - 1) + 8))
# The information box (control 1001) at 287, 9, 113 x 134 units: its middle.
readonly INFO_X=$(((287 + 113 / 2) * 3 / 2))
readonly INFO_Y=$(((9 + 134 / 2) * 3 / 2))
# The card picture (control 1008) at 186, 9 units, 140 x 198 pixels once a card is shown.
readonly PICTURE_X=$((186 * 3 / 2 + 60))
readonly PICTURE_Y=$((9 * 3 / 2 + 90))

readonly LOG_TAG=viewer_e2e
# shellcheck source=tests/e2e/x11_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/x11_common.sh"

# ---------------------------------------------------------------------------------------------
# Inside the virtual display (DISPLAY set by xvfb-run): the window manager, the program, the
# steps.

pid=""    # cardquery's, while it runs
wm_pid="" # openbox's
win=""    # the query window
viewer="" # the viewer's client window
workdir=""

viewer_is_opening_size() {
    local g
    g=$(settled_outer "$viewer") || return 1
    read -r _ _ vw vh <<<"$g"
    ((vw == 140 && vh == 198))
}

clipboard() { timeout 5 xclip -o -selection clipboard 2>/dev/null; }

# Copies the information box's whole text to the clipboard and prints it.
info_text() {
    { point "$win" "$INFO_X" "$INFO_Y" && xdo click 1; } || return 1
    xdo key --clearmodifiers ctrl+a ctrl+c || return 1
    sleep 0.2
    clipboard
}

# Leaves the box's text in `shown`.
info_shows_card() {
    shown=$(info_text) || return 1
    [[ "$shown" == *"中文名:"* && "$shown" != "$release_notes" ]]
}

screenshot() {
    [[ -n "$artifacts" ]] || return 0
    timeout 10 xwd -silent -id "$1" >"$artifacts/$2" 2>/dev/null && log "screenshot: $artifacts/$2"
}

# The frame's "W H" into `gw` `gh`, and its distance from the rule checked: the largest so far in
# `worst`, each sample more than 1 pixel off added to `bad`.
sample_frame() {
    local g rule diff
    g=$(frame_size "$frame") || fail "cannot read the viewer's frame during the drag"
    read -r gw gh <<<"$g"
    rule=$((gh * 132 / 190))
    diff=$((gw > rule ? gw - rule : rule - gw))
    ((diff > worst)) && worst=$diff
    ((diff > 1)) && bad+=" ${gw}x${gh}(rule $rule)"
    samples=$((samples + 1))
}

# One drag of the viewer's bottom border down and back up in steps of STEP pixels, sampled every
# 10 ms: after each move of the pointer the next waits until the window manager has resized the
# viewer, a second at most (so each of its steps is STEP pixels, however loaded the machine),
# and the frame is sampled SETTLE_SAMPLES more times meanwhile. Leaves the samples more than
# 1 pixel off the rule in `bad`; fails when there are any.
sampled_drag() {
    local sx sy sw sh offset before step
    samples=0 worst=0 bad=""
    frame=$(frame_window "$viewer") || fail "cannot find the viewer's frame window"
    read -r sx sy sw sh <<<"$(settled_outer "$viewer")"
    grab_x=$((sx + sw / 2))
    grab_y=$((sy + sh - 1 - (bottom - 1) / 2))
    point root "$grab_x" "$grab_y" || fail "cannot move the pointer to the viewer's bottom border"
    xdo mousedown 1 || fail "cannot press the mouse button"
    # openbox starts a drag once the pointer has moved 8 pixels; the first step carries them.
    xdo mousemove --sync "$grab_x" $((grab_y + 10)) || fail "cannot drag the pointer"
    local -a offsets=()
    for step in $(seq 1 "$STEPS"); do offsets+=($((10 + step * STEP))); done
    for step in $(seq $((STEPS - 1)) -1 0); do offsets+=($((10 + step * STEP))); done
    sample_frame
    for offset in "${offsets[@]}"; do
        before=$gh
        xdo mousemove --sync "$grab_x" $((grab_y + offset)) || fail "cannot drag the pointer"
        # A step may leave the size as it is: openbox holds an edge a while where it meets
        # another window's.
        for _ in $(seq 100); do
            sample_frame
            ((gh != before)) && break
            sleep 0.01
        done
        for _ in $(seq "$SETTLE_SAMPLES"); do
            sleep 0.01
            sample_frame
        done
    done
    xdo mouseup 1 || fail "cannot release the mouse button"
    log "sampled drag: $samples samples at 10 ms, largest distance from the rule ${worst} px"
    [[ -z "$bad" ]]
}

# The viewer's outer rectangle into `ex` `ey` `ew` `eh`, if it has held still for a moment.
read_outer_now() { read -r ex ey ew eh <<<"$(settled_outer "$viewer")"; [[ -n "$eh" ]]; }
# The same, waiting up to 5 s for the viewer to hold still: on a loaded machine the window
# manager's last steps of a drag can come late.
read_outer() { wait_for 5 read_outer_now; }

# Drags part $1 of the viewer's frame (right, left or corner: the bottom right one) by $2, $3
# pixels in six steps with the button held; the button goes up once the viewer is as `drag_done`
# wants it (so a loaded machine cannot end the drag before the viewer has had its say), or after
# 5 s. Leaves the outer rectangles before and after in `before` and `after`.
edge_drag() {
    local part=$1 dx=$2 dy=$3 gx gy step
    read_outer || fail "the viewer did not settle before the $part drag"
    before="$ex $ey $ew $eh"
    case $part in
    right) gx=$((ex + ew - 1)) gy=$((ey + eh / 2)) ;;
    left) gx=$ex gy=$((ey + eh / 2)) ;;
    corner) gx=$((ex + ew - 8)) gy=$((ey + eh - 1 - (bottom - 1) / 2)) ;;
    esac
    # The pointer comes to the border from inside the window, as a hand does.
    point root $((ex + ew / 2)) $((ey + eh / 2)) || fail "cannot move the pointer over the viewer"
    point root "$gx" "$gy" || fail "cannot move the pointer to the viewer's $part border"
    xdo mousedown 1 || fail "cannot press the mouse button"
    for step in 1 2 3 4 5 6; do
        xdo mousemove --sync $((gx + dx * step / 6)) $((gy + dy * step / 6)) || fail "cannot drag the pointer"
    done
    wait_for 5 drag_done "$part" "$dx" "$dy" || true
    xdo mouseup 1 || fail "cannot release the mouse button"
    read_outer || fail "the viewer did not settle after the $part drag"
    after="$ex $ey $ew $eh"
}

# The outcome each part's drag is to have, from the rectangle `before`: the right edge leaves the
# size as it was (the width set from the height), the left edge moves the window sideways by the
# pointer's way at its size, the corner takes the pointer's height (less the pixel a window manager
# may trim) with the width of the rule.
drag_done() {
    local part=$1 dx=$2 dy=$3 bx by bw bh
    read -r bx by bw bh <<<"$before"
    read_outer_now || return 1
    case $part in
    right) ((ew == bh * 132 / 190 && eh == bh && ex == bx && ey == by)) ;;
    left) ((ew == bw && eh == bh && ex == bx + dx && ey == by)) ;;
    corner) ((eh >= bh + dy - 2 && eh <= bh + dy && ew == eh * 132 / 190 && ex == bx && ey == by)) ;;
    esac
}

inner() {
    local cardquery=$1 cli=$2
    workdir=$3
    artifacts=$4
    trap stop_processes EXIT
    trap 'exit 1' INT TERM
    cd "$workdir" || return 1
    read_root || fail "cannot read the root window"

    # A window manager of its own, with nothing of the user's configuration.
    start_openbox "$workdir"
    log "openbox runs (pid $wm_pid) on display $DISPLAY"

    mkdir -m 700 "$workdir/runtime"
    QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$workdir/runtime" "$cardquery" >"$workdir/cardquery.log" 2>&1 &
    pid=$!
    log "started cardquery (pid $pid)"
    wait_for 20 find_window || fail "no visible window named \"$TITLE\" within 20 s"
    wait_for 10 framed "$win" || fail "the window manager did not frame the query window within 10 s"
    log "query window $win: outer $(outer_geometry "$win"), frame extents $(frame_extents "$win")"

    # What the box shows before any card: the start-up text, read the same way.
    xdo windowactivate --sync "$win" || xdo windowfocus --sync "$win" || fail "cannot focus the window"
    release_notes=$(info_text) || fail "cannot read the information box"

    # --- A click on row 3 shows card 3 in the information box.
    local expected name
    expected=$("$cli" --db "$workdir/file/ocg.cqdb" show "$ROW" 2>/dev/null | sed '$d') ||
        fail "cardquery-cli show $ROW failed"
    name=$(sed -n 's/^中文名://p' <<<"$expected")
    [[ -n "$name" ]] || fail "cardquery-cli show $ROW printed no Chinese name"
    { point "$win" "$ROW_X" "$ROW_Y" && xdo click 1; } || fail "cannot click row $ROW"
    wait_for 5 info_shows_card || fail "the information box shows no card after a click on row $ROW"
    grep -qxF "中文名:$name" <<<"$shown" ||
        fail "row $ROW shows \"$(sed -n 's/^中文名://p' <<<"$shown")\", card $ROW is \"$name\""
    [[ "$shown" == "$expected" ]] || {
        diff <(echo "$expected") <(echo "$shown") | sed 's/^/  | /' >&2
        fail "the information box differs from cardquery-cli show $ROW (< cli, > box)"
    }
    log "a click on row $ROW shows card $ROW ($name); the box holds the same text as cardquery-cli show $ROW"
    screenshot "$win" viewer_e2e_window.xwd

    # --- A double-click on the row opens a viewer of 140 x 198 pixels, frame included.
    { point "$win" "$ROW_X" "$ROW_Y" && xdo click --repeat 2 --delay 80 1; } ||
        fail "cannot double-click row $ROW"
    wait_for 10 find_viewer || fail "no viewer window named \"$VIEWER_TITLE\" within 10 s of the double-click"
    wait_for 10 framed "$viewer" || fail "the window manager did not frame the viewer within 10 s"
    local before
    if ! wait_for 5 viewer_is_opening_size; then
        fail "the viewer's outer size is not 140 x 198: outer $(outer_geometry "$viewer")," \
            "client $(client_size "$viewer"), frame extents (left, right, top, bottom) $(frame_extents "$viewer")"
    fi
    before=$(settled_outer "$viewer")
    read -r x0 y0 w0 h0 <<<"$before"
    # The size rule is with the window manager, kept through Qt's own rewrites of the hints (the
    # opening size was one); the viewer hands it over once the opening size has settled.
    wait_for 5 has_aspect_limits "$viewer" ||
        fail "the viewer's WM_NORMAL_HINTS hold no aspect limits: $(xprop -id "$viewer" WM_NORMAL_HINTS 2>&1)"
    # Owned by the query window (it stays above it), though no child of it.
    local owner
    owner=$(timeout 5 xprop -id "$viewer" WM_TRANSIENT_FOR 2>/dev/null | sed -n 's/.*window id # //p')
    [[ -n "$owner" ]] && ((owner == win)) || fail "the viewer is not owned by the query window (WM_TRANSIENT_FOR '$owner')"
    log "viewer $viewer opened: outer ${w0}x${h0} at $x0,$y0, client $(client_size "$viewer")," \
        "frame extents (left, right, top, bottom) $(frame_extents "$viewer")"
    screenshot "$viewer" viewer_e2e_viewer_opened.xwd

    # --- Drag its bottom border down: the width follows the height, the left edge stays.
    local bottom ext
    ext=$(frame_extents "$viewer" | tr -d ' ')
    bottom=${ext##*,} # the bottom border's thickness
    local grab_x=$((x0 + w0 / 2)) grab_y=$((y0 + h0 - 1 - (bottom - 1) / 2))
    xdo windowactivate --sync "$viewer" 2>/dev/null || true
    point root "$grab_x" "$grab_y" || fail "cannot move the pointer to the viewer's bottom border"
    sleep 0.2
    xdo mousedown 1 || fail "cannot press the mouse button"
    local step
    for step in $(seq 1 15); do
        xdo mousemove --sync "$grab_x" $((grab_y + step * DRAG / 15)) || fail "cannot drag the pointer"
        sleep 0.03
    done
    xdo mouseup 1 || fail "cannot release the mouse button"
    sleep 1
    local after x1 y1 w1 h1 want
    after=$(settled_outer "$viewer") || fail "the viewer's geometry did not settle after the drag"
    read -r x1 y1 w1 h1 <<<"$after"
    want=$((h1 * 132 / 190))
    log "after dragging the bottom border down ${DRAG} px: outer ${w1}x${h1} at $x1,$y1," \
        "client $(client_size "$viewer")"
    ((h1 >= h0 + DRAG / 2)) || fail "the drag did not resize the viewer: outer height $h1, was $h0"
    ((w1 == want)) || fail "outer width $w1 after the drag, expected $want (outer height $h1 x 132 / 190)"
    ((x1 == x0)) || fail "the left edge moved from $x0 to $x1"
    ((y1 == y0)) || fail "the top edge moved from $y0 to $y1"
    screenshot "$viewer" viewer_e2e_viewer_dragged.xwd

    # --- The rule at every step of a drag, not only at its end: the bottom border dragged down and
    # back up SAMPLED_DRAGS times in steps of STEP pixels, the frame sampled every 10 ms. Every
    # sample's width is within 1 pixel of the rule, and so is the size each drag leaves.
    local drag
    for drag in $(seq "$SAMPLED_DRAGS"); do
        sampled_drag || fail "during drag $drag the outer width left the rule by more than 1 px:$bad"
        wait_for 5 settled_outer "$viewer" >/dev/null || fail "the viewer did not settle after drag $drag"
        read -r _ _ w1 h1 <<<"$(settled_outer "$viewer")"
        ((w1 == h1 * 132 / 190)) || fail "after drag $drag the outer width is $w1 for height $h1"
    done

    # --- The sides and a corner, a few times each: a window manager sizes their drags from the
    # width, the viewer keeps the height the master.
    local round drag_part part dx dy
    for round in 1 2 3; do
        for drag_part in "right 48 0" "corner 6 48" "left -48 0" "corner 4 -36"; do
            read -r part dx dy <<<"$drag_part"
            edge_drag "$part" "$dx" "$dy"
            drag_done "$part" "$dx" "$dy" ||
                fail "round $round, the $part border dragged by $dx, $dy: outer $before became $after"
        done
    done
    log "edge drags: the right edge keeps the size, the left edge moves the window, the corner" \
        "follows the pointer's height, three times each"

    # --- Esc closes the viewer, then the program.
    xdo windowactivate --sync "$viewer" 2>/dev/null || xdo windowfocus --sync "$viewer" ||
        fail "cannot focus the viewer"
    xdo key Escape || fail "cannot press Escape"
    wait_for 10 no_viewer || fail "the viewer is still shown 10 s after Escape"
    alive || fail "cardquery ended when the viewer closed"
    log "Escape closed the viewer"

    # --- The window's own viewer, run modally from the picture, opens at 140 x 198 every time:
    # the same viewer comes back with a new window.
    local round
    for round in 1 2; do
        xdo windowactivate --sync "$win" 2>/dev/null || true
        { point "$win" "$PICTURE_X" "$PICTURE_Y" && xdo click --repeat 2 --delay 80 1; } ||
            fail "cannot double-click the picture"
        wait_for 10 find_viewer || fail "no viewer within 10 s of double-click $round on the picture"
        wait_for 10 framed "$viewer" || fail "the window manager did not frame the picture's viewer"
        wait_for 5 viewer_is_opening_size ||
            fail "the picture's viewer (opening $round) is not 140 x 198: outer $(outer_geometry "$viewer")"
        xdo windowactivate --sync "$viewer" 2>/dev/null || xdo windowfocus --sync "$viewer" ||
            fail "cannot focus the picture's viewer"
        xdo key Escape || fail "cannot press Escape"
        wait_for 10 no_viewer || fail "the picture's viewer is still shown 10 s after Escape"
    done
    log "the picture's own viewer opened twice at 140 x 198 and closed with Escape"

    xdo windowactivate --sync "$win" 2>/dev/null || xdo windowfocus --sync "$win" ||
        fail "cannot focus the query window"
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
# Outside: the folder, the database and its pictures, the display, and the checks afterwards.
(($# >= 3)) || {
    echo "usage: $0 CARDQUERY CARDGEN CARDQUERY_CLI [ARTIFACT_DIR]" >&2
    exit 2
}
cardquery=$(realpath "$1")
cardgen=$(realpath "$2")
cli=$(realpath "$3")
artifacts=${4:-}
need_executables "$cardquery" "$cardgen" "$cli"

need_tools xvfb-run xauth xdotool xwininfo xprop xwd xclip openbox

make_workdir

timeout 60 "$cardgen" --cards "$CARDS" --seed "$SEED" --pictures --out "$workdir" >/dev/null 2>&1 ||
    fail "cardgen --pictures failed"
db="$workdir/file/ocg.cqdb"
[[ -f "$workdir/image/$ROW.jpg" ]] || fail "cardgen made no picture image/$ROW.jpg"
sha_before=$(sha256sum "$db" | cut -d' ' -f1)
log "database $db ($CARDS cards, with pictures), sha256 $sha_before"

export E2E_STATUS_FILE="$workdir/status"
# -noreset: the server would otherwise reset when its last client leaves (the first xwininfo, before
# openbox connects), and refuse connections while it does.
timeout --kill-after=5 240 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -noreset" \
    bash "$0" --inner "$cardquery" "$cli" "$workdir" "$artifacts" &
xvfb_pid=$!
wait "$xvfb_pid"
inner_status=$?
xvfb_pid=""

if ((inner_status != 0)) || [[ ! -s "$E2E_STATUS_FILE" ]]; then
    [[ -s "$workdir/cardquery.log" ]] && log "cardquery's output:" && sed 's/^/  | /' "$workdir/cardquery.log" >&2
    ((inner_status == 124)) && fail "the session took longer than 240 s"
    fail "the session on the virtual display failed (status $inner_status)"
fi

status=$(cat "$E2E_STATUS_FILE")
((status == 0)) || fail "cardquery ended with status $status, expected 0"
sha_after=$(sha256sum "$db" | cut -d' ' -f1)
[[ "$sha_after" == "$sha_before" ]] || fail "the database changed: sha256 $sha_after, was $sha_before"
log "PASS: row click shows the card, viewer opens at 140 x 198 and keeps its ratio under openbox," \
    "exit status 0, database unchanged"
