#!/usr/bin/env bash
# Builds the web interface (ui/, Vite) into the given web directory next to the program:
# scripts/build_web.sh <web-dir>. Installs the pinned npm packages first when they are missing
# or older than the lock file, so a fresh clone builds without a separate step.
set -euo pipefail
out="$(realpath -m "$1")"
cd "$(dirname "$0")/../ui"
if ! command -v npm >/dev/null 2>&1; then
  echo "npm is missing: run scripts/setup.sh first" >&2
  exit 1
fi
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
QELVAN_WEB_OUT="$out" npx --no-install vite build --logLevel warn
