#!/usr/bin/env bash
# tandril.exe as a Windows service under Wine, end to end: a native tandril-sim on
# 127.0.0.1 is the shop and Veltra; the service is installed in Wine's service
# manager, syncs the shop, takes a reload trigger and a command file, survives
# --restart and a forced kill in the middle of a push without losing an order,
# and is uninstalled. Bounded: every wait has a limit.
#
# Usage: windows-e2e.sh TANDRIL_EXE TANDRIL_SIM, with WINEPREFIX set to a
# created prefix whose wineserver runs (scripts/windows-test.sh does that).
set -euo pipefail
exe_src=$1
sim=$2
: "${WINEPREFIX:?WINEPREFIX must name a created Wine prefix}"
# shellcheck source=lib/wine.sh
source "$(dirname "$0")/lib/wine.sh"
start=$SECONDS
orders=${TANDRIL_E2E_ORDERS:-300}

work=$(mktemp -d "${TMPDIR:-/tmp}/tandril-e2e.XXXXXX")
sim_pid=""
finish() {
  local rc=$?
  if ((rc != 0)); then
    echo "windows-e2e.sh: FAILED; the service's log and status:" >&2
    tail -n 30 "$data/logs/tandril.log" >&2 2>/dev/null || true
    cat "$data/tenants/shop/status.json" >&2 2>/dev/null || true
    run sc.exe queryex Tandril >&2 || true
    run tasklist.exe >&2 || true
    tail -n 20 "$work/sim.err" >&2 2>/dev/null || true
  fi
  # The service must not outlive the run (the prefix is thrown away after it).
  "$wine" taskkill /F /IM tandril.exe >/dev/null 2>&1 </dev/null || true
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  echo "windows-e2e.sh: took $((SECONDS - start)) s"
}
trap finish EXIT

step() { echo "windows-e2e.sh: [$((SECONDS - start)) s] $*"; }
fail() {
  echo "windows-e2e.sh: $*" >&2
  exit 1
}

# --- the program where an installer puts it ------------------------------------
progdir="$WINEPREFIX/drive_c/Program Files/Tandril"
mkdir -p "$progdir"
cp "$exe_src" "$progdir/tandril.exe"
exe='C:\Program Files\Tandril\tandril.exe'
data="$WINEPREFIX/drive_c/ProgramData/Tandril"

step "tandril.exe --version"
run "$exe" --version >"$work/version" || fail "--version exited with $?"
cat "$work/version"
[[ $(wc -l <"$work/version") -eq 5 ]] || fail "--version printed $(wc -l <"$work/version") lines, want 5"
grep -qx '[0-9]*\.[0-9]*\.[0-9]*' <(sed -n 1p "$work/version") || fail "first line of --version is no version"
grep -q '^commit:      ' "$work/version" || fail "no commit line"
grep -q '^built:       ' "$work/version" || fail "no built line"
grep -q '^self-update: ' "$work/version" || fail "no self-update line"
grep -q '^loopback update hosts: ' "$work/version" || fail "no loopback line"

# --- the shop --------------------------------------------------------------
step "starting tandril-sim with $orders orders"
"$sim" --orders "$orders" --seed 11 --from now-60d --to now-1h \
  --jtl-api-key e2e-jtl-key --veltra-token e2e-veltra-token --ports-file "$work/ports.json" \
  >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
waitfor 30 "tandril-sim" test -s "$work/ports.json"
sim_addresses "$work/ports.json"

received() { curl -fsS "${veltra_control}orders" | sed -n 's/.*"count" *: *\([0-9]*\).*/\1/p'; }
pushes() { curl -fsS "${veltra_control}counts" | sed -n 's/.*"pushRequests" *: *\([0-9]*\).*/\1/p'; }
has_all() { [[ $(received) -ge $1 ]]; }

# --- secrets protected with DPAPI by the program itself ------------------------
step "tandril.exe --protect"
api_key=$(protect e2e-jtl-key)
token=$(protect e2e-veltra-token)
[[ -n $api_key && $api_key != e2e-jtl-key ]] || fail "--protect gave no protected text"
[[ $api_key != "$(protect e2e-jtl-key)" ]] || fail "two protections of one secret are identical"

mkdir -p "$data"
cat >"$data/config.yaml" <<YAML
rateLimit:
  jtlRequestsPerSecond: 200
  jtlBurst: 50
  veltraRequestsPerSecond: 0
  veltraBurst: 10
logging:
  level: info
update:
  checkUrl: ""
tenants:
  - id: shop
    idPrefix: ""
    jtl:
      authType: onpremise
      baseUrl: $jtl_url
      apiKey: $api_key
      appId: tandril-e2e
      appVersion: "1.0"
    veltra:
      baseUrl: $veltra_url
      bearerToken: $token
      emailHashSalt: e2e-salt
    sync:
      pollInterval: 1h0m0s
      batchSize: 100
      recheckWindowDays: 90
      fullHistoryOnFirstRun: true
      lineItemConcurrency: 4
