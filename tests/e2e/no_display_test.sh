#!/usr/bin/env bash
# The window program without a display it can open: one line that says so, and status 1, instead
# of Qt's abort. --help and --version need no display.
#
#   no_display_test.sh CARDQUERY
set -uo pipefail

cardquery=$(realpath "$1")
workdir=$(mktemp -d)
trap 'rm -rf "$workdir"' EXIT
cd "$workdir" || exit 1

fail=0
# expect STATUS STDERR [VAR=VALUE ...] -- ARGS...: runs cardquery without a Wayland session.
expect() {
    local status=$1 expected=$2
    shift 2
    local vars=()
    while [[ $1 != -- ]]; do vars+=("$1"); shift; done
    shift
    local err got
    err=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE -u DISPLAY "${vars[@]}" \
        timeout 20 "$cardquery" "$@" 2>&1 >/dev/null)
    got=$?
    if [[ $got != "$status" || $err != "$expected" ]]; then
        printf 'FAIL %s %s: status %s (expected %s), stderr:\n%s\n(expected:\n%s)\n' \
            "${vars[*]@Q}" "${*@Q}" "$got" "$status" "${err@Q}" "${expected@Q}"
        fail=1
    else
        printf 'ok   %s %s: status %s\n' "${vars[*]@Q}" "${*@Q}" "$got"
    fi
}

expect 1 'cardquery: cannot open the display ":99999"' DISPLAY=:99999 --
expect 1 'cardquery: cannot open the display ":99999"' DISPLAY=:99999 QT_QPA_PLATFORM=xcb --
expect 1 'cardquery: cannot open the display ":99999"' DISPLAY=:99999 -- "$workdir"
expect 1 'cardquery: cannot open the display: DISPLAY is not set' --
expect 1 'cardquery: cannot open the display "\x1B]0;x\x07:99999"' DISPLAY=$'\e]0;x\a:99999' --
expect 0 '' DISPLAY=:99999 -- --version
expect 2 'cardquery: unknown option "-reverse" (see --help)' DISPLAY=:99999 -- -reverse
exit $fail
