#!/usr/bin/env bash
# Debian package test: builds the .deb from the build tree with CPack into a temporary folder
# and checks its control fields (name, the program's version, computed library dependencies
# plus the run-time ones added by name, both descriptions) and its contents (everything under
# /usr, the program stripped, page, menu entry and icons present).
#
# usage: deb_package.sh <cpack> <build dir> <version>
set -euo pipefail

cpack="$1"
build="$2"
version="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$work/cpack.log")"
deb="$work/out/qelvan_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$work/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "qelvan" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Section)" ] || fail "no Section"
depends="$(field Depends)"
# libgtk-3-0 and libc6 can only come from dpkg-shlibdeps; the other two are added by name.
for package in libc6 libgtk-3-0 libsqlite3-0 libwebkit2gtk-4.1-0 fonts-noto-cjk; do
  echo "$depends" | grep -qE "(^|, )$package( |,|$)" || fail "Depends lacks $package: $depends"
done
description="$(field Description)"
echo "$description" | grep -q 'subrogation recovery' || fail "no English description: $description"
echo "$description" | grep -q '保险诉讼追偿案件管理系统' || fail "no Chinese description: $description"

dpkg-deb -c "$deb" | awk '{print $NF}' >"$work/contents"
grep -v -E '^\./(usr/?|usr/.*)?$' "$work/contents" >"$work/outside" || true
[ ! -s "$work/outside" ] || fail "files outside /usr: $(cat "$work/outside")"
for path in usr/bin/qelvan usr/share/qelvan/web/index.html usr/share/qelvan/icon.ico \
            usr/share/qelvan/gateway.sample.json usr/share/applications/qelvan.desktop \
            usr/share/icons/hicolor/scalable/apps/qelvan.svg usr/share/icons/hicolor/48x48/apps/qelvan.png; do
  grep -qx "./$path" "$work/contents" || fail "not in the package: $path"
done
dpkg-deb -x "$deb" "$work/tree"
file "$work/tree/usr/bin/qelvan" | grep -q ', stripped' || fail "usr/bin/qelvan not stripped: $(file "$work/tree/usr/bin/qelvan")"
echo "package $(basename "$deb"): Depends: $depends"
