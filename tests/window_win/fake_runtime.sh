#!/usr/bin/env bash
# The Windows window against a stand-in WebView2 runtime (fake_webview2_runtime.cpp) under Wine:
# the runtime is found through its per-user registration, the environment gets the user-data
# folder inside the data directory, the view opens the program's own address, foreign links
# leave for the default browser, permissions and a download are answered as in the Linux
# window, and closing the window ends the program with status 0.
#
#   tests/window_win/fake_runtime.sh <qelvan.exe> <fake runtime version folder>
set -euo pipefail
source "$(dirname "$0")/wine_window_lib.sh"
ensure_display "$@"
program="$1"
runtime="$2"
prepare_prefix

work="$(mktemp -d)"
downloads=""
cleanup() {
  forget_runtime
  wine reg delete 'HKCU\Software\Wine\WineBrowser' /v Browsers /f >/dev/null 2>&1 || true
  [ -n "$downloads" ] && rm -f "$downloads/报表.csv" "$downloads/报表 (1).csv"
  rm -rf "$work"
}
trap cleanup EXIT

register_runtime "$runtime"
# The "default browser" of the prefix writes down what it was asked to open.
cat >"$work/browser.sh" <<BROWSER
#!/bin/sh
echo "\$1" >>"$work/browser.log"
BROWSER
chmod +x "$work/browser.sh"
wine reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d "$work/browser.sh" /f >/dev/null 2>&1

# A file of the same name is already in Downloads: the download must not overwrite it.
downloads="$(linux_path "$(wine_variable USERPROFILE)\\Downloads")"
mkdir -p "$downloads"
printf 'earlier\n' >"$downloads/报表.csv"

data="$work/数据 目录"
mkdir -p "$data"
status=0
QELVAN_HOME="$(winepath -w "$data")" QELVAN_FAKE_WEBVIEW2_LOG="$(winepath -w "$work/fake.log")" \
  timeout 180 wine "$program" >"$work/out.txt" 2>&1 || status=$?
log="$work/fake.log"
[ -f "$log" ] || { cat "$work/out.txt"; fail "the window never called the runtime"; }
echo "--- what the runtime saw"
cat "$log"

expect() { grep -qxF -- "$1" "$log" || fail "runtime log lacks: $1"; }
expect_match() { grep -qxE -- "$1" "$log" || fail "runtime log lacks a line like: $1"; }

[ "$status" -eq 0 ] || fail "closing the window gave status $status"
expect "create check=1 kind=0 options=null"
expect "user-data=$(winepath -w "$data")\\WebView2"
expect "parent-title=保险诉讼追偿案件管理系统"
expect "parent-client=1440x920"
expect "bounds=1440x920"
expect "background=f4f7fb/ff"
expect "dev-tools=0"
expect "context-menus=0"
expect "visible=1"
expect_match 'navigate=http://127\.0\.0\.1:[0-9]+/'
own="$(sed -n 's|^navigate=\(http://127\.0\.0\.1:[0-9]*\)/$|\1|p' "$log")"
expect "navigation $own/#/cases cancel=0"
expect "navigation https://www.example.org/law cancel=1"
expect "navigation file:///C:/windows/system32/notepad.exe cancel=1"
expect "new-window https://www.example.org/new handled=1"
expect "permission $own/ kind=4 state=1"
expect "permission $own/ kind=3 state=2"
expect "permission https://www.example.org/ kind=4 state=2"
saved_windows="$(wine_variable USERPROFILE)\\Downloads\\报表 (1).csv"
expect "download path=$saved_windows handled=1 cancel=0"
expect "closing"

# The page heard where the file went, with the same event as in the Linux window.
script="$(grep '^script=' "$log" || true)"
[[ "$script" == *'"qelvan-download"'* ]] || fail "the page was not told of the download: $script"
escaped="${saved_windows//\\/\\\\}"
[[ "$script" == *"\"path\":\"$escaped\""* ]] || fail "the event names another path: $script"
[[ "$script" == *'"name":"报表 (1).csv"'* ]] || fail "the event names another file: $script"

[ "$(cat "$downloads/报表.csv")" = "earlier" ] || fail "the earlier 报表.csv was overwritten"
grep -q '案号,金额' "$downloads/报表 (1).csv" || fail "the download is not in 报表 (1).csv"

# Foreign web addresses went to the default browser; the file address went nowhere.
for _ in $(seq 1 20); do [ -f "$work/browser.log" ] && [ "$(wc -l <"$work/browser.log")" -ge 2 ] && break; sleep 0.5; done
grep -qxF "https://www.example.org/law" "$work/browser.log" || fail "the foreign link was not opened in the browser"
grep -qxF "https://www.example.org/new" "$work/browser.log" || fail "the new-window link was not opened in the browser"
if grep -q notepad "$work/browser.log"; then fail "a file address was handed to the shell"; fi

grep -qF "已允许本程序页面发送桌面通知" "$data/logs/app.log" || fail "the log lacks the granted notification permission"

# Registered per machine only, the runtime is found there as well; the per-machine entry comes
# first, so one whose library is missing falls through to the per-user one.
for registration in machine broken-machine-then-user; do
  forget_runtime
  rm -f "$log"
  if [ "$registration" = machine ]; then
    register_machine_runtime "$runtime"
  else
    register_machine_runtime "$work/no-such-runtime"
    register_runtime "$runtime"
  fi
  status=0
  QELVAN_HOME="$(winepath -w "$data")" QELVAN_FAKE_WEBVIEW2_LOG="$(winepath -w "$log")" \
    timeout 180 wine "$program" >"$work/out.txt" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$registration: status $status"
  expect "create check=1 kind=0 options=null"
  expect "closing"
  echo "ok: runtime found when registered as: $registration"
done
echo "PASS: the window drove the runtime as expected"
