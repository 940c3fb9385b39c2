#!/usr/bin/env bash
# Runs the desktop tests on Xvfb (real windows driven with xdotool) while
# `stress` keeps every core busy, several times: they must not depend on how
# fast the machine is. Uses an existing build (TANDRIL_BUILD_DIR, else build/asan).
#   scripts/desktop-load.sh [RUNS] [CTEST_REGEX]
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
tests=${2:-'^tandril_(settings_e2e|tray_e2e|desktop_e2e|desktop_entry|wizard_e2e|ui_xvfb)_tests$'}
build=${TANDRIL_BUILD_DIR:-build/asan}

stress --cpu "$(nproc)" --quiet 2>/dev/null &
load=$!
stop_load() {
  # The workers first: they are the master's children and outlive it (the
  # master then complains that they are gone: its output is not kept).
  pkill -TERM -P "$load" 2>/dev/null || true
  kill "$load" 2>/dev/null || true
  wait "$load" 2>/dev/null || true
}
trap stop_load EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for i in $(seq 1 "$runs"); do
  if ctest --test-dir "$build" --output-on-failure -R "$tests"; then
    echo "desktop-load: run $i of $runs passed"
  else
    echo "desktop-load: run $i of $runs FAILED"
    failed=$((failed + 1))
  fi
done
echo "desktop-load: $failed of $runs runs failed under load"
((failed == 0))
