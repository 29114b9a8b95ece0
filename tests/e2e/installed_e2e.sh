#!/usr/bin/env bash
# End to end, as a player meets the program: the INSTALLED cardquery on a virtual X display with
# a window manager (openbox), started the way the desktop entry starts it, with a database in a
# game folder elsewhere than the working directory.
#
#   installed_e2e.sh CMAKE BUILD_DIR CARDGEN [ARTIFACT_DIR]
#
# Installs BUILD_DIR into a scratch prefix (cmake --install) and makes a game folder there
# (GAME/file/ocg.cqdb and GAME/image/N.jpg, 300 cards of seed 1). Then, from an empty working
# directory:
#  1. The open dialog reads in Chinese: without arguments the program finds no file/ocg.cqdb,
#     says so in a message box; Return answers it and the open dialog comes up under Qt's
#     Simplified Chinese title; Esc cancels it and the program ends with status 0.
#  2. A card whose Japanese name holds 黒 (a character AR PL UMing lacks): the desktop entry's
#     command with the database's path opens the window; a search 卡名 黒 (the value pasted from
#     the clipboard) lists the cards, a click on the first row shows it. The information box,
#     read back through the clipboard, is what the installed cardquery-cli shows for the card,
#     黒 included; the picture frame holds that card's picture from GAME/image (its pixels are
#     nearer to that picture than to the start-up picture or another card's).
#  3. The glyphs are real: the same session once more with fontconfig limited to AR PL UMing,
#     which has no 黒, gives the screen the program shows when its font chain cannot draw the
#     character. The information box and the list rows must differ from that copy, and the rows
#     below the selected one must carry more ink than it (a glyph, not a box or nothing).
# Every session ends with Esc and status 0; the database is left unchanged.
# Screenshots (xwd) go to ARTIFACT_DIR when given.
set -uo pipefail

readonly TITLE='Tavlora卡片资料查询器'
# Qt's own title of an open dialog ("Open"), from qtbase_zh_CN.
readonly OPEN_DIALOG_TITLE='打开'
readonly CARDS=300
readonly SEED=1
readonly NAME_CHAR='黒' # AR PL UMing has no glyph for it (fc-list ':charset=9ed2' names no UMing face)
readonly FIELD_DOWNS=2 # 卡名 is the field combo's third entry: 无限制 罕贵度 卡名

# Client-area points and rectangles of the controls: dialog units of 1.5 pixels, (u * 3 + 1) / 2
# as the program rounds them.
readonly FIELD_X=$((((297 + 10) * 3 + 1) / 2)) FIELD_Y=$((((159 + 7) * 3 + 1) / 2))
readonly VALUE_X=$((((354 + 24) * 3 + 1) / 2)) VALUE_Y=$((((159 + 6) * 3 + 1) / 2))
readonly SEARCH_X=$((((340 + 25) * 3 + 1) / 2)) SEARCH_Y=$((((178 + 7) * 3 + 1) / 2))
# The list (control 1000) at 7, 4, 172 x 201 units: a border of 1, a header and rows of 16 pixels.
readonly LIST_X=$(((7 * 3 + 1) / 2)) LIST_Y=$(((4 * 3 + 1) / 2))
readonly LIST_W=$(((172 * 3 + 1) / 2)) LIST_H=$(((201 * 3 + 1) / 2))
readonly ROW1_X=$((LIST_X + 40)) ROW1_Y=$((LIST_Y + 1 + 16 + 8))
# Rows 2 and on, to above the horizontal scroll bar: unselected rows, dark text on white.
readonly ROWS_Y=$((LIST_Y + 1 + 16 + 16)) ROWS_H=$((LIST_H - 1 - 16 - 16 - 20))
# The information box (control 1001) at 287, 9, 113 x 134 units.
readonly INFO_X=$(((287 * 3 + 1) / 2)) INFO_Y=$(((9 * 3 + 1) / 2))
readonly INFO_W=$(((113 * 3 + 1) / 2)) INFO_H=$(((134 * 3 + 1) / 2))
# The picture: drawn 132 x 190 at the top-left corner of its frame's client area (control 1008 at
# 186, 9, inside its 2-pixel sunken border).
readonly PIC_BORDER=2
readonly PIC_X=$(((186 * 3 + 1) / 2 + PIC_BORDER)) PIC_Y=$(((9 * 3 + 1) / 2 + PIC_BORDER)) PIC_W=132 PIC_H=190
# A mean difference per colour value (0..255) below which the frame holds the picture: the
# program's scaling and netpbm's differ by a little; another card's picture differs by far more.
readonly PIC_SAME_MAX=8

