#!/usr/bin/env bash
# Builds the libraries the Windows cross build needs and prints the folder they went into.
#
#   scripts/windows_deps.sh            -> prints <cache>/<versions>/prefix
#
# Every library comes from Debian, at the version the Linux build uses:
#   - SQLite, OpenSSL (libcrypto, libssl) and cpp-httplib from Debian's own source packages,
#     fetched with `apt-get source` through a private apt state folder whose deb-src entries
#     are derived from this machine's apt sources at run time (nothing on the machine changes);
#   - nlohmann-json, spdlog and fmt are header-only and copied from their -dev packages;
#   - GoogleTest is compiled by the cross build itself from /usr/src/googletest.
# The result is cached outside the tree under ${XDG_CACHE_HOME:-~/.cache}/qelvan-windows-deps,
# keyed by the versions, so a second run only checks that the cache is complete.
set -euo pipefail

triplet=x86_64-w64-mingw32
jobs="${QELVAN_DEPS_JOBS:-2}"

installed_version() {
  dpkg-query -W -f='${Version}' "$1" 2>/dev/null
}

sqlite_version="$(installed_version libsqlite3-dev)"
openssl_version="$(installed_version libssl-dev)"
httplib_version="$(installed_version libcpp-httplib-dev)"
compiler_version="$(installed_version g++-mingw-w64-x86-64-posix)"
for pair in "libsqlite3-dev:$sqlite_version" "libssl-dev:$openssl_version" \
            "libcpp-httplib-dev:$httplib_version" "g++-mingw-w64-x86-64-posix:$compiler_version"; do
  if [ -z "${pair#*:}" ]; then
    echo "windows_deps: ${pair%%:*} is not installed (run scripts/setup.sh)" >&2
    exit 1
  fi
done

# The recipe number counts changes to how the libraries are built below (options, steps), so a
# cache made the old way is not taken for one made the new way.
recipe=2
key="sqlite-${sqlite_version}_openssl-${openssl_version}_httplib-${httplib_version}_mingw-${compiler_version}_r${recipe}"
key="${key//[:~+]/_}"
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/qelvan-windows-deps"
root="$cache_root/$key"
prefix="$root/prefix"
sources="$root/sources"
mkdir -p "$prefix/include" "$prefix/lib" "$sources"

log() { echo "windows_deps: $*" >&2; }

# --- A private apt state with deb-src entries ---------------------------------------------------
# The machine's own `deb` entries, turned into `deb-src` ones, in a folder of our own.
apt_dir="$cache_root/apt"
apt_options=(
  -o "Dir::State=$apt_dir/state"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "APT::Sandbox::User=root"
  -o "Debug::NoLocking=1"
)

prepare_private_apt() {
  mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
  : >"$apt_dir/sources.list"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >>"$apt_dir/sources.list"
  fi
  rm -f "$apt_dir/sources.list.d/"*
  local file
  for file in /etc/apt/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$file" >>"$apt_dir/sources.list"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    # deb822 stanzas: every type becomes deb-src; disabled stanzas stay disabled.
    sed -E 's/^Types:.*/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
  done
  log "reading the source package lists"
  # A source of the machine without source indexes only warns; the fetch below says what is missing.
  apt-get "${apt_options[@]}" -qq update >&2 || true
}

