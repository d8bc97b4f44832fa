#!/usr/bin/env bash
# Makes the release archive build/release/Brisal-<version>-win64.zip: builds the windows preset,
# packs Brisal.exe, the README and the executable's SHA-256 checksum with CPack, and checks what
# the archive holds. Installs what is missing first.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BRISAL_ROOT"
install_packages || exit 1
rm -f build/release/Brisal-*-win64.zip
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) cmake --workflow --preset release || exit 1
archives=(build/release/Brisal-*-win64.zip)
[ ${#archives[@]} -eq 1 ] && [ -f "${archives[0]}" ] || { echo "release: no archive was made" >&2; exit 1; }
scripts/check-release.sh "${archives[0]}" || exit 1
echo "Release: $BRISAL_ROOT/${archives[0]}"
