#!/usr/bin/env bash
# Builds the Linux program brisal and the demo program torvek, and runs both: brisal watches torvek
# and restarts it through the demo's restart script, with settings and a log of their own under
# build/run-linux (the log: build/run-linux/state/Ostrand/brisal.log). With a display the windows
# show on it; without one they run on a virtual screen and this prints brisal's caption as it
# changes and its log file as it grows. Ctrl+C stops everything it started. Installs what is missing
# first.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BRISAL_ROOT"

install_packages || exit 1
cmake --preset linux >/dev/null && cmake --build --preset linux -j"$(nproc)" --target brisal torvek || exit 1

headless=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    headless=1
    start_virtual_screen || exit 1
fi

run=build/run-linux
end_linux_demo "$run"
install_linux_demo "$run"
cleanup_actions+=("end_linux_demo '$run'")
log=$run/state/Ostrand/brisal.log

"$run/demo/torvek" </dev/null >/dev/null 2>&1 &
build/linux/bin/brisal </dev/null >"$run/brisal.out" 2>&1 &
brisal=$!
# Asked to end, brisal writes its stop entry and stores its settings.
cleanup_actions+=("kill $brisal 2>/dev/null; wait $brisal 2>/dev/null")
echo "brisal is running (log: $log). Press Ctrl+C to stop."
if [ $headless -eq 0 ]; then
    wait $brisal
    exit 0
fi

print_new_lines_of "$log" >/dev/null
caption=""
while kill -0 $brisal 2>/dev/null; do
    print_new_lines_of "$log"
    window=$(xdotool search --onlyvisible --pid $brisal 2>/dev/null | head -n 1)
    now=""
    [ -n "$window" ] && now=$(xdotool getwindowname "$window" 2>/dev/null)
    if [ -n "$now" ] && [ "$now" != "$caption" ]; then
        caption=$now
        echo "[caption] $caption"
    fi
    sleep 1
done
