# Helpers shared by the scripts that drive the real program on a virtual X display
# (tests/e2e/*.sh, scripts/screenshots.sh). Source it after setting LOG_TAG; `alive` and `ended`
# look at the caller's `pid`, the program's process id while it runs.

log() { printf '%s: %s\n' "$LOG_TAG" "$*" >&2; }
fail() {
    log "FAIL: $*"
    exit 1
}

# The start every script shares. With --inner first, runs the caller's `inner` with the other
# arguments (the part that runs on the virtual display) and exits with its status.
run_inner_if_asked() {
    if [[ "${1:-}" == "--inner" ]]; then
        shift
        inner "$@"
        exit $?
    fi
}

# Fails unless every tool named is on the PATH; scripts/install-deps.sh installs them all, so a
# missing one is a failure, never a skip.
need_tools() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
    done
}

# Fails unless every path given is an executable program.
need_executables() {
    local program
    for program in "$@"; do
        [[ -x "$program" ]] || fail "not an executable: $program"
    done
}

# Sets `workdir` to a new scratch folder. On exit it is removed, and the Xvfb whose process id the
# caller keeps in `xvfb_pid` is ended.
make_workdir() {
    workdir=$(mktemp -d "${TMPDIR:-/tmp}/$LOG_TAG.XXXXXX") || fail "cannot make a temporary folder"
    xvfb_pid=""
    trap remove_workdir EXIT
    trap 'exit 1' INT TERM
}
remove_workdir() {
    if [[ -n "$xvfb_pid" ]] && kill -0 "$xvfb_pid" 2>/dev/null; then kill -TERM "$xvfb_pid" 2>/dev/null; fi
    rm -rf "$workdir"
}

# Polls `$@` every POLL_SECONDS (0.2 s unless set) until it succeeds or `seconds` pass.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS >= deadline)) && return 1
        sleep "${POLL_SECONDS:-0.2}"
    done
}

xdo() { timeout 10 xdotool "$@"; }

alive() { [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; }
ended() { ! alive; }

# Ends the program (`pid`) and the window manager (`wm_pid`) if they still run.
stop_processes() {
    if alive; then
        log "killing cardquery (pid $pid)"
        kill -TERM "$pid" 2>/dev/null
        sleep 0.5
        kill -KILL "$pid" 2>/dev/null
    fi
    if [[ -n "$wm_pid" ]] && kill -0 "$wm_pid" 2>/dev/null; then kill -TERM "$wm_pid" 2>/dev/null; fi
}

# Whether a window manager has taken the display.
wm_running() { timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# The program's window titled TITLE, into `win`.
find_window() {
    win=$(xdo search --all --onlyvisible --pid "$pid" --name "^${TITLE}\$" 2>/dev/null | head -n 1)
    [[ -n "$win" ]]
}

# --- Windows and their frames. `root` is the root window's id, set by the caller.

readonly VIEWER_TITLE='查看图片(可拖拉缩放)'
# xdotool reads window names as extended regular expressions: the brackets as plain characters.
readonly VIEWER_NAME_RE='^查看图片\(可拖拉缩放\)$'

# The root window's id, into `root`.
read_root() {
    root=$(timeout 5 xwininfo -root | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')
    [[ -n "$root" ]]
}

# Moves the pointer to x, y of window $1, or of the screen when $1 is "root". A move with --sync
# to where the pointer already is never reports, so the pointer first steps aside.
point() {
    xdo mousemove_relative --sync 1 1 >/dev/null 2>&1
    if [[ "$1" == root ]]; then
        xdo mousemove --sync "$2" "$3"
    else
        xdo mousemove --window "$1" --sync "$2" "$3"
    fi
}

# A program's visible viewer, into `viewer`.
find_viewer() {
    viewer=$(xdo search --all --onlyvisible --pid "$pid" --name "$VIEWER_NAME_RE" 2>/dev/null | head -n 1)
    [[ -n "$viewer" ]]
}

no_viewer() { ! xdo search --all --onlyvisible --pid "$pid" --name "$VIEWER_NAME_RE" >/dev/null 2>&1; }

# Client window $1 has handed its size rule to the window manager: aspect limits in its
# WM_NORMAL_HINTS.
has_aspect_limits() { timeout 5 xprop -id "$1" WM_NORMAL_HINTS 2>/dev/null | grep -q 'minimum aspect ratio'; }

# The window manager has put the window into its frame.
framed() { timeout 5 xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '='; }

# The window manager's frame around client window $1: its top-level ancestor (the window itself
# without a window manager).
frame_window() {
    local w=$1 parent
    while :; do
        parent=$(timeout 5 xwininfo -children -id "$w" 2>/dev/null | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p')
        [[ -n "$parent" ]] || return 1
        [[ "$parent" == "$root" ]] && break
        w=$parent
    done
    echo "$w"
}

# "X Y W H" of window $1 on the screen.
window_geometry() {
    timeout 5 xwininfo -id "$1" 2>/dev/null | awk '
        /Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
        /^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 }
        END { if (w == "" || h == "") exit 1; print x, y, w, h }'
}

# The outer rectangle of client window $1, frame and title bar included, as "X Y W H".
outer_geometry() {
    local frame
    frame=$(frame_window "$1") || return 1
    window_geometry "$frame"
}

# "W H" of window $1.
frame_size() {
    timeout 5 xwininfo -id "$1" 2>/dev/null | awk '/^ *Width:/ { w = $2 } /^ *Height:/ { h = $2 }
        END { if (w == "" || h == "") exit 1; print w, h }'
}

client_size() { xdo getwindowgeometry "$1" 2>/dev/null | sed -n 's/^ *Geometry: //p'; }

frame_extents() { timeout 5 xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p'; }

# The same outer geometry twice, SETTLE_SECONDS (0.3 s unless set) apart: the window manager and
# the viewer are done.
settled_outer() {
    local a b
    a=$(outer_geometry "$1") || return 1
    sleep "${SETTLE_SECONDS:-0.3}"
    b=$(outer_geometry "$1") || return 1
    [[ -n "$a" && "$a" == "$b" ]] && echo "$a"
}

# Starts openbox with nothing of the user's configuration (folders under $1) into `wm_pid`.
start_openbox() {
    local dir=$1
    mkdir -p "$dir/xdg/config" "$dir/xdg/cache" "$dir/xdg/data"
    XDG_CONFIG_HOME="$dir/xdg/config" XDG_CACHE_HOME="$dir/xdg/cache" \
        XDG_DATA_HOME="$dir/xdg/data" openbox --sm-disable >"$dir/openbox.log" 2>&1 &
    wm_pid=$!
    if ! wait_for 10 wm_running; then
        sed 's/^/  | /' "$dir/openbox.log" >&2
        kill -0 "$wm_pid" 2>/dev/null || fail "openbox ended at start (its output above)"
        fail "openbox did not start within 10 s (its output above)"
    fi
}
