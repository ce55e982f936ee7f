#!/usr/bin/env bash
# The Windows installer under Wine, as a new user runs it: silent install (/S) without a
# WebView2 runtime, the program's files in %LOCALAPPDATA%\Programs\QELVAN, the Start-menu entry
# followed to the installed program (which, with no runtime, shows the error box and exits 1),
# the Apps & features entry, then the silent uninstall: the program and its entries gone, the
# data directory untouched.
#
#   tests/window_win/installer.sh <qelvan-<version>-setup.exe> <version> <screenshot folder>
set -euo pipefail
source "$(dirname "$0")/wine_window_lib.sh"
ensure_display "$@"
setup="$1"
version="$2"
shots="$3"
prepare_prefix
mkdir -p "$shots"
forget_runtime

product="保险诉讼追偿案件管理系统"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QELVAN'
local_app_data="$(wine_variable LOCALAPPDATA)"
data_windows="$local_app_data\\QELVAN"
installed="$(linux_path "$local_app_data\\Programs\\QELVAN")"
data="$(linux_path "$data_windows")"
shortcut="$(linux_path "$(wine_variable APPDATA)\\Microsoft\\Windows\\Start Menu\\Programs\\$product.lnk")"
# The prefix as a new user's: nothing of an earlier, interrupted run, and nothing left after.
clean_prefix() {
  rm -rf "$installed" "$data" "$shortcut"
  wine reg delete "$uninstall_key" /f >/dev/null 2>&1 || true
}
clean_prefix
work="$(mktemp -d)"
trap 'clean_prefix; rm -rf "$work"' EXIT

echo "== silent install"
wine "$setup" /S
for file in qelvan.exe qelvan-gateway.exe icon.ico uninstall.exe 使用说明.txt gateway.sample.json web/index.html web/app.js; do
  [ -f "$installed/$file" ] || fail "not installed: $file"
done
[ -f "$shortcut" ] || fail "no Start-menu entry $product.lnk"
# reg query prints through the console's code page; an exported .reg file is UTF-16.
wine reg export "$uninstall_key" "$(winepath -w "$work/entry.reg")" /y >/dev/null 2>&1 ||
  fail "no Apps & features entry"
entry="$(iconv -f UTF-16 -t UTF-8 "$work/entry.reg" | tr -d '\r')"
for expected in "\"DisplayName\"=\"$product\"" "\"DisplayVersion\"=\"$version\"" \
  '"UninstallString"="\"C:\\users\\' '"DisplayIcon"='; do
  [[ "$entry" == *"$expected"* ]] || fail "the Apps & features entry lacks '$expected': $entry"
done

echo "== the Start-menu entry, followed, without a WebView2 runtime"
QELVAN_HOME="$data_windows" wine start /wait "$(winepath -w "$shortcut")" >/dev/null 2>&1 &
starter=$!
close_error_box "$shots/installed-from-start-menu.png"
wait "$starter" || true
grep -qF "原生窗口启动失败：未找到 WebView2 运行时" "$data/logs/app.log" ||
  fail "the program the Start-menu entry started did not log the window failure"
# start.exe does not pass on the status of a program started through a shortcut: the
# installed program once more, directly.
status=0
QELVAN_HOME="$data_windows" wine "$installed/qelvan.exe" >/dev/null 2>&1 &
program=$!
close_error_box "$shots/installed-error-box.png"
wait "$program" || status=$?
[ "$status" -eq 1 ] || fail "the installed program ended with status $status, expected 1"
before="$(cd "$data" && find . -type f | sort)"
[ -n "$before" ] || fail "the installed program made no data directory"

echo "== silent uninstall"
wine "$installed/uninstall.exe" /S
# The uninstaller runs from a copy of itself and returns at once; wait for it to finish.
for _ in $(seq 1 120); do [ -e "$installed" ] || break; sleep 0.5; done
[ ! -e "$installed" ] || fail "the program's folder is still there: $(ls -A "$installed")"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then fail "the Apps & features entry is still there"; fi
after="$(cd "$data" && find . -type f | sort)"
[ "$before" = "$after" ] || fail "the data directory changed on uninstall: $before / $after"
echo "PASS: installed, started from the Start menu, uninstalled; the data directory kept"
