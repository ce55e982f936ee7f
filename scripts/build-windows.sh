#!/usr/bin/env bash
# Cross-builds QELVAN for 64-bit Windows with Debian's MinGW-w64 into build-windows/:
# qelvan.exe, qelvan-gateway.exe, the test programs and the web folder.
#
#   scripts/build-windows.sh             set up, fetch and build the libraries (cached), build
#   scripts/build-windows.sh --test      ... and run the test programs under Wine (ctest)
#   scripts/build-windows.sh --archive   ... and pack qelvan-<version>-win64.zip
#   scripts/build-windows.sh --installer ... and make the installer qelvan-<version>-setup.exe (NSIS)
#
# The libraries come from Debian (scripts/windows_deps.sh) and are cached outside the tree in
# ${XDG_CACHE_HOME:-~/.cache}/qelvan-windows-deps, keyed by their versions. The Wine prefix the
# tests run in is $WINEPREFIX when set, else ${XDG_CACHE_HOME:-~/.cache}/qelvan-wine.
set -euo pipefail
cd "$(dirname "$0")/.."

run_tests=0
make_archive=0
make_installer=0
for argument in "$@"; do
  case "$argument" in
    --test) run_tests=1 ;;
    --archive) make_archive=1 ;;
    --installer) make_installer=1 ;;
    *) echo "usage: scripts/build-windows.sh [--test] [--archive] [--installer]" >&2; exit 2 ;;
  esac
done

# --- Packages: the Linux build's libraries (their versions pick the sources) and the cross tools
scripts/setup.sh
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64 tcl zip ccache dpkg-dev)
# The installer (NSIS) and the window tests (virtual display, window search, screenshots).
WINDOWS_PACKAGES+=(nsis xvfb xdotool imagemagick librsvg2-bin)
missing=()
for package in "${WINDOWS_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# --- Libraries, then the cross build -------------------------------------------------------------
deps="$(scripts/windows_deps.sh)"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-windows -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DQELVAN_WINDOWS_DEPS="$deps" "${launcher[@]}" >/dev/null
# The programs, the web folder and every test program.
targets=(qelvan qelvan-gateway qelvan_web unit_tests guard_tests api_tests ai_tests gateway_tests)
# The stand-in WebView2 runtime the window tests drive the window with.
targets+=(fake_webview2_runtime)
nice -n 5 cmake --build build-windows --parallel "${QELVAN_BUILD_JOBS:-2}" --target "${targets[@]}"

# --- Tests under Wine ----------------------------------------------------------------------------
if [ "$run_tests" = 1 ]; then
  export WINEPREFIX="${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/qelvan-wine}"
  export WINEDEBUG=-all
  # No Mono or Gecko installer prompts, and no window: the tests need neither.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "== preparing the Wine prefix $WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver --wait || true
  fi
  echo "== tests (Windows build under Wine)"
  status=0
  ctest --test-dir build-windows --output-on-failure || status=$?
  # One database written by the Linux build, then the Windows build, then Linux again.
  if [ -x build/unit_tests ]; then
    echo "== a database passed between the Linux and the Windows build"
    exchange="$(mktemp -d)"
    exchange_test=(--gtest_filter=DatabaseExchange.* --gtest_brief=1)
    QELVAN_DATABASE_EXCHANGE="$exchange" QELVAN_DATABASE_EXCHANGE_EXPECT="" \
      build/unit_tests "${exchange_test[@]}" || status=1
    QELVAN_DATABASE_EXCHANGE="$exchange" QELVAN_DATABASE_EXCHANGE_EXPECT="linux" \
      wine build-windows/unit_tests.exe "${exchange_test[@]}" || status=1
    QELVAN_DATABASE_EXCHANGE="$exchange" QELVAN_DATABASE_EXCHANGE_EXPECT="linux,windows" \
      build/unit_tests "${exchange_test[@]}" || status=1
    rm -rf "$exchange"
  fi
  echo "== the window, its error box and the installer (Windows build under Wine)"
  ctest --test-dir build-windows --output-on-failure -L '^window$' || status=$?
  wineserver -k || true
  [ "$status" -eq 0 ] || exit "$status"
fi

# --- The portable archive ------------------------------------------------------------------------
if [ "$make_archive" = 1 ]; then
  version="$(sed -n 's/.*APP_VERSION = "\([^"]*\)".*/\1/p' app/platform/config.hpp)"
  name="qelvan-${version}-win64"
  stage="build-windows/archive/$name"
  rm -rf "build-windows/archive"
  mkdir -p "$stage"
  # Without the debugging information the programs are a tenth of their size.
  for program in qelvan.exe qelvan-gateway.exe; do
    x86_64-w64-mingw32-strip -o "$stage/$program" "build-windows/$program"
  done
  cp -r build-windows/web "$stage/web"
  cp packaging/gateway.sample.json build-windows/icon.ico "$stage/"
  # Notepad and every Windows editor read CRLF.
  sed 's/$/\r/' packaging/windows/使用说明.txt >"$stage/使用说明.txt"
  (cd build-windows/archive && rm -f "../$name.zip" && zip -q -r -X "../$name.zip" "$name")
  echo "build-windows/$name.zip"
fi

# --- The installer -------------------------------------------------------------------------------
if [ "$make_installer" = 1 ]; then
  scripts/windows_installer.sh build-windows
fi
