#!/usr/bin/env bash
# Makes the Windows Installer package of a Brisal.exe with wixl, from packaging/windows/Brisal.wxs,
# then adds with msibuild what wixl cannot write: the condition of the AUTOSTART component, the
# event source's message file as an expandable string, and the removal of the whole event source key
# at uninstall. The install folder keeps the rights Program Files gives (only the system and
# administrators write there): the installed Brisal logs in each user's own folder.
# Usage: scripts/make-msi.sh BRISAL.EXE VERSION OUTPUT.msi
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

fail() {
    echo "make-msi: $*" >&2
    exit 1
}

[ $# -eq 3 ] || fail "usage: $0 BRISAL.EXE VERSION OUTPUT.msi"
exe=$1 version=$2 output=$3
[ -f "$exe" ] || fail "no file $exe"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "the version must be three numbers, not '$version'"
command -v wixl >/dev/null && command -v msibuild >/dev/null || fail "wixl and msibuild (packages wixl, msitools) are missing"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
# wixl takes the sources by names relative to where it runs.
cp "$exe" "$stage/Brisal.exe" && cp "$root/README.md" "$stage/README.md" || fail "cannot stage the files"
(cd "$stage" && wixl -a x64 -D Version="$version" -D BrisalExe=Brisal.exe -D Readme=README.md \
    -o Brisal.msi "$root/packaging/windows/Brisal.wxs") || fail "wixl failed"

# A component whose condition is false is left alone at uninstall: the Run value goes with the rest.
autostart='AUTOSTART = "1" OR REMOVE ~= "ALL"'
event_source='SYSTEM\CurrentControlSet\Services\EventLog\Application\Brisal'
msibuild "$stage/Brisal.msi" \
    -q "UPDATE Component SET Condition = '$autostart' WHERE Component = 'Autostart'" \
    -q "UPDATE Registry SET Value = '#%[#BrisalExe]' WHERE Name = 'EventMessageFile'" \
    -q "UPDATE Property SET Value = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;AUTOSTART' WHERE Property = 'SecureCustomProperties'" \
    -q "INSERT INTO Registry (Registry, Root, \`Key\`, Name, Component_) VALUES ('EventSourceKey', 2, '$event_source', '-', 'EventSource')" \
    || fail "msibuild failed"
mkdir -p "$(dirname "$output")" && mv "$stage/Brisal.msi" "$output" || fail "cannot write $output"
echo "make-msi: $output"