readonly LOG_TAG=installed_e2e
# shellcheck source=tests/e2e/x11_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/x11_common.sh"

# ---------------------------------------------------------------------------------------------
# Pixels, with netpbm: regions of a grab as plain PPM, one number a line.

# An image on stdin as plain PPM, one number a line: a 4-line header (P3, width, height, maxval),
# then the colour values.
plain() { pnmtoplainpnm | tr -s ' \n' '\n' | sed '/^$/d'; }

# region XWD X Y W H: a rectangle of a grab.
region() { xwdtopnm -quiet "$1" | pamcut -left "$2" -top "$3" -width "$4" -height "$5" | plain; }

# differing_pixels A B: how many pixels of two regions of one size differ.
differing_pixels() {
    paste "$1" "$2" | awk 'NR > 4 { if ($1 != $2) d = 1; if ((NR - 5) % 3 == 2) { n += d; d = 0 } }
                           END { print n + 0 }'
}

# mean_difference A B: the mean absolute difference of their colour values.
mean_difference() {
    paste "$1" "$2" | awk 'NR > 4 { d = $1 - $2; s += d < 0 ? -d : d; n++ } END { printf "%.1f\n", s / n }'
}

# ink A: how far the region is from white, summed over its colour values.
ink() { awk 'NR > 4 { s += 255 - $1 } END { print s + 0 }' "$1"; }

# ---------------------------------------------------------------------------------------------
# Inside the virtual display (DISPLAY set by xvfb-run).

pid=""    # cardquery's, while it runs
wm_pid="" # openbox's
win=""    # the query window
dialog="" # the open dialog
scratch=""

# Any visible window of the program: the message box, before the query window or a dialog.
find_any_window() {
    win=$(xdo search --all --onlyvisible --pid "$pid" --name '.' 2>/dev/null | head -n 1)
    [[ -n "$win" ]]
}

find_open_dialog() {
    dialog=$(xdo search --all --onlyvisible --pid "$pid" --name "^${OPEN_DIALOG_TITLE}\$" 2>/dev/null | head -n 1)
    [[ -n "$dialog" ]]
}

framed() { timeout 5 xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '='; }

focus() { xdo windowactivate --sync "$1" >/dev/null 2>&1 || xdo windowfocus --sync "$1" >/dev/null 2>&1; }

# Moves the pointer to x, y of the query window (away first: a move to where it is never reports).
point() {
    xdo mousemove_relative --sync 1 1 >/dev/null 2>&1
    xdo mousemove --window "$win" --sync "$1" "$2"
}
click_at() { point "$1" "$2" && xdo click 1; }
# The pointer rests outside the window while it is grabbed, so that nothing shows hover.
park_pointer() { xdo mousemove --sync 1020 764; }

# grab FILE: the query window's pixels (xwd); prints their digest.
grab() {
    timeout 10 xwd -silent -id "$win" >"$1" 2>/dev/null && [[ -s "$1" ]] || return 1
    sha256sum <"$1" | cut -d' ' -f1
}

# settled FILE SECONDS [NOT]: waits until two grabs 0.3 s apart are the same and differ from the
# digest NOT; leaves the grab in FILE and prints its digest.
settled() {
    local file=$1 deadline=$((SECONDS + $2)) not=${3:-} last="" d
    while ((SECONDS < deadline)); do
        d=$(grab "$file") || d=""
        if [[ -n "$d" && "$d" == "$last" && "$d" != "$not" ]]; then
            echo "$d"
            return 0
        fi
        last=$d
        sleep 0.3
    done
    return 1
}

