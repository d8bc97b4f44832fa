#!/bin/bash
# Runs a systemd user manager of a test's own until it gets SIGTERM, then stops it, ends whatever
# is left of what it started and removes its cgroup. Its runtime folder is $1 (the user bus is
# $1/bus), its home $2 (user units in $2/.config/systemd/user).
#
# It runs itself again in a mount namespace of its own, where it tells systemd that the system runs
# systemd (a tmpfs with an empty system folder over /run/systemd, seen by nothing outside) and gives
# the manager a cgroup of its own beside the caller's. That needs root and a kernel that allows it:
# when the machine refuses, it exits with 77 and says why; anything else that stops it is a failure
# (exit 1).
set -u
runtime=$1
home=$2

cannot() {
    echo "no user manager here: $*" >&2
    exit 77
}
fail() {
    echo "the user manager cannot start: $*" >&2
    exit 1
}

if [ -z "${BRISAL_USER_MANAGER_NAMESPACE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || cannot "not root (it needs a cgroup of its own and a private /run/systemd)"
    error=$(unshare --mount --propagation private true 2>&1) || cannot "the kernel refuses a mount namespace: $error"
    exec env BRISAL_USER_MANAGER_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
fi
command -v systemd >/dev/null || [ -x /lib/systemd/systemd ] || fail "systemd is not installed"
[ -d /run/systemd ] || fail "/run/systemd is missing"
error=$(mount -t tmpfs -o mode=755 brisal-test /run/systemd 2>&1) ||
    cannot "the kernel refuses a mount over /run/systemd: $error"
mkdir /run/systemd/system || fail "cannot make /run/systemd/system"

# The cgroup hierarchies that systemd tracks processes in: the unified one alone, or the named
# v1 one beside it.
hierarchies=()
if [ "$(stat -f -c %T /sys/fs/cgroup 2>/dev/null)" = cgroup2fs ]; then
    hierarchies=(/sys/fs/cgroup)
else
    [ -d /sys/fs/cgroup/systemd ] && hierarchies+=(/sys/fs/cgroup/systemd)
    [ "$(stat -f -c %T /sys/fs/cgroup/unified 2>/dev/null)" = cgroup2fs ] && hierarchies+=(/sys/fs/cgroup/unified)
fi
[ ${#hierarchies[@]} -gt 0 ] || cannot "no cgroup hierarchy that systemd can use is mounted"
group=brisal-test-$$
made=()
origins=()
for hierarchy in "${hierarchies[@]}"; do
    if [ "$hierarchy" = /sys/fs/cgroup/systemd ]; then
        origin=$(sed -n 's/^[0-9]*:name=systemd://p' /proc/self/cgroup)
    else
        origin=$(sed -n 's/^0:://p' /proc/self/cgroup)
    fi
    # Only a tree that is read-only or closed to root is the machine's: any other failure (a folder
    # left by an earlier run, say) is this script's.
    if ! error=$(LC_ALL=C mkdir "$hierarchy$origin/$group" 2>&1); then
        case $error in
            *"Read-only file system"* | *"Permission denied"* | *"Operation not permitted"*)
                cannot "the machine gives no writable cgroup tree at $hierarchy$origin: $error" ;;
            *) fail "cannot make the cgroup $hierarchy$origin/$group: $error" ;;
        esac
    fi
    made+=("$hierarchy$origin/$group")
    origins+=("$hierarchy$origin")
    echo $$ >"$hierarchy$origin/$group/cgroup.procs" || cannot "the kernel refuses to move a process into a cgroup in $hierarchy$origin"
done

# Back to where it came from; ends every process left in the cgroups and removes them, deepest
# first.
clean_up() {
    local i
    for i in "${!made[@]}"; do
        echo $$ >"${origins[i]}/cgroup.procs" 2>/dev/null
    done
    for _ in 1 2 3 4 5; do
        local left=0 procs pid
        for procs in $(find "${made[@]}" -name cgroup.procs 2>/dev/null); do
            for pid in $(cat "$procs" 2>/dev/null); do
                kill -KILL "$pid" 2>/dev/null && left=1
            done
        done
        [ $left -eq 0 ] && break
        sleep 0.2
    done
    find "${made[@]}" -depth -type d -exec rmdir {} + 2>/dev/null
}

export XDG_RUNTIME_DIR=$runtime HOME=$home XDG_CONFIG_HOME=$home/.config
export DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus
mkdir -p "$runtime" "$home/.config/systemd/user"
chmod 700 "$runtime"
manager_binary=$(command -v systemd || echo /lib/systemd/systemd)
"$manager_binary" --user --log-target=console --log-level=notice &
manager=$!
trap 'kill -TERM $manager 2>/dev/null' TERM INT
wait $manager
wait $manager 2>/dev/null
clean_up
