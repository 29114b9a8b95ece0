#!/usr/bin/env bash
# cardquery-cli's JSON, JSON lines and CSV as other programs read them: jq and Python's json and
# csv modules, on a generated database with damaged lines appended (bytes that are not GBK, a
# NUL, quotes, commas, a CR inside a field, a line without its line end).
#
# usage: formats_test.sh BUILD_DIR
set -euo pipefail
build=$1
cli=$build/cardquery-cli
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/tools/cardgen" --cards 300 --seed 3 --out "$work/gen" >/dev/null
db=$work/ocg.cqdb
{
  cat "$work/gen/file/ocg.cqdb"
  printf '%s\r\n' '效果怪兽^引号"与\反斜^4^暗^兽^1^2^1^^^302^a,b^302^日名^R' | iconv -f UTF-8 -t GBK
  printf 'x\xff^\x00\t\x01^\x81\r\n\n'
  printf '%s' '陷阱^昢^^^^^^1^^普通^其他^说"明' | iconv -f UTF-8 -t GBK
  printf '\r'
  printf '%s' '第二行^305^^' | iconv -f UTF-8 -t GBK
} >"$db"
lines=$(awk 'END { print NR }' "$db")
[ "$lines" -eq 304 ] || { echo "fixture has $lines lines"; exit 1; }

fail=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: expected [$2], got [$3]"
    fail=1
  fi
}

# jq: arrays, lines, counts, single fields.
check "dump json length" "$lines" "$("$cli" --db "$db" dump --format json | jq length)"
check "dump jsonl objects" "$lines" "$("$cli" --db "$db" dump --format jsonl | jq -s length)"
check "dump json = jsonl" "$("$cli" --db "$db" dump --format json | jq -c '.[]')" \
  "$("$cli" --db "$db" dump --format jsonl | jq -c .)"
for args in "--kind 效果怪兽" "--where 攻>=1500 --where 属性=暗|光" "--field 卡名 --value 龙" "--pack 999"; do
  # shellcheck disable=SC2086
  count=$("$cli" --db "$db" search $args --count)
  # shellcheck disable=SC2086
  check "search $args json length" "$count" "$("$cli" --db "$db" search $args --format json | jq length)"
  # shellcheck disable=SC2086
  check "search $args jsonl lines" "$count" "$("$cli" --db "$db" search $args --format jsonl | jq -s length)"
  # shellcheck disable=SC2086
  check "search $args line numbers" "$("$cli" --db "$db" search $args | cut -f1)" \
    "$("$cli" --db "$db" search $args --format jsonl | jq -r .line)"
done
check "row texts" "$("$cli" --db "$db" search --kind 魔法 | cut -f2-)" \
  "$("$cli" --db "$db" search --kind 魔法 --format jsonl | jq -r '.row | @tsv')"
check "number 302 field" "302" "$("$cli" --db "$db" dump --format json | jq -r '.[300].number')"
check "hex members" "78FF 81" "$("$cli" --db "$db" dump --format json | jq -r '"\(.[301].kind_hex) \(.[301].level_hex)"')"
check "control characters" '"\u0000\t\u0001"' "$("$cli" --db "$db" dump --format json | jq -c '.[301].name_cn')"
# --db -: the database on standard input, a pipe or a file, reads as the file does.
check "--db - pipe" "$("$cli" --db "$db" dump --format jsonl)" "$(cat "$db" | "$cli" --db - dump --format jsonl)"
check "--db - file" "$("$cli" --db "$db" search --where 星级=4)" "$("$cli" --db=- search --where 星级=4 <"$db")"
check "CARDQUERY_DB=-" "$("$cli" --db "$db" show 7)" "$(CARDQUERY_DB=- "$cli" show 7 <"$db")"
# ... and refuses to append to the file it reads, as cat does.
cp "$db" "$work/self.cqdb"
status=0
"$cli" --db - dump <"$work/self.cqdb" >>"$work/self.cqdb" 2>"$work/self.err" || status=$?
check "--db - into itself" "2 cardquery-cli: -: input file is output file" "$status $(cat "$work/self.err")"
check "--db - into itself unchanged" "$(cksum <"$db")" "$(cksum <"$work/self.cqdb")"
check "show json" "image/5.jpg 卡包" "$("$cli" --db "$db" show --format json 5 | jq -r '"\(.picture) \(.info[0] | split(":")[0])"')"

# Python: strict UTF-8, json and csv readers; CSV and JSON agree on every field JSON carries
# without a hex member.
"$cli" --db "$db" dump --format json >"$work/dump.json"
"$cli" --db "$db" dump --format csv >"$work/dump.csv"
"$cli" --db "$db" search --where '星级>=4' --format jsonl >"$work/search.jsonl"
"$cli" --db "$db" search --where '星级>=4' --format csv >"$work/search.csv"
"$cli" --db "$db" show --format json 301 >"$work/show.json"
"$python" - "$work" "$lines" <<'PY' || fail=1
import csv, io, json, sys
work, lines = sys.argv[1], int(sys.argv[2])
def strict(path):
    with open(path, 'rb') as f:
        return f.read().decode('utf-8')  # raises on invalid UTF-8
cards = json.loads(strict(work + '/dump.json'))
assert len(cards) == lines, len(cards)
keys = ['kind', 'name_cn', 'level', 'attribute', 'race', 'atk', 'def', 'effect_speed', 'spell_type',
        'trap_type', 'pack', 'effect', 'number', 'name_jp', 'rarity']
rows = list(csv.reader(io.StringIO(strict(work + '/dump.csv'), newline='')))
assert rows[0] == ['line'] + keys, rows[0]
assert len(rows) == lines + 1, len(rows)
for row, card in zip(rows[1:], cards):
    assert len(row) == 16, row
    assert row[0] == str(card['line']), (row, card)
    assert [k for k in card if not k.endswith('_hex')] == ['line'] + keys, card.keys()
    for key, value in zip(keys, row[1:]):
        if key + '_hex' not in card and '\0' not in card[key]:
            assert card[key] == value, (key, card[key], value)
assert cards[303]['effect'] == '说"明\r第二行', cards[303]
assert rows[304][12] == '说"明\r第二行', rows[304]
assert rows[301][13] == '302' and rows[301][12] == 'a,b', rows[301]
found = [json.loads(line) for line in strict(work + '/search.jsonl').splitlines()]
assert found and all(len(card['row']) == 7 for card in found)
# search's CSV: dump's records of the cards it finds.
searched = list(csv.reader(io.StringIO(strict(work + '/search.csv'), newline='')))
assert searched[0] == rows[0] and len(searched) == len(found) + 1, (searched[0], len(searched))
assert searched[1:] == [rows[card['line']] for card in found]
show = json.loads(strict(work + '/show.json'))
assert show['line'] == 301 and show['picture'] == 'image/302.jpg' and show['info'][0] == '卡包:302', show
PY

exit "$fail"
