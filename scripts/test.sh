#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs every test with CTest, then the Windows cross-build under Wine.
# TANDRIL_SKIP_WINDOWS=1 skips the Windows part on a local run (never on CI).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

build=${TANDRIL_BUILD_DIR:-build/asan}
# Line tables (-g1) are all the sanitizers' stack traces need, and compile a sixth faster than -g.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTANDRIL_SANITIZE=ON \
  -DTANDRIL_BUILD_TESTS=ON -DTANDRIL_ALLOW_LOOPBACK_UPDATE_HOSTS=dev >/dev/null
cmake --build "$build"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j2 --timeout 600

if [[ "${TANDRIL_SKIP_WINDOWS:-}" == "1" && "${CI:-}" != "true" ]]; then
  echo "test.sh: Windows cross-build skipped (TANDRIL_SKIP_WINDOWS=1)"
elif [[ -x scripts/windows-test.sh ]]; then
  bash scripts/windows-test.sh
fi
