#!/usr/bin/env bash
# The examples of the manual page (EXAMPLES, as man prints it) and of the README (the lines of its
# sh blocks and the commands quoted inline that call cardquery-cli) run as printed, each in bash with pipefail, on a generated game
# folder: each must exit 0 and say nothing on stderr. An unquoted `属性=暗|光` pipes into a command
# named 光 and fails here.
#
# usage: examples_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/tools/cardgen" --cards 60 --seed 1 --out "$work/demo" >/dev/null || exit 1
# The README runs ../build/cardquery-cli from the demo folder; the manual page finds it on PATH.
mkdir "$work/build"
ln -s "$build/cardquery-cli" "$work/build/cardquery-cli"
export PATH=$work/build:$PATH

fail=0
count=0
# run DIR SOURCE COMMAND
run() {
  local err status
  count=$((count + 1))
  err=$(cd "$1" && bash -o pipefail -c "$3" 2>&1 >/dev/null)
  status=$?
  if [ "$status" -ne 0 ] || [ -n "$err" ]; then
    echo "FAIL ($2) [$3]: status $status: $err"
    fail=1
  fi
}

man=$(groff -Kutf-8 -Tutf8 -man -P-cbou "$source/docs/man/cardquery-cli.6" | sed -n '/^EXAMPLES$/,/^[A-Z]/p' |
  sed -n 's/^       //p')
[ -n "$man" ] || { echo "no examples in the manual page"; exit 1; }
while IFS= read -r line; do run "$work/demo" "cardquery-cli.6" "$line"; done <<<"$man"

blocks=$(awk '/^```sh$/ { inside = 1; next } /^```/ { inside = 0 } inside && /cardquery-cli/' "$source/README.md")
# shellcheck disable=SC2016 # backquotes, not an expansion
inline=$(grep -o '`cardquery-cli [^`]*`' "$source/README.md" | tr -d '`')
if [ -z "$blocks" ] || [ -z "$inline" ]; then echo "no examples in the README"; exit 1; fi
while IFS= read -r line; do run "$work" "README.md" "$line"; done <<<"$blocks"
while IFS= read -r line; do run "$work/demo" "README.md" "$line"; done <<<"$inline"

echo "$count examples run"
exit "$fail"
