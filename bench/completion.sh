#!/usr/bin/env bash
# The bash completion on long words: the time one completion takes for words of 10,000 to 100,000
# characters, in three places (a command, a pack value, a --where alternative).
#
# usage: bench/completion.sh BUILD_DIR
set -euo pipefail
cli=$(realpath "$1/cardquery-cli")
# shellcheck source=/dev/null
source "$(dirname "$0")/../cli/cardquery-cli.bash"
TIMEFORMAT=%R
for n in 10000 30000 100000; do
    word=$(printf '%*s' "$n" '' | tr ' ' x)
    for place in "" "search --pack=" "search --where 属性=暗|"; do
        line="$cli $place$word"
        COMP_LINE=$line COMP_POINT=${#line}
        seconds=$( { time _cardquery_cli >/dev/null; } 2>&1)
        printf '%7d characters  %-24s %s s\n' "$n" "${place}WORD" "$seconds"
    done
done
