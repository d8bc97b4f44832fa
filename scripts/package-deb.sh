#!/usr/bin/env bash
# Makes the Debian package build/package/brisal_<version>_amd64.deb: builds brisal with the linux
# preset and packs it with CPack (the binary, its desktop entry, its icons; dependencies from
# dpkg-shlibdeps). Installs what is missing first.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
cd "$BRISAL_ROOT"
install_packages || exit 1
rm -f build/package/brisal_*_amd64.deb
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) cmake --workflow --preset deb || exit 1
packages=(build/package/brisal_*_amd64.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || { echo "package-deb: no package was made" >&2; exit 1; }
dpkg-deb --field "${packages[0]}" Package Version Depends Recommends
echo "Package: $BRISAL_ROOT/${packages[0]}"
