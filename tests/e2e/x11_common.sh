# Helpers shared by the scripts that drive the real program on a virtual X display
# (tests/e2e/*.sh, scripts/screenshots.sh). Source it after setting LOG_TAG; `alive` and `ended`
# look at the caller's `pid`, the program's process id while it runs.

log() { printf '%s: %s\n' "$LOG_TAG" "$*" >&2; }
fail() {
    log "FAIL: $*"
    exit 1
}

# Polls `$@` every 0.2 s until it succeeds or `seconds` pass.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS >= deadline)) && return 1
        sleep 0.2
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
