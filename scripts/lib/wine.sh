# Sourced by the scripts that run Windows programs under Wine
# (scripts/windows-test.sh, scripts/windows-e2e.sh, scripts/windows-screenshots.sh,
# tests/packaging/windows_setup_e2e.sh). WINEPREFIX names the prefix; run() and
# protect() keep their files in $work.

wine=/usr/lib/wine/wine64

# Creates the prefix and waits until Wine has settled in it.
wine_prefix_boot() {
  wineboot -i && wineserver -w
}

# Gives a booted prefix Wine's null display driver: windows exist, are found and
# answer messages through the Windows API, and nothing needs an X server.
wine_prefix_headless() {
  "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1 </dev/null
}

# Makes a booted prefix what the tests need, then starts a persistent server.
# Wine 8 gives a service the environment of the "Public" profile folder as
# PROGRAMDATA and ALLUSERSPROFILE (C:\users\Public), where Windows gives every
# process C:\ProgramData. Pointing that folder at C:\ProgramData makes the service
# see what it sees on Windows; the service manager reads it when it starts, so the
# server is restarted. The persistent server is started only after every earlier
# server has exited: each Windows process then starts quickly.
wine_prefix_ready() {
  wineserver -w
  "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList' \
    /v Public /t REG_EXPAND_SZ /d 'C:\ProgramData' /f >/dev/null 2>&1 </dev/null
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p
}

# Runs a Windows program; its output goes to files so that Wine's background
# processes never hold the caller's pipes. Prints stdout, then stderr, with
# Windows line ends made Unix ones.
run() {
  local rc=0
  "$wine" "$@" >"$work/out" 2>"$work/err" </dev/null || rc=$?
  tr -d '\r' <"$work/out"
  tr -d '\r' <"$work/err" >&2
  return "$rc"
}

# protect TEXT: TEXT as config.yaml keeps a secret, protected by the program
# under test ($exe) itself; the caller's fail() ends the run when it cannot.
protect() {
  printf '%s' "$1" | "$wine" "$exe" --protect >"$work/protected" 2>"$work/err" ||
    fail "--protect failed: $(cat "$work/err")"
  tr -d '\r\n' <"$work/protected"
}

# sim_addresses PORTS_FILE: the addresses a started tandril-sim wrote, as
# jtl_url, jtl_control, veltra_url and veltra_control.
sim_addresses() {
  jtl_url=$(grep -o '"jtl":{"baseUrl":"[^"]*"' "$1" | sed 's/.*"baseUrl":"\(.*\)"/\1/')
  jtl_control=$(grep -o '"controlUrl":"[^"]*"' "$1" | sed 's/.*"controlUrl":"\(.*\)"/\1/')
  veltra_url=$(grep -o '"veltra":{"baseUrl":"[^"]*"' "$1" | sed 's/.*"baseUrl":"\(.*\)"/\1/')
  veltra_control="${veltra_url%/}/_sim/"
}

# waitfor SECONDS DESCRIPTION COMMAND...: polls COMMAND every half second; the
# caller's fail() ends the run at the limit.
waitfor() {
  local limit=$1 what=$2
  shift 2
  local until=$((SECONDS + limit))
  while ! "$@" >/dev/null 2>&1; do
    ((SECONDS < until)) || fail "timed out after ${limit} s waiting for $what"
    sleep 0.5
  done
}
