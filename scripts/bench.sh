#!/usr/bin/env bash
# Builds the benchmarks optimised, without sanitizers, and runs them; they
# print their figures. Exits non-zero when a benchmark fails (it checks its own calls) or is missing.
# Then measures the fast brisal's watch cycle beside its bare system calls (see watch_cycle_cost),
# and brisal's memory after start on X11 and on Wayland (see bench/footprint_linux.cpp);
# `scripts/bench.sh cycle` and `scripts/bench.sh footprint` measure one of those alone.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BRISAL_ROOT"
install_packages || exit 1
status=0
if [ -z "${1:-}" ]; then
    benchmarks=(log_bench process_list_bench watch_linux_bench hang_record_linux_bench)
    cmake --preset bench >/dev/null && cmake --build --preset bench -j"$(nproc)" --target "${benchmarks[@]}" || exit 1
    for bench in "${benchmarks[@]}"; do
        if ! "build/bench/bench/$bench"; then
            echo "$bench FAILED" >&2
            status=1
        fi
    done
fi

# The on-CPU nanoseconds of every thread of process $1 so far.
on_cpu() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%d", sum }'
}

# Starts the fast brisal with the settings in $folder, measures it as below in five rounds, prints
# the figures under the label $1 and ends it; median_us is then the median round's on-CPU time of
# brisal per cycle.
median_us=0
measure_brisal() {
    local label=$1 starts now i
    starts=$(cat "$folder/state/Ostrand/brisal-fast.log" 2>/dev/null | grep -c ' starting')
    "$bin/brisal-fast" </dev/null >"$folder/brisal.out" 2>&1 &
    local brisal=$!
    cleanup_actions+=("kill $brisal 2>/dev/null; wait $brisal 2>/dev/null")
    for i in $(seq 1 300); do
        now=$(cat "$folder/state/Ostrand/brisal-fast.log" 2>/dev/null | grep -c ' starting')
        [ "$now" -gt "$starts" ] && break
        sleep 0.1
    done
    # Past its first cycles, which load fonts and fill caches, and past the first showing of each
    # digit of the time, whose glyph is drawn once.
    "$bin/bare_watch_cycle" "$name" 80 150 >/dev/null || { echo "bare_watch_cycle failed" >&2; return 1; }
    local round before after cycles bare ratios=() costs=()
    for round in 1 2 3 4 5; do
        before=$(on_cpu "$brisal")
        read -r cycles bare < <("$bin/bare_watch_cycle" "$name" 80 150) || { echo "bare_watch_cycle failed" >&2; return 1; }
        after=$(on_cpu "$brisal")
        kill -0 "$brisal" 2>/dev/null || { echo "brisal-fast ended" >&2; return 1; }
        ratios+=("$(awk -v b="$((after - before))" -v bare="$bare" 'BEGIN { printf "%.2f", b / bare }')")
        costs+=("$(awk -v b="$((after - before))" -v n="$cycles" 'BEGIN { printf "%.0f", b / n / 1000 }')")
        awk -v label="$label" -v b="$((after - before))" -v n="$cycles" -v bare="$bare" 'BEGIN {
            printf "%s, on-CPU time per cycle: brisal-fast %.0f us, bare calls %.0f us: %.2f\n",
                label, b / n / 1000, bare / n / 1000, b / bare }'
    done
    printf '%s\n' "${ratios[@]}" | sort -n |
        awk -v label="$label" 'NR == 3 { printf "%s, median of five rounds: %s (aim: at most 1.2)\n", label, $1 }'
    median_us=$(printf '%s\n' "${costs[@]}" | sort -n | sed -n 3p)
    kill "$brisal" 2>/dev/null
    wait "$brisal" 2>/dev/null
}

