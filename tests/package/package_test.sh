#!/usr/bin/env bash
# Builds the .deb, checks that it holds the programs, the desktop entry and the icons, declares
# its runtime dependencies, and that its files work when unpacked into a scratch root.
set -euo pipefail
build_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build_dir" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/out/cardquery_*.deb)
fail=0
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for path in ./usr/bin/cardquery ./usr/bin/cardquery-cli ./usr/share/applications/cardquery.desktop \
            ./usr/share/icons/hicolor/16x16/apps/cardquery.png ./usr/share/icons/hicolor/32x32/apps/cardquery.png \
            ./usr/share/icons/hicolor/48x48/apps/cardquery.png ./usr/share/icons/hicolor/256x256/apps/cardquery.png; do
  grep -qx -- "$path" <<<"$contents" || { echo "missing from the package: $path"; fail=1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libqt6widgets6 libqt6gui6 fonts-arphic-uming qt6-translations-l10n; do
  grep -q "$dep" <<<"$depends" || { echo "Depends lacks $dep: $depends"; fail=1; }
done
[ "$(dpkg-deb -f "$deb" Version)" = "3.20" ] || { echo "wrong version"; fail=1; }

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
grep -q '^Exec=cardquery$' "$root/usr/share/applications/cardquery.desktop" || { echo "desktop entry Exec"; fail=1; }
grep -q '^Name\[zh_CN\]=Tavlora卡片资料查询器$' "$root/usr/share/applications/cardquery.desktop" || { echo "desktop entry name"; fail=1; }
grep -q '^Name\[zh_TW\]=Tavlora卡片資料查詢器$' "$root/usr/share/applications/cardquery.desktop" || { echo "desktop entry Traditional name"; fail=1; }
# Errors and warnings alike fail: a desktop entry the menu may ignore is a broken package.
validate_out=$(desktop-file-validate "$root/usr/share/applications/cardquery.desktop" 2>&1) || fail=1
[ -z "$validate_out" ] || { echo "desktop-file-validate: $validate_out"; fail=1; }
[ "$("$root/usr/bin/cardquery-cli" --version)" = "cardquery-cli 3.20" ] || { echo "unpacked cardquery-cli does not run"; fail=1; }
printf '魔法^死者苏生^^^^^^1^普通^^301^复活^1\r\n' | iconv -f UTF-8 -t GBK >"$scratch/t.cqdb"
"$root/usr/bin/cardquery-cli" --db "$scratch/t.cqdb" check >/dev/null || { echo "unpacked cardquery-cli check failed"; fail=1; }

if [ "$fail" -ne 0 ]; then
  dpkg-deb -c "$deb"
  exit 1
fi
echo "package $(basename "$deb") holds $(wc -l <<<"$contents") entries; Depends: $depends"
