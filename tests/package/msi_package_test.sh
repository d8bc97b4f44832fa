#!/usr/bin/env bash
# The Windows Installer package under wine's msiexec, silently as fleets run it: the package's
# contents are checked, and that it changes no one's rights (scripts/check-release.sh --msi); an
# older build of the package is installed, the installed Brisal runs from Program Files and logs in
# the user's own folder, not beside itself; a newer build replaces it with AUTOSTART=1, the older
# one is then refused, and the uninstall takes everything of the package away but the log.
# The packages are made here from the fast build (BrisalFast.exe), so that the installed Brisal
# watches within a second.
# Usage: msi_package_test.sh BUILD_BIN_FOLDER   (in a wine prefix on a virtual screen)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/lib.sh"
bin=$1

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ -n "${WINEPREFIX:-}" ] && [ -n "${DISPLAY:-}" ] || fail "needs WINEPREFIX and DISPLAY (see scripts/test.sh)"

work=$(mktemp -d "$bin/msi-test.XXXXXX")
cleanup_actions+=("rm -rf '$work'")
old=$work/Brisal-0.9.0-x64.msi new=$work/Brisal-1.0.0-x64.msi
"$root/scripts/make-msi.sh" "$bin/BrisalFast.exe" 0.9.0 "$old" >/dev/null || fail "cannot make the older package"
"$root/scripts/make-msi.sh" "$bin/BrisalFast.exe" 1.0.0 "$new" >/dev/null || fail "cannot make the package"
# What the release checks of a package (its files, properties and the install folder's rights),
# against an archive of the same executable.
mkdir "$work/zip" && cp "$bin/BrisalFast.exe" "$work/zip/Brisal.exe" &&
    (cd "$work/zip" && cmake -E tar cf ../Brisal.zip --format=zip Brisal.exe) || fail "cannot make the archive to check against"
"$root/scripts/check-release.sh" --msi "$new" "$work/Brisal.zip" || fail "the package fails the release's check"

drive_c=$WINEPREFIX/drive_c
installed="$drive_c/Program Files/Brisal"
shortcuts=("$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Brisal.lnk"
           "$drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Brisal.lnk")
event_source='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Brisal'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'
settings='HKCU\Software\Ostrand\Brisal'
installer='HKLM\Software\Ostrand\Brisal\Installer'
# The installed Brisal logs in the user's local application data, never in Program Files.
user_folder="$drive_c/users/$(id -un)/AppData/Local/Ostrand/Brisal"
user_log=$user_folder/Brisal.log

wine_reg() { "$WINE" reg "$@" </dev/null 2>/dev/null | tr -d '\r'; }
msiexec() {
    local status
    "$WINE" msiexec "$@" </dev/null >/dev/null 2>&1
    status=$?
    [ $status -eq 0 ] || fail "msiexec $* exited with $status"
}
# Wine puts a per-machine shortcut in the common or the user's start menu, depending on its version.
shortcut_present() { [ -f "${shortcuts[0]}" ] || [ -f "${shortcuts[1]}" ]; }
# The versions of Brisal that "Apps & features" lists.
listed_versions() {
    wine_reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s |
        awk '/^HKEY/ { brisal = 0 } /DisplayName +REG_SZ +Brisal$/ { brisal = 1 } brisal && /DisplayVersion/ { print $3 }' | sort | tr '\n' ' '
}
# Waits as long as the other tests under wine wait (90 s), checking every tenth of a second.
wait_for() {
    local i
    for i in $(seq 1 900); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}

# A run that failed midway may have left the package installed.
"$WINE" msiexec /x "$(windows_path "$new")" /qn </dev/null >/dev/null 2>&1
rm -rf "$installed" "$user_folder"
cleanup_actions+=("'$WINE' msiexec /x '$(windows_path "$new")' /qn </dev/null >/dev/null 2>&1; rm -rf '$installed' '$user_folder'")

echo "== install the older package"
msiexec /i "$(windows_path "$old")" /qn
[ -f "$installed/Brisal.exe" ] || fail "no Brisal.exe in Program Files\\Brisal"
[ "$(listed_versions)" = "0.9.0 " ] || fail "Apps & features lists: $(listed_versions)"
wine_reg query "$run_key" /v Brisal | grep -q Brisal && fail "a Run value without AUTOSTART"
wine_reg query "$installer" /v InstallFolder | grep -qF 'REG_SZ    C:\Program Files\Brisal\' ||
    fail "the package does not record its folder: $(wine_reg query "$installer")"

