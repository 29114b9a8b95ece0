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
