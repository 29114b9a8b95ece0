#!/usr/bin/env bash
# cardquery-cli on input without end: a line of NUL bytes from a FIFO, an endless one from
# /dev/zero and sparse files of 4 GiB and 64 MiB, each under a 64 MiB address-space limit (a line held whole
# would need far more). The over-long line is named, the line after it is read with its number,
# and memory stays bounded however long the line goes on.
#
#   bounds_test.sh CARDQUERY_CLI
set -uo pipefail

cli=$(realpath "$1")
workdir=$(mktemp -d)
writer=
cleanup() {
    [[ -n $writer ]] && kill "$writer" 2>/dev/null
    rm -rf "$workdir"
}
trap cleanup EXIT
cd "$workdir" || exit 1

limit=$((64 << 20))
bounded() { prlimit --as=$limit "$cli" "$@"; }

fail=0
# check WHAT STATUS EXPECTED_STATUS OUT EXPECTED_OUT ERR EXPECTED_ERR
check() {
    if [[ $2 != "$3" || $4 != "$5" || $6 != "$7" ]]; then
        printf 'FAIL %s: status %s (expected %s)\nstdout %s\n(expected %s)\nstderr %s\n(expected %s)\n' \
            "$1" "$2" "$3" "${4@Q}" "${5@Q}" "${6@Q}" "${7@Q}"
        fail=1
    else
        printf 'ok   %s\n' "$1"
    fi
}

card=$(printf '魔法^火球^^^^^^2^速攻^^301^^2' | iconv -f UTF-8 -t GBK) || exit 1
said='longer than 1048576 bytes, the most a line may hold'
printf 'x\n%s\n' "$card" > small.cqdb
row=$("$cli" --db small.cqdb dump | sed -n 2p)
[[ $row == 2$'\t'魔法$'\t'火球* ]] || { echo "FAIL the dump of a small database: ${row@Q}"; exit 1; }

# 1. 200 MiB of NUL bytes from a FIFO, then the card.
mkfifo nul.fifo
{ head -c $((200 << 20)) /dev/zero; printf '\n%s\n' "$card"; } > nul.fifo &
writer=$!
out=$(bounded --db nul.fifo dump 2> err); status=$?
wait "$writer"; writer=
check "dump of a FIFO with a 200 MiB line" $status 2 "$out" "$row" \
    "$(cat err)" "cardquery-cli: line 1: $said; skipped"

# 2. An endless line: the tool names it at once and keeps reading in bounded memory until it
# is stopped (timeout's status 124), instead of aborting when memory runs out.
mkfifo zero.fifo
cat /dev/zero > zero.fifo &
writer=$!
timeout 3 prlimit --as=$limit "$cli" --db zero.fifo dump > out 2> err; status=$?
kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null; writer=
check "dump of a FIFO fed from /dev/zero" $status 124 "$(cat out)" "" \
    "$(cat err)" "cardquery-cli: line 1: $said; skipped"

# 3. A 4 GiB sparse file (no disk used), then the card as line 2.
truncate -s 4G sparse.cqdb
printf '\n%s\n' "$card" >> sparse.cqdb
out=$(bounded --db sparse.cqdb check 2> err); status=$?
check "check of a 4 GiB line" $status 1 "$out" \
    "1: $said; not checked"$'\n'"2 cards checked, 1 problems in 1 lines" "$(cat err)" ""
# The others on a smaller one: reading 4 GiB of holes takes the kernel a few seconds each time.
truncate -s 64M sparse64.cqdb
printf '\n%s\n' "$card" >> sparse64.cqdb
out=$(bounded --db sparse64.cqdb show 1 2> err); status=$?
check "show of a 64 MiB line" $status 2 "$out" "" "$(cat err)" "cardquery-cli: line 1: $said"
out=$(bounded --db sparse64.cqdb search --value 301 2> err); status=$?
check "search past a 64 MiB line" $status 2 "$out" "2		火球	魔法		301		" \
    "$(cat err)" "cardquery-cli: line 1: $said; skipped"

exit $fail
