#!/usr/bin/env bash
# Installed-program test: installs the build tree into a temporary DESTDIR under the prefix
# /usr, checks the layout (program, page, menu entry, theme icons, window icon, gateway sample),
# validates the menu entry, then starts the installed program under Xvfb from an unrelated
# directory. Beside the installed executable there is no build tree, so the page can only come
# from share/qelvan/web: a marker added to the installed copy must come back from the server.
# The window must carry the menu entry's StartupWMClass and an icon; closing it ends with 0.
#
# usage: installed_program.sh <cmake> <build dir> <x11_close_window binary>
set -euo pipefail

cmake="$1"
build="$2"
closer="$3"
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

root="$work/root"
DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >"$work/install.log" || fail "install: $(cat "$work/install.log")"
usr="$root/usr"

# --- layout ---------------------------------------------------------------------------------
for path in bin/qelvan share/qelvan/web/index.html share/qelvan/web/app.js share/qelvan/web/app.css \
            share/qelvan/icon.ico share/qelvan/gateway.sample.json share/applications/qelvan.desktop \
            share/icons/hicolor/scalable/apps/qelvan.svg; do
  [ -f "$usr/$path" ] || fail "not installed: $path"
done
[ -x "$usr/bin/qelvan" ] || fail "bin/qelvan is not executable"
for size in 16 24 32 48 64 128 256 512; do
  png="$usr/share/icons/hicolor/${size}x${size}/apps/qelvan.png"
  file "$png" | grep -q "PNG image data, $size x $size," || fail "theme icon ${size}x${size}: $(file "$png")"
done
file "$usr/share/qelvan/icon.ico" | grep -q 'MS Windows icon resource' || fail "icon.ico: $(file "$usr/share/qelvan/icon.ico")"
python3 - "$usr/share/qelvan/gateway.sample.json" <<'PY' || fail "gateway sample configuration"
import json, sys
config = json.load(open(sys.argv[1], encoding="utf-8"))
# The keys qelvan-gateway reads (gateway/gateway_config.cpp); the key itself never sits in the file.
assert set(config) == {"listen_host", "listen_port", "base_url", "model", "api_key_env", "timeout"}, config
assert isinstance(config["listen_port"], int) and isinstance(config["timeout"], int), config
PY

# --- menu entry -----------------------------------------------------------------------------
entry="$usr/share/applications/qelvan.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate"
field() { sed -n "s/^$1=//p" "$entry"; }
[ "$(field Name)" = "保险诉讼追偿案件管理系统" ] || fail "Name=$(field Name)"
exec_line="$(field Exec)"
[ -x "$usr/bin/$exec_line" ] || fail "Exec=$exec_line is not an installed program"
[ -f "$usr/share/icons/hicolor/48x48/apps/$(field Icon).png" ] || fail "Icon=$(field Icon) has no theme file"
wm_class="$(field StartupWMClass)"
[ -n "$wm_class" ] || fail "no StartupWMClass"

# --- the installed program, away from the checkout and the build tree ------------------------
marker="<!-- installed copy $(basename "$work") -->"
echo "$marker" >>"$usr/share/qelvan/web/index.html"
mkdir "$work/elsewhere"
cd "$work/elsewhere"

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

QELVAN_HOME="$work/home" QELVAN_INITIAL_PASSWORD="install-test-password" \
  "$usr/bin/$exec_line" >"$work/stdout" 2>"$work/stderr" &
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

curl -sf "$url" >"$work/page.html" || fail "GET / failed"
grep -qF "$marker" "$work/page.html" || fail "the page is not the installed share/qelvan/web/index.html"
curl -sf "${url}static/app.js" >"$work/app.js" || fail "GET /static/app.js failed"
cmp -s "$work/app.js" "$usr/share/qelvan/web/app.js" || fail "/static/app.js is not the installed copy"

title="保险诉讼追偿案件管理系统"
# The toplevel of the initial size is the program's window. A loaded machine may take a while.
window_id=""
for _ in $(seq 600); do
  if "$closer" --probe "$title" 2>/dev/null; then
    window_id="$(xwininfo -root -tree | awk '/ 1440x920\+/ && !id {id = $1} END {print id}')"
    [ -n "$window_id" ] && break
  fi
  kill -0 "$app_pid" 2>/dev/null || fail "program ended early: $(cat "$work/stderr")"
  sleep 0.1
done
[ -n "$window_id" ] || fail "no 1440x920 window titled $title: $(xwininfo -root -tree)"
xprop -id "$window_id" WM_CLASS >"$work/wm_class"
grep -qF "WM_CLASS(STRING) = \"$wm_class\", \"$wm_class\"" "$work/wm_class" ||
  fail "WM_CLASS $(cat "$work/wm_class") does not match StartupWMClass=$wm_class"
xprop -id "$window_id" _NET_WM_ICON >"$work/icon" || true
grep -q 'Icon (' "$work/icon" || fail "the window has no icon: $(head -c 200 "$work/icon")"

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
echo "installed program: page from share/qelvan/web at $url, WM_CLASS $wm_class, icon set, exit status 0"
