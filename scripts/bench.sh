#!/usr/bin/env bash
# Builds the benchmarks of the portable code optimised, without sanitizers, and runs them; they
# print their figures.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BRISAL_ROOT"
install_packages || exit 1
cmake --preset bench >/dev/null && cmake --build --preset bench -j"$(nproc)" --target log_bench process_list_bench watch_linux_bench || exit 1
for bench in build/bench/bench/*_bench; do
    [ -x "$bench" ] && "$bench"
done
exit 0
