#!/usr/bin/env bash
# Cross-builds tandril.exe and the unit tests with MinGW-w64 (the third-party
# libraries from scripts/windows-deps.sh, built once per machine), runs the tests
# under Wine in a throw-away prefix, then the service end to end under Wine
# against a native tandril-sim (scripts/windows-e2e.sh). Fails on any failure.
# TANDRIL_SIM names a built tandril-sim; otherwise it is built natively.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
start=$SECONDS

for tool in x86_64-w64-mingw32-g++-posix /usr/lib/wine/wine64 wineboot wineserver cmake ninja curl; do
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

deps=$(bash scripts/windows-deps.sh | tail -n 1)
echo "windows-test.sh: MinGW dependencies in $deps after $((SECONDS - start)) s"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
build=${TANDRIL_WINDOWS_BUILD_DIR:-build/windows}
# A folder configured from another source folder (the former windows/ project)
# cannot be configured again: it is made afresh.
if [[ -f $build/CMakeCache.txt ]] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$(pwd -P)" "$build/CMakeCache.txt"; then
  echo "windows-test.sh: $build was configured from another source folder; making it afresh"
  rm -rf "$build"
fi
echo "windows-test.sh: building in $build"
# The same project as the Linux build, for Windows; the desktop side is not part of it yet.
cmake -S . -B "$build" -G Ninja --toolchain "$root/cmake/mingw-w64-x86_64.cmake" -DTANDRIL_MINGW_DEPS="$deps" \
  -DTANDRIL_WITH_GUI=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j2
echo "windows-test.sh: built after $((SECONDS - start)) s"

# The simulators are Linux programs: the service under Wine reaches them over loopback.
sim=${TANDRIL_SIM:-}
if [[ -z $sim ]]; then
  native=${TANDRIL_BUILD_DIR:-build/asan}
  if [[ ! -f $native/build.ninja ]]; then
    native=build/windows-sim
    cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDRIL_WITH_GUI=OFF -DTANDRIL_BUILD_TESTS=OFF \
      "${launcher[@]}" >/dev/null
  fi
  cmake --build "$native" --target tandril-sim >/dev/null
  sim=$native/tools/sim/tandril-sim
fi

if ! wait "$boot"; then
  cat "$prefix/wineboot.log" >&2
  echo "windows-test.sh: creating the Wine prefix failed" >&2
  exit 1
fi
echo "windows-test.sh: Wine prefix ready after $((SECONDS - start)) s"

# Wine 8 gives a service the environment of the "Public" profile folder as
# PROGRAMDATA and ALLUSERSPROFILE (C:\users\Public), where Windows gives every
# process C:\ProgramData. Pointing that folder at C:\ProgramData makes the service
# see what it sees on Windows; the service manager reads it when it starts, so the
# server is restarted below.
wineserver -w
/usr/lib/wine/wine64 reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList' \
  /v Public /t REG_EXPAND_SZ /d 'C:\ProgramData' /f >/dev/null 2>&1 </dev/null
wineserver -k 2>/dev/null || true
wineserver -w

# A persistent server from here on, started only after every earlier server has
# exited: each test process then starts quickly.
wineserver -p

# The tests declared to run under Wine (tandril_add_tests ... WINE).
ctest --test-dir "$build" --label-regex '^wine$' --output-on-failure --timeout 300
echo "windows-test.sh: unit tests passed after $((SECONDS - start)) s"

bash scripts/windows-e2e.sh "$build/tandril.exe" "$sim"

echo "windows-test.sh: passed"
