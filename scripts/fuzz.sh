#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang 16, AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of their own, and runs each for
# SECONDS (default 60) on a working copy of its seeds (fuzz/corpus/<target>).
# A crash stops the run: its input is left in the build folder
# (<target>-crash-*), to be fixed and kept as a regression case in the unit tests.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# TANDRIL_FUZZ_BUILD_DIR: the build folder (default build/fuzz).
# TANDRIL_BUILD_LOCK: a lock file that serialises builds on a shared machine.
# TANDRIL_FUZZ_SKIP_DEPS=1: the packages are known to be installed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=$(realpath -m "${TANDRIL_FUZZ_BUILD_DIR:-build/fuzz}")
[[ "${TANDRIL_FUZZ_SKIP_DEPS:-}" == "1" ]] || bash scripts/deps.sh

locked() {
  if [[ -n "${TANDRIL_BUILD_LOCK:-}" ]]; then flock "$TANDRIL_BUILD_LOCK" "$@"; else "$@"; fi
}

if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-16 \
    -DCMAKE_CXX_COMPILER=clang++-16 -DTANDRIL_FUZZ=ON -DTANDRIL_WITH_GUI=OFF -DTANDRIL_BUILD_TESTS=OFF >/dev/null
fi
locked cmake --build "$build" --target fuzz_targets

targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
printf '%-22s %10s %14s %8s %6s\n' target exec/s executions corpus cov
for t in "${targets[@]}"; do
  # New inputs go to a working copy: the seeds in the tree stay as they are.
  work=$build/corpus/$t
  mkdir -p "$work"
  log=$build/fuzz-$t.log
  if ! "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/$t-" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    echo "fuzz.sh: $t failed; see $log" >&2
    tail -40 "$log" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  printf '%-22s %10s %14s %8s %6s\n' "$t" "$rate" "$runs" "$(ls "$work" | wc -l)" "${cov:-?}"
done
