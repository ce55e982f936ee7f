#!/usr/bin/env bash
# Builds the Debian package: scripts/package.sh [build-dir] [extra cmake options...]
# Builds only what the package holds (the program, its icons and, where this tree has them,
# the built web interface and the model gateway) in its own tree, build-package by default,
# and leaves <build-dir>/qelvan_<version>_<arch>.deb there. Install it with
#   sudo apt install ./<build-dir>/qelvan_<version>_<arch>.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
dir="${1:-build-package}"
shift || true
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target qelvan_installable
(cd "$dir" && cpack -G DEB)
ls "$dir"/qelvan_*.deb
