#!/usr/bin/env bash
# Builds the third-party libraries of the Windows cross-build with MinGW-w64 from
# Debian's own source packages: SQLite, yaml-cpp and curl (Schannel for TLS, zlib
# from libz-mingw-w64-dev). The result is kept in a cache folder keyed by the
# source versions, the toolchain and this script, reused when present and built
# when not. Prints the folder (include/ and lib/ inside) as its last line.
#
# With --qt it builds (or reuses) Qt for Windows too, through scripts/windows-qt.sh
# with a cache of its own, and prints Qt's prefix as the last line, after the
# libraries' folder.
#
# TANDRIL_MINGW_DEPS_CACHE overrides the cache root (~/.cache/tandril-mingw-deps).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$SECONDS
log() { echo "windows-deps.sh: $*" >&2; }
with_qt=0
if [[ ${1:-} == --qt ]]; then with_qt=1; fi
# Prints the libraries' folder, then Qt's prefix when asked for.
finish() {
  echo "$1"
  if ((with_qt)); then
    bash "$root/scripts/windows-qt.sh" | tail -n 1
  fi
}

triplet=x86_64-w64-mingw32
for tool in $triplet-gcc-posix $triplet-g++-posix $triplet-ar apt-get dpkg-source tclsh cmake ninja make; do
  if ! command -v "$tool" >/dev/null; then
    log "$tool is missing (scripts/deps.sh installs it)"
    exit 1
  fi
done
if [[ ! -f /usr/$triplet/lib/libz.a ]]; then
  log "/usr/$triplet/lib/libz.a is missing (scripts/deps.sh installs libz-mingw-w64-dev)"
  exit 1
fi

# shellcheck source=lib/windows-sources.sh
source "$root/scripts/lib/windows-sources.sh"

sqlite_v=$(source_version sqlite3)
yaml_v=$(source_version yaml-cpp)
curl_v=$(source_version curl)
key_text="sqlite3 $sqlite_v
yaml-cpp $yaml_v
curl $curl_v
g++-mingw-w64-x86-64-posix $(installed_version g++-mingw-w64-x86-64-posix)
mingw-w64-x86-64-dev $(installed_version mingw-w64-x86-64-dev)
libz-mingw-w64-dev $(installed_version libz-mingw-w64-dev)
script $(sha256sum "$0" | cut -c1-16)"
key=$(sha256sum <<<"$key_text" | cut -c1-16)

cache_root=${TANDRIL_MINGW_DEPS_CACHE:-$HOME/.cache/tandril-mingw-deps}
dest=$cache_root/$key
if [[ -f $dest/key.txt ]]; then
  log "reusing $dest"
  finish "$dest"
  exit 0
fi

log "building the MinGW dependencies into $dest (a few minutes, once per machine)"
mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/.build.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
mkdir -p "$prefix/include" "$prefix/lib"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${TANDRIL_JOBS:-2}

cd "$work"
# apt-get source refuses to download as root into a folder _apt cannot read.
chmod 755 "$work"
apt-get source -qq "sqlite3=$sqlite_v" "yaml-cpp=$yaml_v" "curl=$curl_v" >source.log 2>&1 || {
  cat source.log >&2
  log "apt-get source failed"
  exit 1
}
log "sources unpacked after $((SECONDS - start)) s"

# --- SQLite: the amalgamation is generated with the host's tools (tclsh), then
# compiled for Windows. The options are Debian's that change behaviour.
sqlite_src=$(find . -maxdepth 1 -type d -name 'sqlite3-*' | head -1)
mkdir sqlite-gen
(cd sqlite-gen && "../$sqlite_src/configure" --disable-tcl >/dev/null && make -j"$jobs" sqlite3.c >/dev/null)
$triplet-gcc-posix -c -O2 -fno-strict-aliasing \
  -DSQLITE_THREADSAFE=1 -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA \
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25 \
  -DSQLITE_MAX_VARIABLE_NUMBER=250000 -DSQLITE_OMIT_LOAD_EXTENSION \
  sqlite-gen/sqlite3.c -o sqlite-gen/sqlite3.o
$triplet-ar rcs "$prefix/lib/libsqlite3.a" sqlite-gen/sqlite3.o
cp sqlite-gen/sqlite3.h sqlite-gen/sqlite3ext.h "$prefix/include/"
log "SQLite built after $((SECONDS - start)) s"

# --- yaml-cpp
yaml_src=$(find . -maxdepth 1 -type d -name 'yaml-cpp-*' | head -1)
cmake -S "$yaml_src" -B yaml-build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF \
  -DYAML_BUILD_SHARED_LIBS=OFF -DBUILD_SHARED_LIBS=OFF >yaml.log 2>&1 || { cat yaml.log >&2; exit 1; }
cmake --build yaml-build -j"$jobs" >>yaml.log 2>&1 || { tail -50 yaml.log >&2; exit 1; }
cmake --install yaml-build >>yaml.log 2>&1
log "yaml-cpp built after $((SECONDS - start)) s"

# --- curl: HTTP(S) only, TLS and certificates through Schannel, zlib for
# compressed answers; no OpenSSL, no other protocol or outside library.
curl_src=$(find . -maxdepth 1 -type d -name 'curl-*' | head -1)
cmake -S "$curl_src" -B curl-build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
  -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON \
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF \
  -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none >curl.log 2>&1 || { cat curl.log >&2; exit 1; }
cmake --build curl-build -j"$jobs" >>curl.log 2>&1 || { tail -50 curl.log >&2; exit 1; }
cmake --install curl-build >>curl.log 2>&1
log "curl built after $((SECONDS - start)) s"

echo "$key_text" >"$prefix/key.txt"
rm -rf "$dest"
mv "$prefix" "$dest"
log "done in $((SECONDS - start)) s"
rm -rf "$work"
finish "$dest"
