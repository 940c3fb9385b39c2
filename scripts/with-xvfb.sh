#!/usr/bin/env bash
# Runs a command on a private Xvfb display (and, with --tray, a tray host), then
# stops them. The display number is chosen by Xvfb itself, so parallel runs
# never collide.
#   scripts/with-xvfb.sh [--tray] COMMAND [ARGS...]
set -euo pipefail

tray=0
if [[ "${1:-}" == "--tray" ]]; then
  tray=1
  shift
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/tandril-xvfb.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

Xvfb -displayfd 4 -screen 0 1280x800x24 -nolisten tcp 4>"$dir/display" >"$dir/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 200); do
  [[ -s "$dir/display" ]] && break
  sleep 0.05
done
if [[ ! -s "$dir/display" ]]; then
  cat "$dir/xvfb.log" >&2
  echo "with-xvfb.sh: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$dir/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM

if ((tray)); then
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true --transparent false \
    >"$dir/trayer.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 200); do
    xwininfo -root -tree 2>/dev/null | grep -q '"panel"' && break
    sleep 0.05
  done
fi

set +e
"$@"
rc=$?
set -e
exit "$rc"
