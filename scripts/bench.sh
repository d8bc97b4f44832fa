#!/usr/bin/env bash
# Builds and runs the benchmarks of the portable code; they print their figures.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BRISAL_ROOT"
install_packages || exit 1
cmake --preset native >/dev/null && cmake --build --preset native -j"$(nproc)" || exit 1
for bench in build/native/bench/*_bench; do
    [ -x "$bench" ] && "$bench"
done
exit 0
