#!/usr/bin/env bash
# Runs every Brisal test: the formatting check and the native unit tests, then the Linux program's
# Qt tests (offscreen) and end-to-end tests (on a virtual screen of their own), then the Windows
# build's unit, Win32 and end-to-end tests under wine on a virtual screen. Installs what is missing
# first.
# Exits non-zero when anything fails.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BRISAL_ROOT"

install_packages || exit 1
jobs=$(nproc)
status=0

echo "== Native build and unit tests"
cmake --preset native >/dev/null && cmake --build --preset native -j"$jobs" || exit 1
ctest --preset native -j"$jobs" || status=1

echo "== Linux program: Qt tests and end-to-end tests"
cmake --preset linux >/dev/null && cmake --build --preset linux -j"$jobs" || exit 1
ctest --preset linux -j"$jobs" || status=1

echo "== Windows build and tests under wine"
cmake --preset windows >/dev/null && cmake --build --preset windows -j"$jobs" || exit 1
start_virtual_screen || exit 1
start_wine_prefix "$BRISAL_ROOT/build/wine-test" || exit 1
ctest --preset windows -j"$jobs" || status=1

[ $status -eq 0 ] && echo "All tests passed." || echo "Some tests FAILED."
exit $status
