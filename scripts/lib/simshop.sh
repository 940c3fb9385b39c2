# Shared by demo.sh and bench.sh: a Release build, tandril-sim as the shop and the
# order service, and tandril --service on a temporary PROGRAMDATA.
# Source it after `cd` to the repository root; it sets TANDRIL, SIM and WORK.

build_release() {
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDRIL_BUILD_TESTS=OFF \
    -DTANDRIL_WITH_GUI=OFF >/dev/null
  cmake --build build/release --target tandril tandril-sim >/dev/null
  TANDRIL=$PWD/build/release/src/app/tandril
  SIM=$PWD/build/release/tools/sim/tandril-sim
}

WORK=$(mktemp -d /tmp/tandril-run-XXXXXX)
SIM_PID=""
SVC_PID=""
stop_service() {
  if [[ -n "$SVC_PID" ]]; then
    kill "$SVC_PID" 2>/dev/null || true
    wait "$SVC_PID" 2>/dev/null || true
    SVC_PID=""
  fi
}
stop_sim() {
  if [[ -n "$SIM_PID" ]]; then
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=""
  fi
}
cleanup_all() {
  stop_service
  stop_sim
  rm -rf "$WORK"
}
trap cleanup_all EXIT

# start_sim ORDERS FROM TO: sets JTL_URL, JTL_CONTROL, VELTRA_URL. SIM_EXTRA_FLAGS
# adds flags of tandril-sim.
start_sim() {
  rm -f "$WORK/ports.json"
  # shellcheck disable=SC2086 # flags are split on purpose
  "$SIM" --orders "$1" --seed 7 --from "$2" --to "$3" ${SIM_EXTRA_FLAGS:-} \
    --jtl-api-key demo-jtl-key --veltra-token demo-veltra-token --ports-file "$WORK/ports.json" \
    >"$WORK/sim.out" 2>"$WORK/sim.err" &
  SIM_PID=$!
  for _ in $(seq 1 300); do [[ -s "$WORK/ports.json" ]] && break; sleep 0.1; done
  [[ -s "$WORK/ports.json" ]] || { echo "tandril-sim did not start:"; cat "$WORK/sim.err"; exit 1; }
  JTL_URL=$(grep -o '"jtl":{"baseUrl":"[^"]*"' "$WORK/ports.json" | sed 's/.*"baseUrl":"\(.*\)"/\1/')
  JTL_CONTROL=$(grep -o '"controlUrl":"[^"]*"' "$WORK/ports.json" | sed 's/.*"controlUrl":"\(.*\)"/\1/')
  VELTRA_URL=$(grep -o '"veltra":{"baseUrl":"[^"]*"' "$WORK/ports.json" | sed 's/.*"baseUrl":"\(.*\)"/\1/')
}

# write_config JTL_RPS POLL [BATCH]: one tenant "demo" with protected secrets
# (batch size 1000 unless given).
write_config() {
  export PROGRAMDATA="$WORK/programdata"
  rm -rf "$PROGRAMDATA"
  if [[ ! -s /etc/machine-id ]]; then
    echo "demo-machine-$(hostname)" >"$WORK/machine-id"
    export TANDRIL_MACHINE_ID_FILE="$WORK/machine-id"
  fi
  mkdir -p "$PROGRAMDATA/Tandril"
  local api_key token
  api_key=$(printf '%s' demo-jtl-key | "$TANDRIL" --protect)
  token=$(printf '%s' demo-veltra-token | "$TANDRIL" --protect)
  cat >"$PROGRAMDATA/Tandril/config.yaml" <<YAML
rateLimit:
  jtlRequestsPerSecond: $1
  jtlBurst: 50
  veltraRequestsPerSecond: 0
  veltraBurst: 10
logging:
  level: info
  directory: $PROGRAMDATA/Tandril/logs
update:
  checkUrl: http://127.0.0.1:9/
tenants:
  - id: demo
    idPrefix: ""
    jtl:
      authType: onpremise
      baseUrl: $JTL_URL
      apiKey: $api_key
      appId: tandril-demo
      appVersion: "1.0"
    veltra:
      baseUrl: $VELTRA_URL
      bearerToken: $token
      emailHashSalt: demo-salt
    sync:
      pollInterval: $2
      batchSize: ${3:-1000}
      recheckWindowDays: 90
      fullHistoryOnFirstRun: true
      lineItemConcurrency: 10
      fullRecheckIntervalHours: 24
YAML
}

start_service() {
  "$TANDRIL" --service >"$WORK/service.out" 2>&1 &
  SVC_PID=$!
}

tenant_dir() { echo "$PROGRAMDATA/Tandril/tenants/demo"; }

# Orders Veltra holds.
received() { curl -fsS "${VELTRA_URL%/}/_sim/orders" 2>/dev/null | sed -n 's/.*"count" *: *\([0-9]*\).*/\1/p'; }

# Requests JtlSim counted, all routes or one route name.
jtl_requests() {
  curl -fsS "${JTL_CONTROL}counters" | python3 -c '
import json, sys
c = json.load(sys.stdin)
c = c.get("counters", c)
route = sys.argv[1] if len(sys.argv) > 1 else ""
print(c.get(route, 0) if route else sum(v for v in c.values() if isinstance(v, int)))' "$@"
}

jtl_total() {
  curl -fsS -H "Authorization: Wawi demo-jtl-key" -H "x-appid: tandril-demo" -H "x-appversion: 1.0" \
    -H "api-version: 1.0" "${JTL_URL}v1/salesOrders?pageNumber=1&pageSize=1" |
    sed -n 's/.*"totalItems" *: *\([0-9]*\).*/\1/p'
}

# CPU seconds (user + system) the process has used.
cpu_seconds() { awk -v t="$(getconf CLK_TCK)" '{printf "%.2f", ($14 + $15) / t}' "/proc/$1/stat"; }
peak_rss_mb() { awk '/VmHWM/ {printf "%.0f", $2 / 1024}' "/proc/$1/status"; }
