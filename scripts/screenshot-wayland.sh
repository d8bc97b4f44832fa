#!/usr/bin/env bash
# Takes the picture of brisal on a Wayland desktop for the documentation: builds brisal, the demo
# torvek and the picture taker, and on a headless compositor of its own (with its session bus and
# accessibility bus) runs brisal watching torvek, a native Wayland client with accessibility on. The
# demo is installed in /opt/quillon/torvek as a user has it (a folder of build/shot-wayland stands
# in for /opt, in a mount namespace of the script's own) and brisal shows its default settings.
# Saves the whole screen as docs/brisal-wayland.png. Installs what is missing first; runs as root
# (through sudo otherwise).
set -uo pipefail
source "$(dirname "$0")/lib.sh"
enter_private_opt "$@"
cd "$BRISAL_ROOT"

install_packages || exit 1
cmake --preset linux >/dev/null && cmake --build --preset linux -j2 --target brisal torvek wayland_shot || exit 1

shot=build/shot-wayland
rm -rf "$shot"
install_linux_demo_in_opt "$shot" || exit 1
export LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -p docs
build/linux/bin/wayland_shot "$BRISAL_ROOT/build/linux/bin/brisal" /opt/quillon/torvek/torvek "$shot/screen.png" || exit 1
convert "$shot/screen.png" -strip docs/brisal-wayland.png || exit 1
echo "Wrote docs/brisal-wayland.png"
