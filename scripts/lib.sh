# Shared by run.sh, test.sh and bench.sh: installing what is missing, wine prefixes, virtual screens.
# shellcheck shell=bash

BRISAL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

brisal_packages=(cmake make g++ googletest libbenchmark-dev clang-format git
                 g++-mingw-w64-x86-64-posix wine64 wine fonts-wine xvfb xdotool imagemagick x11-utils
                 pkg-config qt6-base-dev libxcb1-dev libxcb-res0-dev openbox xdg-utils locales)
# The Linux program brisal beyond the seams: Qt's X11 platform plugin, the journal's client
# library, a font for its window, its Debian package and the fresh Debian 12 that checks it.
brisal_packages+=(qt6-qpa-plugins libsystemd-dev fonts-dejavu-core dpkg-dev file debootstrap)
# A Wayland desktop for the tests, without a screen: a session bus of their own, the accessibility
# bus, a compositor with a headless output and XWayland, GTK programs on it, and Qt's Wayland plugin.
brisal_packages+=(dbus dbus-daemon at-spi2-core weston xwayland zenity libgtk-3-bin qt6-wayland)
# GNOME's compositor, headless, for the same tests on the compositor of most Wayland desktops.
brisal_packages+=(mutter)
# A real program that joins the accessibility bus only on request, frozen and restarted in a test.
brisal_packages+=(firefox-esr)
# The message compiler (windmc) for Brisal.exe's event messages.
brisal_packages+=(binutils-mingw-w64-x86-64)
# The restart action: GLib's desktop-entry launcher; a user service manager with its user bus for
# the tests of the scope it gives a restarted program.
brisal_packages+=(libglib2.0-dev systemd dbus-user-session util-linux)
# Fleets: the Windows Installer package is made with wixl and completed and read back with msitools;
# the metrics file is checked with Prometheus' promtool and served by the node exporter in the tests.
brisal_packages+=(wixl msitools prometheus prometheus-node-exporter)
# Qt's window-system seam (a private header), for a Qt test that sees a window's activation as the
# window system would.
brisal_packages+=(qt6-base-private-dev)
# The record of a hung program: elfutils' libdwfl unwinds its stacks.
brisal_packages+=(libdw-dev)

# Installs with apt-get whatever of the packages above is missing; quick when nothing is.
install_packages() {
    local missing=() package
    for package in "${brisal_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
}

