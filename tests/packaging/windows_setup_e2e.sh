#!/usr/bin/env bash
# tandril-setup.exe under Wine, end to end, and the self-update chain through it:
#   1. setup 1.0.0 /S: Program Files\Tandril, the service registered and running,
#      the Start Menu entry, the tray at sign-in, Add/Remove Programs;
#   2. the service syncs a native tandril-sim; its update host is a local server
#      on 127.0.0.1 (plain http to loopback: the test build allows loopback update
#      hosts, which release builds never do);
#   3. an unsigned, a tampered and an other-organisation 1.0.1 setup are offered in
#      turn: tandril-release refuses each, and the service downloads, refuses and
#      deletes each without publishing it;
#   4. the signed 1.0.1 setup, its manifest written by tandril-release: the service
#      downloads, verifies and publishes it in update.json;
#   5. the update prompt's checks (the record's path and SHA-256) and its launch,
#      driven from here with /S: afterwards the service runs 1.0.1, config.yaml and
#      the tenant's state are as they were, and new orders are synced without any
#      order sent again;
#   6. setup 1.0.1 once more (a reinstall of the same version), then the
#      uninstaller: the service and the program are gone, the data stays.
#
# Usage: windows_setup_e2e.sh EXE_1_0_0 EXE_1_0_1 TANDRIL_SIM TANDRIL_RELEASE
#   EXE_*: tandril.exe built with loopback update hosts allowed, whose --version
#   says 1.0.0 and 1.0.1; TANDRIL_RELEASE: tandril-release built with the same
#   update settings. Makes its own Wine prefix and signing certificates.
set -euo pipefail
old_exe=$(realpath "$1")
new_exe=$(realpath "$2")
sim=$(realpath "$3")
release_tool=$(realpath "$4")
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=../../scripts/lib/wine.sh
source "$root/scripts/lib/wine.sh"
start=$SECONDS
orders=${TANDRIL_E2E_ORDERS:-120}
publisher=${TANDRIL_PUBLISHER:-Tandril GmbH}

work=$(mktemp -d "${TMPDIR:-/tmp}/tandril-setup-e2e.XXXXXX")
# winemenubuilder would copy the Start Menu entry into this machine's own menus.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
data="$WINEPREFIX/drive_c/ProgramData/Tandril"
progdir="$WINEPREFIX/drive_c/Program Files/Tandril"
exe='C:\Program Files\Tandril\tandril.exe'
sim_pid="" host_pid=""

finish() {
  local rc=$?
  if ((rc != 0)); then
    echo "windows_setup_e2e: FAILED; the service's log:" >&2
    tail -n 25 "$data/logs/tandril.log" >&2 2>/dev/null || true
    cat "$data/update.json" >&2 2>/dev/null || true
  fi
  "$wine" taskkill /F /IM tandril.exe >/dev/null 2>&1 </dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  for pid in $sim_pid $host_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
  echo "windows_setup_e2e: took $((SECONDS - start)) s"
}
trap finish EXIT

step() { echo "windows_setup_e2e: [$((SECONDS - start)) s] $*"; }
fail() {
  echo "windows_setup_e2e: $*" >&2
  exit 1
}
running() { run sc.exe query Tandril | grep -q RUNNING; }
installed_version() { run "$exe" --version | head -n 1; }
reg_value() { run reg.exe query "$1" /v "$2" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }
# setup PATH: runs a setup silently and waits for it (the installer's own exit code).
setup() {
  local rc=0
  run "$1" /S >/dev/null || rc=$?
  ((rc == 0)) || fail "$1 /S exited with $rc"
}

# --- Wine prefix, as scripts/windows-test.sh makes it ----------------------------
step "creating the Wine prefix"
wine_prefix_boot >/dev/null 2>&1 </dev/null
wine_prefix_ready

# --- signing certificates and the setups -------------------------------------
step "signing certificates (throw-away) and the setups"
pki=$work/pki
mkdir -p "$pki"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$pki/ca.key" -out "$pki/ca.pem" \
  -subj "/CN=Tandril E2E Root" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign" 2>/dev/null
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" \
  >"$pki/ext"
