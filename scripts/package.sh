#!/usr/bin/env bash
# Builds what an operator installs:
#   scripts/package.sh windows   build/dist/tandril-setup.exe (NSIS), Authenticode-signed
#   scripts/package.sh deb       build/dist/tandril_<version>_amd64.deb
#   scripts/package.sh all       both
#
# Windows: TANDRIL_EXE names the MinGW tandril.exe (default build/windows/tandril.exe).
# It is signed, packed by makensis (packaging/windows/tandril.nsi) and the setup is
# signed too, with osslsigncode.
#   - A release machine passes its code-signing certificate: TANDRIL_SIGN_CERT (PEM,
#     the signer's certificate followed by its chain), TANDRIL_SIGN_KEY (PEM key) and
#     TANDRIL_SIGN_TIMESTAMP_URL (an RFC 3161 time-stamping server).
#   - Otherwise the script makes a throw-away test CA and a code-signing certificate
#     whose organisation is the publisher the service expects (TANDRIL_PUBLISHER,
#     default: the build's TANDRIL_UPDATE_PUBLISHER, else "Tandril GmbH"). Their
#     private keys live in a temporary folder that is deleted at the end; only the
#     CA's certificate is kept, as test-signing-ca.pem beside the setup, for the tests.
#   The signed setup is checked with osslsigncode verify against that CA.
#
# Debian: TANDRIL_LINUX_BIN names the Linux tandril (default: built in build/package,
# Release, desktop side included); packaging/debian holds the unit, the maintainer
# scripts and the desktop entries.
#
# TANDRIL_VERSION overrides the version (default: project() in CMakeLists.txt);
# TANDRIL_DIST the output folder (default build/dist).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
what=${1:-all}
log() { echo "package.sh: $*" >&2; }
die() {
  log "$*"
  exit 1
}

version=${TANDRIL_VERSION:-$(sed -n 's/^project(tandril VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}
[[ -n $version ]] || die "no version: set TANDRIL_VERSION"
dist=${TANDRIL_DIST:-build/dist}
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/tandril-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The publisher the service of this tree expects, from a configured build.
publisher() {
  if [[ -n ${TANDRIL_PUBLISHER:-} ]]; then
    echo "$TANDRIL_PUBLISHER"
    return
  fi
  local cache
  for cache in build/windows/CMakeCache.txt build/release/CMakeCache.txt; do
    if [[ -f $cache ]] && grep -q '^TANDRIL_UPDATE_PUBLISHER:' "$cache"; then
      sed -n 's/^TANDRIL_UPDATE_PUBLISHER:STRING=//p' "$cache"
      return
    fi
  done
  echo "Tandril GmbH"
}

# make_test_signer DIR ORGANISATION: DIR/ca.pem, DIR/signer.pem (certificate and
# chain) and DIR/signer.key.
make_test_signer() {
  local dir=$1 org=$2
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -days 7 -keyout "$dir/ca.key" -out "$dir/ca.pem" \
    -subj "/CN=Tandril Test Root/O=Tandril test signing (throw-away)" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout "$dir/signer.key" -out "$dir/signer.csr" \
    -subj "/CN=Tandril Release Signing/O=$org" 2>/dev/null
  printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" \
    >"$dir/signer.ext"
  openssl x509 -req -in "$dir/signer.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial -days 7 \
    -extfile "$dir/signer.ext" -out "$dir/signer-only.pem" 2>/dev/null
  cat "$dir/signer-only.pem" "$dir/ca.pem" >"$dir/signer.pem"
  rm -f "$dir/ca.key" "$dir/signer.csr"
}

# sign IN OUT: Authenticode signature with the release's or the test certificate.
sign() {
  local args=(sign -certs "$sign_cert" -key "$sign_key" -h sha256 -n "Tandril" -i "https://tandril.de/")
  if [[ -n ${TANDRIL_SIGN_TIMESTAMP_URL:-} ]]; then args+=(-ts "$TANDRIL_SIGN_TIMESTAMP_URL"); fi
  rm -f "$2"
  osslsigncode "${args[@]}" -in "$1" -out "$2" >"$work/sign.log" 2>&1 || {
    cat "$work/sign.log" >&2
    die "osslsigncode sign $1 failed"
  }
}

package_windows() {
  local exe=${TANDRIL_EXE:-build/windows/tandril.exe}
  [[ -f $exe ]] || die "$exe is missing: build it (scripts/windows-test.sh) or set TANDRIL_EXE"
  for tool in makensis osslsigncode openssl; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/deps.sh installs it)"
  done

  if [[ -n ${TANDRIL_SIGN_CERT:-} || -n ${TANDRIL_SIGN_KEY:-} ]]; then
    [[ -f ${TANDRIL_SIGN_CERT:-} && -f ${TANDRIL_SIGN_KEY:-} ]] || die "TANDRIL_SIGN_CERT and TANDRIL_SIGN_KEY must both name files"
    sign_cert=$TANDRIL_SIGN_CERT
    sign_key=$TANDRIL_SIGN_KEY
    ca=""
  else
    local org
    org=$(publisher)
    log "signing with a throw-away test certificate of \"$org\""
    make_test_signer "$work/pki" "$org"
    sign_cert=$work/pki/signer.pem
    sign_key=$work/pki/signer.key
    ca=$work/pki/ca.pem
  fi

  sign "$exe" "$work/tandril.exe"
  # makensis signs the uninstaller it embeds through this.
  cat >"$work/sign-in-place.sh" <<SIGN
#!/bin/sh
set -e
osslsigncode sign -certs "$sign_cert" -key "$sign_key" -h sha256 -n Tandril -i https://tandril.de/ \
  ${TANDRIL_SIGN_TIMESTAMP_URL:+-ts "$TANDRIL_SIGN_TIMESTAMP_URL"} -in "\$1" -out "\$1.signed" >/dev/null
mv "\$1.signed" "\$1"
SIGN
  chmod +x "$work/sign-in-place.sh"
  # VIProductVersion: the numbers without a pre-release part or metadata.
  local numbers=${version%%[-+]*}
  makensis -V2 -NOCD -DSIGN_SCRIPT="$work/sign-in-place.sh" -DVERSION="$version" -DVERSION_NUMBERS="$numbers" -DPUBLISHER="$(publisher)" \
    -DEXE="$work/tandril.exe" -DOUT="$work/tandril-setup.exe" packaging/windows/tandril.nsi >"$work/nsis.log" 2>&1 || {
    cat "$work/nsis.log" >&2
    die "makensis failed"
  }
  sign "$work/tandril-setup.exe" "$dist/tandril-setup.exe"
  if [[ -n $ca ]]; then
    cp "$ca" "$dist/test-signing-ca.pem"
    osslsigncode verify -CAfile "$ca" -in "$dist/tandril-setup.exe" >"$work/verify.log" 2>&1 || {
      cat "$work/verify.log" >&2
      die "the signed setup does not verify"
    }
  fi
  log "$dist/tandril-setup.exe ($version, $(stat -c %s "$dist/tandril-setup.exe") bytes)"
}

package_deb() {
  bash packaging/debian/build-deb.sh "$version" "$dist"
}

case $what in
  windows) package_windows ;;
  deb) package_deb ;;
  all)
    package_windows
    package_deb
    ;;
  *) die "usage: package.sh windows|deb|all" ;;
esac
