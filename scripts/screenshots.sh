#!/usr/bin/env bash
# Screenshots of the real windows for the README, taken on a virtual X display.
#
#   screenshots.sh BUILD_DIR [OUT_DIR]        (OUT_DIR defaults to docs/screenshots of this repository)
#
# Makes a demo folder (300 cards, seed 1, with pictures) in a temporary folder, starts
# BUILD_DIR/cardquery in it under xvfb-run (with openbox, so that the windows
# have frames and titles), drives it with xdotool and writes five PNG files, each cropped to the
# window with its frame:
#   startup.png  the query window after start-up
#   search.png   after a search: kind 效果怪兽, field 攻, value 2500
#   card.png     the first result's card shown
#   viewer.png   a picture viewer opened by double-clicking that row, over the query window
#   japanese.png after a search 卡名 黒 (kind 全部卡种), the first result's card shown: Japanese names
#                with 黒, a kanji that only the font chain's second font (Noto Serif CJK) draws
# The same build gives the same bytes, so the committed images change only when the windows do.
# Needs xvfb-run, xauth, xdotool, xclip, xwd, xwininfo (scripts/install-deps.sh installs them) and
# netpbm.
set -uo pipefail

readonly TITLE='Tavlora卡片资料查询器'
readonly VIEWER_TITLE='查看图片(可拖拉缩放)'
readonly VIEWER_TITLE_RE='查看图片\(可拖拉缩放\)'
readonly CARDS=300
readonly SEED=1
readonly VALUE=2500
readonly NAME_VALUE='黒'
readonly SCREEN=1024x768x24

# Client-area points of the controls (resources.h, dialog units of 1.5 pixels), a little inside
# each control's left or middle.
readonly KIND_X=$(((241 + 10) * 3 / 2)) KIND_Y=$(((159 + 7) * 3 / 2))
readonly FIELD_X=$(((297 + 10) * 3 / 2)) FIELD_Y=$(((159 + 7) * 3 / 2))
readonly VALUE_X=$(((354 + 24) * 3 / 2)) VALUE_Y=$(((159 + 6) * 3 / 2))
readonly SEARCH_X=$(((340 + 25) * 3 / 2)) SEARCH_Y=$(((178 + 7) * 3 / 2))
# The first row of the list: under the list's header, at its left.
readonly ROW_X=$(((7 + 30) * 3 / 2)) ROW_Y=$(((4 + 17) * 3 / 2))
# The list: 7, 4, 172 x 201 units.
readonly LIST_X=$((7 * 3 / 2)) LIST_Y=$((4 * 3 / 2)) LIST_W=$((172 * 3 / 2)) LIST_H=$((201 * 3 / 2))
# Down presses from the first entry: 效果怪兽 is the kind combo's fifth entry, 攻 the field combo's
# seventh once the kind is an effect monster; 卡名 is the third for every kind.
readonly KIND_DOWNS=4
readonly FIELD_DOWNS=6
readonly NAME_FIELD_DOWNS=2

readonly LOG_TAG=screenshots
# shellcheck source=tests/e2e/x11_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/x11_common.sh"

# ---------------------------------------------------------------------------------------------
# Inside the virtual display (DISPLAY set by xvfb-run).

pid=""    # cardquery's, while it runs
wm_pid="" # openbox's
win=""    # the query window
viewer="" # the picture viewer
workdir=""
shots="" # where the PNG files go

stop_all() {
    if alive; then
        kill -TERM "$pid" 2>/dev/null
        sleep 0.5
        kill -KILL "$pid" 2>/dev/null
    fi
    if [[ -n "$wm_pid" ]] && kill -0 "$wm_pid" 2>/dev/null; then
        kill -TERM "$wm_pid" 2>/dev/null
    fi
}

wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

find_window() {
    win=$(xdo search --all --onlyvisible --pid "$pid" --name "^${TITLE}\$" 2>/dev/null | head -n 1)
    [[ -n "$win" ]]
}