cleanup_actions=()
# Undoes what the script started, last first.
run_cleanup() {
    local i
    for ((i = ${#cleanup_actions[@]} - 1; i >= 0; i--)); do
        eval "${cleanup_actions[i]}" || true
    done
    cleanup_actions=()
}
trap run_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Makes the folder of the X servers' sockets as they expect it, before any test starts a desktop:
# /tmp/.X11-unix, world-writable with the sticky bit, and the system's when the script is root.
# Xvfb makes it itself, but weston's XWayland and mutter only bind in it, so on a machine where no
# X server has run yet their desktops would fail until some Xvfb had made it.
prepare_x_socket_folder() {
    local folder=/tmp/.X11-unix error
    if [ -L "$folder" ] || { [ -e "$folder" ] && [ ! -d "$folder" ]; }; then
        echo "$folder is not a folder: X servers cannot put their sockets there" >&2
        return 1
    fi
    if [ ! -d "$folder" ]; then
        error=$(mkdir -m 1777 "$folder" 2>&1) || { echo "cannot make $folder: $error" >&2; return 1; }
    fi
    if [ "$(id -u)" -eq 0 ]; then
        error=$({ chown root:root "$folder" && chmod 1777 "$folder"; } 2>&1) ||
            { echo "cannot give $folder to root with mode 1777: $error" >&2; return 1; }
    fi
    if [ "$(stat -c %a "$folder")" != 1777 ]; then
        echo "$folder has mode $(stat -c %a "$folder") and belongs to $(stat -c %U "$folder"); X servers want 1777" >&2
        return 1
    fi
}

# Starts an Xvfb of our own on a display number it finds free itself, and exports DISPLAY. It runs
# in a session of its own, so that Ctrl+C reaches only the script, which ends the programs on the
# screen before the screen.
start_virtual_screen() {
    local number_file
    number_file=$(mktemp)
    setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
    local pid=$!
    cleanup_actions+=("kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -f '$number_file'")
    local i
    for i in $(seq 1 200); do
        [ -s "$number_file" ] && break
        kill -0 "$pid" 2>/dev/null || { echo "Xvfb failed to start" >&2; return 1; }
        sleep 0.1
    done
    [ -s "$number_file" ] || { echo "Xvfb did not report its display" >&2; return 1; }
    export DISPLAY=":$(tr -d '[:space:]' <"$number_file")"
}

# Makes WINEPREFIX=$1 ready and keeps its wineserver running until the script ends.
start_wine_prefix() {
    export WINEPREFIX=$1
    mkdir -p "$WINEPREFIX"
    "$WINESERVER" -p </dev/null >/dev/null 2>&1
    cleanup_actions+=("WINEPREFIX='$WINEPREFIX' '$WINESERVER' -k 2>/dev/null")
    if [ ! -f "$WINEPREFIX/.brisal-ready" ]; then
        echo "Preparing the wine prefix $WINEPREFIX"
        "$WINE" wineboot -i </dev/null >/dev/null 2>&1
        # Wine draws the frames itself (no window manager) and needs fonts for captions and buttons.
        "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f </dev/null >/dev/null 2>&1
        cp /usr/share/wine/fonts/{marlett,tahoma,tahomabd}.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
        touch "$WINEPREFIX/.brisal-ready"
    else
        "$WINE" wineboot </dev/null >/dev/null 2>&1
    fi
}

# Puts the demo where Brisal's default settings look for it: Torvek.exe, watched by its name, and
# the default restart script C:\Tools\Quillon\Torvek\RestartTorvek.cmd that starts it again; and a
# copy of Brisal.exe in the folder $1 (under the project), whose log file is $1/Brisal.log.
install_demo() {
    local demo="$WINEPREFIX/drive_c/Tools/Quillon/Torvek"
    mkdir -p "$demo" "$1"
    cp "$BRISAL_ROOT/build/windows/bin/Torvek.exe" "$demo/"
    printf '@echo off\r\nstart "" "C:\\Tools\\Quillon\\Torvek\\Torvek.exe"\r\n' >"$demo/RestartTorvek.cmd"
    cp "$BRISAL_ROOT/build/windows/bin/Brisal.exe" "$1/Brisal.exe"
}

# A Linux path as wine sees it.
windows_path() {
    printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"
}

# Puts the Linux demo in the folder $1 (under the project): torvek and its restart script in
# $1/demo, and settings that watch it with that script, in $1/config; brisal's log goes to $1/state.
# Exports the XDG folders that brisal and the demo then use.
install_linux_demo() {
    local folder=$BRISAL_ROOT/$1
    mkdir -p "$folder/demo" "$folder/config/Ostrand" "$folder/state"
    cp "$BRISAL_ROOT/build/linux/bin/torvek" "$BRISAL_ROOT/build/linux/bin/restart-torvek.sh" "$folder/demo/"
    printf '[General]\nProcessName=torvek\nRestartAction=%s\n' "$folder/demo/restart-torvek.sh" \
        >"$folder/config/Ostrand/brisal.conf"
    export XDG_CONFIG_HOME=$folder/config XDG_STATE_HOME=$folder/state
}

# Runs the script again in mount and process namespaces of its own (as root): a folder of the build
# can stand in for /opt without touching the machine's /opt, and brisal lists only the processes
# that the script started, not other copies of the demo on the machine.
enter_private_opt() {
    [ -n "${BRISAL_PRIVATE_OPT:-}" ] && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    exec "${sudo[@]}" env BRISAL_PRIVATE_OPT=1 unshare --mount --propagation private --pid --fork --mount-proc "$0" "$@"
}

# Runs the script again in a mount namespace of its own (as root), where it can mount what the tests
# need over the machine's folders without touching them. Without root it runs as it is.
enter_private_mounts() {
    [ -n "${BRISAL_PRIVATE_MOUNTS:-}" ] && return 0
    [ "$(id -u)" -eq 0 ] || return 0
    # A container may forbid mount namespaces: every test still runs, only without that journal.
    local error
    if ! error=$(unshare --mount --propagation private true 2>&1); then
        export BRISAL_MOUNT_NAMESPACE_REFUSED="$error"
        export BRISAL_NO_TEST_JOURNAL="the kernel refuses a mount namespace: $error"
        return 0
    fi
    exec env BRISAL_PRIVATE_MOUNTS=1 unshare --mount --propagation private "$0" "$@"
}

# Starts a systemd journal of the tests' own (after enter_private_mounts): its sockets in a fresh
# /run/systemd, where programs send their entries, and its files in a fresh /run/log, where
# journalctl reads them; the machine's, if any, are hidden. Without root, or where the kernel refuses
# the mounts, there is none, and the test of brisal's entries in the journal says why
# (BRISAL_NO_TEST_JOURNAL).
start_test_journal() {
    if [ -z "${BRISAL_PRIVATE_MOUNTS:-}" ]; then
        echo "no journal of the tests' own: ${BRISAL_NO_TEST_JOURNAL:-not root}" >&2
        return 0
    fi
    local folder error
    for folder in /run/systemd /run/log; do
        mkdir -p "$folder" || return 1
        if ! error=$(mount -t tmpfs -o mode=755 brisal-test-journal "$folder" 2>&1); then
            export BRISAL_MOUNT_REFUSED="$folder: $error"
            export BRISAL_NO_TEST_JOURNAL="the kernel refuses a mount over $folder: $error"
            echo "no journal of the tests' own: $BRISAL_NO_TEST_JOURNAL" >&2
            return 0
        fi
    done
    mkdir -p /run/systemd/journald.conf.d /run/systemd/journal
    printf '[Journal]\nStorage=volatile\nReadKMsg=no\nAudit=no\nForwardToSyslog=no\nForwardToWall=no\n' \
        >/run/systemd/journald.conf.d/brisal-test.conf
    /lib/systemd/systemd-journald >"$BRISAL_ROOT/build/journald.log" 2>&1 &
    local pid=$!
    cleanup_actions+=("kill $pid 2>/dev/null; wait $pid 2>/dev/null")
    local i
    for i in $(seq 1 200); do
        [ -S /run/systemd/journal/socket ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "the journal did not start: $(cat "$BRISAL_ROOT/build/journald.log")" >&2
    return 1
}

# Whether every GoogleTest program of the build in $1 listed its cases when ctest ran it: a program
# whose listing fails stops ctest, but one whose listing comes back empty (a program that ends
# before it lists, under wine say) would leave its tests out without a word.
check_discovery() {
    local file empty=0
    while IFS= read -r file; do
        grep -q '^add_test(' "$file" || { echo "$1: no test found in ${file#"$BRISAL_ROOT"/}"; empty=1; }
    done < <(find "$1" -name '*\[[0-9]*\]_tests.cmake')
    return $empty
}

# What the machine refuses the tests, as this script finds it itself (never as a test says): $1 is
# one of the names that scripts/test-skips.allowed gives as a skip's condition. Prints the system's
# word and succeeds when the machine does refuse it.
machine_refuses() {
    case $1 in
        root)
            [ "$(id -u)" -ne 0 ] && echo "runs as $(id -un)" ;;
        mount-namespace)
            [ -n "${BRISAL_MOUNT_NAMESPACE_REFUSED:-}" ] && echo "$BRISAL_MOUNT_NAMESPACE_REFUSED" ;;
        mounts)
            [ -n "${BRISAL_MOUNT_REFUSED:-}${BRISAL_MOUNT_NAMESPACE_REFUSED:-}" ] &&
                echo "${BRISAL_MOUNT_REFUSED:-$BRISAL_MOUNT_NAMESPACE_REFUSED}" ;;
        journal)
            [ -n "${BRISAL_NO_TEST_JOURNAL:-}" ] && echo "$BRISAL_NO_TEST_JOURNAL" ;;
        cgroup-hierarchy)
            [ "$(stat -f -c %T /sys/fs/cgroup 2>/dev/null)" != cgroup2fs ] && [ ! -d /sys/fs/cgroup/systemd ] &&
                echo "neither a unified nor a named systemd cgroup hierarchy is mounted" ;;
        cgroup-tree)
            # The folder that a user manager of the tests' own makes beside this script's cgroup.
            local tree origin probe error
            if [ "$(stat -f -c %T /sys/fs/cgroup 2>/dev/null)" = cgroup2fs ]; then
                tree=/sys/fs/cgroup origin=$(sed -n 's/^0:://p' /proc/self/cgroup)
            elif [ -d /sys/fs/cgroup/systemd ]; then
                tree=/sys/fs/cgroup/systemd origin=$(sed -n 's/^[0-9]*:name=systemd://p' /proc/self/cgroup)
            else
                return 1
            fi
            probe=$tree$origin/brisal-check-$$
            if error=$(LC_ALL=C mkdir "$probe" 2>&1); then
                rmdir "$probe"
                return 1
            fi
            echo "$error" ;;
        *)
            return 1 ;;
    esac
}

