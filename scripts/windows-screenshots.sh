#!/usr/bin/env bash
# Screenshots of tandril.exe's windows under Wine, for a person to look at: the
# first start's setup wizard, the settings window and the tray icon's menu, on
# a private Xvfb display with a tray host, in a throw-away Wine prefix. Fonts and
# sizes under Wine differ from Linux; these show where they clip.
#
# Usage: windows-screenshots.sh TANDRIL_EXE TANDRIL_SIM [OUT_DIR]; prints OUT_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ -z ${TANDRIL_SHOTS_DISPLAY:-} ]]; then
  export TANDRIL_SHOTS_DISPLAY=1
  exec "$root/scripts/with-xvfb.sh" --tray "$0" "$@"
fi
exe_src=$(realpath "$1")
sim=$(realpath "$2")
out=${3:-$(mktemp -d "${TMPDIR:-/tmp}/tandril-wine-shots.XXXXXX")}
mkdir -p "$out"
start=$SECONDS

work=$(mktemp -d "${TMPDIR:-/tmp}/tandril-wine-shots-work.XXXXXX")
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# shellcheck source=lib/wine.sh
source "$root/scripts/lib/wine.sh"
sim_pid=""
finish() {
  "$wine" taskkill /F /IM tandril.exe >/dev/null 2>&1 </dev/null || true
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [[ -n $sim_pid ]]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT
step() { echo "windows-screenshots.sh: [$((SECONDS - start)) s] $*" >&2; }
fail() {
  echo "windows-screenshots.sh: $*" >&2
  exit 1
}

step "creating the Wine prefix"
wine_prefix_boot >/dev/null 2>&1 </dev/null
wine_prefix_ready
progdir="$WINEPREFIX/drive_c/Program Files/Tandril"
mkdir -p "$progdir"
cp "$exe_src" "$progdir/tandril.exe"
exe='C:\Program Files\Tandril\tandril.exe'
data="$WINEPREFIX/drive_c/ProgramData/Tandril"

# shot NAME TITLE: waits for a window whose title matches TITLE, lets it paint
# and saves the screen.
shot() {
  waitfor 120 "a window titled $2" xdotool search --onlyvisible --name "$2"
  # The first frames of a window under Wine arrive after it is mapped.
  sleep 2
  import -window root "$out/$1.png"
  step "$out/$1.png"
}

step "tandril-sim"
"$sim" --orders 40 --seed 5 --from now-30d --to now-1h --jtl-api-key k --veltra-token t \
  --ports-file "$work/ports.json" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
waitfor 30 "tandril-sim" test -s "$work/ports.json"
sim_addresses "$work/ports.json"

step "the first start: the setup wizard"
"$wine" "$exe" >"$work/wizard.out" 2>&1 </dev/null &
shot wizard 'Tandril.*'
"$wine" taskkill /F /IM tandril.exe >/dev/null 2>&1 </dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p

step "a configuration, then the settings window"
mkdir -p "$data"
cat >"$data/config.yaml" <<YAML
tenants:
  - id: shop
    jtl:
      authType: onpremise
      baseUrl: $jtl_url
      apiKey: $(protect k)
      appId: tandril-shots
      appVersion: "1.0"
    veltra:
      baseUrl: $veltra_url
      bearerToken: $(protect t)
      emailHashSalt: shots
YAML
"$wine" "$exe" --settings >"$work/settings.out" 2>&1 </dev/null &
shot settings 'Tandril.*'
"$wine" taskkill /F /IM tandril.exe >/dev/null 2>&1 </dev/null || true

step "the tray and its menu"
"$wine" "$exe" >"$work/tray.out" 2>&1 </dev/null &
# The icon is a window Wine embeds into the tray host's panel.
icon_at() {
  local panel
  panel=$(xdotool search --name '^panel$' | head -n 1) || return 1
  xwininfo -children -id "$panel" | grep -q ' child' || return 1
  local child
  child=$(xwininfo -children -id "$panel" | sed -n 's/^ *\(0x[0-9a-f]*\) .*/\1/p' | head -n 1)
  [[ -n $child ]] || return 1
  xwininfo -id "$child" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x+8, y+8}'
}
waitfor 120 "the tray icon" icon_at
sleep 2
import -window root "$out/tray.png"
read -r x y < <(icon_at)
xdotool mousemove "$x" "$y" click 3
sleep 2
import -window root "$out/tray-menu.png"
step "$out/tray-menu.png"
echo "$out"
