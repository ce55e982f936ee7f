#!/usr/bin/env bash
# Sets up the machine, builds QELVAN twice (plain, and with AddressSanitizer + UBSan) and runs
# every test: unit and API tests in both builds, the window and interface tests in the plain one;
# then it cross-builds the Windows programs and runs their tests under Wine
# (QELVAN_WINDOWS_TESTS=0 leaves that step out).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# The folders' dependency rule (docs/ARCHITECTURE.md) before anything is built.
scripts/check_includes.py

scripts/build.sh build
# The sanitizer tree builds the unit, guard and API test programs; the rest run in the plain tree.
cmake -S . -B build-asan -G Ninja -DQELVAN_SANITIZE=ON -DQELVAN_WINDOW=OFF >/dev/null
cmake --build build-asan --parallel "$(nproc)" --target unit_tests guard_tests api_tests

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The sanitizer tests run beside the plain ones: the interface tests spend most of their time
# waiting on the browser, so the two runs share the machine without slowing each other much.
sanitizer_log="$(mktemp)"
trap 'rm -f "$sanitizer_log"' EXIT
ctest --test-dir build-asan --output-on-failure -R '^(unit_tests|guard_tests|api_tests)$' \
  >"$sanitizer_log" 2>&1 &
sanitizer_run=$!

echo "== tests (plain build)"
plain_status=0
# The interface and window tests drive a real browser and a real window under Xvfb beside the
# sanitizer run; one of them that fails and then passes on its second run does not fail the
# whole run (its first failure is still printed above). A test that fails twice fails.
ctest --test-dir build --output-on-failure --repeat until-pass:2 || plain_status=$?

sanitizer_status=0
wait "$sanitizer_run" || sanitizer_status=$?
echo "== tests (sanitizer build)"
cat "$sanitizer_log"

# The Windows build: cross-built with MinGW-w64, its test programs run under Wine. On a machine
# without the cached libraries it first builds SQLite and OpenSSL from Debian's sources; measured
# on two cores shared with other work: 12 minutes for the libraries, 15 for the cross build and
# 4 for the Wine prefix and the tests. QELVAN_WINDOWS_TESTS=0 leaves it out.
windows_status=0
if [ "${QELVAN_WINDOWS_TESTS:-1}" != 0 ]; then
  echo "== Windows build and tests (MinGW-w64, Wine)"
  scripts/build-windows.sh --test || windows_status=$?
fi

if [ "$plain_status" -ne 0 ] || [ "$sanitizer_status" -ne 0 ] || [ "$windows_status" -ne 0 ]; then
  echo "Tests failed (plain: $plain_status, sanitizer: $sanitizer_status, windows: $windows_status)." >&2
  exit 1
fi
echo "All tests passed."
