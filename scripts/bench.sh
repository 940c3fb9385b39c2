#!/usr/bin/env bash
# End-to-end figures on the simulated shop, with the Release build:
#  1. first run of BENCH_ORDERS (20,000) orders with the limiters lifted: orders
#     per second, peak memory and CPU per order of the service;
#  2. the same first run at a JTL-Wawi rate limit of 200 requests per second,
#     compared with the ideal time (JTL requests counted by tandril-sim / rate);
#  3. a cycle in which nothing changed over BENCH_STEADY_ORDERS (50,000) stored
#     orders inside the re-check window: CPU time and line-item requests;
#  4. a shop with history: BENCH_HISTORY_ORDERS (150,000) orders over three years,
#     BENCH_HISTORY_RETURN_PERCENT (7) % of them returned, the default 90-day
#     re-check window; for a cycle in which nothing changed: JTL requests by route
#     against the ideal count, CPU and wall time.
#  5. re-exports over BENCH_REEXPORT_ORDERS (100,000) stored orders: the bytes
#     stored per order, then the peak memory and CPU of a local re-export of all
#     and of a full re-export from JTL-Wawi;
#  6. given-up retry entries: a cycle without changes over BENCH_GIVENUP_ORDERS
#     (20,000) stored orders, then the same with BENCH_GIVENUP_ENTRIES (50)
#     given-up entries of 1,000 orders each in the queue: the cycle's CPU and the
#     service's CPU while idle for 20 s.
# Pick scenarios with BENCH_SCENARIOS="first throttled steady history reexport givenup"
# (default: all).
# BENCH_TANDRIL=path runs that tandril binary instead of this tree's Release build
# (with BENCH_SIM=path to a tandril-sim as well, nothing is built);
# BENCH_PERF=1 also profiles the service with perf during the steady cycle.
#
# BENCH_SCENARIOS=convergence (not among the defaults; about half a minute per seed)
# runs the convergence model of tests/e2e over many seeds: BENCH_CONVERGENCE_SEEDS
# (100) sequences from BENCH_CONVERGENCE_FIRST_SEED (1) on, BENCH_CONVERGENCE_STEPS
# (30) steps each, against this tree's Release build (or BENCH_TANDRIL).
#
# BENCH_SCENARIOS=soak (not among the defaults; takes several minutes) is the
# reliability run: BENCH_SOAK_ORDERS (600) orders over 400 days with 10 % failed
# requests on both simulators and BENCH_SOAK_KILLS (20) SIGKILLs of the service,
# half of them while a push is held in flight; then the faults stop and every
# order's payload in Veltra is compared with a clean run of the same shop.
set -euo pipefail
cd "$(dirname "$0")/.."

ORDERS=${BENCH_ORDERS:-20000}
STEADY_ORDERS=${BENCH_STEADY_ORDERS:-50000}
HISTORY_ORDERS=${BENCH_HISTORY_ORDERS:-150000}
HISTORY_RETURN_PERCENT=${BENCH_HISTORY_RETURN_PERCENT:-7}
REEXPORT_ORDERS=${BENCH_REEXPORT_ORDERS:-100000}
GIVENUP_ORDERS=${BENCH_GIVENUP_ORDERS:-20000}
GIVENUP_ENTRIES=${BENCH_GIVENUP_ENTRIES:-50}
SCENARIOS=${BENCH_SCENARIOS:-first throttled steady history reexport givenup}
LIMIT=${BENCH_TIMEOUT:-900}

TANDRIL_SKIP_WINDOWS=${TANDRIL_SKIP_WINDOWS:-1} bash scripts/deps.sh >/dev/null
source scripts/lib/simshop.sh
# BENCH_TANDRIL measures another build of tandril (an earlier one, for comparison);
# with BENCH_SIM too (a tandril-sim), nothing is built.
if [[ -n "${BENCH_TANDRIL:-}" && -n "${BENCH_SIM:-}" ]]; then
  TANDRIL=$BENCH_TANDRIL
  SIM=$BENCH_SIM
else
  echo "== building (Release)"
  build_release
  TANDRIL=${BENCH_TANDRIL:-$TANDRIL}
fi

now_ns() { date +%s%N; }