# The cases of a ctest run that did not simply pass or fail, from its JUnit file $1, one a line:
# "skip<TAB>NAME<TAB>REASON", the reason being the first line of the test's own message
# (GoogleTest's "Skipped" line is followed by it) or CTest's when the test said nothing;
# "failed-skip<TAB>NAME<TAB>LINE" for a skipped case whose output also tells of a failure or a
# sanitizer's report (CTest counts it skipped by its skip line alone); "disabled<TAB>NAME".
unusual_tests() {
    awk '
        function unescape(text) {
            gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
            gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
            return text
        }
        /<testcase / {
            match($0, /name="[^"]*"/); name = substr($0, RSTART + 6, RLENGTH - 7)
            notrun = $0 ~ /status="notrun"/; disabled = $0 ~ /status="disabled"/
            reason = ""; message = ""; next_is_reason = 0; failure = ""
            next
        }
        notrun && /<skipped message="/ { match($0, /message="[^"]*"/); message = substr($0, RSTART + 9, RLENGTH - 10) }
        notrun && next_is_reason { reason = $0; next_is_reason = 0 }
        notrun && reason == "" && /: Skipped$/ { next_is_reason = 1 }
        notrun && failure == "" && (/\[  FAILED  \]/ || /: Failure$/ || /ERROR: [A-Za-z]*Sanitizer/ || /runtime error:/) {
            failure = $0
        }
        /<\/testcase>/ && notrun {
            print "skip\t" unescape(name) "\t" unescape(reason != "" ? reason : message)
            if (failure != "") print "failed-skip\t" unescape(name) "\t" unescape(failure)
            notrun = 0
        }
        /<\/testcase>/ && disabled { print "disabled\t" unescape(name) "\t"; disabled = 0 }
    ' "$1"
}

