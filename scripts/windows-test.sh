#!/usr/bin/env bash
# Cross-builds src/core and the Windows platform layer with MinGW-w64 and runs
# their tests under Wine in a throw-away prefix. Fails on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
start=$SECONDS

for tool in x86_64-w64-mingw32-g++-posix /usr/lib/wine/wine64 wineboot wineserver cmake ninja; do
  if ! command -v "$tool" >/dev/null; then
    echo "windows-test.sh: $tool is missing (scripts/deps.sh installs it)" >&2
    exit 1
  fi
done

prefix=$(mktemp -d "${TMPDIR:-/tmp}/tandril-wine.XXXXXX")
cleanup() {
  wineserver -k 2>/dev/null || true
  # wineserver -k returns before every process is gone.
  wineserver -w 2>/dev/null || true
  rm -rf "$prefix"
  echo "windows-test.sh: took $((SECONDS - start)) s"
}
trap cleanup EXIT

export WINEPREFIX=$prefix/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

# The build runs no Wine program, so the prefix is created meanwhile.
echo "windows-test.sh: creating the Wine prefix in the background"
(wineboot -i && wineserver -w) >"$prefix/wineboot.log" 2>&1 </dev/null &
boot=$!

build=${TANDRIL_WINDOWS_BUILD_DIR:-build/windows}
echo "windows-test.sh: building in $build"
cmake -S windows -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j2
echo "windows-test.sh: built after $((SECONDS - start)) s"

if ! wait "$boot"; then
  cat "$prefix/wineboot.log" >&2
  echo "windows-test.sh: creating the Wine prefix failed" >&2
  exit 1
fi
echo "windows-test.sh: Wine prefix ready after $((SECONDS - start)) s"

# A persistent server from here on, started only after every earlier server has
# exited: each test process then starts quickly.
wineserver -w
wineserver -p

ctest --test-dir "$build" --output-on-failure --timeout 120

echo "windows-test.sh: passed"