# wait_until CMD...: polls every 0.5 s until the command succeeds or LIMIT passes.
wait_until() {
  local start=$SECONDS
  until "$@"; do
    ((SECONDS - start > LIMIT)) && { echo "bench: timed out"; tail -20 "$(tenant_log)"; exit 1; }
    kill -0 "$SVC_PID" 2>/dev/null || { echo "bench: the service ended"; cat "$WORK/service.out"; exit 1; }
    sleep 0.5
  done
}
tenant_log() { echo "$PROGRAMDATA/Tandril/logs/tandril.log"; }

# With BENCH_PERF set: a profile of the service between perf_start and perf_stop.
PERF_PID=""
perf_start() {
  [[ -n "${BENCH_PERF:-}" ]] || return 0
  # The whole machine: threads the service starts later are caught too; the report
  # keeps the service's own ("tandril", not "tandril-sim").
  perf record -a -F 999 -o "$WORK/cycle.perf" >/dev/null 2>&1 &
  PERF_PID=$!
  sleep 1
}
perf_stop() {
  [[ -n "$PERF_PID" ]] || return 0
  kill -INT "$PERF_PID"
  wait "$PERF_PID" || true
  PERF_PID=""
  echo "   profile of the service (perf, self time, entries above 1.5 %):"
  perf report -i "$WORK/cycle.perf" --comm tandril --percentage relative --stdio --no-children --sort dso,symbol --percent-limit 1.5 2>/dev/null |
    grep -E '^ +[0-9]' | head -25 | cut -c1-150 | sed 's/^/   /'
}
all_received() { [[ "$(received)" -ge "$1" ]]; }
cycles_done() {
  local n
  n=$(grep -c '"msg":"sync cycle complete"' "$(tenant_log)" 2>/dev/null) || true
  [[ "${n:-0}" -ge "$1" ]]
}

# A first run: every order inside the recent window, so one import pass sends all.
first_run() {
  local rps=$1
  start_sim "$ORDERS" now-80d now-1h
  write_config "$rps" 1h0m0s
  local t0
  t0=$(now_ns)
  start_service
  [[ "$rps" == 0 ]] && perf_start
  wait_until all_received "$ORDERS"
  local t1 rss requests
  t1=$(now_ns)
  rss=$(peak_rss_mb "$SVC_PID")
  requests=$(jtl_requests)
  FIRST_CPU=$(cpu_seconds "$SVC_PID")
  perf_stop
  stop_service
  stop_sim
  local secs
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", (b - a) / 1e9}')
  FIRST_SECS=$secs
  FIRST_RSS=$rss
  FIRST_REQUESTS=$requests
}

if [[ " $SCENARIOS " == *" first "* ]]; then
  echo "== first run, $ORDERS orders, no rate limit"
  first_run 0
  rate=$(awk -v n="$ORDERS" -v s="$FIRST_SECS" 'BEGIN {printf "%.0f", n / s}')
  per_order=$(awk -v c="$FIRST_CPU" -v n="$ORDERS" 'BEGIN {printf "%.0f", c / n * 1e6}')
  echo "   $FIRST_SECS s, $rate orders/s, peak memory ${FIRST_RSS} MB, $FIRST_REQUESTS JTL requests;" \
    "service CPU $FIRST_CPU s, $per_order µs per order"
fi

if [[ " $SCENARIOS " == *" throttled "* ]]; then
  echo "== first run, $ORDERS orders, JTL-Wawi limited to 200 requests/s"
  first_run 200
  ideal=$(awk -v r="$FIRST_REQUESTS" 'BEGIN {printf "%.2f", r / 200}')
  ratio=$(awk -v s="$FIRST_SECS" -v i="$ideal" 'BEGIN {printf "%.3f", s / i}')
  echo "   $FIRST_SECS s for $FIRST_REQUESTS JTL requests; ideal $ideal s; ratio $ratio; peak memory ${FIRST_RSS} MB"
fi

