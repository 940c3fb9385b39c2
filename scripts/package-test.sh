#!/usr/bin/env bash
# The packages end to end (scripts/test.sh runs this after the Windows tests):
#   deb      scripts/package.sh deb, then tests/packaging/deb_root_test.sh on a
#            clean Debian 12 root (cached per machine; skipped with a message when
#            neither a cached root nor the Debian mirror is there)
#   windows  tests/packaging/windows_setup_e2e.sh under Wine: the setup, the
#            update chain through the service, reinstall and uninstall
#   all      both (the default)
#
# The Windows run needs a tandril.exe built with loopback update hosts allowed
# (TANDRIL_E2E_EXE; otherwise built in build/windows-e2e), a native tandril-sim
# (TANDRIL_SIM) and tandril-release of a build that allows loopback update hosts
# as well (TANDRIL_RELEASE_TOOL); both default to build/asan, which scripts/test.sh
# configures so. The 1.0.1 program of the update is that tandril.exe with its
# version constant changed, so that one build serves both sides.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
what=${1:-all}
start=$SECONDS
log() { echo "package-test.sh: [$((SECONDS - start)) s] $*"; }
die() {
  echo "package-test.sh: $*" >&2
  exit 1
}
lock() { flock /tmp/tandril-build.lock "$@"; }
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

test_deb() {
  local dist=build/dist
  if [[ -z ${TANDRIL_LINUX_BIN:-} ]]; then
    # Release flags Debian's hardening expects of a packaged binary. Warnings stay
    # warnings here: GCC 12's -O2 with fortified string copies warns falsely
    # (-Wrestrict in std::string), and the sanitizer build already judges them.
    cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDRIL_BUILD_TESTS=OFF -DTANDRIL_WERROR=OFF \
      -DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=2 -fstack-protector-strong" \
      -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro,-z,now" "${launcher[@]}" >/dev/null
    lock cmake --build build/package --target tandril
    export TANDRIL_LINUX_BIN=build/package/src/app/tandril
  fi
  log "building the Debian package"
  TANDRIL_DIST=$dist bash scripts/package.sh deb
  local version
  version=$(sed -n 's/^project(tandril VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
  log "the package on a clean Debian 12 root"
  bash tests/packaging/deb_root_test.sh "$dist/tandril_${version}_amd64.deb"
}

# The MinGW tandril.exe with loopback update hosts allowed.
e2e_exe() {
  if [[ -n ${TANDRIL_E2E_EXE:-} ]]; then
    echo "$TANDRIL_E2E_EXE"
    return
  fi
  local deps build=build/windows-e2e source=.
  deps=$(bash scripts/windows-deps.sh | tail -n 1)
  # The cross-build's own folder while it has one.
  [[ -f windows/CMakeLists.txt ]] && source=windows
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DTANDRIL_MINGW_DEPS="$deps" -DTANDRIL_ALLOW_LOOPBACK_UPDATE_HOSTS=e2e -DTANDRIL_WITH_GUI=OFF \
    -DTANDRIL_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
  lock cmake --build "$build" --target tandril -j2 >&2
  local exe
  for exe in "$build/tandril.exe" "$build/src/app/tandril.exe"; do
    if [[ -f $exe ]]; then
      echo "$exe"
      return
    fi
  done
  die "no tandril.exe in $build"
}

# with_version IN OUT VERSION: IN with its version constant (the project's
# version, a text of its own in the program) replaced by VERSION of the same length.
with_version() {
  python3 - "$1" "$2" "$3" "$(sed -n 's/^project(tandril VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" <<'PY'
import sys
src, dst, new, old = sys.argv[1:5]
data = open(src, "rb").read()
needle = b"\0" + old.encode() + b"\0"
if len(new) != len(old):
    sys.exit(f"with_version: {new} is not as long as {old}")
if data.count(needle) != 1:
    sys.exit(f"with_version: {old} occurs {data.count(needle)} times in {src}, want once")
open(dst, "wb").write(data.replace(needle, b"\0" + new.encode() + b"\0"))
PY
}

test_windows() {
  local exe sim tool
  exe=$(e2e_exe)
  sim=${TANDRIL_SIM:-build/asan/tools/sim/tandril-sim}
  [[ -x $sim ]] || lock cmake --build build/asan --target tandril-sim
  tool=${TANDRIL_RELEASE_TOOL:-}
  if [[ -z $tool ]]; then
    lock cmake --build build/asan --target tandril-release
    tool=build/asan/tools/release/tandril-release
  fi
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/tandril-package-test.XXXXXX")
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" RETURN
  # The e2e installs "1.0.0" and updates to "1.0.1": any two versions of one length do.
  with_version "$exe" "$work/old.exe" 1.0.0
  with_version "$exe" "$work/new.exe" 1.0.1
  log "the setup and the update chain under Wine"
  lock bash tests/packaging/windows_setup_e2e.sh "$work/old.exe" "$work/new.exe" "$sim" "$tool"
}

case $what in
  deb) test_deb ;;
  windows) test_windows ;;
  all)
    test_windows
    test_deb
    ;;
  *) die "usage: package-test.sh deb|windows|all" ;;
esac
log "passed"
