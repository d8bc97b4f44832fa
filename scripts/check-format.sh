#!/bin/sh
# Fails when a tracked C++ file is not laid out as .clang-format says.
# Usage: scripts/check-format.sh [clang-format]
set -eu
cd "$(dirname "$0")/.."
formatter=${1:-clang-format}
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files '*.cpp' '*.h')
else
    files=$(find src tests bench -name '*.cpp' -o -name '*.h')
fi
[ -n "$files" ] || exit 0
# shellcheck disable=SC2086
"$formatter" --dry-run --Werror $files