find_viewer() {
    viewer=$(xdo search --all --onlyvisible --pid "$pid" --name "^${VIEWER_TITLE_RE}\$" 2>/dev/null | head -n 1)
    [[ -n "$viewer" ]]
}

root_id() { xwininfo -root | awk '/Window id:/ { print $4; exit }'; }

# Prints "x y width height" of the window's outermost ancestor below the root: the window manager's
# frame when there is one, else the window itself.
frame_geometry() {
    local w=$1 root parent
    root=$(root_id) || return 1
    while :; do
        parent=$(xwininfo -tree -id "$w" 2>/dev/null | awk '/Parent window id:/ { print $4; exit }')
        [[ -n "$parent" ]] || return 1
        [[ "$parent" == "$root" ]] && break
        w=$parent
    done
    xwininfo -id "$w" 2>/dev/null | awk '
        /Absolute upper-left X:/ { x = $4 }
        /Absolute upper-left Y:/ { y = $4 }
        /Width:/ { w = $2 }
        /Height:/ { h = $2 }
        /Border width:/ { b = $3 }
        END { if (w == "") exit 1; print x, y, w + 2 * b, h + 2 * b }'
}

# Under Xvfb the root window shows only the first window of the program; the windows opened
# later (viewers, the about box) read back black there although they are painted, and only a grab
# of the window itself has their pixels. So a shot is the screen (frames, title bars) with each
# client window of $layers pasted over it from its own grab, bottom to top.
layers=()

# Grabs the screen and every window of $layers into $workdir; prints one digest of them all.
grab() {
    timeout 10 xwd -root -silent >"$workdir/screen.xwd" 2>/dev/null && [[ -s "$workdir/screen.xwd" ]] || return 1
    local w
    local -a files=("$workdir/screen.xwd")
    for w in "${layers[@]}"; do
        timeout 10 xwd -silent -id "$w" >"$workdir/$w.xwd" 2>/dev/null && [[ -s "$workdir/$w.xwd" ]] || return 1
        files+=("$workdir/$w.xwd")
    done
    cat "${files[@]}" | sha256sum
}

# Waits until two grabs 0.3 s apart are the same (painting is over); prints their digest.
settle() {
    local deadline=$((SECONDS + $1)) last="" d
    while ((SECONDS < deadline)); do
        d=$(grab) || return 1
        if [[ "$d" == "$last" ]]; then
            echo "$d"
            return 0
        fi
        last=$d
        sleep 0.3
    done
    return 1
}

# Waits until the screen has settled in a state other than the digest $2; prints its digest.
settle_changed() {
    local deadline=$((SECONDS + $1)) d
    while ((SECONDS < deadline)); do
        d=$(settle 10) || return 1
        [[ "$d" != "$2" ]] && echo "$d" && return 0
        sleep 0.3
    done
    return 1
}

# Digest of the list's rows in the query window (the caret of an edit elsewhere does not count).
list_digest() {
    timeout 10 xwd -silent -id "$win" 2>/dev/null | xwdtopnm -quiet |
        pamcut -left "$LIST_X" -top "$LIST_Y" -width "$LIST_W" -height "$LIST_H" | sha256sum
}

list_changed() { [[ "$(list_digest)" != "$1" ]]; }

# The pointer rests outside the windows while a shot is taken, so that nothing shows hover.
park_pointer() { xdo mousemove --sync 1020 764; }

# Absolute "x y" of a window's top-left pixel.
origin() {
    xwininfo -id "$1" 2>/dev/null | awk '
        /Absolute upper-left X:/ { x = $4 }
        /Absolute upper-left Y:/ { y = $4 }
        END { if (x == "") exit 1; print x, y }'
}

