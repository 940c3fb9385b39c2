#!/usr/bin/env bash
# The main job on a simulated shop: tandril-sim stands in for JTL-Wawi and Veltra,
# tandril --service syncs the shop's orders, and tandril --status shows progress.
# Finishes by itself; everything lives in a temporary folder that is removed.
set -euo pipefail
cd "$(dirname "$0")/.."

ORDERS=${DEMO_ORDERS:-3000}
TIMEOUT=${DEMO_TIMEOUT:-100}

TANDRIL_SKIP_WINDOWS=${TANDRIL_SKIP_WINDOWS:-1} bash scripts/deps.sh
source scripts/lib/simshop.sh
echo "== building (Release)"
build_release

echo "== starting tandril-sim with $ORDERS generated orders of the last 120 days"
start_sim "$ORDERS" now-120d now-1h
echo "   JTL-Wawi: $JTL_URL"
echo "   Veltra:   $VELTRA_URL"

write_config 500 1h0m0s
echo "== config written to $PROGRAMDATA/Tandril/config.yaml (secrets protected)"

echo "== starting tandril --service"
start_service

start=$(date +%s)
asked=""
while :; do
  sleep 3
  echo "---- tandril --status ($(($(date +%s) - start)) s)"
  "$TANDRIL" --status || true
  got=$(received)
  got=${got:-0}
  if [[ "$got" -ge "$ORDERS" ]]; then break; fi
  # The import sends the last 90 days first and the older history in the next
  # cycle; ask for that cycle now, as the tray's "Sync now" does.
  if [[ -z "$asked" ]] && grep -Eq '"importPhase": *"backfill"' "$(tenant_dir)/status.json" 2>/dev/null; then
    echo "== recent orders are in; asking for the next cycle (Sync now) to import the older history"
    # A sync_now command file, written whole and then given its name, as the tray writes it.
    printf '{"type":"sync_now"}' >"$WORK/command.tmp"
    mv "$WORK/command.tmp" "$(tenant_dir)/command-demo.json"
    asked=1
  fi
  if (($(date +%s) - start > TIMEOUT)); then
    echo "demo: timed out"
    break
  fi
  kill -0 "$SVC_PID" 2>/dev/null || {
    echo "demo: the service ended:"
    cat "$WORK/service.out"
    break
  }
done

total=$(jtl_total)
got=$(received)
echo "== JTL-Wawi has ${total:-?} orders; Veltra received ${got:-0}"
[[ "${got:-0}" -ge "${total:-1}" ]]
