#!/usr/bin/env bash
# The Windows installer, under Wine: installs silently, puts the program,
# its libraries, plugins, Japanese catalogue and licences in place with a
# Start-menu shortcut that starts it in the user's folder; the installed
# program passes the end-to-end test and, started from that shortcut, saves
# its settings in the user's folder; the uninstaller then removes everything
# but that settings file.
#   check_windows_installer.sh INSTALLER.exe
# Wine's prefix and settings come from the caller (scripts/windows.sh).
set -euo pipefail
installer="$(realpath "$1")"
here="$(cd "$(dirname "$0")" && pwd)"
wine="${WINE:-/usr/lib/wine/wine64}"
export WINE="$wine"
unset QT_QPA_PLATFORM
fail() { echo "$*"; exit 1; }

drive_c="$WINEPREFIX/drive_c"
install_dir="$drive_c/Program Files/showflst"
profile="$(winepath -u "$("$wine" cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')")"
[ -d "$profile" ] || fail "no user folder in the Wine prefix: $profile"
rm -f "$profile/showflst.dat"

echo "-- installing silently"
"$wine" "$installer" /S
wineserver -w
for file in showflst.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll qt.conf \
            translations/qtbase_ja.qm libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll \
            licenses/showflst.txt Uninstall.exe; do
    [ -f "$install_dir/$file" ] || fail "not installed: $file"
done
shortcut="$(find "$drive_c" -iname showflst.lnk -path '*Start Menu*' | head -n 1)"
[ -n "$shortcut" ] || fail "no Start-menu shortcut"

echo "-- the installed program, end to end"
bash "$here/../e2e/windows_program.sh" "$install_dir"

echo "-- started from its shortcut, it keeps its settings in the user's folder"
source "$here/../e2e/xserver.sh"
start_xserver
# Wine's desktop belongs to the display its server started on: a server left
# from a run without this display (the headless tests) is ended first, and
# this one ends with the test.
wineserver -k 2>/dev/null || true
wineserver -w
trap 'wineserver -k 2>/dev/null || true; end_test' EXIT
"$wine" start /unix "$shortcut"
window="$(find_window 60 --name '自動表示設定')"
sleep 1
click 282 339 1        # 閉じる
for _ in $(seq 100); do [ -f "$profile/showflst.dat" ] && break; sleep 0.3; done
[ -f "$profile/showflst.dat" ] || fail "no showflst.dat in the user's folder $profile"
[ "$(od -An -c "$profile/showflst.dat")" = "$(printf '00:00\r\n23:59\r\nikkai\r\nhyoji1\r\nhyoji1\r\n' | od -An -c)" ] \
    || fail "the settings file in the user's folder holds: $(od -c "$profile/showflst.dat")"
wineserver -w

echo "-- uninstalling silently"
"$wine" "$(winepath -w "$install_dir/Uninstall.exe")" /S
for _ in $(seq 100); do [ -e "$install_dir" ] || break; sleep 0.3; done
wineserver -w
[ ! -e "$install_dir" ] || fail "left behind: $(find "$install_dir")"
[ -z "$(find "$drive_c" -iname showflst.lnk)" ] || fail "the shortcut was left behind"
if "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\showflst' >/dev/null 2>&1; then
    fail "the uninstall entry was left behind"
fi
[ -f "$profile/showflst.dat" ] || fail "the uninstaller removed the settings file"
rm -f "$profile/showflst.dat"
echo "installed, used and uninstalled; only the settings file stayed"