if [[ " $SCENARIOS " == *" steady "* ]]; then
  echo "== steady state: a cycle without changes over $STEADY_ORDERS stored orders"
  start_sim "$STEADY_ORDERS" now-80d now-1h
  write_config 0 1h0m0s
  start_service
  wait_until all_received "$STEADY_ORDERS"
  wait_until cycles_done 1
  # The import ends with its second pass; the next cycle runs it.
  touch "$(tenant_dir)/sync_now.trigger"
  wait_until cycles_done 2
  curl -fsS -X DELETE "${JTL_CONTROL}counters" >/dev/null
  before_cpu=$(cpu_seconds "$SVC_PID")
  before_cycles=$(grep -c '"msg":"sync cycle complete"' "$(tenant_log)")
  perf_start
  t0=$(now_ns)
  touch "$(tenant_dir)/sync_now.trigger"
  wait_until cycles_done $((before_cycles + 1))
  t1=$(now_ns)
  after_cpu=$(cpu_seconds "$SVC_PID")
  perf_stop
  line_items=$(jtl_requests "v1/salesOrders/{id}/lineitems")
  all_requests=$(jtl_requests)
  stop_service
  stop_sim
  cpu=$(awk -v a="$before_cpu" -v b="$after_cpu" 'BEGIN {printf "%.2f", b - a}')
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", (b - a) / 1e9}')
  echo "   CPU $cpu s (wall $wall s, including up to 5 s until the trigger is seen);" \
    "$all_requests JTL requests, $line_items of them for line items"
fi

if [[ " $SCENARIOS " == *" history "* ]]; then
  echo "== shop with history: a cycle without changes, $HISTORY_ORDERS orders over three years," \
    "$HISTORY_RETURN_PERCENT % returned"
  SIM_EXTRA_FLAGS="--return-percent $HISTORY_RETURN_PERCENT" start_sim "$HISTORY_ORDERS" now-1095d now-1h
  write_config 0 1h0m0s
  import_complete() { grep -Eq '"importPhase": *"complete"' "$(tenant_dir)/status.json" 2>/dev/null; }
  cycles() { grep -c '"msg":"sync cycle complete"' "$(tenant_log)" 2>/dev/null || true; }
  # The import runs one pass per cycle: the backfill waits for the next one.
  next_pass() { import_complete || [[ -f "$(tenant_dir)/sync_now.trigger" ]] || touch "$(tenant_dir)/sync_now.trigger"; }
  t0=$(now_ns)
  start_service
  wait_until cycles_done 1
  wait_until eval 'next_pass; import_complete'
  wait_until all_received "$HISTORY_ORDERS"
  t1=$(now_ns)
  # One cycle to settle after the import, then the measured one.
  n=$(cycles)
  touch "$(tenant_dir)/sync_now.trigger"
  wait_until cycles_done $((n + 1))
  curl -fsS -X DELETE "${JTL_CONTROL}counters" >/dev/null
  n=$(cycles)
  perf_start
  before_cpu=$(cpu_seconds "$SVC_PID")
  touch "$(tenant_dir)/sync_now.trigger"
  # The trigger poller looks every 5 s; the cycle removes the file as it starts.
  start=$SECONDS
  while [[ -f "$(tenant_dir)/sync_now.trigger" ]] && ((SECONDS - start < LIMIT)); do sleep 0.05; done
  t2=$(now_ns)
  until cycles_done $((n + 1)) || ((SECONDS - start > LIMIT)); do sleep 0.05; done
  t3=$(now_ns)
  cycles_done $((n + 1)) || { echo "bench: timed out"; exit 1; }
  after_cpu=$(cpu_seconds "$SVC_PID")
  perf_stop
  window_from=$(date -u -d '-90 days' +%Y-%m-%dT%H:%M:%SZ)
  python3 scripts/lib/history_bench.py "$JTL_URL" "$JTL_CONTROL" "$window_from" >"$WORK/history.txt"
  stop_service
  stop_sim
  import_secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.1f", (b - a) / 1e9}')
  cpu=$(awk -v a="$before_cpu" -v b="$after_cpu" 'BEGIN {printf "%.2f", b - a}')
  wall=$(awk -v a="$t2" -v b="$t3" 'BEGIN {printf "%.2f", (b - a) / 1e9}')
  echo "   import of the history: $import_secs s"
  echo "   the cycle without changes: CPU $cpu s, wall $wall s (from the trigger being taken to the cycle's end)"
  sed 's/^/   /' "$WORK/history.txt"
fi

