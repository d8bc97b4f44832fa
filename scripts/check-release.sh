#!/usr/bin/env bash
# Checks a release archive: it holds Brisal.exe, README.md and Brisal.exe.sha256 and nothing else;
# the checksum file matches the executable; the executable carries no debug sections, is at most
# 1 MiB and still has its resources (version, manifest).
# With --msi, checks the Windows Installer package beside it instead: it installs Brisal.exe, the
# very file of the archive, and the README, per machine, with its upgrade code, the event source
# and the value that tells the installed Brisal its folder; and it changes no one's rights.
# Usage: scripts/check-release.sh ARCHIVE.zip
#        scripts/check-release.sh --pack BUILD_FOLDER   packs the built tree with CPack first
#        scripts/check-release.sh --msi PACKAGE.msi ARCHIVE.zip
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "check-release: $*" >&2
    exit 1
}

if [ "${1:-}" = "--msi" ]; then
    [ $# -eq 3 ] || fail "usage: $0 --msi PACKAGE.msi ARCHIVE.zip"
    package=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
    archive=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
    mkdir "$work/msi" "$work/zip"
    (cd "$work/msi" && msiextract "$package" >/dev/null) || fail "msiextract cannot read $2"
    (cd "$work/zip" && cmake -E tar xf "$archive") || fail "cannot unpack $3"
    listed=$(cd "$work/msi" && find . -type f | sort | tr '\n' ' ')
    [ "$listed" = "./Brisal/Brisal.exe ./Brisal/README.md " ] ||
        fail "the package holds: $listed"
    cmp -s "$work/msi/Brisal/Brisal.exe" "$work/zip/Brisal.exe" ||
        fail "the package's Brisal.exe is not the archive's"
    properties=$(msiinfo export "$package" Property)
    for property in 'ALLUSERS	1' 'Manufacturer	Ostrand' 'UpgradeCode	{6E0B7C52-3D4A-4F1E-9B57-2A1C8E0D94B3}'; do
        grep -qF "$property" <<<"$properties" || fail "the package lacks the property $property"
    done
    registry=$(msiinfo export "$package" Registry)
    grep -qF 'EventMessageFile	#%[#BrisalExe]' <<<"$registry" || fail "the package registers no event source"
    grep -qF 'Software\Ostrand\Brisal\Installer	InstallFolder	[INSTALLDIR]	BrisalExe' <<<"$registry" ||
        fail "the package does not record its install folder: the installed Brisal would log beside itself"
    # No permission rows at all: the install folder keeps what Program Files gives (only the system
    # and administrators write), and Brisal needs no other right anywhere. Any row would replace
    # inherited rights, and "none" cannot be fooled by the many spellings of a grant to users.
    tables=$(msiinfo tables "$package" | tr -d '\r')
    for table in LockPermissions MsiLockPermissionsEx; do
        grep -qx "$table" <<<"$tables" || continue
        # Below the three lines of column names, types and keys.
        rows=$(msiinfo export "$package" "$table" | tr -d '\r' | tail -n +4) ||
            fail "msiinfo cannot read the table $table"
        [ -z "$rows" ] || fail "the package sets permissions ($table): $rows"
    done
    echo "check-release: $(basename "$package") installs the archive's Brisal.exe and README.md"
    exit 0
fi

if [ "${1:-}" = "--pack" ]; then
    [ $# -eq 2 ] || fail "usage: $0 --pack BUILD_FOLDER"
    (cd "$2" && cpack -B "$work/pack" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
    set -- "$work"/pack/Brisal-*-win64.zip
fi
[ $# -eq 1 ] || fail "usage: $0 ARCHIVE.zip | --pack BUILD_FOLDER"
archive=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -f "$archive" ] || fail "no archive $1"

listed=$(cmake -E tar tf "$archive" | sort | tr '\n' ' ')
[ "$listed" = "Brisal.exe Brisal.exe.sha256 README.md " ] || fail "the archive holds: $listed"

mkdir "$work/files"
(cd "$work/files" && cmake -E tar xf "$archive") || fail "cannot unpack $archive"
cd "$work/files"
[ "$(wc -l <Brisal.exe.sha256)" -eq 1 ] || fail "the checksum file must list the executable alone"
sha256sum --check --strict --quiet Brisal.exe.sha256 || fail "the checksum does not match Brisal.exe"
cmp -s README.md "$root/README.md" || fail "README.md is not the project's README"

size=$(stat -c %s Brisal.exe)
[ "$size" -le $((1024 * 1024)) ] || fail "Brisal.exe has $size bytes, more than 1 MiB"
sections=$(x86_64-w64-mingw32-objdump -h Brisal.exe) || fail "objdump cannot read Brisal.exe"
if grep -q ' \.debug' <<<"$sections"; then
    fail "Brisal.exe carries debug sections: $(grep -o '\.debug[a-z_]*' <<<"$sections" | tr '\n' ' ')"
fi
grep -q ' \.rsrc ' <<<"$sections" || fail "Brisal.exe has no resources"
# The archive's copy may be unpacked where other programs write too (a downloads folder): it imports
# only DLLs that the system always takes from its own folder, and the common controls through its
# manifest.
imports=$(x86_64-w64-mingw32-objdump -p Brisal.exe | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$imports" ] || fail "objdump finds no imports in Brisal.exe"
for dll in $imports; do
    case "$dll" in
    advapi32.dll | comctl32.dll | gdi32.dll | kernel32.dll | msvcrt.dll | ole32.dll | oleaut32.dll | shell32.dll | \
        shlwapi.dll | user32.dll) ;;
    *) fail "Brisal.exe imports $dll, which the loader may take from Brisal.exe's folder" ;;
    esac
done
x86_64-w64-mingw32-strings -el Brisal.exe | grep -qx 'FileVersion' || fail "Brisal.exe has no version resource"
grep -q 'asInvoker' Brisal.exe || fail "Brisal.exe has no manifest"

echo "check-release: $(basename "$archive") holds Brisal.exe ($size bytes, no debug sections), README.md and its checksum"