YAML
tenant="$data/tenants/shop"

# --- install and first sync ---------------------------------------------------
step "tandril.exe --install"
# ok SWITCH TEXT: runs tandril.exe SWITCH, which must exit with 0 and print TEXT.
ok() {
  local rc=0
  run "$exe" "$1" ${3:+"$3"} >"$work/said" || rc=$?
  ((rc == 0)) || fail "tandril.exe $1 exited with $rc: $(cat "$work/said")"
  grep -qx "$2" "$work/said" || fail "tandril.exe $1 did not say \"$2\": $(cat "$work/said")"
}
ok --install "service installed successfully"
run reg.exe query 'HKLM\System\CurrentControlSet\Services\Tandril' /v ImagePath >"$work/qc" ||
  fail "the service is not registered"
grep -qi 'Tandril\\tandril.exe' "$work/qc" || fail "the service's binary is not tandril.exe: $(cat "$work/qc")"

step "sc start Tandril"
run sc.exe start Tandril >/dev/null || fail "sc start failed"
running() { run sc.exe query Tandril | grep -q RUNNING; }
waitfor 30 "the service to run" running

step "waiting for all $orders orders in Veltra"
waitfor 180 "$orders orders in Veltra (have $(received))" has_all "$orders"
waitfor 30 "status.json" test -s "$tenant/status.json"
grep -q '"status": *"idle"' "$tenant/status.json" ||
  waitfor 30 "status idle" grep -q '"status": *"idle"' "$tenant/status.json"
test -s "$data/logs/tandril.log" || fail "no log under ProgramData"
grep -q '"service started"' "$data/logs/tandril.log" || fail "the log lacks \"service started\""
step "Veltra has $(received) orders; status.json and tandril.log are in C:\\ProgramData\\Tandril"

# --- reload trigger and a command file ---------------------------------------
step "reload trigger"
: >"$tenant/reload.trigger"
waitfor 30 "the reload trigger to be taken" test ! -e "$tenant/reload.trigger"

step "command file: re-export every stored order"
before=$(pushes)
printf '{"type":"reexport_all_local"}' >"$tenant/command-e2e.json"
waitfor 30 "the command file to be taken" test ! -e "$tenant/command-e2e.json"
more_pushes() { [[ $(pushes) -gt $before ]]; }
waitfor 60 "the re-export's pushes" more_pushes
has_all "$orders" || fail "orders missing after the re-export"

# --- restart: new orders arrive after it ------------------------------------
step "tandril.exe --restart --quiet with 20 new orders waiting"
curl -fsS -X POST -d '{"count":20}' "${jtl_control}orders" >/dev/null
ok --restart "service restarted" --quiet
running || fail "not running after --restart"
total=$((orders + 20))
waitfor 120 "$total orders after the restart (have $(received))" has_all "$total"

# --- a forced kill while a push is on its way ---------------------------------
step "taskkill /F during a held push of 25 new orders"
curl -fsS -X POST -d '{"count":25}' "${jtl_control}orders" >/dev/null
curl -fsS -X POST -d '{"letThrough":0}' "${veltra_control}hold" >/dev/null
: >"$tenant/sync_now.trigger"
held() { curl -fsS "${veltra_control}hold" | grep -q '"waiting": *[1-9]'; }
waitfor 60 "a push to be held" held
run taskkill.exe /F /IM tandril.exe >/dev/null || fail "taskkill failed"
# The push never got an answer: the service must send it again after the start.
curl -fsS -X DELETE "${veltra_control}hold?answer=false" >/dev/null
stopped() { run sc.exe query Tandril | grep -q STOPPED; }
# Wine 8's service manager does not notice a service process that was killed and
# keeps reporting it running. Then the run restarts Wine, as a reboot would: its
# service manager starts the automatic service by itself. Otherwise the service is
# started here, as the recovery actions would on Windows.
until=$((SECONDS + 10))
while ! stopped && ((SECONDS < until)); do sleep 0.5; done
if stopped; then
  run sc.exe start Tandril >/dev/null || fail "sc start after the kill failed"
else
  step "Wine's service manager still reports the killed service running: restarting Wine"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p >/dev/null 2>&1 </dev/null
  run sc.exe query Tandril >/dev/null || true  # starts the service manager
fi
waitfor 30 "the service to run again" running
total=$((total + 25))
waitfor 120 "$total orders after the kill (have $(received))" has_all "$total"
step "Veltra has $(received) of $total orders"

# --- uninstall ----------------------------------------------------------------
step "tandril.exe --uninstall"
ok --uninstall "service uninstalled successfully"
gone() { ! run sc.exe query Tandril; }
waitfor 30 "the service to be removed" gone
test -s "$data/config.yaml" || fail "--uninstall touched the data directory"
step "passed"
