#!/usr/bin/env bash
# Installs every Debian package that building, running and testing QELVAN needs.
# Idempotent: packages already present are left alone. Runs as root or through sudo.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev libssl-dev libspdlog-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev
  xvfb xauth imagemagick x11-utils fonts-noto-cjk
  sqlite3 curl python3 python3-icalendar
  librsvg2-bin desktop-file-utils dpkg-dev file
  chromium xdotool
  dbus-daemon python3-dbus python3-gi
  python3-openpyxl
  iproute2
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

# Node.js builds the web interface. The machines this project runs on bring a current one
# (Vite 7 needs 20.19 or later); Debian's own package is only the fallback when none is there.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# The web interface's npm packages, exactly as pinned in ui/package-lock.json; again only when
# they are missing or the lock file changed since the last install.
ui="$(dirname "$0")/../ui"
if [ ! -d "$ui/node_modules" ] || [ "$ui/package-lock.json" -nt "$ui/node_modules/.package-lock.json" ]; then
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error)
fi
