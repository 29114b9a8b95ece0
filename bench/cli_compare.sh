#!/usr/bin/env bash
# cardquery-cli against the standard tools over the same file, in one run: a single-criterion
# search against `grep -c -F` (a rare word and a common one), a search with three --where terms
# against the equivalent awk program (their counts must agree), and `dump --format jsonl`
# against `iconv -f GBK -t UTF-8`. Wall and CPU time are medians of runs that alternate with the
# reference's, after one warm-up each, file warm in the page cache. Given a second build, its
# cardquery-cli runs in the same alternation, so that a change is measured side by side with
# what it changes, on the same file and under the same load. Reports only; the exit status is 0
# whatever the numbers are, unless the counts or the two builds' outputs disagree.
#
# usage: bench/cli_compare.sh BUILD_DIR [BEFORE_BUILD_DIR]
#   COMPARE_DB=PATH     use this database instead of generating one
#   COMPARE_CARDS=N     cards to generate (default 1000000)
#   COMPARE_REPS=N      timed runs of each command (default 7)
#   COMPARE_BEFORE=DIR  the second build, when not given as an argument (make compare-cli)
set -euo pipefail

build=${1:?usage: bench/cli_compare.sh BUILD_DIR [BEFORE_BUILD_DIR]}
cli=$build/cardquery-cli
before_build=${2:-${COMPARE_BEFORE:-}}
before=${before_build:+$before_build/cardquery-cli}
gen=$build/tools/cardgen
reps=${COMPARE_REPS:-7}
for tool in "$cli" ${before:+"$before"} /usr/bin/time; do
  [ -x "$tool" ] || { echo "cli_compare.sh: $tool not found (build first)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

db=${COMPARE_DB:-}
if [ -z "$db" ]; then
  "$gen" --cards "${COMPARE_CARDS:-1000000}" --seed 1 --out "$work/gen" >/dev/null
  db=$work/gen/file/ocg.cqdb
fi
cat "$db" >/dev/null
G() { printf '%s' "$1" | iconv -f UTF-8 -t GBK; }

# One timed run: "wall user+sys" in seconds appended to $1; output to $2. The wall time from the
# clock in nanoseconds (time's own has hundredths only).
run_once() {
  local times=$1 out=$2 start end
  shift 2
  start=$(date +%s%N)
  /usr/bin/time -f '%U %S' -o "$work/t" "$@" >"$out" || true
  end=$(date +%s%N)
  awk -v wall=$(((end - start) / 1000)) '{ printf "%.4f %.2f\n", wall / 1e6, $1 + $2 }' "$work/t" >>"$times"
}
median() {  # column $2 of file $1
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}
# The medians of one command's runs: "wall cpu".
medians() {
  echo "$(median "$1" 1) $(median "$1" 2)"
}
# compare NAME TARGET -- CLI-ARGUMENTS... -- REFERENCE...
compare() {
  local name=$1 target=$2
  shift 3
  local -a a=() b=()
  while [ "$1" != -- ]; do a+=("$1"); shift; done
  shift
  b=("$@")
  rm -f "$work"/*.times
  "$cli" "${a[@]}" >"$work/a.out" || true
  "${b[@]}" >"$work/b.out" || true
  if [ -n "$before" ]; then
    "$before" "${a[@]}" >"$work/c.out" || true
    cmp -s "$work/a.out" "$work/c.out" || { echo "cli_compare.sh: $name: the two builds' outputs differ" >&2; exit 1; }
  fi
  for ((i = 0; i < reps; i++)); do
    run_once "$work/a.times" /dev/null "$cli" "${a[@]}"
    run_once "$work/b.times" "$work/b.out" "${b[@]}"
    [ -z "$before" ] || run_once "$work/c.times" /dev/null "$before" "${a[@]}"
  done
  local -a am bm cm=()
  read -r -a am <<<"$(medians "$work/a.times")"
  read -r -a bm <<<"$(medians "$work/b.times")"
  [ -z "$before" ] || read -r -a cm <<<"$(medians "$work/c.times")"
  awk -v n="$name" -v aw="${am[0]}" -v ac="${am[1]}" -v bw="${bm[0]}" -v bc="${bm[1]}" \
      -v cw="${cm[0]:-}" -v cc="${cm[1]:-}" -v t="$target" 'BEGIN {
    r = aw / bw
    printf "%-44s wall %6.3f s vs %6.3f s = %5.2fx (target <= %sx: %s); cpu %6.2f s vs %6.2f s = %5.2fx\n",
           n, aw, bw, r, t, r <= t ? "met" : "MISSED", ac, bc, (bc > 0 ? ac / bc : 0)
    if (cw != "")
      printf "%-44s wall %6.3f s vs %6.3f s = %5.2fx;                    cpu %6.2f s vs %6.2f s = %5.2fx\n",
             "  before", cw, bw, cw / bw, cc, bc, (bc > 0 ? cc / bc : 0)
  }'
}

lines=$(wc -l <"$db")
echo "$db: $lines lines, $(($(stat -c %s "$db") / 1048576)) MB; medians of $reps alternating runs"
echo

echo "load: $(uptime | sed 's/.*load average/load average/')"
echo

# 1. One criterion: the generator's word given to about one card in a hundred, and a character
#    that about a quarter of the cards hold somewhere.
for word in 琥珀 龙; do
  target=1.1
  [ "$word" = 龙 ] && target=1.0
  echo "search --value $word: $("$cli" --db "$db" search --value "$word" --count) cards;" \
    "grep -c: $(LC_ALL=C grep -c -F -- "$(G "$word")" "$db")"
  compare "search --value $word (vs LC_ALL=C grep -c -F)" $target -- --db "$db" search --value "$word" \
    -- env LC_ALL=C grep -c -F -- "$(G "$word")" "$db"
done

# 2. Three terms: a number range, an attribute and a name part, with the same kind gate in awk
#    (attack and attribute apply to monsters, that is to every kind but 魔法 and 陷阱).
awk_program="\$1 != \"$(G 魔法)\" && \$1 != \"$(G 陷阱)\" && \$6 + 0 >= 2000 && index(\$4, \"$(G 暗)\") &&
  (index(\$2, \"$(G 龙)\") || index(\$14, \"$(G 龙)\")) { n++ } END { print n + 0 }"
where=(--where '攻>=2000' --where '属性=暗' --where '卡名=龙')
cli_count=$("$cli" --db "$db" search "${where[@]}" --count)
awk_count=$(LC_ALL=C awk -F'^' "$awk_program" "$db")
echo "search ${where[*]}: $cli_count cards; awk: $awk_count"
[ "$cli_count" = "$awk_count" ] || { echo "cli_compare.sh: the counts differ" >&2; exit 1; }
compare "search, three --where (vs LC_ALL=C awk -F^)" 0.1 -- --db "$db" search "${where[@]}" \
  -- env LC_ALL=C awk -F'^' "$awk_program" "$db"

# Sections 3 to 6 use what an older build may not have: they run this build alone.
older=$before
before=

# 3. The query language: or, not and a pattern against the equivalent awk program (the same kind
#    gates: attribute and race for every kind but 魔法 and 陷阱, the effect for all but 普通怪兽;
#    the negation is the plain complement).
query='attribute=暗 (race=龙 or race=恐龙) -effect~/破坏/'
awk_query="\$1 != \"$(G 魔法)\" && \$1 != \"$(G 陷阱)\" && index(\$4, \"$(G 暗)\") &&
  (index(\$5, \"$(G 龙)\") || index(\$5, \"$(G 恐龙)\")) &&
  !(\$1 != \"$(G 普通怪兽)\" && index(\$12, \"$(G 破坏)\")) { n++ } END { print n + 0 }"
cli_count=$("$cli" --db "$db" search "$query" --count)
awk_count=$(LC_ALL=C awk -F'^' "$awk_query" "$db")
echo "search '$query': $cli_count cards; awk: $awk_count"
[ "$cli_count" = "$awk_count" ] || { echo "cli_compare.sh: the counts differ" >&2; exit 1; }
compare "search QUERY (vs LC_ALL=C awk -F^)" 0.1 -- --db "$db" search "$query" --count \
  -- env LC_ALL=C awk -F'^' "$awk_query" "$db"

# 4. A regular expression on the effect against ripgrep reading GBK (rg counts lines that match
#    anywhere; the generator puts the words in effects only).
echo "search effect~/破坏.{0,6}怪兽/: $("$cli" --db "$db" search 'effect~/破坏.{0,6}怪兽/' --count) cards;" \
  "rg -c: $(rg -c --encoding gbk '破坏.{0,6}怪兽' "$db")"
compare "search effect~/RE/ (vs rg -c --encoding gbk)" 1.0 -- --db "$db" search 'effect~/破坏.{0,6}怪兽/' --count \
  -- rg -c --encoding gbk '破坏.{0,6}怪兽' "$db"

# 5. The ten strongest monsters against awk's kind filter and sort | head; peak memory of the tool.
top_awk="\$1 != \"$(G 魔法)\" && \$1 != \"$(G 陷阱)\""
top() { LC_ALL=C awk -F'^' "$top_awk" "$db" | LC_ALL=C sort -t'^' -k6,6nr | head -10; }
cli_atk=$("$cli" --db "$db" search --sort -atk --limit 10 --format jsonl | sed 's/.*"atk":"\([^"]*\)".*/\1/' | tr '\n' ' ')
sort_atk=$(top | cut -d'^' -f6 | tr '\n' ' ' || true)  # sort ends on SIGPIPE after head's ten
echo "search --sort -atk --limit 10: attacks $cli_atk; sort: $sort_atk"
[ "$cli_atk" = "$sort_atk" ] || { echo "cli_compare.sh: the attacks differ" >&2; exit 1; }
top_script=$work/top.sh
printf '%s\n' "LC_ALL=C awk -F'^' '$top_awk' \"\$1\" | LC_ALL=C sort -t'^' -k6,6nr | head -10" >"$top_script"
compare "search --sort -atk --limit 10 (vs awk | sort | head)" 0.3 -- --db "$db" search --sort -atk --limit 10 \
  -- bash "$top_script" "$db"
/usr/bin/time -f '%M' -o "$work/rss" "$cli" --db "$db" search --sort -atk --limit 10 >/dev/null
echo "search --sort -atk --limit 10: peak RSS $(($(cat "$work/rss") / 1024)) MB (target < 16 MB)"

# 6. Cards per attribute against awk's count.
count_awk='{ n[$4]++ } END { for (k in n) print k, n[k] }'
compare "count --by attribute (vs LC_ALL=C awk a[\$4]++)" 0.2 -- --db "$db" count --by attribute \
  -- env LC_ALL=C awk -F'^' "$count_awk" "$db"

before=$older

# 7. The whole file as UTF-8 JSON lines.
compare "dump --format jsonl (vs iconv -f GBK -t UTF-8)" 0.5 -- --db "$db" dump --format jsonl \
  -- iconv -f GBK -t UTF-8 "$db"