signer() { # signer NAME ORGANISATION
  openssl req -newkey rsa:2048 -nodes -keyout "$pki/$1.key" -out "$pki/$1.csr" -subj "/CN=$1/O=$2" 2>/dev/null
  openssl x509 -req -in "$pki/$1.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
    -extfile "$pki/ext" -out "$pki/$1.crt" 2>/dev/null
  cat "$pki/$1.crt" "$pki/ca.pem" >"$pki/$1.pem"
}
signer publisher "$publisher"
signer other "Other Software GmbH"
package() { # package VERSION EXE SIGNER OUT_DIR
  TANDRIL_VERSION=$1 TANDRIL_EXE=$2 TANDRIL_SIGN_CERT=$pki/$3.pem TANDRIL_SIGN_KEY=$pki/$3.key TANDRIL_DIST=$4 \
    bash "$root/scripts/package.sh" windows 2>"$work/package.log" || {
    cat "$work/package.log" >&2
    fail "package.sh failed"
  }
}
package 1.0.0 "$old_exe" publisher "$work/dist-1.0.0"
package 1.0.1 "$new_exe" publisher "$work/dist-1.0.1"
package 1.0.1 "$new_exe" other "$work/dist-other"
good=$work/dist-1.0.1/tandril-setup.exe
osslsigncode verify -CAfile "$pki/ca.pem" -in "$good" >/dev/null || fail "the signed setup does not verify"
osslsigncode remove-signature -in "$good" -out "$work/unsigned.exe" >/dev/null
cp "$good" "$work/tampered.exe"
# Inside the compressed payload: the signed digest no longer matches.
printf 'XXXX' | dd of="$work/tampered.exe" bs=1 seek=$(($(stat -c %s "$good") / 2)) conv=notrunc 2>/dev/null
rm -f "$pki/ca.key"
# The test root joins the machine's trusted roots, as a test machine running Windows
# would have it (certutil -addstore Root): so the organisation check, not the
# chain, is what refuses the other organisation's setup. The registry form of a
# stored certificate is its DER behind a property header (id 32, 1, length).
thumb=$(openssl x509 -in "$pki/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
blob=$(openssl x509 -in "$pki/ca.pem" -outform DER | python3 -c '
import struct, sys
der = sys.stdin.buffer.read()
print((struct.pack("<III", 32, 1, len(der)) + der).hex())')
run reg.exe add "HKLM\Software\Microsoft\SystemCertificates\Root\Certificates\$thumb" /v Blob \
  /t REG_BINARY /d "$blob" /f >/dev/null || fail "could not add the test root to Wine's trusted roots"

# --- 1. setup 1.0.0 -------------------------------------------------------------
step "setup 1.0.0 /S"
setup "$work/dist-1.0.0/tandril-setup.exe"
[[ -f $progdir/tandril.exe && -f $progdir/uninstall.exe ]] || fail "Program Files\\Tandril lacks its files"
for f in tandril.exe uninstall.exe; do
  osslsigncode verify -CAfile "$pki/ca.pem" -in "$progdir/$f" >/dev/null 2>&1 || fail "the installed $f is not signed"
done
waitfor 30 "the service to run" running
[[ $(installed_version) == 1.0.0 ]] || fail "--version says $(installed_version)"
[[ $(reg_value 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' Tandril) == "\"$exe\"" ]] ||
  fail "the tray is not started at sign-in"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tandril'
[[ $(reg_value "$uninstall_key" DisplayVersion) == 1.0.0 ]] || fail "Add/Remove Programs does not list 1.0.0"
[[ $(reg_value "$uninstall_key" UninstallString) == "\"C:\\Program Files\\Tandril\\uninstall.exe\"" ]] ||
  fail "no uninstaller in Add/Remove Programs"
[[ -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tandril.lnk" ]] ||
  fail "no Start Menu entry"
[[ $(reg_value 'HKLM\System\CurrentControlSet\Services\Tandril' ObjectName) == *NetworkService* ]] ||
  fail "the service does not run as Network Service"

# --- 2. a shop, and the update host ---------------------------------------------
step "tandril-sim with $orders orders; the update host"
"$sim" --orders "$orders" --seed 7 --from now-30d --to now-1h --jtl-api-key k --veltra-token t \
  --ports-file "$work/ports.json" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
waitfor 30 "tandril-sim" test -s "$work/ports.json"
sim_addresses "$work/ports.json"
received() { curl -fsS "${veltra_control}orders" | sed -n 's/.*"count" *: *\([0-9]*\).*/\1/p'; }
sent() { curl -fsS "${veltra_control}counts" | sed -n 's/.*"ordersReceived" *: *\([0-9]*\).*/\1/p'; }
has_all() { [[ $(received) -ge $1 ]]; }

hostdir=$work/host
mkdir -p "$hostdir"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$hostdir" >"$work/host.log" 2>&1 &
host_pid=$!
waitfor 10 "the update host" curl -fsS -o /dev/null "http://127.0.0.1:$port/"
url=http://127.0.0.1:$port/1.0.1/tandril-setup.exe

cat >"$data/config.yaml" <<YAML
rateLimit:
  jtlRequestsPerSecond: 200
  jtlBurst: 50
update:
  checkUrl: http://127.0.0.1:$port/
  checkInterval: 3s
  channel: stable
tenants:
  - id: shop
    jtl:
      authType: onpremise
      baseUrl: $jtl_url
      apiKey: $(protect k)
      appId: tandril-e2e
      appVersion: "1.0"
    veltra:
      baseUrl: $veltra_url
      bearerToken: $(protect t)
      emailHashSalt: salt
    sync:
      pollInterval: 1h0m0s
      batchSize: 50
      fullHistoryOnFirstRun: true
YAML
run "$exe" --restart --quiet >/dev/null || fail "--restart failed"
waitfor 180 "$orders orders in Veltra (have $(received))" has_all "$orders"

# --- 3. setups the service must refuse --------------------------------------------
log_count() { grep -c "$1" "$data/logs/tandril.log" 2>/dev/null || true; }
offer() { # offer FILE: a manifest for 1.0.1 naming FILE, written by hand (tandril-release refuses it)
  mkdir -p "$hostdir/1.0.1"
  cp "$1" "$hostdir/1.0.1/tandril-setup.exe"
  printf '{"releases":[{"version":"1.0.1","notes":"e2e","installer":{"url":"%s","sha256":"%s","size":%d}}]}\n' \
    "$url" "$(sha256sum "$1" | cut -c1-64)" "$(stat -c %s "$1")" >"$hostdir/manifest.json"
}
refused="downloaded installer is not a signed Veltra build; discarding it"
for bad in unsigned tampered other; do
  file=$work/$bad.exe
  if [[ $bad == other ]]; then file=$work/dist-other/tandril-setup.exe; fi
  step "the $bad setup: refused by tandril-release and by the service"
  if "$release_tool" --installer "$file" --version 1.0.1 --channel stable --url "$url" >/dev/null 2>"$work/rel.err"; then
    fail "tandril-release accepted the $bad setup"
  fi
  echo "  tandril-release: $(cat "$work/rel.err")"
  before=$(log_count "$refused")
  offer "$file"
  more_refused() { [[ $(log_count "$refused") -gt $before ]]; }
  waitfor 60 "the service to refuse the $bad setup" more_refused
  grep "$refused" "$data/logs/tandril.log" | tail -n 1 | sed -n 's/.*"err":"\([^"]*\)".*/  service: \1/p'
  waitfor 10 "the refused setup to be deleted" test ! -e "$data/updates/1.0.1/tandril-setup.exe"
  [[ ! -e $data/update.json ]] || fail "the $bad setup was published"
done
grep "$refused" "$data/logs/tandril.log" | grep -q 'is signed by \\"Other Software GmbH\\"' ||
  fail "the other organisation's setup was not refused for its organisation"

# --- 4. the signed 1.0.1 ----------------------------------------------------------
step "the signed 1.0.1 setup, its manifest by tandril-release"
cp "$good" "$hostdir/1.0.1/tandril-setup.exe"
rm -f "$hostdir/manifest.json"
"$release_tool" --installer "$good" --version 1.0.1 --channel stable --url "$url" --notes "Update test" \
  --manifest "$hostdir/manifest.json" || fail "tandril-release refused the signed setup"
published() { grep -q '"version": "1.0.1"' "$data/update.json"; }
waitfor 60 "update.json for 1.0.1" published
grep -q '"verified": true' "$data/update.json" || fail "update.json is not verified"

# --- 5. the prompt's checks and launch ---------------------------------------------
step "the update prompt's checks, then its installer with /S"
want_path='C:\ProgramData\Tandril\updates\1.0.1\tandril-setup.exe'
got_path=$(sed -n 's/.*"installerPath": *"\(.*\)".*/\1/p' "$data/update.json" | sed 's/\\\\/\\/g')
[[ $got_path == "$want_path" ]] || fail "update.json names $got_path, not the service's own download"
installer="$data/updates/1.0.1/tandril-setup.exe"
[[ $(sha256sum "$installer" | cut -c1-64) == $(sed -n 's/.*"sha256": *"\([0-9a-fA-F]*\)".*/\1/p' "$data/update.json" | tr A-F a-f) ]] ||
  fail "the published installer does not match its SHA-256"
config_before=$(sha256sum "$data/config.yaml")
[[ -s $data/tenants/shop/sync.db ]] || fail "no tenant database"
sent_before=$(sent)
run "$want_path" /S >/dev/null || fail "the published setup exited with $?"
waitfor 60 "the service to run again" running
[[ $(installed_version) == 1.0.1 ]] || fail "after the update --version says $(installed_version)"
[[ $(reg_value "$uninstall_key" DisplayVersion) == 1.0.1 ]] || fail "Add/Remove Programs does not list 1.0.1"
[[ $(sha256sum "$data/config.yaml") == "$config_before" ]] || fail "the update changed config.yaml"
cleared() { [[ ! -e $data/update.json ]]; }
waitfor 60 "the running 1.0.1 to clear update.json" cleared

step "20 new orders after the update; none of the old ones sent again"
curl -fsS -X POST -d '{"count":20}' "${jtl_control}orders" >/dev/null
: >"$data/tenants/shop/sync_now.trigger"
total=$((orders + 20))
waitfor 120 "$total orders in Veltra (have $(received))" has_all "$total"
[[ $(sent) -eq $((sent_before + 20)) ]] || fail "Veltra received $(($(sent) - sent_before)) orders after the update, want 20"

# --- 6. reinstall, uninstall -----------------------------------------------------
step "setup 1.0.1 /S again (the same version)"
setup "$good"
waitfor 60 "the service to run" running
[[ $(installed_version) == 1.0.1 ]] || fail "after the reinstall --version says $(installed_version)"
[[ $(sha256sum "$data/config.yaml") == "$config_before" ]] || fail "the reinstall changed config.yaml"

step "the uninstaller (Add/Remove Programs' QuietUninstallString)"
run 'C:\Program Files\Tandril\uninstall.exe' /S >/dev/null || fail "the uninstaller exited with $?"
# It copies itself to a temporary folder and returns; the copy does the work.
gone() { ! run sc.exe query Tandril; }
waitfor 90 "the service to be removed" gone
waitfor 30 "Program Files\\Tandril to be removed" test ! -e "$progdir/tandril.exe"
unlisted() { ! run reg.exe query "$uninstall_key"; }
waitfor 30 "Add/Remove Programs to forget Tandril" unlisted
[[ -z $(reg_value 'HKLM\Software\Microsoft\Windows\CurrentVersion\Run' Tandril 2>/dev/null) ]] ||
  fail "the tray is still started at sign-in"
[[ ! -e "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tandril.lnk" ]] ||
  fail "the Start Menu entry is still there"
[[ $(sha256sum "$data/config.yaml") == "$config_before" ]] || fail "the uninstaller touched config.yaml"
[[ -s $data/tenants/shop/sync.db ]] || fail "the uninstaller removed the tenant's state"
step "passed"
