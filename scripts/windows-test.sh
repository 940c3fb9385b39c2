#!/usr/bin/env bash
# Cross-builds tandril.exe and the unit tests with MinGW-w64 (the third-party
# libraries from scripts/windows-deps.sh, built once per machine), runs the tests
# under Wine in a throw-away prefix, then the service end to end under Wine
# against a native tandril-sim (scripts/windows-e2e.sh). Fails on any failure.
# TANDRIL_SIM names a built tandril-sim; otherwise it is built natively.
# TANDRIL_WINDOWS_GUI=1 builds the desktop side too, with Qt for Windows from
# windows-deps.sh --qt (built once per machine, about 20 minutes on two cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
start=$SECONDS
# shellcheck source=lib/wine.sh
source scripts/lib/wine.sh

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
(wine_prefix_boot) >"$prefix/wineboot.log" 2>&1 </dev/null &
boot=$!

# Off until the desktop side's Windows build and its tests under Wine have run
# green here: until then CI keeps the service build.
gui=${TANDRIL_WINDOWS_GUI:-0}
if ((gui)); then
  found=$(bash scripts/windows-deps.sh --qt)
  deps=$(tail -n 2 <<<"$found" | head -n 1)
  qt=$(tail -n 1 <<<"$found")
  echo "windows-test.sh: MinGW dependencies in $deps, Qt in $qt after $((SECONDS - start)) s"
  desktop=(-DTANDRIL_WITH_GUI=ON -DTANDRIL_MINGW_QT="$qt")
else
  deps=$(bash scripts/windows-deps.sh | tail -n 1)
  echo "windows-test.sh: MinGW dependencies in $deps after $((SECONDS - start)) s"
  desktop=(-DTANDRIL_WITH_GUI=OFF)
fi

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
# The same project as the Linux build, for Windows.
cmake -S . -B "$build" -G Ninja --toolchain "$root/cmake/mingw-w64-x86_64.cmake" -DTANDRIL_MINGW_DEPS="$deps" \
  "${desktop[@]}" "${launcher[@]}" >/dev/null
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

wine_prefix_headless
wine_prefix_ready

# The tests declared to run under Wine (tandril_add_tests ... WINE).
ctest --test-dir "$build" --label-regex '^wine$' --output-on-failure --timeout 300
echo "windows-test.sh: unit tests passed after $((SECONDS - start)) s"

bash scripts/windows-e2e.sh "$build/tandril.exe" "$sim"

echo "windows-test.sh: passed"
