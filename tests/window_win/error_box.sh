#!/usr/bin/env bash
# The error box of the Windows program under Wine: without a WebView2 runtime, and with a runtime
# that fails to create its environment, the program logs the failure, shows the box titled
# 界面启动失败 (found on the screen, a screenshot kept, closed with OK) and exits with status 1.
#
#   tests/window_win/error_box.sh <qelvan.exe> <fake runtime version folder> <screenshot folder>
set -euo pipefail
source "$(dirname "$0")/wine_window_lib.sh"
ensure_display "$@"
program="$1"
runtime="$2"
shots="$3"
prepare_prefix
mkdir -p "$shots"

work="$(mktemp -d)"
trap 'forget_runtime; rm -rf "$work"' EXIT

# Runs the program on a fresh data directory, closes its error box and checks status and log:
# run_expecting_box <name> <text the log line must hold>
run_expecting_box() {
  local name="$1" expected="$2" data="$work/$1" status=0 pid
  mkdir -p "$data"
  QELVAN_HOME="$(winepath -w "$data")" QELVAN_FAKE_WEBVIEW2_FAIL="${FAKE_FAIL:-}" \
    QELVAN_FAKE_WEBVIEW2_LOG="$(winepath -w "$work/$name-fake.log")" \
    wine "$program" >"$work/$name.out" 2>&1 &
  pid=$!
  close_error_box "$shots/error-box-$name.png"
  wait "$pid" || status=$?
  [ "$status" -eq 1 ] || fail "$name: exit status $status, expected 1"
  local line
  line="$(grep -F '原生窗口启动失败：' "$data/logs/app.log" || true)"
  [ "$(printf '%s\n' "$line" | grep -c .)" -eq 1 ] || fail "$name: expected one ERROR line, got: $line"
  [[ "$line" == *"$expected"* ]] || fail "$name: the log line lacks '$expected': $line"
  echo "ok: $name — box closed, status 1, log: ${line#*原生窗口启动失败：}"
}

forget_runtime
run_expecting_box no-runtime "未找到 WebView2 运行时"

register_runtime "$runtime"
FAKE_FAIL=environment run_expecting_box environment-failed "创建 WebView2 环境失败（HRESULT 0x80070005"
echo "PASS: the error box appeared, was closed, and the program ended with status 1"
