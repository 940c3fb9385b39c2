#!/usr/bin/env bash
# End-to-end figures on the simulated shop, with the Release build:
#  1. first run of BENCH_ORDERS (20,000) orders with the limiters lifted: orders
#     per second and peak memory of the service;
#  2. the same first run at a JTL-Wawi rate limit of 200 requests per second,
#     compared with the ideal time (JTL requests counted by tandril-sim / rate);
#  3. a cycle in which nothing changed over BENCH_STEADY_ORDERS (50,000) stored
#     orders inside the re-check window: CPU time and line-item requests.
# Pick scenarios with BENCH_SCENARIOS="first throttled steady" (default: all).
set -euo pipefail
cd "$(dirname "$0")/.."

ORDERS=${BENCH_ORDERS:-20000}
STEADY_ORDERS=${BENCH_STEADY_ORDERS:-50000}
SCENARIOS=${BENCH_SCENARIOS:-first throttled steady}
LIMIT=${BENCH_TIMEOUT:-900}

TANDRIL_SKIP_WINDOWS=${TANDRIL_SKIP_WINDOWS:-1} bash scripts/deps.sh >/dev/null
source scripts/lib/simshop.sh
echo "== building (Release)"
build_release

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
all_received() { [[ "$(received)" -ge "$1" ]]; }
cycles_done() { [[ "$(grep -c '"msg":"sync cycle complete"' "$(tenant_log)" 2>/dev/null || echo 0)" -ge "$1" ]]; }

# A first run: every order inside the recent window, so one import pass sends all.
first_run() {
  local rps=$1
  start_sim "$ORDERS" now-80d now-1h
  write_config "$rps" 1h0m0s
  local t0
  t0=$(now_ns)
  start_service
  wait_until all_received "$ORDERS"
  local t1 rss requests
  t1=$(now_ns)
  rss=$(peak_rss_mb "$SVC_PID")
  requests=$(jtl_requests)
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
  echo "   $FIRST_SECS s, $rate orders/s, peak memory ${FIRST_RSS} MB, $FIRST_REQUESTS JTL requests"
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
  t0=$(now_ns)
  touch "$(tenant_dir)/sync_now.trigger"
  wait_until cycles_done $((before_cycles + 1))
  t1=$(now_ns)
  after_cpu=$(cpu_seconds "$SVC_PID")
  line_items=$(jtl_requests "v1/salesOrders/{id}/lineitems")
  all_requests=$(jtl_requests)
  stop_service
  stop_sim
  cpu=$(awk -v a="$before_cpu" -v b="$after_cpu" 'BEGIN {printf "%.2f", b - a}')
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f", (b - a) / 1e9}')
  echo "   CPU $cpu s (wall $wall s, including up to 5 s until the trigger is seen);" \
    "$all_requests JTL requests, $line_items of them for line items"
fi