# import_settled N: a shop of N orders created over the last 80 days imported,
# both passes run, the service still running.
import_settled() {
  start_sim "$1" now-80d now-1h
  write_config 0 1h0m0s
  start_service
  wait_until all_received "$1"
  wait_until cycles_done 1
  # The import ends with its second pass; the next cycle runs it.
  touch "$(tenant_dir)/sync_now.trigger"
  wait_until cycles_done 2
}
# One cycle asked for with a trigger; sets CYCLE_CPU (the service's CPU during it).
measured_cycle() {
  local n before
  n=$(grep -c '"msg":"sync cycle complete"' "$(tenant_log)")
  before=$(cpu_seconds "$SVC_PID")
  touch "$(tenant_dir)/sync_now.trigger"
  wait_until cycles_done $((n + 1))
  CYCLE_CPU=$(awk -v a="$before" -v b="$(cpu_seconds "$SVC_PID")" 'BEGIN {printf "%.2f", b - a}')
}
# run_command TYPE: an operator command through a command file, until its cycle
# ends; sets the service's peak memory during it (the peak is reset first) and CPU.
run_command() {
  local n before t0
  n=$(grep -c '"msg":"sync cycle complete"' "$(tenant_log)")
  echo 5 >"/proc/$SVC_PID/clear_refs"
  before=$(cpu_seconds "$SVC_PID")
  t0=$(now_ns)
  printf '{"type":"%s"}' "$1" >"$(tenant_dir)/command-bench.json.tmp"
  mv "$(tenant_dir)/command-bench.json.tmp" "$(tenant_dir)/command-bench.json"
  wait_until cycles_done $((n + 1))
  COMMAND_RSS=$(peak_rss_mb "$SVC_PID")
  COMMAND_CPU=$(awk -v a="$before" -v b="$(cpu_seconds "$SVC_PID")" 'BEGIN {printf "%.2f", b - a}')
  COMMAND_SECS=$(awk -v a="$t0" -v b="$(now_ns)" 'BEGIN {printf "%.1f", (b - a) / 1e9}')
}

if [[ " $SCENARIOS " == *" reexport "* ]]; then
  echo "== re-exports over $REEXPORT_ORDERS stored orders"
  import_settled "$REEXPORT_ORDERS"
  echo "   import: peak memory $(peak_rss_mb "$SVC_PID") MB"
  echo "   $(python3 scripts/lib/store_bench.py size "$(tenant_dir)/sync.db")"
  for command in reexport_all_local reexport_full_jtl; do
    run_command "$command"
    echo "   $command: peak memory $COMMAND_RSS MB, CPU $COMMAND_CPU s, wall $COMMAND_SECS s"
  done
  grep -o '"msg":"re-export ([^"]*)"[^}]*"orders":[0-9]*' "$(tenant_log)" | sed 's/^/   log: /'
  stop_service
  stop_sim
fi

if [[ " $SCENARIOS " == *" givenup "* ]]; then
  echo "== given-up retry entries: a cycle without changes over $GIVENUP_ORDERS stored orders"
  import_settled "$GIVENUP_ORDERS"
  measured_cycle
  clean=$CYCLE_CPU
  stop_service
  echo "   $(python3 scripts/lib/store_bench.py given-up "$(tenant_dir)/sync.db" "$GIVENUP_ENTRIES" 1000)"
  n=$(grep -c '"msg":"sync cycle complete"' "$(tenant_log)")
  start_service
  wait_until cycles_done $((n + 1))
  idle_before=$(cpu_seconds "$SVC_PID")
  sleep 20
  idle=$(awk -v a="$idle_before" -v b="$(cpu_seconds "$SVC_PID")" 'BEGIN {printf "%.2f", b - a}')
  measured_cycle
  echo "   the cycle: CPU $clean s without given-up entries, $CYCLE_CPU s with them" \
    "($(awk -v a="$clean" -v b="$CYCLE_CPU" 'BEGIN {printf "%+.0f", (a > 0 ? (b - a) / a * 100 : 0)}') %);" \
    "the service idle for 20 s with them: CPU $idle s"
  grep -Eo '"(errorCount|givenUpCount)": *[0-9]+' "$(tenant_dir)/status.json" | tr '\n' ' ' | sed 's/^/   status: /'
  echo
  stop_service
  stop_sim
fi