clipboard() { timeout 5 xclip -o -selection clipboard 2>/dev/null; }

screenshot() {
    [[ -n "$artifacts" ]] || return 0
    timeout 10 xwd -silent -id "$1" >"$artifacts/$2" 2>/dev/null && log "screenshot: $artifacts/$2"
}

# Ends the program with Esc in window $1 and checks that it ends with status 0.
end_with_escape() {
    focus "$1" || fail "cannot focus window $1"
    xdo key Escape || fail "cannot press Escape"
    wait_for 10 ended || fail "cardquery still runs 10 s after Escape"
    local status=0
    wait "$pid" || status=$?
    pid=""
    ((status == 0)) || fail "cardquery ended with status $status, expected 0"
}

# Runs the program as the desktop entry does (Exec=cardquery %f, the prefix's games/ on PATH) with
# the database's path, from the empty home folder; extra environment from the arguments.
start_from_menu() {
    local -a command=()
    local word
    for word in $exec_line; do
        [[ "$word" == %f ]] && word=$db
        command+=("$word")
    done
    (cd "$scratch/home" && exec env "$@" PATH="$root/games:$PATH" QT_QPA_PLATFORM=xcb \
        XDG_RUNTIME_DIR="$scratch/runtime" "${command[@]}" >>"$scratch/cardquery.log" 2>&1) &
    pid=$!
}

# One session on the 黒 card: search 卡名 黒, click the first result, grab the window into
# $scratch/$1.xwd. Extra environment for the program from the remaining arguments.
show_card() {
    local tag=$1
    shift
    start_from_menu "$@"
    log "[$tag] started cardquery (pid $pid): ${exec_line/\%f/$db}"
    wait_for 20 find_window || fail "[$tag] no visible window named \"$TITLE\" within 20 s"
    wait_for 10 framed "$win" || fail "[$tag] the window manager did not frame the query window"
    focus "$win" || fail "[$tag] cannot focus the query window"
    park_pointer || fail "cannot move the pointer"
    local before after
    before=$(settled "$scratch/$tag-start.xwd" 10) || fail "[$tag] the window did not settle after start-up"

    # The value goes in through the clipboard: typing 黒 would need a keyboard that has it.
    printf '%s' "$NAME_CHAR" | timeout 5 xclip -selection clipboard -i 2>/dev/null ||
        fail "cannot put $NAME_CHAR on the clipboard"
    click_at "$FIELD_X" "$FIELD_Y" || fail "cannot click the field combo box"
    for ((i = 0; i < FIELD_DOWNS; ++i)); do xdo key Down || fail "cannot press Down"; done
    click_at "$VALUE_X" "$VALUE_Y" || fail "cannot click the value edit"
    xdo key ctrl+v || fail "cannot paste into the value edit"
    click_at "$SEARCH_X" "$SEARCH_Y" || fail "cannot click 查找"
    park_pointer || fail "cannot move the pointer"
    after=$(settled "$scratch/$tag-search.xwd" 10 "$before") || fail "[$tag] the window did not change after the search"
    alive || fail "[$tag] cardquery ended during the search"

    click_at "$ROW1_X" "$ROW1_Y" || fail "cannot click the list's first row"
    park_pointer || fail "cannot move the pointer"
    settled "$scratch/$tag.xwd" 10 "$after" >/dev/null || fail "[$tag] no card was shown after a click on the first row"
    [[ -n "$artifacts" ]] && cp "$scratch/$tag.xwd" "$artifacts/installed_e2e_$tag.xwd"
    log "[$tag] searched 卡名 $NAME_CHAR, clicked the first row; window grabbed"
}