# Lists every test that the ctest runs skipped ($2...: "PRESET=JUNIT-FILE"), with its reason; fails
# when a reason does not begin as one of the allowed reasons in the file $1 ("REASON  ||  CONDITION
# ||  WHY" a line, # for comments), or begins so while the machine does not refuse what the
# condition names (machine_refuses); when a skipped case also failed; and when a test is disabled.
report_skips() {
    local allowed_file=$1 run line count=0 unexpected=0
    local allowed=() conditions=()
    shift
    while IFS= read -r line; do
        [[ -z "$line" || "$line" == \#* ]] && continue
        allowed+=("${line%%  ||  *}")
        line=${line#*  ||  }
        conditions+=("${line%%  ||  *}")
    done <"$allowed_file"
    for run in "$@"; do
        local preset=${run%%=*} junit=${run#*=} kind name reason i verdict evidence
        if [ ! -s "$junit" ]; then
            echo "$preset: no test results in $junit"
            unexpected=1
            continue
        fi
        while IFS=$'\t' read -r kind name reason; do
            count=$((count + 1))
            case $kind in
                disabled)
                    echo "$preset: $name: disabled (NOT ALLOWED: a test is run or removed)"
                    unexpected=1
                    continue ;;
                failed-skip)
                    echo "$preset: $name: skipped, but its output also says: $reason (NOT ALLOWED)"
                    unexpected=1
                    continue ;;
            esac
            verdict="NOT ALLOWED"
            for i in "${!allowed[@]}"; do
                [[ "$reason" == "${allowed[i]}"* ]] || continue
                if evidence=$(machine_refuses "${conditions[i]}"); then
                    verdict="allowed: $evidence"
                else
                    verdict="NOT ALLOWED: the test command finds no such refusal (${conditions[i]})"
                fi
                break
            done
            [[ "$verdict" == allowed* ]] || unexpected=1
            echo "$preset: $name: $reason ($verdict)"
        done < <(unusual_tests "$junit")
    done
    [ $count -eq 0 ] && echo "none"
    [ $unexpected -eq 0 ] || echo "A test skipped for a reason that the machine does not give, failed while skipping, is disabled, or a run left no results."
    return $unexpected
}

# Installs the Linux demo as a user has it, in /opt/quillon/torvek where brisal's default settings
# look for it, with $1/opt standing in for /opt (after enter_private_opt). brisal keeps no settings
# there, so it shows its defaults; its log goes to $1/state.
install_linux_demo_in_opt() {
    local folder=$BRISAL_ROOT/$1
    mkdir -p "$folder/opt/quillon/torvek" "$folder/config" "$folder/state" || return 1
    mount --bind "$folder/opt" /opt || return 1
    cp "$BRISAL_ROOT/build/linux/bin/torvek" "$BRISAL_ROOT/build/linux/bin/restart-torvek.sh" /opt/quillon/torvek/
    export XDG_CONFIG_HOME=$folder/config XDG_STATE_HOME=$folder/state
}

# Kills, by their ids, the demo's processes that run from the folder $1 (those its restart script
# started included).
end_linux_demo() {
    local exe=$BRISAL_ROOT/$1/demo/torvek proc
    for proc in /proc/[0-9]*; do
        [ "$(readlink "$proc/exe" 2>/dev/null)" = "$exe" ] && kill "${proc#/proc/}" 2>/dev/null
    done
    return 0
}

# The newest lines of a log file that is replaced whole at each entry: those after the line that
# was last printed (in the variable last_line, which it updates).
last_line=""
print_new_lines_of() {
    [ -f "$1" ] || return 0
    local text
    text=$(tr -d '\r' <"$1")
    [ -n "$text" ] || return 0
    printf '%s\n' "$text" | LAST="$last_line" awk '
        { line[NR] = $0 }
        END {
            from = 0
            if (ENVIRON["LAST"] != "") for (i = NR; i > 0; i--) if (line[i] == ENVIRON["LAST"]) { from = i; break }
            for (i = from + 1; i <= NR; i++) print line[i]
        }'
    last_line=$(printf '%s\n' "$text" | tail -n 1)
}
