#!/usr/bin/env bash
# Makes the Windows installer qelvan-<version>-setup.exe with NSIS (Debian's `nsis`) from a
# Windows build tree: scripts/windows_installer.sh [build-windows] [output folder]
# The build tree must hold qelvan.exe, qelvan-gateway.exe, icon.ico and web/ (scripts/build-windows.sh
# builds them; `scripts/build-windows.sh --installer` builds and then runs this).
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build-windows}")"
out="$(realpath -m "${2:-$build}")"
version="$(sed -n 's/.*APP_VERSION = "\([^"]*\)".*/\1/p' app/platform/config.hpp)"
stage="$build/installer-stage"
rm -rf "$stage"
mkdir -p "$stage" "$out"
# Without the debugging information the programs are a tenth of their size.
for program in qelvan.exe qelvan-gateway.exe; do
  x86_64-w64-mingw32-strip -o "$stage/$program" "$build/$program"
done
cp "$build/icon.ico" packaging/gateway.sample.json "$stage/"
cp -r "$build/web" "$stage/web"
# Notepad and every Windows editor read CRLF.
sed 's/$/\r/' packaging/windows/使用说明.txt >"$stage/使用说明.txt"
size_kb="$(du -sk "$stage" | cut -f1)"
setup="$out/qelvan-$version-setup.exe"
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$setup" \
  -DSIZE_KB="$size_kb" packaging/windows/installer.nsi >&2
rm -rf "$stage"
echo "$setup"
