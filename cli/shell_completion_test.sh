#!/usr/bin/env bash
# The zsh and fish completions as their shells call them: zsh's completion system on a
# pseudo-terminal (zsh_complete.zsh), fish's `complete -C`. Both ask the program for their lists,
# as the bash completion does (completion_test.sh), so commands, options, formats, names, values
# and packs follow the command table.
#
# usage: shell_completion_test.sh CARDQUERY_CLI SOURCE_DIR
set -uo pipefail
cli=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

db=$work/cards.cqdb
printf '%s\r\n' '普通怪兽^甲^4^光^兽^1000^1000^^^^301^^1' '魔法^乙^^^^^^1^速攻^^DL2^^2' | iconv -f UTF-8 -t GBK >"$db"
# zsh finds the function by its file name in $fpath.
mkdir "$work/zsh"
cp "$source/cli/_cardquery-cli" "$work/zsh/"

fail=0
# expect SHELL LINE REPLIES: completing at the end of LINE offers exactly REPLIES ('|'-separated,
# in the shell's order: zsh keeps the program's, fish sorts).
expect() {
  local got
  # shellcheck disable=SC2016 # fish's variables
  case $1 in
    zsh) got=$(timeout 20 zsh -f "$source/cli/zsh_complete.zsh" "$work/zsh" "$cli $2" | tr -d '\r') ;;
    fish) got=$(timeout 20 fish -N -c 'source $argv[1]; complete -C $argv[2]' "$source/cli/cardquery-cli.fish" "$cli $2" |
      paste -sd '|') ;;
  esac
  if [ "$got" != "$3" ]; then
    echo "FAIL $1 [$2]: expected [$3] got [${got:0:300}]"
    fail=1
  fi
}

# The scripts load without a word on stderr.
err=$(zsh -f -c "fpath=($work/zsh \$fpath); autoload -U compinit; compinit -u -D; autoload -Uz +X _cardquery-cli" 2>&1)
[ -z "$err" ] || { echo "zsh: $err"; fail=1; }
err=$(fish -N -c "source $source/cli/cardquery-cli.fish" 2>&1)
[ -z "$err" ] || { echo "fish: $err"; fail=1; }

expect zsh "" "search|count|show|dump|check|help"
expect zsh "s" "search|show"
expect zsh "help d" "dump"
expect zsh "dump --" "--db|--help|--version|--format|--header"
expect zsh "search --format " "tsv|csv|json|jsonl"
expect zsh "dump --format=c" "csv"
expect zsh "search --kind 魔" "魔法"
expect zsh "search --where at" "attribute|atk"
expect zsh "search --where '属性=暗|" "光|地|暗|水|风|炎|神"
expect zsh "--db $db search --pack " "301|DL2"
expect zsh "search --db=$db --where 'pack=D" "DL2"
expect zsh "search --value " ""
expect zsh "search --where atk" "==|!=|<=|>=|=|<|>|~"
expect zsh "search 'attribute=暗 (-ra" "rarity|race"
expect zsh "search --sort level,-a" "attribute|atk"
expect zsh "count --by ra" "race|rarity"
expect zsh "--db - search --pack " ""  # standard input is the terminal's, not a database

expect fish "" "check|count|dump|help|search|show"
expect fish "s" "search|show"
expect fish "help d" "dump"
expect fish "dump --" "--db|--format|--header|--help|--version"
expect fish "search --format " "csv|json|jsonl|tsv"
expect fish "dump --format=c" "--format=csv"
expect fish "search --kind 魔" "魔法"
expect fish "search --where at" "atk|attribute"
expect fish "search --where '属性=暗|风|炎" "属性=暗|风|炎"
expect fish "--db $db search --pack " "301|DL2"
expect fish "search --db=$db --where 'pack=D" "pack=DL2"
expect fish "search --value " ""
expect fish "search --where atk" "atk!=|atk<|atk<=|atk=|atk==|atk>|atk>=|atk~"
expect fish "search 'attribute=暗 (-ra" "attribute=暗 (-race|attribute=暗 (-rarity"
expect fish "search --sort level,-a" "level,-atk|level,-attribute"
expect fish "count --by ra" "race|rarity"
expect fish "--db - search --pack " "" <"$db"  # standard input is the shell's, not a database
exit "$fail"
