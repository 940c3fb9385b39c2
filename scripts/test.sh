#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds with warnings as errors,
# AddressSanitizer and UndefinedBehaviorSanitizer (desktop side included), runs every test with CTest (the desktop tests offscreen
# and on Xvfb), runs each fuzz target for ten seconds, checks that the headless
# build still configures, then the Windows cross-build under Wine.
# TANDRIL_SKIP_WINDOWS=1 skips the Windows part on a local run (never on CI).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/format-check.sh

build=${TANDRIL_BUILD_DIR:-build/asan}
# Line tables (-g1) are all the sanitizers' stack traces need, and compile a sixth faster than -g.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTANDRIL_SANITIZE=ON \
  -DTANDRIL_WERROR=ON -DTANDRIL_BUILD_TESTS=ON -DTANDRIL_ALLOW_LOOPBACK_UPDATE_HOSTS=dev -DTANDRIL_WITH_GUI=ON >/dev/null
cmake --build "$build"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j2 --timeout 600

# Every decoder of outside input under libFuzzer for a short while (clang, a
# build folder of its own); scripts/fuzz.sh SECONDS runs them longer.
TANDRIL_FUZZ_SKIP_DEPS=1 bash scripts/fuzz.sh "${TANDRIL_FUZZ_SECONDS:-10}"

# The headless build (servers without Qt) must still configure, without the desktop side.
headless=${build}-headless
cmake -S . -B "$headless" -G Ninja -DTANDRIL_WITH_GUI=OFF -DTANDRIL_BUILD_TESTS=ON >/dev/null
if ninja -C "$headless" -t targets all | grep -q '^tandril_ui'; then
  echo "test.sh: the headless configuration still has the desktop side" >&2
  exit 1
fi
echo "test.sh: headless configuration ok"

if [[ "${TANDRIL_SKIP_WINDOWS:-}" == "1" && "${CI:-}" != "true" ]]; then
  echo "test.sh: Windows cross-build skipped (TANDRIL_SKIP_WINDOWS=1)"
  bash scripts/package-test.sh deb
else
  bash scripts/windows-test.sh
  # The installer and the update chain under Wine, the Debian package on a clean root.
  bash scripts/package-test.sh all
fi
