#!/usr/bin/env bash
# Checks the Debian package on a fresh Debian 12: makes a minimal bookworm system with debootstrap
# (once, in build/debian-root; needs root and the network), installs the package into a fresh copy
# of it (build/debian-check) with `apt-get install ./brisal_<version>_amd64.deb`, and runs the
# installed brisal there on Qt's offscreen platform until it has written its start entry, then ends
# it with SIGTERM and checks its stop entry. Exits non-zero when anything fails.
# Usage: scripts/check-deb.sh [package]   (default: the one scripts/package-deb.sh made)
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BRISAL_ROOT"

install_packages || exit 1
deb=${1:-$(ls build/package/brisal_*_amd64.deb 2>/dev/null | head -n 1)}
[ -f "$deb" ] || { echo "check-deb: no package; run scripts/package-deb.sh first" >&2; exit 1; }

base=build/debian-root
if [ ! -f "$base/.brisal-ready" ]; then
    rm -rf "$base"
    debootstrap --variant=minbase bookworm "$base" http://deb.debian.org/debian || exit 1
    touch "$base/.brisal-ready"
fi
root=build/debian-check
rm -rf "$root"
cp -a "$base" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
mount -t proc proc "$root/proc" || exit 1
cleanup_actions+=("umount '$BRISAL_ROOT/$root/proc'")

in_root() {
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
echo "== apt-get install ./$(basename "$deb") on a fresh Debian 12"
in_root apt-get update -q || exit 1
in_root apt-get install -y -q "./tmp/$(basename "$deb")" || exit 1
in_root dpkg -L brisal
in_root test -f /usr/lib/systemd/user/brisal.service || { echo "check-deb: the user unit is missing" >&2; exit 1; }
if ! in_root sh -c 'ls /usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so' >/dev/null; then
    echo "check-deb: Qt's Wayland platform plugin did not come with brisal" >&2
    exit 1
fi
if in_root ldd /usr/bin/brisal | grep 'not found'; then
    echo "check-deb: brisal lacks libraries" >&2
    exit 1
fi

echo "== The installed brisal runs"
log=$root/root/.local/state/Ostrand/brisal.log
in_root mkdir -m 700 -p /tmp/runtime
chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 XDG_RUNTIME_DIR=/tmp/runtime \
    QT_QPA_PLATFORM=offscreen /usr/bin/brisal >"$root/tmp/brisal.out" 2>&1 &
brisal=$!
cleanup_actions+=("kill $brisal 2>/dev/null; wait $brisal 2>/dev/null")
for _ in $(seq 1 300); do
    grep -q 'Monitor program V.* starting' "$log" 2>/dev/null && break
    sleep 0.1
done
kill -TERM $brisal
wait $brisal
status=$?
cat "$log"
if [ $status -ne 0 ] || ! grep -q 'Monitor program V.* stopping' "$log"; then
    echo "check-deb: brisal did not run and end as it should (exit status $status)" >&2
    cat "$root/tmp/brisal.out" >&2
    exit 1
fi
echo "The package installs on a fresh Debian 12 and brisal runs there."
