#!/usr/bin/env bash
# Screenshots of the desktop side on Xvfb, in light and dark, for a person to
# look at: builds what it needs in the build folder (TANDRIL_BUILD_DIR, else
# build/gui), writes PNGs into a fresh folder and prints that folder's path.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TANDRIL_BUILD_DIR:-build/gui}
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTANDRIL_WITH_GUI=ON -DTANDRIL_BUILD_TESTS=ON >/dev/null
fi
ninja -C "$build" tandril_ui_screenshots >&2

out=${1:-$(mktemp -d "${TMPDIR:-/tmp}/tandril-screenshots.XXXXXX")}
mkdir -p "$out"
# The toolkit's known leaks are not this script's business.
ASAN_OPTIONS=detect_leaks=0 scripts/with-xvfb.sh --tray "$build/tests/ui/tandril_ui_screenshots" "$out" >&2
echo "$out"
