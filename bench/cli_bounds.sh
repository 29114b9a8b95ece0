#!/usr/bin/env bash
# Peak resident memory of cardquery-cli on a 1 GiB single-line file (sparse: no disk used) and on
# an endless line from /dev/zero (stopped after BOUNDS_SECONDS), against the line bound of
# 1 MiB and a small database for reference. Reports only; the exit status is 0 whatever the
# numbers are.
#
# usage: bench/cli_bounds.sh BUILD_DIR
#   BOUNDS_SECONDS=N   how long the endless line is read (default 10)
set -euo pipefail

build=${1:?usage: bench/cli_bounds.sh BUILD_DIR}
cli=$(realpath "$build/cardquery-cli")
seconds=${BOUNDS_SECONDS:-10}
for tool in "$cli" /usr/bin/time; do
  [ -x "$tool" ] || { echo "cli_bounds.sh: $tool not found (build first)" >&2; exit 2; }
done

work=$(mktemp -d)
writer=
cleanup() {
  [ -n "$writer" ] && kill "$writer" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

card=$(printf '魔法^火球^^^^^^2^速攻^^301^^2' | iconv -f UTF-8 -t GBK)
printf 'x\n%s\n' "$card" > small.cqdb
truncate -s 1G line.cqdb
printf '\n%s\n' "$card" >> line.cqdb
mkfifo zero.fifo

# measure NAME COMMAND...: peak RSS (KiB) and wall time of one run, from /usr/bin/time -v.
measure() {
  local name=$1
  shift
  local status=0
  /usr/bin/time -v -o time.txt "$@" > /dev/null 2> err.txt || status=$?
  local rss wall
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt)
  printf '%-40s peak RSS %7d KiB  wall %8s  status %s  stderr: %s\n' "$name" "$rss" "$wall" "$status" \
    "$(head -c 100 err.txt | tr '\n' ' ')"
}

measure "dump, small database" "$cli" --db small.cqdb dump
for command in dump check search; do
  measure "$command, 1 GiB line (sparse)" "$cli" --db line.cqdb $command
done
cat /dev/zero > zero.fifo &
writer=$!
measure "dump, /dev/zero FIFO for ${seconds}s" timeout "$seconds" "$cli" --db zero.fifo dump
kill "$writer" 2>/dev/null || true
wait "$writer" 2>/dev/null || true
writer=
echo "line bound: 1048576 bytes; documented peak: under 16 MiB"
