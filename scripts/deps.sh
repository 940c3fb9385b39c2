#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: packages that are
# already present are skipped, and the package lists are refreshed at most once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libcurl4-openssl-dev nlohmann-json3-dev libyaml-cpp-dev libsqlite3-dev sqlite3
  libssl-dev openssl zlib1g-dev libfmt-dev libcpp-httplib-dev libsimdjson-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  procps psmisc curl python3 clang-format
)
# The desktop side (Qt 6 Widgets) and its tests under Xvfb: OpenGL through Mesa,
# a tray host, screenshots, window automation and CPU load (desktop-load.sh).
packages+=(
  qt6-base-dev libqt6opengl6-dev qt6-svg-dev qt6-image-formats-plugins libgl1-mesa-dri
  xvfb xauth trayer xdotool x11-apps x11-utils dbus-x11 imagemagick stress
)
# Fuzzing (scripts/fuzz.sh): clang 16 with libFuzzer and the sanitizers' runtime; the
# naming check (scripts/naming-check.sh) with clang-tidy 16.
packages+=(clang-16 libclang-rt-16-dev clang-tidy-16)
# The Windows cross-build and its test run under Wine. SQLite, yaml-cpp and curl
# are built from Debian's source packages (apt-get source: dpkg-dev; SQLite's
# amalgamation is generated with tclsh); zlib comes built.
windows=0
if [[ "${TANDRIL_SKIP_WINDOWS:-}" != "1" || "${CI:-}" == "true" ]]; then
  windows=1
  packages+=(g++-mingw-w64-x86-64-posix wine64 wine osslsigncode libz-mingw-w64-dev dpkg-dev tcl make)
fi

# Packaging (scripts/package.sh, scripts/package-test.sh): the Debian package, its
# checks and a clean Debian 12 root to install it on; the Windows setup is made by
# NSIS and signed with osslsigncode (above).
packages+=(dpkg-dev fakeroot lintian debootstrap)
if ((windows)); then packages+=(nsis); fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi

# apt-get source needs deb-src entries: the same suites as the binary ones, in a
# file of their own so that nothing else changes.
refresh=0
src_list=/etc/apt/sources.list.d/tandril-deb-src.sources
if ((windows)) && [[ ! -f $src_list ]] &&
  ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
    sed -E 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$src_list" >/dev/null
  else
    src_list=/etc/apt/sources.list.d/tandril-deb-src.list
    grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' | $SUDO tee "$src_list" >/dev/null
  fi
  echo "deps: added the deb-src entries in $src_list" >&2
  refresh=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0 && !refresh)); then
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
if ((${#missing[@]} > 0)); then
  echo "deps: installing ${missing[*]}" >&2
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