# The fast brisal (150 ms between cycles) watches an answering zenity on a virtual screen of its
# own; over 80 cycles of bare_watch_cycle, which makes the same system calls at the same pace, the
# on-CPU time of all brisal's threads is set beside the bare program's, in five rounds after 80
# cycles of warming up, and the median round is the figure. A GTK program answers pings to the
# window manager's mask only; a Qt program's answers also reach every Qt client of the display,
# brisal among them, which would then pay for the bare program's pings as well as its own.
watch_cycle_cost() {
    cmake --preset linux >/dev/null &&
        cmake --build --preset linux -j"$(nproc)" --target brisal-fast bare_watch_cycle qt_floor >/dev/null || return 1
    local bin=$BRISAL_ROOT/build/linux/bin folder
    folder=$(mktemp -d)
    cleanup_actions+=("rm -rf '$folder'")
    start_virtual_screen || return 1
    mkdir -p "$folder/config/Ostrand" "$folder/state" "$folder/runtime"
    chmod 700 "$folder/runtime"
    # A name of its own: other copies of zenity may run on the machine.
    local name=zenity-bench-$$
    cp "$(command -v zenity)" "$folder/$name"
    printf '#!/bin/sh\nNO_AT_BRIDGE=1 exec "%s" --info --text="Watched by the benchmark"\n' "$folder/$name" >"$folder/restart.sh"
    chmod +x "$folder/restart.sh"
    printf '[General]\nProcessName=%s\nRestartAction=%s\n' "$name" "$folder/restart.sh" \
        >"$folder/config/Ostrand/brisal-fast.conf"
    export XDG_CONFIG_HOME=$folder/config XDG_STATE_HOME=$folder/state XDG_RUNTIME_DIR=$folder/runtime
    export QT_QPA_PLATFORM=xcb
    "$folder/restart.sh" </dev/null >/dev/null 2>&1 &
    local watched=$!
    cleanup_actions+=("kill $watched 2>/dev/null")
    local i
    for i in $(seq 1 300); do
        "$bin/bare_watch_cycle" "$name" 1 0 >/dev/null 2>&1 && break
        sleep 0.1
    done
    measure_brisal "Watch cycle" || return 1
    local without=$median_us
    # The same with the metrics file, written after every cycle: its cost beside the cycle's.
    printf 'MetricsFile=%s\n' "$folder/brisal.prom" >>"$folder/config/Ostrand/brisal-fast.conf"
    measure_brisal "Watch cycle with the metrics file" || return 1
    [ -s "$folder/brisal.prom" ] || { echo "brisal-fast wrote no metrics file" >&2; return 1; }
    awk -v a="$without" -v b="$median_us" \
        'BEGIN { printf "Metrics file: %+.0f us of on-CPU time per cycle (%.0f us without it, %.0f us with it)\n", b - a, a, b }'

    # In brisal's place, what any Qt program pays at this pace (see qt_floor's head), beside the
    # wake-up of a plain sleep that the bare calls pay as well: the least any Qt program that shows
    # the time could score.
    "$bin/qt_floor" 150 </dev/null >/dev/null 2>&1 &
    local floor=$!
    cleanup_actions+=("kill $floor 2>/dev/null")
    "$bin/qt_floor" --plain 150 &
    local plain=$!
    cleanup_actions+=("kill $plain 2>/dev/null")
    "$bin/bare_watch_cycle" "$name" 80 150 >/dev/null || { echo "bare_watch_cycle failed" >&2; return 1; }
    local plainBefore plainAfter floors=()
    for round in 1 2 3 4 5; do
        before=$(on_cpu "$floor")
        plainBefore=$(on_cpu "$plain")
        read -r cycles bare < <("$bin/bare_watch_cycle" "$name" 80 150) || { echo "bare_watch_cycle failed" >&2; return 1; }
        after=$(on_cpu "$floor")
        plainAfter=$(on_cpu "$plain")
        kill -0 "$floor" 2>/dev/null || { echo "qt_floor ended" >&2; return 1; }
        floors+=("$(awk -v f="$((after - before))" -v p="$((plainAfter - plainBefore))" -v bare="$bare" \
            'BEGIN { printf "%.2f", (bare + f - p) / bare }')")
        awk -v f="$((after - before))" -v p="$((plainAfter - plainBefore))" -v n="$cycles" -v bare="$bare" 'BEGIN {
            printf "Qt floor, on-CPU time per cycle: a Qt timer and time label %.0f us, a plain sleep %.0f us, bare calls %.0f us: %.2f\n",
                f / n / 1000, p / n / 1000, bare / n / 1000, (bare + f - p) / bare }'
    done
    printf '%s\n' "${floors[@]}" | sort -n |
        awk 'NR == 3 { printf "Qt floor, median of five rounds: %s (the bare calls plus what Qt adds to waking and showing the time)\n", $1 }'
}
# The slow brisal (a probe of 3 s) watches the e2e tests' window that never answers a ping; its own
# window is pinged all the while, and probe_ping prints how fast it answered while a probe waited.
probe_ping_cost() {
    cmake --preset linux >/dev/null &&
        cmake --build --preset linux -j"$(nproc)" --target brisal-slow e2e-xcb-window probe_ping >/dev/null || return 1
    local bin=$BRISAL_ROOT/build/linux/bin folder
    folder=$(mktemp -d)
    cleanup_actions+=("rm -rf '$folder'")
    [ -n "${DISPLAY:-}" ] || start_virtual_screen || return 1
    mkdir -p "$folder/config/Ostrand" "$folder/state" "$folder/runtime"
    chmod 700 "$folder/runtime"
    local name=silent-bench-$$
    cp "$bin/e2e-xcb-window" "$folder/$name"
    printf '[General]\nProcessName=%s\nRestartAction=/bin/true\n' "$name" >"$folder/config/Ostrand/brisal-slow.conf"
    XDG_CONFIG_HOME=$folder/config XDG_STATE_HOME=$folder/state XDG_RUNTIME_DIR=$folder/runtime QT_QPA_PLATFORM=xcb \
        "$bin/brisal-slow" </dev/null >"$folder/brisal.out" 2>&1 &
    local brisal=$!
    cleanup_actions+=("kill $brisal 2>/dev/null; wait $brisal 2>/dev/null")
    "$folder/$name" --silent </dev/null >"$folder/silent.out" 2>&1 &
    local silent=$!
    cleanup_actions+=("kill $silent 2>/dev/null")
    local i window=
    for i in $(seq 1 300); do
        window=$(xdotool search --onlyvisible --pid "$brisal" 2>/dev/null | head -n 1)
        [ -n "$window" ] && grep -q '^ping ' "$folder/silent.out" 2>/dev/null && break
        sleep 0.1
    done
    [ -n "$window" ] || { echo "brisal-slow showed no window" >&2; return 1; }
    "$bin/probe_ping" "$window" "$folder/silent.out" 3000 15
}
footprint() {
    cmake --preset linux >/dev/null && cmake --build --preset linux -j"$(nproc)" --target footprint >/dev/null || return 1
    "$BRISAL_ROOT/build/linux/bin/footprint"
}
if [ -z "${1:-}" ]; then
    probe_ping_cost || { echo "probe ping FAILED" >&2; status=1; }
fi
if [ "${1:-}" != footprint ]; then
    watch_cycle_cost || { echo "watch cycle cost FAILED" >&2; status=1; }
fi
if [ "${1:-}" != cycle ]; then
    footprint || { echo "footprint FAILED" >&2; status=1; }
fi
exit $status
