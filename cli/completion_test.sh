#!/usr/bin/env bash
# The bash completion as bash calls it: the script sourced, COMP_LINE and COMP_POINT set as bash
# sets them, the completion function called, COMPREPLY compared.
#
# usage: completion_test.sh CARDQUERY_CLI COMPLETION_SCRIPT
set -uo pipefail
cli=$1
script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

db=$work/cards.cqdb
printf '%s\r\n' '普通怪兽^甲^4^光^兽^1000^1000^^^^301^^1' '魔法^乙^^^^^^1^速攻^^DL2^^2' \
  '陷阱^丙^^^^^^1^^普通^其他^^3' '陷阱^丁^^^^^^1^^普通^301^^4' | iconv -f UTF-8 -t GBK >"$db"
mkdir -p "$work/cwd/file"
printf '%s\r\n' '魔法^戊^^^^^^1^速攻^^SOD^^1' | iconv -f UTF-8 -t GBK >"$work/cwd/file/ocg.cqdb"

# shellcheck source=/dev/null
source "$script"
complete -p cardquery-cli >/dev/null || { echo "no completion registered for cardquery-cli"; exit 1; }

fail=0
# expect LINE REPLY...: completing at the end of LINE gives exactly these replies, in order.
expect() {
  local line=$1
  shift
  COMP_LINE=$line COMP_POINT=${#line}
  COMP_WORDS=() COMP_CWORD=0
  COMPREPLY=()
  _cardquery_cli
  local got want
  got=$(printf '%s|' "${COMPREPLY[@]}")
  want=$(printf '%s|' "$@")
  [ $# -eq 0 ] && want='|'
  [ ${#COMPREPLY[@]} -eq 0 ] && got='|'
  if [ "$got" != "$want" ]; then
    echo "FAIL [${line:0:200}]: expected ${want:0:200} got ${got:0:200}"
    fail=1
    return 1
  fi
}

expect "$cli " search count show dump check help
expect "$cli s" search show
expect "$cli --db $db " search count show dump check help
expect "$cli help d" dump
expect "$cli dump --" --db --help --version --format --header
expect "$cli check --" --db --help --version
expect "$cli search --c" --count --color
expect "$cli search --format " tsv csv json jsonl
expect "$cli dump --format=c" csv
expect "$cli show --format j" json
expect "$cli search --kind 魔" 魔法
expect "$cli search --field 魔" 魔法种类
# The pack codes of the database in use: --db in either form, before or after the command.
expect "$cli --db $db search --pack " 301 DL2 其他
expect "$cli search --db=$db --pack D" DL2
expect "$cli --db $db search --pack=3" 301
# --where: names, then the values a name takes; '=', '|' and '<' are word breaks for bash.
expect "$cli search --where 卡" 卡名 卡种 卡包
expect "$cli search --where 陷阱" 陷阱种类
# The output keys name them too.
expect "$cli search --where at" attribute atk
expect "$cli search --where attribute=暗|" 光 地 暗 水 风 炎 神
expect "$cli --db $db search --where pack=D" DL2
expect "$cli --db $db search --where 卡包=" 301 DL2 其他
expect "$cli --db $db search --where=卡包!=3" 301
expect "$cli search --where 卡种=魔" 魔法
expect "$cli search --where 属性=暗|光|" 光 地 暗 水 风 炎 神
expect "$cli search --where 属性=暗|风|炎" 炎
expect "$cli search --where '属性=暗|炎" "属性=暗|炎"
expect "$cli search --where 攻>=1"
expect "$cli search --value "
expect "$cli search -- --无" --无限制  # after --, a QUERY: a doubled negation
# A name's operators after the name: every one for a number, = != == ~ for a text.
expect "$cli search --where atk" "atk==" "atk!=" "atk<=" "atk>=" "atk=" "atk<" "atk>" "atk~"
expect "$cli search --where '种族" "种族==" "种族!=" "种族=" "种族~"
expect "$cli search --where race==龙|恐" 恐龙
# A QUERY's terms as --where's, after blanks, parentheses and negations, inside quotes too.
expect "$cli search ra" rarity race
expect "$cli search 'attribute=暗 (-ra" "attribute=暗 (-rarity" "attribute=暗 (-race"
expect "$cli count --by attribute 'attribute=暗 race=恐" "attribute=暗 race=恐龙"
expect "$cli --db $db search 'kind!=陷阱 pack=" "kind!=陷阱 pack=301" "kind!=陷阱 pack=DL2" "kind!=陷阱 pack=其他"
# The keys of --sort, after the keys typed and a key's '-'; of count --by.
expect "$cli search --sort -a" -attribute -atk
expect "$cli search --sort=level,-n" level,-name_cn level,-number level,-name_jp
expect "$cli count --by ra" race rarity
expect "$cli search --limit "
# --db -: the program reads no standard input of the shell's for the packs.
expect "$cli --db - search --pack " <"$db"
# Without --db: $CARDQUERY_DB, else file/ocg.cqdb under the current directory.
CARDQUERY_DB=$db expect "$cli search --pack " 301 DL2 其他
(cd "$work/cwd" && expect "$cli search --pack " SOD) || fail=1
# A file name after --db.
touch "$work/other.cqdb"
expect "$cli --db $work/oth" "$work/other.cqdb"
# A very long word costs its length: each reply is found by lengths and one regular expression, not
# by patterns tried at every character (a quadratic script took minutes here; ctest's timeout).
long=$(printf '%*s' 100000 '' | tr ' ' x)
expect "$cli search '$long"
expect "$cli $long"
expect "$cli --db $db search --pack=$long"
expect "$cli search --where 属性=$long|炎" 炎
expect "$cli search --where 属性=暗|$long"
expect "$cli search --where '属性=$long|炎" "属性=${long}|炎"
exit "$fail"
