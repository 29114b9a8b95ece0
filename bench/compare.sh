#!/usr/bin/env bash
# Compares a whole-database search of cardquery-cli with grep over the same file: wall time
# (median of several alternating runs, file warm in the page cache) and the search's peak resident
# memory against the file size. Reports only; the exit status is 0 whatever the numbers are.
#
# usage: bench/compare.sh BUILD_DIR
#   COMPARE_DB=PATH     use this database instead of generating one
#   COMPARE_CARDS=N     cards to generate (default 1000000)
#   COMPARE_REPS=N      timed runs of each command (default 5)
set -euo pipefail

build=${1:?usage: bench/compare.sh BUILD_DIR}
cli=$build/cardquery-cli
gen=$build/tools/cardgen
reps=${COMPARE_REPS:-5}
for tool in "$cli" /usr/bin/time; do
  [ -x "$tool" ] || { echo "compare.sh: $tool not found (build first)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

db=${COMPARE_DB:-}
if [ -z "$db" ]; then
  [ -x "$gen" ] || { echo "compare.sh: $gen not found (build first)" >&2; exit 2; }
  "$gen" --cards "${COMPARE_CARDS:-1000000}" --seed 1 --out "$work/gen" >/dev/null
  db=$work/gen/file/ocg.cqdb
fi
[ -r "$db" ] || { echo "compare.sh: cannot read $db" >&2; exit 2; }

cat "$db" >/dev/null  # into the page cache
lines=$(wc -l <"$db")
size=$(stat -c %s "$db")
target=$((lines / 100))

# grep -c counts lines that hold the bytes anywhere. Its output must not go to /dev/null: GNU grep
# then stops at the first match.
grep_count() { LC_ALL=C grep -c -F -- "$1" "$db" || true; }

# Two-character words of the generator's names and effects; the first is the word it gives to
# about one card in a hundred. The one whose count is nearest to 1% of the lines wins.
candidates=(琥珀 魔导 凤凰 契约 神殿 翡翠 审判 水晶 恐龙 反击 宝珠 苍穹)
value='' value_gbk='' grep_hits=0 best=-1
echo "candidates (grep -c of the GBK bytes; target $target of $lines lines):"
for word in "${candidates[@]}"; do
  gbk=$(printf '%s' "$word" | iconv -f UTF-8 -t GBK)
  n=$(grep_count "$gbk")
  printf '  %s %d\n' "$word" "$n"
  distance=$((n > target ? n - target : target - n))
  if [ "$best" -lt 0 ] || [ "$distance" -lt "$best" ]; then
    best=$distance value=$word value_gbk=$gbk grep_hits=$n
  fi
done
cli_hits=$("$cli" --db "$db" search --value "$value" | wc -l)
echo "value: $value  grep -c: $grep_hits lines  cardquery-cli search: $cli_hits cards" \
  "($(awk -v a="$cli_hits" -v n="$lines" 'BEGIN { printf "%.2f", 100 * a / n }')% of the cards)"

# Times one run of a command: appends its wall time in microseconds to the file $2 and keeps the
# largest resident size in the file $3.
run_once() {
  local out=$1 times=$2 rss=$3
  shift 3
  local start end kb
  start=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" >"$out" || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000)) >>"$times"
  kb=$(tail -n 1 "$work/rss")
  [ "$kb" -gt "$(cat "$rss" 2>/dev/null || echo 0)" ] && echo "$kb" >"$rss"
  return 0
}

# "median_ms max_rss_kb" of the runs recorded in the files $1 and $2.
summary() {
  sort -n "$1" | awk -v rss="$(cat "$2")" '{ t[NR] = $1 } END { printf "%.1f %d\n", t[int((NR + 1) / 2)] / 1000, rss }'
}

# The two commands alternate, after one warm-up run each, so that a change in the machine's load
# falls on both alike.
cli_cmd=("$cli" --db "$db" search --value "$value")
grep_cmd=(env LC_ALL=C grep -c -F -- "$value_gbk" "$db")
"${cli_cmd[@]}" >/dev/null || true
"${grep_cmd[@]}" >"$work/grep.out" || true
for ((i = 0; i < reps; i++)); do
  run_once /dev/null "$work/cli.times" "$work/cli.rss" "${cli_cmd[@]}"
  run_once "$work/grep.out" "$work/grep.times" "$work/grep.rss" "${grep_cmd[@]}"
done
read -r cli_ms cli_kb < <(summary "$work/cli.times" "$work/cli.rss")
read -r grep_ms grep_kb < <(summary "$work/grep.times" "$work/grep.rss")

awk -v cli_ms="$cli_ms" -v grep_ms="$grep_ms" -v cli_kb="$cli_kb" -v grep_kb="$grep_kb" -v size="$size" \
  -v reps="$reps" -v db="$db" -v lines="$lines" 'BEGIN {
  mb = 1048576
  ratio = cli_ms / grep_ms
  rss = cli_kb * 1024
  limit = 2 * size + 50 * mb
  printf "\n%s: %d lines, %.1f MB; median of %d runs, warm page cache\n\n", db, lines, size / mb, reps
  printf "%-34s %14s %14s %9s %16s  %s\n", "", "cardquery-cli", "grep -c -F", "ratio", "target", ""
  printf "%-34s %11.1f ms %11.1f ms %8.2fx %16s  %s\n", "wall time", cli_ms, grep_ms, ratio, "<= 1.1x",
         ratio <= 1.1 ? "met" : "MISSED"
  printf "%-34s %11.1f MB %11.1f MB %8.2fx %13.1f MB  %s\n", "peak RSS (vs file size)", rss / mb, size / mb,
         rss / size, limit / mb, rss <= limit ? "met" : "MISSED"
  printf "%-34s %14s %11.1f MB\n", "grep peak RSS (for reference)", "", grep_kb * 1024 / mb
}'
exit 0
