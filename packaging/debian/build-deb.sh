#!/usr/bin/env bash
# Builds dist/tandril_<version>_amd64.deb with dpkg-deb from a Linux tandril
# (TANDRIL_LINUX_BIN, else a Release build with the desktop side in build/package)
# and the files of this folder, then runs lintian on it: any error or warning
# fails the build.
# Usage: build-deb.sh VERSION DIST   (scripts/package.sh deb calls it)
set -euo pipefail
version=$1
dist=$2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
log() { echo "build-deb.sh: $*" >&2; }

bin=${TANDRIL_LINUX_BIN:-}
if [[ -z $bin ]]; then
  build=$root/build/package
  launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDRIL_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build" --target tandril
  bin=$build/src/app/tandril
fi
[[ -x $bin ]] || {
  log "$bin is not an executable"
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/tandril-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
pkg=$work/tandril
install -d "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/lib/systemd/system" "$pkg/usr/share/applications" \
  "$pkg/etc/xdg/autostart" "$pkg/usr/share/polkit-1/rules.d" "$pkg/usr/share/icons/hicolor/scalable/apps" \
  "$pkg/usr/share/doc/tandril" "$pkg/usr/share/man/man1"
install -m 0755 "$bin" "$pkg/usr/bin/tandril"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$pkg/usr/bin/tandril"
install -m 0644 "$here/tandril.service" "$pkg/lib/systemd/system/tandril.service"
install -m 0644 "$here/tandril.desktop" "$pkg/usr/share/applications/tandril.desktop"
install -m 0644 "$here/tandril-tray.desktop" "$pkg/etc/xdg/autostart/tandril-tray.desktop"
install -m 0644 "$here/50-tandril.rules" "$pkg/usr/share/polkit-1/rules.d/50-tandril.rules"
install -m 0644 "$root/src/ui/assets/icon_logo.svg" "$pkg/usr/share/icons/hicolor/scalable/apps/tandril.svg"
install -m 0644 "$here/copyright" "$pkg/usr/share/doc/tandril/copyright"
install -m 0644 "$root/README.md" "$pkg/usr/share/doc/tandril/README.md"
install -m 0644 "$root/docs/operating-linux.md" "$pkg/usr/share/doc/tandril/operating-linux.md"
gzip -9n <"$here/tandril.1" >"$pkg/usr/share/man/man1/tandril.1.gz"
# A native package (the version has no Debian revision): changelog.gz, not changelog.Debian.gz.
printf 'tandril (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- Tandril GmbH <support@tandril.de>  %s\n' \
  "$version" "$version" "$(date -R -u -d "@${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}")" |
  gzip -9n >"$pkg/usr/share/doc/tandril/changelog.gz"
for script in postinst prerm postrm; do install -m 0755 "$here/$script" "$pkg/DEBIAN/$script"; done
echo /etc/xdg/autostart/tandril-tray.desktop >"$pkg/DEBIAN/conffiles"

# The shared libraries' packages, as dh_shlibdeps finds them.
mkdir -p "$work/shlibs/debian"
printf 'Source: tandril\n\nPackage: tandril\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
shlibs=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$pkg/usr/bin/tandril" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[[ -n $shlibs ]] || {
  log "dpkg-shlibdeps found no dependencies"
  exit 1
}
# The desktop side draws through OpenGL with Mesa's drivers, which no library
# of the link names. Its images are PNG and ICO, read by Qt's own plugins.
recommends=""
if [[ $shlibs == *libqt6gui6* ]]; then
  recommends="Recommends: libgl1-mesa-dri"
fi
size=$(du -sk --exclude=DEBIAN "$pkg" | cut -f1)
cat >"$pkg/DEBIAN/control" <<CONTROL
Package: tandril
Version: $version
Architecture: amd64
Maintainer: Tandril GmbH <support@tandril.de>
Installed-Size: $size
Depends: $shlibs, init-system-helpers (>= 1.54~), passwd, systemd
${recommends:+$recommends
}Section: net
Priority: optional
Homepage: https://tandril.de
Description: keeps the shops' order history in Veltra up to date with JTL-Wawi
 Tandril reads sales orders, returns and credit notes from the JTL-Wawi REST
 API of one or more shops and sends them to the Veltra order-analytics service.
 .
 The package runs the sync service as the systemd unit tandril.service and
 starts the tray icon at every desktop user's sign-in. Desktop users who may
 operate the service are the members of the group tandril.
CONTROL

(cd "$pkg" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) >"$pkg/DEBIAN/md5sums"

mkdir -p "$dist"
out=$dist/tandril_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$out" >/dev/null
log "$out ($(stat -c %s "$out") bytes)"

if command -v lintian >/dev/null; then
  if ! lintian --allow-root --fail-on error,warning "$out" >&2; then
    log "lintian found errors or warnings"
    exit 1
  fi
else
  log "lintian is missing (scripts/deps.sh installs it): not checked"
fi
