#!/usr/bin/env bash
# The main job on a simulated shop: tandril-sim stands in for JTL-Wawi and Veltra,
# tandril --service syncs the shop's orders, and tandril --status shows progress.
# Finishes by itself; everything lives in a temporary folder that is removed.
set -euo pipefail
cd "$(dirname "$0")/.."

ORDERS=${DEMO_ORDERS:-3000}
TIMEOUT=${DEMO_TIMEOUT:-100}

TANDRIL_SKIP_WINDOWS=${TANDRIL_SKIP_WINDOWS:-1} bash scripts/deps.sh
echo "== building (Release)"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDRIL_BUILD_TESTS=OFF >/dev/null
cmake --build build/release --target tandril tandril-sim >/dev/null
TANDRIL=$PWD/build/release/src/app/tandril
SIM=$PWD/build/release/tools/sim/tandril-sim

work=$(mktemp -d /tmp/tandril-demo-XXXXXX)
sim_pid=""
svc_pid=""
cleanup() {
  [[ -n "$svc_pid" ]] && kill "$svc_pid" 2>/dev/null && wait "$svc_pid" 2>/dev/null || true
  [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== starting tandril-sim with $ORDERS generated orders"
"$SIM" --orders "$ORDERS" --seed 7 --from now-120d --to now-1h \
  --jtl-api-key demo-jtl-key --veltra-token demo-veltra-token --ports-file "$work/ports.json" \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 1 100); do [[ -s "$work/ports.json" ]] && break; sleep 0.1; done
[[ -s "$work/ports.json" ]] || { echo "tandril-sim did not start:"; cat "$work/sim.err"; exit 1; }
# One JSON line: {"jtl":{"baseUrl":...},"veltra":{"baseUrl":...}}, keys in that order.
urls=$(grep -o '"baseUrl":"[^"]*"' "$work/ports.json" | sed 's/"baseUrl":"\(.*\)"/\1/')
JTL_URL=$(sed -n 1p <<<"$urls")
VELTRA_URL=$(sed -n 2p <<<"$urls")
echo "   JTL-Wawi: $JTL_URL"
echo "   Veltra:   $VELTRA_URL"

# Credentials are stored protected, bound to this machine.
export PROGRAMDATA="$work/programdata"
if [[ ! -s /etc/machine-id ]]; then
  echo "demo-machine-$(hostname)" >"$work/machine-id"
  export TANDRIL_MACHINE_ID_FILE="$work/machine-id"
fi
mkdir -p "$PROGRAMDATA/Tandril"
api_key=$(printf '%s' demo-jtl-key | "$TANDRIL" --protect)
token=$(printf '%s' demo-veltra-token | "$TANDRIL" --protect)
cat >"$PROGRAMDATA/Tandril/config.yaml" <<YAML
rateLimit:
  jtlRequestsPerSecond: 500
  jtlBurst: 50
  veltraRequestsPerSecond: 20
  veltraBurst: 10
logging:
  level: info
  directory: $PROGRAMDATA/Tandril/logs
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
      pollInterval: 1m0s
      batchSize: 500
      recheckWindowDays: 90
      fullHistoryOnFirstRun: true
      lineItemConcurrency: 10
      fullRecheckIntervalHours: 24
YAML
echo "== config written to $PROGRAMDATA/Tandril/config.yaml (secrets protected)"

echo "== starting tandril --service"
"$TANDRIL" --service >"$work/service.out" 2>&1 &
svc_pid=$!

received() { curl -fsS "${VELTRA_URL%/}/_sim/orders" 2>/dev/null | sed -n 's/.*"count" *: *\([0-9]*\).*/\1/p'; }
start=$(date +%s)
while :; do
  sleep 3
  echo "---- tandril --status ($(($(date +%s) - start)) s)"
  "$TANDRIL" --status || true
  got=$(received); got=${got:-0}
  if [[ "$got" -ge "$ORDERS" ]]; then break; fi
  if (($(date +%s) - start > TIMEOUT)); then echo "demo: timed out"; break; fi
  kill -0 "$svc_pid" 2>/dev/null || { echo "demo: the service ended:"; cat "$work/service.out"; break; }
done

jtl_total=$(curl -fsS -H "Authorization: Wawi demo-jtl-key" -H "x-appid: tandril-demo" -H "x-appversion: 1.0" \
  -H "api-version: 1.0" "${JTL_URL}v1/salesOrders?pageNumber=1&pageSize=1" |
  sed -n 's/.*"totalItems" *: *\([0-9]*\).*/\1/p')
got=$(received)
echo "== JTL-Wawi has ${jtl_total:-?} orders; Veltra received ${got:-0}"
[[ "${got:-0}" -ge "${jtl_total:-1}" ]]