if [[ " $SCENARIOS " == *" soak "* ]]; then
  SOAK_ORDERS=${BENCH_SOAK_ORDERS:-600}
  SOAK_KILLS=${BENCH_SOAK_KILLS:-20}
  SOAK_FAULTS=${BENCH_SOAK_FAULT_PERCENT:-10}
  SOAK_SEED=${BENCH_SOAK_SEED:-$((RANDOM + 1))}
  SOAK_LIMIT=${BENCH_SOAK_TIMEOUT:-900}
  RANDOM=$SOAK_SEED
  # Fixed times, so that both runs serve the same shop byte for byte.
  from=$(date -u -d '-400 days' +%Y-%m-%dT%H:%M:%SZ)
  to=$(date -u -d '-1 hour' +%Y-%m-%dT%H:%M:%SZ)
  window=$(date -u -d '-80 days' +%Y-%m-%dT%H:%M:%SZ)
  veltra_control="${VELTRA_URL:-}"
  FAULT_PID=""
  trap '[[ -n "$FAULT_PID" ]] && kill "$FAULT_PID" 2>/dev/null; cleanup_all' EXIT

  cycles() { grep -c '"msg":"sync cycle complete"' "$(tenant_log)" 2>/dev/null || true; }
  import_complete() { grep -Eq '"importPhase": *"complete"' "$(tenant_dir)/status.json" 2>/dev/null; }
  # At least N cycles done, the last without anything to send, nothing queued.
  settled() {
    [[ "$(cycles)" -ge "$1" ]] || return 1
    grep '"msg":"sync cycle complete"' "$(tenant_log)" | tail -1 | grep -q '"orders_synced":0' || return 1
    grep -Eq '"errorCount": *0' "$(tenant_dir)/status.json"
  }
  held_pushes() { curl -fsS "$veltra_control/hold" | sed -n 's/.*"waiting": *\([0-9]*\).*/\1/p'; }
  run_shop() {
    start_sim "$SOAK_ORDERS" "$from" "$to"
    veltra_control="${VELTRA_URL%/}/_sim"
    write_config 50 5s 10
  }

  echo "== soak: $SOAK_ORDERS orders over 400 days, $SOAK_FAULTS % failed requests on both sides," \
    "$SOAK_KILLS SIGKILLs (BENCH_SOAK_SEED=$SOAK_SEED)"
  echo "-- clean run"
  run_shop
  start_service
  wait_until import_complete
  wait_until all_received "$SOAK_ORDERS"
  python3 scripts/lib/soak.py mutate "$JTL_CONTROL" "$window" "$to"
  wait_until settled $(($(cycles) + 3))
  python3 scripts/lib/soak.py dump "$VELTRA_URL" "$WORK/clean.json"
  stop_service
  stop_sim

  echo "-- run with faults and kills"
  run_shop
  python3 scripts/lib/soak.py faults "$JTL_CONTROL" "$VELTRA_URL" "$SOAK_FAULTS" "$WORK/faults.json" &
  FAULT_PID=$!
  start_service
  killed_answered=0
  killed_dropped=0
  killed_anytime=0
  for ((i = 1; i <= SOAK_KILLS; i++)); do
    answer=""
    if ((RANDOM % 2)); then
      # In flight: the next push (or one of the two after it) waits in the hold.
      curl -fsS -X POST -d "{\"letThrough\":$((RANDOM % 3))}" "$veltra_control/hold" >/dev/null
      for _ in $(seq 1 100); do [[ "$(held_pushes)" -ge 1 ]] && break; sleep 0.1; done
      # Veltra either took the held push or never saw it.
      if [[ "$(held_pushes)" -ge 1 ]]; then
        answer=false
        ((RANDOM % 2)) && answer=true
      fi
    else
      sleep "$((RANDOM % 4)).$((RANDOM % 10))"
    fi
    kill -9 "$SVC_PID" 2>/dev/null || true
    wait "$SVC_PID" 2>/dev/null || true
    curl -fsS -X DELETE "$veltra_control/hold?answer=${answer:-true}" >/dev/null
    case $answer in
      true) killed_answered=$((killed_answered + 1)) ;;
      false) killed_dropped=$((killed_dropped + 1)) ;;
      *) killed_anytime=$((killed_anytime + 1)) ;;
    esac
    start_service
    # The same changes as in the clean run, once the import is through.
    if ((i == SOAK_KILLS / 2)); then
      wait_until import_complete
      python3 scripts/lib/soak.py mutate "$JTL_CONTROL" "$window" "$to"
    fi
  done
  kill "$FAULT_PID"
  wait "$FAULT_PID" || true
  FAULT_PID=""
  echo "   kills: $((killed_answered + killed_dropped)) with a push held in flight (Veltra then took" \
    "$killed_answered of them and dropped $killed_dropped), $killed_anytime at a random moment"
  python3 -c '
