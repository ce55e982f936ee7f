#!/usr/bin/env bash
# Sets up the machine, builds QELVAN twice (plain, and with AddressSanitizer + UBSan) and runs
# every test: unit and API tests in both builds, the window tests in the plain one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

scripts/build.sh build
# The sanitizer tree builds the unit, guard and API test programs; the rest run in the plain tree.
cmake -S . -B build-asan -G Ninja -DQELVAN_SANITIZE=ON -DQELVAN_WINDOW=OFF >/dev/null
cmake --build build-asan --parallel "$(nproc)" --target unit_tests guard_tests api_tests

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== tests (plain build)"
ctest --test-dir build --output-on-failure
echo "== tests (sanitizer build)"
ctest --test-dir build-asan --output-on-failure -R '^(unit_tests|guard_tests|api_tests)$'
echo "All tests passed."