# The information box's text, copied to the clipboard (this selects it: grab before).
info_text() {
    { click_at $((INFO_X + INFO_W / 2)) $((INFO_Y + INFO_H / 2)) && xdo key --clearmodifiers ctrl+a ctrl+c; } || return 1
    sleep 0.2
    clipboard
}

inner() {
    scratch=$1
    artifacts=$2
    trap stop_processes EXIT
    trap 'exit 1' INT TERM

    mkdir -p "$scratch/xdg/config" "$scratch/xdg/cache" "$scratch/xdg/data"
    export XDG_CONFIG_HOME="$scratch/xdg/config" XDG_CACHE_HOME="$scratch/xdg/cache" XDG_DATA_HOME="$scratch/xdg/data"
    openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
    wm_pid=$!
    wait_for 10 wm_running || fail "openbox did not start within 10 s"
    log "openbox runs (pid $wm_pid) on display $DISPLAY"

    # --- 1. No database where the program looks: the message box, then the open dialog.
    (cd "$scratch/home" && exec env PATH="$root/games:$PATH" QT_QPA_PLATFORM=xcb \
        XDG_RUNTIME_DIR="$scratch/runtime" cardquery >>"$scratch/cardquery.log" 2>&1) &
    pid=$!
    log "[dialog] started cardquery (pid $pid) without arguments in a folder without file/ocg.cqdb"
    wait_for 20 find_any_window || fail "[dialog] no window within 20 s"
    local box=$win box_name
    box_name=$(xdo getwindowname "$box")
    [[ "$box_name" != "$TITLE" ]] || fail "[dialog] the query window opened without a database"
    wait_for 10 framed "$box" || fail "[dialog] the window manager did not frame the message box"
    focus "$box" || fail "[dialog] cannot focus the message box"
    screenshot "$box" installed_e2e_message_box.xwd
    xdo key Return || fail "cannot press Return"
    wait_for 10 find_open_dialog ||
        fail "[dialog] no open dialog titled \"$OPEN_DIALOG_TITLE\" within 10 s of answering the message box" \
            "\"$box_name\"; the program's windows: $(xdo search --all --onlyvisible --pid "$pid" --name . 2>/dev/null |
                while read -r w; do printf '"%s" ' "$(xdo getwindowname "$w")"; done)"
    wait_for 10 framed "$dialog" || fail "[dialog] the window manager did not frame the open dialog"
    screenshot "$dialog" installed_e2e_open_dialog.xwd
    log "[dialog] message box \"$box_name\" answered; the open dialog is titled \"$(xdo getwindowname "$dialog")\""
    end_with_escape "$dialog"
    log "[dialog] Esc cancelled the open dialog; cardquery ended with status 0"

    # --- 2. The card, with every font of the system.
    show_card card
    local expected shown
    expected=$("$root/games/cardquery-cli" --db "$db" show "$number" 2>/dev/null | sed '$d') ||
        fail "cardquery-cli show $number failed"
    shown=$(info_text) || fail "cannot read the information box"
    grep -q "^日文名:.*$NAME_CHAR" <<<"$shown" || fail "the information box names no $NAME_CHAR card: $shown"
    [[ "$shown" == "$expected" ]] || {
        diff <(echo "$expected") <(echo "$shown") | sed 's/^/  | /' >&2
        fail "the information box differs from cardquery-cli show $number (< cli, > box)"
    }
    log "[card] the information box shows card $number, $(grep '^日文名:' <<<"$shown")," \
        "as cardquery-cli show $number does"
    end_with_escape "$win"

    # --- 3. The same with fontconfig limited to AR PL UMing.
    show_card uming FONTCONFIG_FILE="$scratch/fonts-uming.conf"
    end_with_escape "$win"
    echo finished >"$scratch/sessions-done"
}

if [[ "${1:-}" == "--inner" ]]; then
    shift
    root=$3
    db=$4
    number=$5
    exec_line=$6
    inner "$1" "$2"
    exit $?
fi

