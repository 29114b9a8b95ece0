#!/usr/bin/env bash
# search at a terminal (a pseudo-terminal from script(1)) and through a pipe: aligned columns and
# colour at the terminal, NO_COLOR and --color honoured, and a pipe's bytes the TSV as they were.
#
# usage: terminal_test.sh CARDQUERY_CLI
set -uo pipefail
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
db=$work/cards.cqdb
printf '%s\r\n' '效果怪兽^青眼白龙^8^光^龙^3000^2500^1^^^301^^1^ブルーアイズ^UR' \
  '效果怪兽^黑龙^7^暗^龙^2400^2000^1^^^DL1^^2^Black^R' | iconv -f UTF-8 -t GBK >"$db"
esc=$'\e'
fail=0
check() {  # check WHAT CONDITION...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what"
    fail=1
  fi
}
at_terminal() {  # the output of the command run on a pseudo-terminal, without its CRs
  script -qec "$(printf '%q ' "$@")" /dev/null | tr -d '\r'
}

tsv=$(printf '1\tブルーアイズ\t青眼白龙\t效果怪兽\t光\t301\t3000\t2500\n2\tBlack\t黑龙\t效果怪兽\t暗\tDL1\t2400\t2000\n')
piped=$("$cli" --db "$db" search race=龙)
check "a pipe gets the TSV" [ "$piped" = "$tsv" ]
check "--color never in a pipe" [ "$("$cli" --db "$db" search race=龙 --color never)" = "$tsv" ]
always=$("$cli" --db "$db" search name=龙 --color always)
check "--color always in a pipe colours the words, keeps the TABs" \
  [ "$always" = "$(printf '1\tブルーアイズ\t青眼白%s[1;31m龙%s[0m\t效果怪兽\t光\t301\t3000\t2500\n2\tBlack\t黑%s[1;31m龙%s[0m\t效果怪兽\t暗\tDL1\t2400\t2000' "$esc" "$esc" "$esc" "$esc")" ]

# At a terminal: columns two apart, a wide character two columns; the line number to the right.
table=$(NO_COLOR=1 at_terminal "$cli" --db "$db" search race=龙)
check "aligned at a terminal" [ "$table" = "$(printf '%s\n%s' \
  '1  ブルーアイズ  青眼白龙  效果怪兽  光  301  3000  2500' \
  '2  Black         黑龙      效果怪兽  暗  DL1  2400  2000')" ]
check "NO_COLOR: no colour at a terminal" [ "$table" = "${table//$esc/}" ]
coloured=$(at_terminal env -u NO_COLOR "$cli" --db "$db" search 'name=青眼 or 攻>2000' --header)
check "colour at a terminal" [ "$coloured" != "${coloured//$esc\[1;31m青眼$esc\[0m/}" ]
check "the header in bold" [ "${coloured:0:4}" = "${esc}[1m" ]
check "--color never at a terminal" [ "$(at_terminal "$cli" --db "$db" search race=龙 --color never)" = "$table" ]
check "--count at a terminal" [ "$(at_terminal "$cli" --db "$db" search race=龙 --count)" = 2 ]
exit "$fail"
