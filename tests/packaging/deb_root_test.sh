#!/usr/bin/env bash
# The Debian package on a clean Debian 12 root, never the machine's own /usr:
# installed with apt (its dependencies resolved from Debian), the group, data
# directory and enabled unit checked, the service started as its unit starts it
# and stopped with SIGTERM, the package removed (data kept) and purged (data gone).
#
# The root is made with debootstrap (minbase) once per machine and kept as a
# tarball in ~/.cache/tandril-debroot (TANDRIL_DEBROOT_CACHE), as are the .debs apt
# downloads into it. Without a cached root and without a reachable Debian mirror
# the test says so and skips (exit 0); TANDRIL_DEBROOT_REQUIRED=1 makes that a failure.
#
# systemd does not run as PID 1 in a chroot: the maintainer scripts take their
# "no running systemd" branch (enable by symlink, no start), so the service is
# started here by the unit's own ExecStart line, with its Environment.
#
# Usage: deb_root_test.sh PACKAGE.deb   (as root: chroot and mounts)
set -euo pipefail
deb=$(realpath "$1")
start=$SECONDS
cache=${TANDRIL_DEBROOT_CACHE:-$HOME/.cache/tandril-debroot}
mirror=${TANDRIL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
base=$cache/bookworm-minbase.tar
step() { echo "deb_root_test: [$((SECONDS - start)) s] $*"; }
fail() {
  echo "deb_root_test: FAILED: $*" >&2
  exit 1
}
skip() {
  if [[ ${TANDRIL_DEBROOT_REQUIRED:-} == 1 ]]; then fail "$* (TANDRIL_DEBROOT_REQUIRED=1)"; fi
  echo "deb_root_test: SKIPPED: $*"
  exit 0
}

[[ $(id -u) -eq 0 ]] || skip "needs root (chroot, mounts)"
for tool in debootstrap unshare chroot tar; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh installs it)"
done
online() { curl -fsS --max-time 10 -o /dev/null "$mirror/dists/bookworm/Release"; }

mkdir -p "$cache/archives/partial"
if [[ ! -f $base ]]; then
  online || skip "no cached Debian 12 root in $cache and $mirror is not reachable"
  step "making the Debian 12 root with debootstrap (once per machine)"
  tmp=$(mktemp -d "$cache/.root.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  timeout 900 debootstrap --variant=minbase bookworm "$tmp/root" "$mirror" >"$cache/debootstrap.log" 2>&1 ||
    fail "debootstrap failed (see $cache/debootstrap.log)"
  rm -rf "$tmp/root/var/cache/apt/archives"/*.deb
  tar -C "$tmp/root" -cf "$tmp/root.tar" .
  mv "$tmp/root.tar" "$base"
  rm -rf "$tmp"
  trap - EXIT
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tandril-debroot.XXXXXX")
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir "$root"
step "unpacking the clean root"
tar -C "$root" -xf "$base"
cp "$deb" "$root/tmp/tandril.deb"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# The checks run inside the root; the mounts live in a mount namespace of their
# own and vanish with it, so nothing is left mounted below $work.
cat >"$root/tmp/check.sh" <<'CHECK'
#!/bin/bash
set -euo pipefail
fail() { echo "deb_root_test: FAILED: $*" >&2; exit 1; }
step() { echo "deb_root_test: (root) $*"; }
export DEBIAN_FRONTEND=noninteractive
data=/var/lib/Tandril

step "apt-get install ./tandril.deb"
apt-get update -qq >/dev/null 2>&1 || echo "deb_root_test: apt-get update failed: using the root's lists"
apt-get install -y -qq --no-install-recommends /tmp/tandril.deb >/tmp/apt.log 2>&1 || { tail -30 /tmp/apt.log; fail "install failed"; }
[[ -x /usr/bin/tandril ]] || fail "no /usr/bin/tandril"
/usr/bin/tandril --version >/tmp/version || fail "tandril --version failed: $(cat /tmp/version)"
head -1 /tmp/version | grep -qx "$TANDRIL_VERSION" || fail "--version says $(head -1 /tmp/version), want $TANDRIL_VERSION"
getent group tandril >/dev/null || fail "no group tandril"
[[ $(stat -c '%U:%G %a' "$data") == "root:tandril 3775" ]] || fail "data directory is $(stat -c '%U:%G %a' "$data")"
[[ $(stat -c '%U:%G %a' "$data/updates") == "root:root 755" ]] || fail "updates is $(stat -c '%U:%G %a' "$data/updates")"
[[ $(readlink /etc/systemd/system/multi-user.target.wants/tandril.service) == /lib/systemd/system/tandril.service ]] ||
  fail "the unit is not enabled"
for f in /usr/share/applications/tandril.desktop /etc/xdg/autostart/tandril-tray.desktop \
  /usr/share/polkit-1/rules.d/50-tandril.rules /usr/share/man/man1/tandril.1.gz; do
  [[ -f $f ]] || fail "$f is missing"
done
grep -qx 'Exec=tandril' /etc/xdg/autostart/tandril-tray.desktop || fail "the autostart entry does not start the tray"

step "starting the service as its unit does"
exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/tandril.service)
environment=$(sed -n 's/^Environment=//p' /lib/systemd/system/tandril.service)
cat >"$data/config.yaml" <<YAML
update:
  checkUrl: ""
tenants: []
YAML
env $environment $exec_start >/tmp/service.out 2>&1 &
pid=$!
for _ in $(seq 60); do
  grep -qs '"service started"' "$data/logs/tandril.log" && break
  kill -0 "$pid" 2>/dev/null || { cat /tmp/service.out; fail "the service exited: $(tail -3 "$data/logs/tandril.log" 2>/dev/null)"; }
  sleep 0.5
done
grep -qs '"service started"' "$data/logs/tandril.log" || fail "no \"service started\" within 30 s"
step "stopping it (SIGTERM, as systemctl stop)"
kill -TERM "$pid"
for _ in $(seq 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
kill -0 "$pid" 2>/dev/null && fail "the service did not stop within 30 s"
wait "$pid" || fail "the service exited with $? after SIGTERM"
grep -q '"service stopping"' "$data/logs/tandril.log" || fail "no \"service stopping\" in the log"

step "apt-get remove: the data stays"
apt-get remove -y -qq tandril >/tmp/apt.log 2>&1 || { tail -30 /tmp/apt.log; fail "remove failed"; }
[[ ! -e /usr/bin/tandril ]] || fail "the binary is still there"
[[ -f $data/config.yaml ]] || fail "remove deleted the configuration"
[[ -f /etc/xdg/autostart/tandril-tray.desktop ]] || fail "remove deleted a conffile"

step "apt-get purge: the data goes"
apt-get purge -y -qq tandril >/tmp/apt.log 2>&1 || { tail -30 /tmp/apt.log; fail "purge failed"; }
[[ ! -e $data ]] || fail "purge left $data"
[[ ! -e /etc/xdg/autostart/tandril-tray.desktop ]] || fail "purge left the autostart entry"
[[ ! -e /etc/systemd/system/multi-user.target.wants/tandril.service ]] || fail "purge left the unit enabled"
step "passed"
CHECK
chmod +x "$root/tmp/check.sh"

version=$(dpkg-deb -f "$deb" Version)
step "installing, starting, stopping, removing and purging tandril $version"
timeout 900 unshare --mount --propagation private bash -c '
  set -e
  root=$1 archives=$2 version=$3
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount -t tmpfs tmpfs "$root/run"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  TANDRIL_VERSION=$version chroot "$root" /tmp/check.sh
' _ "$root" "$cache/archives" "$version"
step "passed"
