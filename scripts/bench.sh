#!/usr/bin/env bash
# Builds the benchmarks optimised, without sanitizers, and runs them; they
# print their figures. Exits non-zero when a benchmark fails (it checks its own calls) or is missing.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BRISAL_ROOT"
install_packages || exit 1
benchmarks=(log_bench process_list_bench watch_linux_bench)
cmake --preset bench >/dev/null && cmake --build --preset bench -j"$(nproc)" --target "${benchmarks[@]}" || exit 1
status=0
for bench in "${benchmarks[@]}"; do
    if ! "build/bench/bench/$bench"; then
        echo "$bench FAILED" >&2
        status=1
    fi
done
exit $status