# Writes the settled screen cropped to "x y width height" (clipped to the screen) as $1.png.
# A palette PNG without row filters: the windows have few colours, and the card pictures look
# the same in 256; filters would double the size of such images.
shoot() {
    local name=$1 x=$2 y=$3 w=$4 h=$5 sw sh
    settle 10 >/dev/null || fail "the screen did not settle for $name.png within 10 s"
    xwdtopnm -quiet "$workdir/screen.xwd" >"$workdir/shot.ppm" || fail "cannot read the screen's grab"
    local layer ox oy
    for layer in "${layers[@]}"; do
        read -r ox oy < <(origin "$layer")
        [[ -n "$oy" ]] || fail "cannot read the position of window $layer"
        if ! xwdtopnm -quiet "$workdir/$layer.xwd" |
            pamcomp -xoff="$ox" -yoff="$oy" - "$workdir/shot.ppm" >"$workdir/composed.ppm"; then
            fail "cannot paste window $layer into $name.png"
        fi
        mv "$workdir/composed.ppm" "$workdir/shot.ppm" || fail "cannot paste window $layer into $name.png"
    done
    IFS=x read -r sw sh _ <<<"$SCREEN"
    ((x < 0)) && { w=$((w + x)) && x=0; }
    ((y < 0)) && { h=$((h + y)) && y=0; }
    ((x + w > sw)) && w=$((sw - x))
    ((y + h > sh)) && h=$((sh - y))
    ((w > 0 && h > 0)) || fail "the window for $name.png is off the screen"
    pamcut -left "$x" -top "$y" -width "$w" -height "$h" "$workdir/shot.ppm" |
        pnmquant -quiet -nofloyd 256 |
        pnmtopng -compression 9 -filter 0 >"$shots/$name.png" 2>/dev/null ||
        fail "cannot convert the screen to $name.png"
    # A shot of a window that is not drawn at all is one flat colour.
    local colours
    colours=$(pngtopam "$shots/$name.png" | ppmhist -noheader | wc -l)
    ((colours >= 16)) || fail "$name.png has $colours colours: the window is not drawn"
    log "$name.png: ${w}x${h} at $x,$y, $colours colours, $(stat -c %s "$shots/$name.png") bytes"
}

click_at() {
    xdo mousemove --window "$win" --sync "$1" "$2" && xdo click 1
}

