# Shared by the Windows window tests: Wine on a virtual X display, the WebView2 runtime's
# registration in the prefix, and the error box found on the screen. Sourced, not run.
#
# The tests use the Wine prefix in WINEPREFIX (scripts/build-windows.sh --test sets one); they
# change only keys they remove again on exit.

export WINEDEBUG=-all
# No Mono or Gecko installer prompts.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

readonly RUNTIME_ID='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
readonly RUNTIME_CLIENTS="HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\$RUNTIME_ID"
readonly RUNTIME_STATE="HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\$RUNTIME_ID"
# Per machine: the 32-bit view of HKLM, where the runtime's installer writes.
readonly MACHINE_CLIENTS="HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\$RUNTIME_ID"
readonly MACHINE_STATE="HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\ClientState\\$RUNTIME_ID"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs the calling script again on its own virtual screen (1920×1080, so the window fits).
ensure_display() {
  if [ -z "${QELVAN_WINE_SCREEN:-}" ]; then
    export QELVAN_WINE_SCREEN=1
    exec xvfb-run -a -s "-screen 0 1920x1080x24" "$0" "$@"
  fi
}

# A prefix that shows Chinese like a Chinese Windows: Wine's own dialog fonts have no CJK
# glyphs, so the fonts of message boxes and dialogs are replaced with Debian's Noto Sans CJK
# (fonts-noto-cjk), and the screenshots of the error box can be read.
prepare_prefix() {
  if [ ! -f "${WINEPREFIX:?WINEPREFIX must name the Wine prefix}/system.reg" ]; then
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait || true
  fi
  local font
  for font in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /d 'Noto Sans CJK SC' /f >/dev/null 2>&1
  done
}

# The runtime registered per user, its version folder `$1` (a Linux path).
register_runtime() {
  wine reg add "$RUNTIME_CLIENTS" /v pv /d 120.0.2210.91 /f >/dev/null 2>&1
  wine reg add "$RUNTIME_STATE" /v EBWebView /d "$(winepath -w "$1")" /f >/dev/null 2>&1
}

# The runtime registered per machine, its version folder `$1`.
register_machine_runtime() {
  wine reg add "$MACHINE_CLIENTS" /v pv /d 120.0.2210.91 /f >/dev/null 2>&1
  wine reg add "$MACHINE_STATE" /v EBWebView /d "$(winepath -w "$1")" /f >/dev/null 2>&1
}

forget_runtime() {
  local key
  for key in "$RUNTIME_CLIENTS" "$RUNTIME_STATE" "$MACHINE_CLIENTS" "$MACHINE_STATE"; do
    wine reg delete "$key" /f >/dev/null 2>&1 || true
  done
}

# A Windows path of the prefix as a Linux path.
linux_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }

# `%NAME%` of the prefix's environment.
wine_variable() { wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }

# Waits for the error box (title 界面启动失败), keeps a screenshot in `$1` and closes the box
# with its OK button; fails when no box appears within 90 s or it does not close.
close_error_box() {
  local shot="$1" box=""
  for _ in $(seq 1 180); do
    box="$(xdotool search --name '^界面启动失败$' 2>/dev/null | head -n 1 || true)"
    [ -n "$box" ] && break
    sleep 0.5
  done
  [ -n "$box" ] || fail "no error box titled 界面启动失败 appeared"
  sleep 1  # the box paints its text and icon
  import -window root "$shot"
  # A real click on OK (centred, near the bottom edge), as a user would; Enter as well, in case
  # the box sits elsewhere. Repeated until the box is gone.
  local width height x y
  for _ in $(seq 1 20); do
    eval "$(xdotool getwindowgeometry --shell "$box" 2>/dev/null | grep -E '^(X|Y|WIDTH|HEIGHT)=')" || return 0
    xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT - 20)) click 1 2>/dev/null || true
    sleep 0.5
    xdotool search --name '^界面启动失败$' 2>/dev/null | grep -qx "$box" || return 0
    xdotool key --window "$box" Return 2>/dev/null || true
    sleep 0.5
    xdotool search --name '^界面启动失败$' 2>/dev/null | grep -qx "$box" || return 0
  done
  fail "the error box did not close"
}