echo "== run the installed Brisal"
wine_reg add "$settings" /v ProcessName /t REG_SZ /d Torvek.exe /f >/dev/null
wine_reg add "$settings" /v RestartAction /t REG_SZ /d 'C:\nowhere\restart.cmd' /f >/dev/null
cleanup_actions+=("'$WINE' reg delete '$settings' /f </dev/null >/dev/null 2>&1")
"$WINE" "$bin/Torvek.exe" --title=TorvekMsi </dev/null >/dev/null 2>&1 &
torvek=$!
cleanup_actions+=("kill $torvek 2>/dev/null")
"$WINE" 'C:\Program Files\Brisal\Brisal.exe' </dev/null >/dev/null 2>&1 &
brisal=$!
cleanup_actions+=("kill $brisal 2>/dev/null")
wait_for "xdotool search --name '^Torvek   OK at ' >/dev/null 2>&1" || fail "the installed Brisal did not probe Torvek"
wait_for "grep -q 'Monitor program V1.0.0.0 starting' '$user_log' 2>/dev/null" ||
    fail "the installed Brisal wrote no log in $user_folder; Program Files holds: $(ls "$installed")"
[ "$(ls "$installed")" = "$(printf 'Brisal.exe\nREADME.md')" ] || fail "the installed Brisal wrote in Program Files: $(ls "$installed")"
kill $brisal $torvek
wait $brisal $torvek 2>/dev/null

echo "== the installed Brisal records a hung program in the user's folder"
wine_reg add "$settings" /v HangDumps /t REG_SZ /d 1 /f >/dev/null
"$WINE" "$bin/Torvek.exe" --title=TorvekMsi --hang-after=2000 </dev/null >/dev/null 2>&1 &
torvek=$!
cleanup_actions+=("kill $torvek 2>/dev/null")
"$WINE" 'C:\Program Files\Brisal\Brisal.exe' </dev/null >/dev/null 2>&1 &
brisal=$!
cleanup_actions+=("kill $brisal 2>/dev/null")
wait_for "grep -q 'Hang record of [0-9]* written to ' '$user_log' 2>/dev/null" ||
    fail "the installed Brisal wrote no hang record: $(grep 'Hang record' "$user_log")"
records=$(ls "$user_folder/Brisal-dumps" 2>/dev/null)
grep -q '^Torvek\.exe-.*\.dmp$' <<<"$records" || fail "no hang record in $user_folder/Brisal-dumps: $records"
[ "$(ls "$installed")" = "$(printf 'Brisal.exe\nREADME.md')" ] || fail "the installed Brisal wrote in Program Files: $(ls "$installed")"
kill $brisal $torvek 2>/dev/null
wait $brisal $torvek 2>/dev/null
wine_reg delete "$settings" /v HangDumps /f >/dev/null

echo "== upgrade with AUTOSTART=1"
msiexec /i "$(windows_path "$new")" /qn AUTOSTART=1
[ "$(listed_versions)" = "1.0.0 " ] || fail "after the upgrade Apps & features lists: $(listed_versions)"
[ -f "$installed/Brisal.exe" ] && [ -f "$installed/README.md" ] || fail "the files are missing after the upgrade"
shortcut_present || fail "no Start-menu shortcut"
wine_reg query "$event_source" /v EventMessageFile | grep -qF 'REG_EXPAND_SZ    C:\Program Files\Brisal\Brisal.exe' ||
    fail "event source: $(wine_reg query "$event_source")"
wine_reg query "$event_source" /v TypesSupported | grep -q 'REG_DWORD    0x7' || fail "no TypesSupported 7"
wine_reg query "$run_key" /v Brisal | grep -qF '"C:\Program Files\Brisal\Brisal.exe"' ||
    fail "Run value: $(wine_reg query "$run_key")"
grep -q 'Monitor program V1.0.0.0 starting' "$user_log" || fail "the upgrade lost the log"

echo "== the older package is refused over the newer"
"$WINE" msiexec /i "$(windows_path "$old")" /qn </dev/null >/dev/null 2>&1 && fail "the older package installed over the newer"
[ "$(listed_versions)" = "1.0.0 " ] || fail "after the refused downgrade Apps & features lists: $(listed_versions)"
[ -f "$installed/Brisal.exe" ] || fail "the refused downgrade took Brisal.exe away"

echo "== uninstall"
msiexec /x "$(windows_path "$new")" /qn
[ -z "$(listed_versions)" ] || fail "after the uninstall Apps & features lists: $(listed_versions)"
[ ! -e "$installed/Brisal.exe" ] && [ ! -e "$installed/README.md" ] || fail "files left: $(ls "$installed")"
shortcut_present && fail "the Start-menu shortcut is left"
wine_reg query "$event_source" | grep -q EventMessageFile && fail "the event source is left"
"$WINE" reg query "$event_source" </dev/null >/dev/null 2>&1 && fail "the event source key is left"
wine_reg query "$run_key" /v Brisal | grep -q Brisal && fail "the Run value is left"
"$WINE" reg query "$installer" /v InstallFolder </dev/null >/dev/null 2>&1 && fail "the InstallFolder value is left"
grep -q 'Monitor program V1.0.0.0 starting' "$user_log" || fail "the uninstall took the log"
echo "PASS"
