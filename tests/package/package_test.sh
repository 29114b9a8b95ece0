#!/usr/bin/env bash
# Builds the .deb, checks that it holds the programs, the desktop entry, the icons and the Debian
# documents, declares its runtime dependencies, passes lintian and the freedesktop and AppStream
# validators without errors or warnings, and that its files work when unpacked into a scratch root.
set -euo pipefail
build_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build_dir" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/cardquery_*.deb)
fail=0
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./usr/games/cardquery ./usr/games/cardquery-cli ./usr/share/applications/cardquery.desktop \
            ./usr/share/mime/packages/cardquery.xml ./usr/share/metainfo/invalid.tavlora.cardquery.metainfo.xml \
            ./usr/share/doc/cardquery/copyright ./usr/share/doc/cardquery/changelog.gz \
            ./usr/share/man/man6/cardquery.6.gz ./usr/share/man/man6/cardquery-cli.6.gz \
            ./usr/share/bash-completion/completions/cardquery-cli \
            ./usr/share/zsh/vendor-completions/_cardquery-cli \
            ./usr/share/fish/vendor_completions.d/cardquery-cli.fish \
            ./usr/share/icons/hicolor/scalable/apps/cardquery.svg \
            ./usr/share/icons/hicolor/16x16/apps/cardquery.png ./usr/share/icons/hicolor/32x32/apps/cardquery.png \
            ./usr/share/icons/hicolor/48x48/apps/cardquery.png ./usr/share/icons/hicolor/256x256/apps/cardquery.png; do
  grep -qx -- "$path" <<<"$contents" || { echo "missing from the package: $path"; fail=1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 libqt6gui6 libre2 libicu fonts-arphic-uming fonts-noto-cjk qt6-translations-l10n; do
  grep -q "$dep" <<<"$depends" || { echo "Depends lacks $dep: $depends"; fail=1; }
done
[ "$(dpkg-deb -f "$deb" Version)" = "3.20" ] || { echo "wrong version"; fail=1; }

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
grep -q '^Exec=cardquery %f$' "$root/usr/share/applications/cardquery.desktop" || { echo "desktop entry Exec"; fail=1; }
grep -q '^MimeType=application/x-tavlora-cqdb;$' "$root/usr/share/applications/cardquery.desktop" || { echo "desktop entry MimeType"; fail=1; }
# The MIME database built from the package's own files maps *.cqdb to the type the entry opens.
update-mime-database "$root/usr/share/mime" >/dev/null 2>&1 || { echo "update-mime-database failed"; fail=1; }
grep -qx '[0-9]*:application/x-tavlora-cqdb:\*\.cqdb' "$root/usr/share/mime/globs2" || { echo "no *.cqdb glob"; fail=1; }
grep -q '^Name\[zh_CN\]=Tavlora卡片资料查询器$' "$root/usr/share/applications/cardquery.desktop" || { echo "desktop entry name"; fail=1; }
grep -q '^Name\[zh_TW\]=Tavlora卡片資料查詢器$' "$root/usr/share/applications/cardquery.desktop" || { echo "desktop entry Traditional name"; fail=1; }
# Errors and warnings alike fail: a desktop entry the menu may ignore is a broken package.
validate_out=$(desktop-file-validate "$root/usr/share/applications/cardquery.desktop" 2>&1) || fail=1
[ -z "$validate_out" ] || { echo "desktop-file-validate: $validate_out"; fail=1; }
# lintian's errors and warnings (its informational notes are not asked about).
lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 || fail=1
if grep -E '^[EW]: ' "$scratch/lintian.log"; then fail=1; fi
# The metainfo alone and with the desktop entry and icons it names.
for check in "validate --no-net $root/usr/share/metainfo/invalid.tavlora.cardquery.metainfo.xml" \
             "validate-tree --no-net $root"; do
  # shellcheck disable=SC2086
  appstreamcli $check >"$scratch/appstream.log" 2>&1 || { cat "$scratch/appstream.log"; fail=1; }
  if grep -E '^ *[EW]: ' "$scratch/appstream.log"; then fail=1; fi
done
# Without a display: these end before the window's platform starts.
[ "$(env -u DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/games/cardquery" --version)" = "cardquery 3.20" ] || { echo "cardquery --version"; fail=1; }
env -u DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/games/cardquery" --help | grep -q '^usage: cardquery \[PATH\]$' || { echo "cardquery --help"; fail=1; }
set +e
env -u DISPLAY QT_QPA_PLATFORM=xcb "$root/usr/games/cardquery" -reverse 2>"$scratch/reverse.err"
reverse_status=$?
set -e
[ "$reverse_status" -eq 2 ] && grep -q '^cardquery: unknown option "-reverse"' "$scratch/reverse.err" || { echo "cardquery -reverse: $reverse_status"; fail=1; }
[ "$("$root/usr/games/cardquery-cli" --version)" = "cardquery-cli 3.20" ] || { echo "unpacked cardquery-cli does not run"; fail=1; }
printf '魔法^死者苏生^^^^^^1^普通^^301^复活^1\r\n' | iconv -f UTF-8 -t GBK >"$scratch/t.cqdb"
"$root/usr/games/cardquery-cli" --db "$scratch/t.cqdb" check >/dev/null || { echo "unpacked cardquery-cli check failed"; fail=1; }
# The query language (RE2) and the pinyin order (ICU's collator and its data) from the package.
cp "$scratch/t.cqdb" "$scratch/q.cqdb"
printf '魔法^死者苏生^^^^^^1^普通^^301^复活^2\r\n魔法^阿修罗^^^^^^1^普通^^302^^3\r\n' | iconv -f UTF-8 -t GBK >>"$scratch/q.cqdb"
[ "$("$root/usr/games/cardquery-cli" --db "$scratch/q.cqdb" search 'effect~/^复.$/ or pack==302' --sort name_cn |
  cut -f1 | tr '\n' ' ')" = "3 1 2 " ] || { echo "unpacked cardquery-cli search QUERY --sort failed"; fail=1; }
[ "$("$root/usr/games/cardquery-cli" --db "$scratch/q.cqdb" count --by pack)" = "$(printf '301\t2\n302\t1')" ] ||
  { echo "unpacked cardquery-cli count --by failed"; fail=1; }
# The installed completion offers the pack codes of the database named on the line.
completion=$(PATH="$root/usr/games:$PATH" bash -c 'source "$1"; COMP_LINE="cardquery-cli --db $2 search --pack "; COMP_POINT=${#COMP_LINE}; _cardquery_cli; echo "${COMPREPLY[*]}"' sh "$root/usr/share/bash-completion/completions/cardquery-cli" "$scratch/t.cqdb")
[ "$completion" = "301" ] || { echo "bash completion: [$completion]"; fail=1; }
completion=$(PATH="$root/usr/games:$PATH" fish -N -c 'source $argv[1]; complete -C "cardquery-cli --db $argv[2] search --pack "' "$root/usr/share/fish/vendor_completions.d/cardquery-cli.fish" "$scratch/t.cqdb")
[ "$completion" = "301" ] || { echo "fish completion: [$completion]"; fail=1; }
mkdir "$scratch/zsh" && cp "$root/usr/share/zsh/vendor-completions/_cardquery-cli" "$scratch/zsh/"
completion=$(PATH="$root/usr/games:$PATH" zsh -f "$(dirname "$0")/../../cli/zsh_complete.zsh" "$scratch/zsh" "cardquery-cli --db $scratch/t.cqdb search --pack " | tr -d '\r')
[ "$completion" = "301" ] || { echo "zsh completion: [$completion]"; fail=1; }

if [ "$fail" -ne 0 ]; then
  dpkg-deb -c "$deb"
  exit 1
fi
echo "package $(basename "$deb") holds $(wc -l <<<"$contents") entries; Depends: $depends"