# ---------------------------------------------------------------------------------------------
# Outside: the installation, the game folder, the display, and the pixel checks afterwards.
(($# >= 3)) || {
    echo "usage: $0 CMAKE BUILD_DIR CARDGEN [ARTIFACT_DIR]" >&2
    exit 2
}
cmake=$1
build=$(realpath "$2")
cardgen=$(realpath "$3")
artifacts=${4:-}
need_executables "$cardgen"
# No skip: scripts/install-deps.sh installs every one of these.
need_tools xvfb-run xauth xdotool xwininfo xprop xwd xclip openbox fc-list fc-match \
    xwdtopnm pamcut pnmtoplainpnm jpegtopnm pamscale

make_workdir
scratch=$workdir

root="$scratch/root"
"$cmake" --install "$build" --prefix "$root" >"$scratch/install.log" 2>&1 || {
    sed 's/^/  | /' "$scratch/install.log" >&2
    fail "cmake --install $build failed"
}
[[ -x "$root/games/cardquery" && -x "$root/games/cardquery-cli" ]] || fail "no programs in $root/games"
exec_line=$(sed -n 's/^Exec=//p' "$root/share/applications/cardquery.desktop")
[[ "$exec_line" == *%f* ]] || fail "the desktop entry's command takes no file: Exec=$exec_line"
log "installed into $root; the desktop entry runs \"$exec_line\""

# The game folder, away from the working directory ($scratch/home, empty).
game="$scratch/game"
mkdir -p "$scratch/home" "$game" || fail "cannot make the folders"
mkdir -m 700 "$scratch/runtime" || fail "cannot make $scratch/runtime"
XDG_RUNTIME_DIR="$scratch/runtime" timeout 60 "$cardgen" --cards "$CARDS" --seed "$SEED" --pictures --out "$game" \
    >/dev/null 2>&1 || fail "cardgen --pictures failed"
db="$game/file/ocg.cqdb"
sha_before=$(sha256sum "$db" | cut -d' ' -f1)

# The cards whose name holds the character, by the installed cli: the window's first result.
mapfile -t results < <("$root/games/cardquery-cli" --db "$db" search --field 卡名 --value "$NAME_CHAR" | cut -f1,2)
((${#results[@]} >= 2)) || fail "the demo database has ${#results[@]} names with $NAME_CHAR; the list check needs two or more"
number=${results[0]%%$'\t'*}
[[ "${results[0]#*$'\t'}" == *"$NAME_CHAR"* ]] || fail "card $number's Japanese name lacks $NAME_CHAR: ${results[0]}"
[[ -f "$game/image/$number.jpg" ]] || fail "cardgen made no picture image/$number.jpg"
log "game folder $game: $CARDS cards; ${#results[@]} Japanese names hold $NAME_CHAR, the first card $number"

# Every font of the system but AR PL UMing hidden; the system's rendering settings kept.
uming=$(fc-match -f '%{file}' 'AR PL UMing CN:charset=4e2d')
[[ "$uming" == */uming.ttc ]] || fail "AR PL UMing is not installed (fc-match gives \"$uming\")"
cat >"$scratch/fonts-uming.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <selectfont>
    <acceptfont><pattern><patelt name="file"><string>$uming</string></patelt></pattern></acceptfont>
    <rejectfont><pattern/></rejectfont>
  </selectfont>
</fontconfig>
EOF
codepoint=$(printf '%x' "'$NAME_CHAR")
[[ -z "$(XDG_CACHE_HOME="$scratch/xdg/cache" FONTCONFIG_FILE="$scratch/fonts-uming.conf" fc-list ":charset=$codepoint")" ]] ||
    fail "the UMing-only font configuration still has a font for $NAME_CHAR"
[[ -n "$(XDG_CACHE_HOME="$scratch/xdg/cache" FONTCONFIG_FILE="$scratch/fonts-uming.conf" fc-list ':charset=4e2d')" ]] ||
    fail "the UMing-only font configuration has no font at all"

export E2E_STATUS_FILE="$scratch/status"
timeout --kill-after=5 150 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp -noreset" \
    bash "$0" --inner "$scratch" "$artifacts" "$root" "$db" "$number" "$exec_line" &
xvfb_pid=$!
wait "$xvfb_pid"
inner_status=$?
xvfb_pid=""
if ((inner_status != 0)) || [[ ! -s "$scratch/sessions-done" ]]; then
    [[ -s "$scratch/cardquery.log" ]] && log "cardquery's output:" && sed 's/^/  | /' "$scratch/cardquery.log" >&2
    ((inner_status == 124)) && fail "the sessions took longer than 150 s"
    fail "the sessions on the virtual display failed (status $inner_status)"
fi
sha_after=$(sha256sum "$db" | cut -d' ' -f1)
[[ "$sha_after" == "$sha_before" ]] || fail "the database changed: sha256 $sha_after, was $sha_before"

# --- The picture: nearest to the card's own picture from the game folder, and near enough.
px="$scratch/px"
mkdir -p "$px"
region "$scratch/card.xwd" "$PIC_X" "$PIC_Y" "$PIC_W" "$PIC_H" >"$px/shown" || fail "cannot read the picture frame"
own=""
others=""
for n in "$number" 0 $((number - 1)) $((number + 1)); do
    jpegtopnm -quiet "$game/image/$n.jpg" | pamscale -xsize "$PIC_W" -ysize "$PIC_H" | plain >"$px/picture" ||
        fail "cannot read image/$n.jpg"
    d=$(mean_difference "$px/shown" "$px/picture")
    if [[ -z "$own" ]]; then own=$d; else others+=" $n.jpg $d"; fi
    if [[ "$n" != "$number" ]] && awk -v a="$d" -v b="$own" 'BEGIN { exit !(a <= b) }'; then
        fail "the picture frame is as near to image/$n.jpg ($d) as to image/$number.jpg ($own)"
    fi
done
awk -v a="$own" -v m="$PIC_SAME_MAX" 'BEGIN { exit !(a < m) }' ||
    fail "the picture frame is not image/$number.jpg: mean difference $own (at most $PIC_SAME_MAX)"
log "the frame shows image/$number.jpg of the game folder: mean difference $own; to the others:$others"

# --- The glyphs: against the copy drawn with UMing alone.
region "$scratch/card.xwd" "$INFO_X" "$INFO_Y" "$INFO_W" "$INFO_H" >"$px/info" || fail "cannot cut the grab"
region "$scratch/uming.xwd" "$INFO_X" "$INFO_Y" "$INFO_W" "$INFO_H" >"$px/info-uming" || fail "cannot cut the grab"
info_diff=$(differing_pixels "$px/info" "$px/info-uming")
((info_diff > 0)) || fail "the information box is drawn as without a font for $NAME_CHAR (no pixel differs)"
region "$scratch/card.xwd" "$LIST_X" "$ROWS_Y" "$LIST_W" "$ROWS_H" >"$px/rows" || fail "cannot cut the grab"
region "$scratch/uming.xwd" "$LIST_X" "$ROWS_Y" "$LIST_W" "$ROWS_H" >"$px/rows-uming" || fail "cannot cut the grab"
rows_diff=$(differing_pixels "$px/rows" "$px/rows-uming")
((rows_diff > 0)) || fail "the list's rows are drawn as without a font for $NAME_CHAR (no pixel differs)"
rows_ink=$(ink "$px/rows")
rows_ink_uming=$(ink "$px/rows-uming")
((rows_ink > rows_ink_uming)) ||
    fail "the list's rows carry no more ink ($rows_ink) than without a font for $NAME_CHAR ($rows_ink_uming)"
log "$NAME_CHAR drawn: $info_diff pixels of the information box and $rows_diff of the list's rows differ from" \
    "the UMing-only copy; the rows' ink $rows_ink against $rows_ink_uming"

log "PASS: installed program, database outside the working directory: the open dialog titled" \
    "\"$OPEN_DIALOG_TITLE\", card $number with $NAME_CHAR in real glyphs and its picture, exit status 0," \
    "database unchanged"
