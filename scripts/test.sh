#!/usr/bin/env bash
# Runs every Brisal test: the formatting check and the native unit tests, then the Linux program's
# Qt tests (offscreen) and end-to-end tests (on a virtual screen of their own), then the Windows
# build's unit, Win32 and end-to-end tests under wine on a virtual screen. Installs what is missing
# first, and starts what the tests need beside the screens: a systemd journal of their own.
# Exits non-zero when anything fails, when a test skips for a reason that is not in
# scripts/test-skips.allowed or that this script's own check of the machine does not confirm, when
# a skipped case also printed a failure, and when a test is disabled or a test program lists none;
# every skip is listed at the end.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BRISAL_ROOT"

install_packages || exit 1
enter_private_mounts "$@"
prepare_x_socket_folder || exit 1
jobs=$(nproc)
status=0
results=()

# Runs one preset's tests, keeping their results for the list of skips. A preset without tests, or
# a test program that listed none, fails.
run_tests() {
    local junit="$BRISAL_ROOT/build/$1/test-results.xml"
    rm -f "$junit"
    ctest --preset "$1" -j"$jobs" --no-tests=error --output-junit "$junit" || status=1
    check_discovery "$BRISAL_ROOT/build/$1" || status=1
    results+=("$1=$junit")
}

echo "== Native build and unit tests"
cmake --preset native >/dev/null && cmake --build --preset native -j"$jobs" || exit 1
start_test_journal || exit 1
run_tests native

echo "== Linux program: Qt tests and end-to-end tests"
cmake --preset linux >/dev/null && cmake --build --preset linux -j"$jobs" || exit 1
run_tests linux

echo "== Windows build and tests under wine"
cmake --preset windows >/dev/null && cmake --build --preset windows -j"$jobs" || exit 1
# Wine takes the ANSI code page from the locale; the tests' files are written in 1252, which this
# locale gives whatever the machine's own is.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
start_virtual_screen || exit 1
start_wine_prefix "$BRISAL_ROOT/build/wine-test" || exit 1
run_tests windows

echo "== Skipped tests"
report_skips "$BRISAL_ROOT/scripts/test-skips.allowed" "${results[@]}" || status=1

[ $status -eq 0 ] && echo "All tests passed." || echo "Some tests FAILED."
exit $status