apt_ready=0
fetch_source() {  # fetch_source <source-package> <version> <target-folder>
  local package="$1" version="$2" target="$3"
  if [ -d "$target" ]; then return; fi
  if [ "$apt_ready" = 0 ]; then
    prepare_private_apt
    apt_ready=1
  fi
  local work="$sources/fetch-$package"
  rm -rf "$work"
  mkdir -p "$work"
  log "apt-get source $package=$version"
  if ! (cd "$work" && apt-get "${apt_options[@]}" -qq source "$package=$version" >&2); then
    # The archive keeps only the newest revision of a release; a machine installed before a
    # security update has an older one. Its successor in the same release is taken then.
    # A mirror may list a version it cannot hand out yet, so each one is tried, newest first.
    log "$package $version is no longer in the archive; taking the newest one that can be fetched"
    local other fetched=0
    for other in $(apt-cache "${apt_options[@]}" showsrc "$package" | sed -n 's/^Version: //p' |
                   sort -u -r -V); do
      rm -rf "${work:?}"/*
      if (cd "$work" && apt-get "${apt_options[@]}" -qq source "$package=$other" >&2); then
        log "using $package $other"
        fetched=1
        break
      fi
    done
    if [ "$fetched" = 0 ]; then
      log "no source of $package could be fetched"
      exit 1
    fi
  fi
  local unpacked
  unpacked="$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)"
  if [ -z "$unpacked" ]; then
    log "apt-get source $package=$version unpacked nothing"
    exit 1
  fi
  mv "$unpacked" "$target"
  rm -rf "$work"
}

source_version() {  # the upstream version without epoch or Debian revision
  local version="${1#*:}"
  echo "${version%-*}"
}

# --- SQLite: the amalgamation, compiled with the cross compiler --------------------------------
build_sqlite() {
  [ -f "$prefix/lib/libsqlite3.a" ] && return
  local src="$sources/sqlite3"
  fetch_source sqlite3 "$sqlite_version" "$src"
  if [ ! -f "$src/sqlite3.c" ]; then
    log "making the SQLite amalgamation (tclsh)"
    (cd "$src" && mkdir -p amalgamation && cd amalgamation && ../configure --quiet >&2 &&
      nice -n 5 make -s -j"$jobs" sqlite3.c >/dev/null && cp sqlite3.c sqlite3.h ..)
  fi
  log "compiling SQLite"
  # The options Debian builds its own library with that matter to this program.
  nice -n 5 "$triplet-gcc" -O2 -c "$src/sqlite3.c" -o "$root/sqlite3.o" \
    -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_JSON1 -DSQLITE_ENABLE_RTREE \
    -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_DBSTAT_VTAB -DSQLITE_SECURE_DELETE \
    -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_MAX_VARIABLE_NUMBER=250000
  "$triplet-ar" rcs "$prefix/lib/libsqlite3.a" "$root/sqlite3.o"
  rm -f "$root/sqlite3.o"
  cp "$src/sqlite3.h" "$prefix/include/"
  [ -f "$src/sqlite3ext.h" ] && cp "$src/sqlite3ext.h" "$prefix/include/" || true
}

# --- OpenSSL: libcrypto and libssl, static ----------------------------------------------------
# Most of a cold dependency build is OpenSSL, so only what the program uses is compiled: the two
# libraries (build_libs: no programs, tests or manual pages; 3.0 has no no-apps or no-docs), and
# none of the parts that TLS clients and servers, PBKDF2, HMAC and the certificate store never
# reach: loadable modules and engines, DTLS, compression, legacy and national ciphers and
# digests, and the certificate-management, time-stamp, CMS, OCSP and transparency formats.
OPENSSL_OPTIONS=(
  no-shared no-tests no-module no-legacy no-engine no-dso no-comp no-dtls no-sctp no-srp
  no-gost no-idea no-seed no-rc2 no-rc4 no-rc5 no-md4 no-mdc2 no-whirlpool no-bf no-cast
  no-camellia no-aria no-sm2 no-sm3 no-sm4 no-siphash no-scrypt
  no-cms no-cmp no-ts no-ocsp no-ct no-rfc3779
)
build_openssl() {
  [ -f "$prefix/lib/libssl.a" ] && [ -f "$prefix/lib/libcrypto.a" ] && return
  local src="$sources/openssl"
  fetch_source openssl "$openssl_version" "$src"
  log "building OpenSSL (libcrypto, libssl)"
  (cd "$src" &&
    ./Configure mingw64 --cross-compile-prefix="$triplet-" "${OPENSSL_OPTIONS[@]}" \
      --prefix="$prefix" --libdir=lib >&2 &&
    nice -n 5 make -s -j"$jobs" build_libs >/dev/null)
  cp "$src/libssl.a" "$src/libcrypto.a" "$prefix/lib/"
  rm -rf "$prefix/include/openssl"
  cp -r "$src/include/openssl" "$prefix/include/"
}

# --- cpp-httplib: its single header ---------------------------------------------------------------
build_httplib() {
  [ -f "$prefix/include/httplib.h" ] && return
  local src="$sources/cpp-httplib"
  fetch_source cpp-httplib "$httplib_version" "$src"
  cp "$src/httplib.h" "$prefix/include/"
}

# --- Header-only libraries from their Debian -dev packages ----------------------------------------
copy_headers() {
  local folder
  for folder in nlohmann spdlog fmt; do
    if [ ! -d "$prefix/include/$folder" ]; then
      cp -r "/usr/include/$folder" "$prefix/include/$folder"
    fi
  done
}

build_httplib
build_sqlite
copy_headers
build_openssl
touch "$root/complete"
echo "$prefix"