inner() {
    local cardquery=$1
    workdir=$2
    shots=$3
    trap stop_all EXIT
    trap 'exit 1' INT TERM
    cd "$workdir/demo" || return 1

    # Its settings and log stay in the temporary folder.
    XDG_CONFIG_HOME="$workdir/config" XDG_CACHE_HOME="$workdir/cache" \
        openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
    wm_pid=$!
    wait_for 10 wm_ready || fail "openbox did not start within 10 s"
    log "window manager: openbox"

    QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$workdir/runtime" "$cardquery" >"$workdir/cardquery.log" 2>&1 &
    pid=$!
    wait_for 20 find_window || fail "no visible window named \"$TITLE\" within 20 s"
    xdo windowactivate --sync "$win" 2>/dev/null || xdo windowfocus --sync "$win" ||
        fail "cannot focus the query window"
    park_pointer || fail "cannot move the pointer"

    layers=("$win")
    local before after
    local -a geometry # x y width height of the query window's frame
    # 1. After start-up: release notes and the start-up picture, every card in the list.
    before=$(settle 10) || fail "the window did not settle after start-up"
    read -r -a geometry < <(frame_geometry "$win")
    ((${#geometry[@]} == 4)) || fail "cannot read the query window's geometry"
    shoot startup "${geometry[@]}"

    # 2. A search: kind and field chosen with Down in their combo boxes, the value typed. The
    # search runs from the 查找 button rather than Return, so that the focus ends on the button
    # and not in the edit, whose blinking caret would make the shot differ from run to run.
    click_at "$KIND_X" "$KIND_Y" || fail "cannot click the kind combo box"
    for ((i = 0; i < KIND_DOWNS; ++i)); do xdo key Down || fail "cannot press Down"; done
    click_at "$FIELD_X" "$FIELD_Y" || fail "cannot click the field combo box"
    for ((i = 0; i < FIELD_DOWNS; ++i)); do xdo key Down || fail "cannot press Down"; done
    click_at "$VALUE_X" "$VALUE_Y" || fail "cannot click the value edit"
    xdo type --delay 50 "$VALUE" || fail "cannot type \"$VALUE\""
    click_at "$SEARCH_X" "$SEARCH_Y" || fail "cannot click 查找"
    park_pointer || fail "cannot move the pointer"
    after=$(settle 10) || fail "the window did not settle after the search"
    [[ "$after" != "$before" ]] || fail "the window did not change after the search"
    alive || fail "cardquery ended during the search"
    log "searched: kind 效果怪兽, field 攻, value $VALUE"
    shoot search "${geometry[@]}"

    # 3. The first result's card: information text and picture.
    before=$after
    click_at "$ROW_X" "$ROW_Y" || fail "cannot click the list's first row"
    park_pointer || fail "cannot move the pointer"
    after=$(settle 10) || fail "the window did not settle after the click on a row"
    [[ "$after" != "$before" ]] || fail "no card was shown after the click on the first row"
    shoot card "${geometry[@]}"

    # 4. A picture viewer: a double-click on the row opens one over the window's top-left corner;
    # the shot covers both windows.
    xdo mousemove --window "$win" --sync "$ROW_X" "$ROW_Y" || fail "cannot move the pointer"
    xdo click --repeat 2 --delay 100 1 || fail "cannot double-click the row"
    wait_for 10 find_viewer || fail "no picture viewer named \"$VIEWER_TITLE\" within 10 s"
    park_pointer || fail "cannot move the pointer"
    layers=("$win" "$viewer")
    settle 10 >/dev/null || fail "the screen did not settle after the viewer opened"
    local -a q v
    read -r -a q < <(frame_geometry "$win")
    read -r -a v < <(frame_geometry "$viewer")
    ((${#q[@]} == 4 && ${#v[@]} == 4)) || fail "cannot read the windows' geometry"
    local left=$((q[0] < v[0] ? q[0] : v[0])) top=$((q[1] < v[1] ? q[1] : v[1]))
    local right=$((q[0] + q[2] > v[0] + v[2] ? q[0] + q[2] : v[0] + v[2]))
    local bottom=$((q[1] + q[3] > v[1] + v[3] ? q[1] + q[3] : v[1] + v[3]))
    shoot viewer "$left" "$top" $((right - left)) $((bottom - top))

    # 5. Japanese names: Esc closes the viewer; the kind back to 全部卡种, the field 卡名, the value
    # 黒 pasted over 2500 (through the clipboard: no keyboard of the display has 黒), the first
    # result's card shown.
    xdo windowactivate --sync "$viewer" >/dev/null 2>&1 || xdo windowfocus --sync "$viewer" ||
        fail "cannot focus the viewer"
    xdo key Escape || fail "cannot press Escape in the viewer"
    wait_for 10 eval '! find_viewer' || fail "the viewer did not close on Esc"
    layers=("$win")
    xdo windowactivate --sync "$win" >/dev/null 2>&1 || xdo windowfocus --sync "$win" ||
        fail "cannot focus the query window"
    printf '%s' "$NAME_VALUE" | timeout 5 xclip -selection clipboard -i 2>/dev/null ||
        fail "cannot put $NAME_VALUE on the clipboard"
    click_at "$KIND_X" "$KIND_Y" || fail "cannot click the kind combo box"
    for ((i = 0; i < KIND_DOWNS; ++i)); do xdo key Up || fail "cannot press Up"; done
    click_at "$FIELD_X" "$FIELD_Y" || fail "cannot click the field combo box"
    for ((i = 0; i < FIELD_DOWNS; ++i)); do xdo key Up || fail "cannot press Up"; done
    for ((i = 0; i < NAME_FIELD_DOWNS; ++i)); do xdo key Down || fail "cannot press Down"; done
    click_at "$VALUE_X" "$VALUE_Y" || fail "cannot click the value edit"
    xdo key ctrl+a ctrl+v || fail "cannot paste \"$NAME_VALUE\""
    local rows
    rows=$(list_digest) || fail "cannot grab the list"
    click_at "$SEARCH_X" "$SEARCH_Y" || fail "cannot click 查找"
    park_pointer || fail "cannot move the pointer"
    wait_for 10 list_changed "$rows" || fail "the list did not change after the search for $NAME_VALUE"
    before=$(settle 10) || fail "the window did not settle after the search for $NAME_VALUE"
    click_at "$ROW_X" "$ROW_Y" || fail "cannot click the list's first row"
    park_pointer || fail "cannot move the pointer"
    after=$(settle_changed 10 "$before") || fail "no card was shown after the click on the first row"
    alive || fail "cardquery ended during the search for $NAME_VALUE"
    log "searched: kind 全部卡种, field 卡名, value $NAME_VALUE; the first result shown"
    shoot japanese "${geometry[@]}"

    # Esc in the query window ends the program, viewers and all.
    xdo windowactivate --sync "$win" >/dev/null 2>&1 || xdo windowfocus --sync "$win" >/dev/null 2>&1
    xdo key Escape >/dev/null 2>&1
    wait_for 5 eval '! alive' || log "cardquery did not end on Esc; it is killed"
    return 0
}

if [[ "${1:-}" == "--inner" ]]; then
    shift
    inner "$@"
    exit $?
fi

# ---------------------------------------------------------------------------------------------
# Outside: the demo folder, the display, and the images' place.
(($# >= 1 && $# <= 2)) || {
    echo "usage: $0 BUILD_DIR [OUT_DIR]" >&2
    exit 2
}
build=$(realpath "$1") || fail "no build folder $1"
out=${2:-$(dirname "$0")/../docs/screenshots}
cardquery=$build/cardquery
cardgen=$build/tools/cardgen
[[ -x "$cardquery" ]] || fail "not built: $cardquery (make build)"
[[ -x "$cardgen" ]] || fail "not built: $cardgen (make build)"
for tool in xvfb-run xauth openbox xdotool xclip xwd xwininfo xprop xwdtopnm pamcut pamcomp pnmquant pnmtopng pngtopam ppmhist; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done

workdir=$(mktemp -d "${TMPDIR:-/tmp}/screenshots.XXXXXX") || fail "cannot make a temporary folder"
session_pid=""
cleanup() {
    if [[ -n "$session_pid" ]] && kill -0 "$session_pid" 2>/dev/null; then kill -TERM "$session_pid" 2>/dev/null; fi
    rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkdir -m 700 "$workdir/runtime" || fail "cannot make $workdir/runtime"
XDG_RUNTIME_DIR="$workdir/runtime" "$cardgen" --cards "$CARDS" --seed "$SEED" --pictures --out "$workdir/demo" >/dev/null ||
    fail "cardgen failed"
mkdir "$workdir/shots" || fail "cannot make $workdir/shots"

# The whole session is bounded, in case the display or a tool hangs.
timeout --kill-after=5 120 xvfb-run -a -s "-screen 0 $SCREEN -nolisten tcp" \
    bash "$0" --inner "$cardquery" "$workdir" "$workdir/shots" &
session_pid=$!
wait "$session_pid"
status=$?
session_pid=""
if ((status != 0)); then
    [[ -s "$workdir/cardquery.log" ]] && log "cardquery's output:" && sed 's/^/  | /' "$workdir/cardquery.log" >&2
    ((status == 124)) && fail "the session took longer than 120 s"
    fail "the session on the virtual display failed (status $status)"
fi

# All five or none: a failed run leaves the committed images as they were.
mkdir -p "$out" || fail "cannot make $out"
readonly NAMES=(startup search card viewer japanese)
for name in "${NAMES[@]}"; do
    [[ -s "$workdir/shots/$name.png" ]] || fail "$name.png was not made"
done
for name in "${NAMES[@]}"; do
    cmp -s "$workdir/shots/$name.png" "$out/$name.png" && continue
    cp "$workdir/shots/$name.png" "$out/$name.png" || fail "cannot write $out/$name.png"
    log "updated $out/$name.png"
done
log "done: $out/{startup,search,card,viewer,japanese}.png"
