#!/usr/bin/env bash
# Window smoke test: starts the real program under Xvfb on a fresh data directory, reads the
# served address from the log, asks the API for its meta record, takes a screenshot, closes the
# window like a user and expects exit status 0. Then starts it with no display at all and
# expects exit status 1 with the error text on standard error.
#
# usage: smoke.sh <qelvan binary> <x11_close_window binary> [screenshot path]
set -euo pipefail

qelvan="$1"
closer="$2"
screenshot="${3:-$(dirname "$qelvan")/window-smoke.png}"
work="$(mktemp -d)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$work/home/logs/app.log" ] && cat "$work/home/logs/app.log" >&2; exit 1; }

export QELVAN_INITIAL_PASSWORD="smoke-test-password"

# --- with a display -------------------------------------------------------------------------
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

QELVAN_HOME="$work/home" "$qelvan" >"$work/stdout" 2>"$work/stderr" &
app_pid=$!

url=""
for _ in $(seq 300); do
  if [ -f "$work/home/logs/app.log" ]; then
    url="$(grep -o '本地服务已启动：http://127.0.0.1:[0-9]*/' "$work/home/logs/app.log" | head -n1 | sed 's/^本地服务已启动：//')" || true
    [ -n "$url" ] && break
  fi
  kill -0 "$app_pid" 2>/dev/null || fail "program ended early: $(cat "$work/stderr")"
  sleep 0.1
done
[ -n "$url" ] || fail "no 本地服务已启动 line in the log"
grep -q '\[INFO\] 数据目录：' "$work/home/logs/app.log" || fail "no 数据目录 line"

meta="$(curl -sf "${url}api/meta")" || fail "GET /api/meta failed"
echo "$meta" | grep -q '"ok":true' || fail "meta not ok: $meta"
echo "$meta" | grep -q '"version":"1.0.0"' || fail "meta without version: $meta"

title="保险诉讼追偿案件管理系统"
for _ in $(seq 100); do "$closer" --probe "$title" 2>/dev/null && break; sleep 0.1; done
sleep 3  # let the page paint before the picture is taken
import -window root "$screenshot" || fail "screenshot failed"

"$closer" "$title" || fail "window not found"
status=""
for _ in $(seq 150); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    set +e; wait "$app_pid"; status=$?; set -e
    break
  fi
  sleep 0.1
done
app_pid=""
[ "$status" = "0" ] || fail "exit status after closing the window: '${status:-still running}'"
echo "window: served $url, screenshot $screenshot, exit status 0"

# --- without a display ----------------------------------------------------------------------
set +e
env -u DISPLAY -u WAYLAND_DISPLAY QELVAN_HOME="$work/headless" "$qelvan" >"$work/stdout2" 2>"$work/stderr2"
status=$?
set -e
[ "$status" = "1" ] || fail "headless exit status $status"
grep -q '^界面启动失败: 无法创建桌面窗口' "$work/stderr2" || fail "headless stderr: $(cat "$work/stderr2")"
grep -q '^技术细节：' "$work/stderr2" || fail "headless stderr lacks the details line"
grep -q '\[ERROR\] 原生窗口启动失败：' "$work/headless/logs/app.log" || fail "no ERROR line in the log"
echo "headless: exit status 1 with the error text"
