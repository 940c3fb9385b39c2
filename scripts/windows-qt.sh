#!/usr/bin/env bash
# Builds Qt for Windows (qtbase only: widgets, gui, the windows and offscreen
# platform plugins, OpenGL chosen at run time, png/ico image formats, QtTest; no
# QtSvg, which Debian cannot give as source here) with MinGW-w64 from Debian's
# own qt6-base source package, statically. Debian's host Qt of the same version
# serves as moc/rcc/uic. The result is kept in a cache folder keyed by the source
# and toolchain versions and this script, reused when present and built when not
# (about 25 minutes on two cores, once per machine). Prints the installed prefix
# as its last line.
#
# The prefix holds absolute paths (its CMake files name the toolchain file it was
# built with), so it is built in place in the cache folder, with a copy of the
# toolchain file kept beside it.
#
# TANDRIL_MINGW_QT_CACHE overrides the cache root (~/.cache/tandril-mingw-qt);
# TANDRIL_JOBS the parallel jobs (2). The build runs at low priority (nice).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
start=$SECONDS
log() { echo "windows-qt.sh: $*" >&2; }

triplet=x86_64-w64-mingw32
for tool in $triplet-gcc-posix $triplet-g++-posix apt-get dpkg-source cmake ninja perl; do
  if ! command -v "$tool" >/dev/null; then
    log "$tool is missing (scripts/deps.sh installs it)"
    exit 1
  fi
done
if [[ ! -x /usr/lib/qt6/libexec/moc ]]; then
  log "the host Qt tools are missing (scripts/deps.sh installs qt6-base-dev-tools)"
  exit 1
fi

# shellcheck source=lib/windows-sources.sh
source "$root/scripts/lib/windows-sources.sh"
# The toolchain without the test emulator: the prefix's CMake files name this copy.
toolchain_copy() { grep -v -e CROSSCOMPILING_EMULATOR -e _tandril_repo "$root/cmake/mingw-w64-x86_64.cmake"; }

qt_v=$(source_version qt6-base)
host_v=$(installed_version qt6-base-dev-tools)
if [[ ${qt_v%%+*} != "${host_v%%+*}" ]]; then
  log "the qt6-base source ($qt_v) and the host tools ($host_v) differ in version"
  exit 1
fi
key_text="qt6-base $qt_v
qt6-base-dev-tools $host_v
g++-mingw-w64-x86-64-posix $(installed_version g++-mingw-w64-x86-64-posix)
mingw-w64-x86-64-dev $(installed_version mingw-w64-x86-64-dev)
toolchain $(toolchain_copy | sha256sum | cut -c1-16)
script $(sha256sum "$0" | cut -c1-16)"
key=$(sha256sum <<<"$key_text" | cut -c1-16)

cache_root=${TANDRIL_MINGW_QT_CACHE:-$HOME/.cache/tandril-mingw-qt}
dest=$cache_root/$key
if [[ -f $dest/key.txt ]]; then
  log "reusing $dest"
  echo "$dest/prefix"
  exit 0
fi

log "building Qt for Windows into $dest (about 25 minutes on two cores, once per machine)"
rm -rf "$dest"
mkdir -p "$dest/toolchain"
work=$(mktemp -d "$cache_root/.build.XXXXXX")
# A build that does not finish leaves no half prefix behind.
trap 'rm -rf "$work"; [[ -f "$dest/key.txt" ]] || rm -rf "$dest"' EXIT

toolchain_copy >"$dest/toolchain/mingw-w64-x86_64.cmake"

cd "$work"
# apt-get source refuses to download as root into a folder _apt cannot read.
chmod 755 "$work"
apt-get source -qq "qt6-base=$qt_v" >source.log 2>&1 || {
  cat source.log >&2
  log "apt-get source qt6-base failed"
  exit 1
}
src=$(find . -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)

mkdir build
cd build
# Why the three -no-feature/-no-direct… switches beyond what is not needed: the
# source package drops the Wintab headers tablet events include, and without
# Direct2D Qt 6.4 still references the DirectWrite font database unless
# directwrite3 is off too.
log "configuring"
"../$src/configure" -prefix "$dest/prefix" -release -static -static-runtime -xplatform win32-g++ \
  -qt-host-path /usr -nomake examples -nomake tests -no-dbus -no-icu -no-zstd -no-openssl -no-vulkan \
  -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-concurrent \
  -no-feature-xml -no-libjpeg -no-gif -no-feature-tabletevent -no-direct2d \
  -no-feature-directwrite3 -opengl dynamic -qt-zlib -qt-libpng -qt-freetype -qt-harfbuzz \
  -qt-pcre -qt-doubleconversion -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$dest/toolchain/mingw-w64-x86_64.cmake" \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >configure.log 2>&1 || {
  tail -40 configure.log >&2
  cp configure.log "$cache_root/failed-configure.log"
  log "configure failed (the whole log: $cache_root/failed-configure.log)"
  exit 1
}
log "building (configure took $((SECONDS - start)) s)"
nice -n 15 cmake --build . --parallel "${TANDRIL_JOBS:-2}" >build.log 2>&1 || {
  tail -40 build.log >&2
  cp build.log "$cache_root/failed-build.log"
  log "build failed (the whole log: $cache_root/failed-build.log)"
  exit 1
}
cmake --install . >install.log 2>&1 || {
  tail -20 install.log >&2
  log "install failed"
  exit 1
}
echo "$key_text" >"$dest/key.txt"
log "built in $((SECONDS - start)) s: $(du -sh "$dest/prefix" | cut -f1) in $dest/prefix"
echo "$dest/prefix"
