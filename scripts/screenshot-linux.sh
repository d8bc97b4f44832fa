#!/usr/bin/env bash
# Takes the picture of brisal's window for the documentation: builds brisal and the demo torvek,
# runs brisal watching torvek on a virtual screen under a small window manager (openbox), with the
# demo installed in /opt/quillon/torvek as a user has it (a folder of build/shot-linux stands in for
# /opt, in a mount namespace of the script's own) and brisal's default settings, waits until the
# caption tells that torvek answered, and saves the window with its frame as docs/brisal-linux.png.
# Installs what is missing first; runs as root (through sudo otherwise).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
enter_private_opt "$@"
cd "$BRISAL_ROOT"

install_packages || exit 1
cmake --preset linux >/dev/null && cmake --build --preset linux -j"$(nproc)" --target brisal torvek || exit 1

start_virtual_screen || exit 1
openbox </dev/null >/dev/null 2>&1 &
openbox=$!
cleanup_actions+=("kill $openbox 2>/dev/null; wait $openbox 2>/dev/null")

shot=build/shot-linux
rm -rf "$shot"
install_linux_demo_in_opt "$shot" || exit 1
export XDG_RUNTIME_DIR=$BRISAL_ROOT/$shot/runtime LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -m 700 -p "$XDG_RUNTIME_DIR"

/opt/quillon/torvek/torvek </dev/null >/dev/null 2>&1 &
torvek=$!
cleanup_actions+=("kill $torvek 2>/dev/null; wait $torvek 2>/dev/null")
# Started once the demo's window is there, brisal's window stands in front of it.
for _ in $(seq 1 300); do
    xdotool search --onlyvisible --name '^Torvek$' >/dev/null 2>&1 && break
    sleep 0.2
done
build/linux/bin/brisal </dev/null >"$shot/brisal.out" 2>&1 &
brisal=$!
cleanup_actions+=("kill $brisal 2>/dev/null; wait $brisal 2>/dev/null")

window=""
for _ in $(seq 1 60); do
    window=$(xdotool search --onlyvisible --pid $brisal --name '^torvek   OK at ' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 1
done
if [ -z "$window" ]; then
    echo "brisal's window did not show torvek answering" >&2
    exit 1
fi
# A moment for the log view and the table to paint.
sleep 1

# The client area and the frame the window manager drew around it.
info=$(xwininfo -id "$window")
X=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
Y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
WIDTH=$(sed -n 's/^ *Width: *//p' <<<"$info")
HEIGHT=$(sed -n 's/^ *Height: *//p' <<<"$info")
read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
mkdir -p docs
import -window root "$shot/screen.png" || exit 1
convert "$shot/screen.png" -crop "$((WIDTH + left + right))x$((HEIGHT + top + bottom))+$((X - left))+$((Y - top))" \
    +repage -strip docs/brisal-linux.png || exit 1
echo "Wrote docs/brisal-linux.png"
