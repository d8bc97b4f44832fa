#!/usr/bin/env bash
# Takes the picture of Brisal's window for the documentation: builds Brisal.exe, Torvek.exe and
# WindowShot.exe, runs Brisal watching the demo Torvek.exe on a virtual screen in a wine prefix of
# its own (build/wine-shot), waits until the caption tells that Torvek answered, and saves the
# window as docs/brisal.png. Installs what is missing first.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BRISAL_ROOT"

install_packages || exit 1
cmake --preset windows >/dev/null &&
    cmake --build --preset windows -j"$(nproc)" --target Brisal Torvek WindowShot || exit 1

start_virtual_screen || exit 1
start_wine_prefix "$BRISAL_ROOT/build/wine-shot" || exit 1

# The demo as in run.sh, and a Brisal of its own with no log and no settings yet.
install_demo build/shot
rm -f build/shot/Brisal.log build/shot/brisal.bmp
"$WINE" reg delete 'HKCU\Software\Ostrand\Brisal' /f </dev/null >/dev/null 2>&1

"$WINE" 'C:\Tools\Quillon\Torvek\Torvek.exe' </dev/null >/dev/null 2>&1 &
# Started once Torvek's window is there, Brisal's window stands in front of it.
for _ in $(seq 1 300); do
    xdotool search --name '^Torvek$' >/dev/null 2>&1 && break
    sleep 0.2
done
"$WINE" "$(windows_path "$BRISAL_ROOT/build/shot/Brisal.exe")" </dev/null >/dev/null 2>&1 &

# The caption carries the minute of the last probe, so it is read afresh for each try.
shot="$(windows_path "$BRISAL_ROOT/build/shot/brisal.bmp")"
taken=0
for _ in $(seq 1 60); do
    window=$(xdotool search --name '^Torvek   OK at ' 2>/dev/null | head -n 1)
    if [ -n "$window" ]; then
        caption=$(xdotool getwindowname "$window" 2>/dev/null)
        # A moment for the log view and the table to paint.
        sleep 1
        if "$WINE" "$(windows_path "$BRISAL_ROOT/build/windows/bin/WindowShot.exe")" "$caption" "$shot" --wait=5000 \
            </dev/null >/dev/null 2>&1; then
            taken=1
            break
        fi
    fi
    sleep 1
done
if [ $taken -eq 0 ]; then
    echo "Brisal's window did not show Torvek answering" >&2
    exit 1
fi

mkdir -p docs
convert build/shot/brisal.bmp -strip docs/brisal.png || exit 1
echo "Wrote docs/brisal.png"
