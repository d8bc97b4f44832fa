#!/usr/bin/env bash
# Makes the release artifacts in build/release: the archive Brisal-<version>-win64.zip (builds the
# windows preset, packs Brisal.exe, the README and the executable's SHA-256 checksum with CPack)
# and the Windows Installer package Brisal-<version>-x64.msi of the same Brisal.exe (wixl), and
# checks both. Installs what is missing first.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BRISAL_ROOT"
install_packages || exit 1
rm -f build/release/Brisal-*-win64.zip build/release/Brisal-*-x64.msi
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) cmake --workflow --preset release || exit 1
archives=(build/release/Brisal-*-win64.zip)
[ ${#archives[@]} -eq 1 ] && [ -f "${archives[0]}" ] || { echo "release: no archive was made" >&2; exit 1; }
scripts/check-release.sh "${archives[0]}" || exit 1

# The package takes the executable out of the archive, so both hold the same file.
version=$(basename "${archives[0]}" -win64.zip)
version=${version#Brisal-}
unpacked=$(mktemp -d)
cleanup_actions+=("rm -rf '$unpacked'")
(cd "$unpacked" && cmake -E tar xf "$BRISAL_ROOT/${archives[0]}" Brisal.exe) || exit 1
package=build/release/Brisal-$version-x64.msi
scripts/make-msi.sh "$unpacked/Brisal.exe" "$version" "$package" >/dev/null || exit 1
scripts/check-release.sh --msi "$package" "${archives[0]}" || exit 1
echo "Release: $BRISAL_ROOT/${archives[0]}"
echo "Release: $BRISAL_ROOT/$package"