import json, sys
f = json.load(open(sys.argv[1]))
print("   failed requests: JTL-Wawi %d of %d (%.1f %%), Veltra pushes %d of %d (%.1f %%)" % (
    f["jtlFaulted"], f["jtlRequests"], 100.0 * f["jtlFaulted"] / max(1, f["jtlRequests"]),
    f["veltraFaulted"], f["veltraPushes"], 100.0 * f["veltraFaulted"] / max(1, f["veltraPushes"])))' \
    "$WORK/faults.json"

  echo "-- faults off; waiting until Veltra holds what the clean run sent (at most $SOAK_LIMIT s)"
  start=$SECONDS
  until python3 scripts/lib/soak.py compare "$WORK/clean.json" "$VELTRA_URL" --quiet; do
    if ((SECONDS - start > SOAK_LIMIT)); then echo "   not converged after $SOAK_LIMIT s"; break; fi
    kill -0 "$SVC_PID" 2>/dev/null || { echo "   the service ended"; break; }
    sleep 5
  done
  echo "   $((SECONDS - start)) s after the faults stopped:"
  soak_ok=0
  python3 scripts/lib/soak.py compare "$WORK/clean.json" "$VELTRA_URL" || soak_ok=1
  grep -Eo '"(errorCount|givenUpCount)": *[0-9]+' "$(tenant_dir)/status.json" | tr '\n' ' ' | sed 's/^/   status: /'
  echo
  stop_service
  stop_sim
  ((soak_ok == 0)) || { echo "soak: Veltra differs from the clean run"; exit 1; }
fi

if [[ " $SCENARIOS " == *" convergence "* ]]; then
  CONV_SEEDS=${BENCH_CONVERGENCE_SEEDS:-100}
  CONV_FIRST=${BENCH_CONVERGENCE_FIRST_SEED:-1}
  CONV_STEPS=${BENCH_CONVERGENCE_STEPS:-30}
  CONV_LOG=${BENCH_CONVERGENCE_LOG:-/tmp/tandril-convergence.log}
  echo "== convergence: $CONV_SEEDS seeds from $CONV_FIRST on, $CONV_STEPS steps each"
  # The test itself, built beside the Release tandril and tandril-sim.
  cmake -S . -B build/release -DTANDRIL_BUILD_TESTS=ON >/dev/null
  cmake --build build/release --target tandril_convergence_e2e_tests >/dev/null
  t0=$(now_ns)
  conv_status=0
  TANDRIL_CONVERGENCE_BINARY=$TANDRIL TANDRIL_CONVERGENCE_SEED=$CONV_FIRST TANDRIL_CONVERGENCE_SEEDS=$CONV_SEEDS \
    TANDRIL_CONVERGENCE_STEPS=$CONV_STEPS build/release/tests/e2e/tandril_convergence_e2e_tests >"$CONV_LOG" 2>&1 ||
    conv_status=$?
  t1=$(now_ns)
  # One line per seed that ran: "[       OK ] ...seed_N (T ms)" or "[  FAILED  ] ...seed_N, where ... (T ms)".
  grep -E '^\[ +(OK|FAILED) +\] Seeds/.* \([0-9]+ ms\)$' "$CONV_LOG" >"$WORK/convergence-seeds.txt" || true
  ran=$(wc -l <"$WORK/convergence-seeds.txt")
  failed=$({ grep -o 'FAILED.*seed_[0-9]*' "$WORK/convergence-seeds.txt" || true; } | sed 's/.*seed_//' | tr '\n' ' ')
  awk -v a="$t0" -v b="$t1" -v ran="$ran" '
    { gsub(/[()]/, "", $(NF - 1)); ms = $(NF - 1) + 0; sum += ms; if (ms > max) max = ms }
    END { printf "   %d seeds in %.0f s: %.1f s per seed on average, %.1f s the longest\n",
            ran, (b - a) / 1e9, ran ? sum / ran / 1000 : 0, max / 1000 }' "$WORK/convergence-seeds.txt"
  if [[ -n "$failed" ]]; then
    echo "   failed seeds: $failed(TANDRIL_CONVERGENCE_SEED=N repeats one; the steps and the differences: $CONV_LOG)"
  else
    echo "   no seed failed (log: $CONV_LOG)"
  fi
  ((conv_status == 0)) || { echo "convergence: $((ran)) seeds ran, some failed"; exit 1; }
fi
