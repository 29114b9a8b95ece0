#!/usr/bin/env bash
# How the cost of a search grows with the size of its query: 10,000 alternatives in one --where and
# 3,000 --where terms, against an older build of cardquery-cli, on a generated database (each
# command's wall time, the median of runs that alternate with the other build's). The alternatives
# are texts no card holds, so that every card is tested against each of them. Reports only; exits 1
# when the two builds' outputs differ.
#
# usage: bench/query_size.sh BUILD_DIR BEFORE_BUILD_DIR
#   QUERY_SIZE_CARDS=N  cards to generate (default 100000: the older build takes minutes at a million)
#   QUERY_SIZE_REPS=N   timed runs of each command (default 3)
set -euo pipefail
cli=${1:?usage: bench/query_size.sh BUILD_DIR BEFORE_BUILD_DIR}/cardquery-cli
before=${2:?usage: bench/query_size.sh BUILD_DIR BEFORE_BUILD_DIR}/cardquery-cli
gen=$1/tools/cardgen
reps=${QUERY_SIZE_REPS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$gen" --cards "${QUERY_SIZE_CARDS:-100000}" --seed 1 --out "$work/gen" >/dev/null
db=$work/gen/file/ocg.cqdb
cat "$db" >/dev/null

alternatives=$(seq -s '|' 100000 109999)
where=()
for n in $(seq 200000 202999); do where+=(--where "卡名!=$n"); done

seconds() {  # the wall time of one run, in seconds
  local start end
  start=$(date +%s%N)
  "$@" >"$work/out" || true
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# measure NAME ARGS...
measure() {
  local name=$1 a b
  shift
  "$cli" --db "$db" "$@" >"$work/a.out"
  "$before" --db "$db" "$@" >"$work/b.out"
  cmp -s "$work/a.out" "$work/b.out" || { echo "query_size.sh: $name: the outputs differ" >&2; exit 1; }
  : >"$work/a.times"
  : >"$work/b.times"
  for ((i = 0; i < reps; i++)); do
    seconds "$cli" --db "$db" "$@" >>"$work/a.times"
    seconds "$before" --db "$db" "$@" >>"$work/b.times"
  done
  a=$(median <"$work/a.times")
  b=$(median <"$work/b.times")
  awk -v n="$name" -v a="$a" -v b="$b" 'BEGIN { printf "%-44s %8.3f s vs before %8.3f s = %6.4fx\n", n, a, b, a / b }'
}
echo "$db: $(wc -l <"$db") cards; medians of $reps alternating runs"
measure "10,000 alternatives in one --where" search --where "卡名=$alternatives" --count
measure "3,000 --where terms" search "${where[@]}" --count
