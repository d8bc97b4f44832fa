#!/usr/bin/env bash
# Builds Brisal.exe and the demo program Torvek.exe, and runs both under wine in the project's own
# prefix (build/wine-run). With a display the windows show on it; without one they run on a virtual
# screen and this prints Brisal's caption as it changes and its log file as it grows. Ctrl+C stops
# everything it started. Installs what is missing first.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BRISAL_ROOT"

install_packages || exit 1
cmake --preset windows >/dev/null && cmake --build --preset windows -j"$(nproc)" --target Brisal Torvek || exit 1

headless=0
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    headless=1
    start_virtual_screen || exit 1
fi
start_wine_prefix "$BRISAL_ROOT/build/wine-run" || exit 1

install_demo build/run
log=build/run/Brisal.log

"$WINE" 'C:\Tools\Quillon\Torvek\Torvek.exe' </dev/null >/dev/null 2>&1 &
"$WINE" "$(windows_path "$BRISAL_ROOT/build/run/Brisal.exe")" </dev/null >/dev/null 2>&1 &
brisal=$!
echo "Brisal is running (log: $log). Press Ctrl+C to stop."
if [ $headless -eq 0 ]; then
    wait $brisal
    exit 0
fi

print_new_lines_of "$log" >/dev/null
caption=""
while kill -0 $brisal 2>/dev/null; do
    print_new_lines_of "$log"
    # Brisal's main window is the first visible window of brisal.exe.
    window=$(xdotool search --onlyvisible --classname '^brisal\.exe$' 2>/dev/null | sort -n | head -n 1)
    now=""
    [ -n "$window" ] && now=$(xdotool getwindowname "$window" 2>/dev/null)
    if [ -n "$now" ] && [ "$now" != "$caption" ]; then
        caption=$now
        echo "[caption] $caption"
    fi
    sleep 1
done
