#!/usr/bin/env bash
# The Windows installer, under Wine, read out of the files it makes: the
# shortcut's bytes, the registry's values and their types, the programs'
# resources (icons, manifest, version information).
#  - Its own version information and icons.
#  - Installed for the current user, page by page in English: no licence
#    page; the user's own programs folder, an HKCU entry in Apps & features,
#    one Start-menu shortcut that starts the program in %USERPROFILE%. The
#    installed program passes the end-to-end test and, started from the
#    shortcut, keeps its settings in the user's folder.
#    Its record (installed-files.txt) lists exactly the files installed.
#  - Upgrades while the program runs: asked, in Japanese and in English, to
#    close it, and cancelled; silent; and with a file that another program
#    holds: each leaves every installed file as it was and the program
#    working. Then, the way clear, the upgrade replaces the files, and
#    removes what the record of the version there lists and this version
#    does not ship, and nothing else.
#  - A copy of the program from the zip, running, does not stop an upgrade;
#    the program running from the install does.
#  - The uninstaller refuses while the program runs; then it removes what
#    the record lists: the settings file, and a file of the user's in the
#    folder, stay.
#  - Installed silently for all users into a folder named in Japanese:
#    Program Files' side of things (HKLM, the common Start menu); a second
#    user started from the same shortcut works in that user's own folder
#    (as Wine can show it: the shortcut run with that user's %USERPROFILE%);
#    uninstalled as cleanly.
#  - An install in the shape the first installers left (their own key, an
#    entry without InstallLocation, a Start-menu folder of their own, the
#    files of 1.0.0 that this version does not ship, no record), for all
#    users and for the current one, is upgraded in its folder for its kind
#    of install, and those traces and files go.
#   check_windows_installer.sh INSTALLER.exe PROGRAM-FOLDER
# PROGRAM-FOLDER is the program ready to run, as the zip holds it.
# Wine's prefix and settings come from the caller (scripts/windows.sh).
set -euo pipefail
installer="$(realpath "$1")"
portable="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
wine="${WINE:-/usr/lib/wine/wine64}"
export WINE="$wine"
unset QT_QPA_PLATFORM
# Wine reads the command line and the user's language from the locale.
export LANG=en_US.UTF-8 LC_ALL=
files="/usr/bin/python3 $here/windows_files.py"
# With SHOWFLST_SCREENSHOTS naming a folder, pictures of the screen go there
# (and one at a failure).
fail() { echo "FAIL: $*"; screenshot failure; exit 1; }
ok() { echo "ok:   $*"; }

source "$here/../e2e/xserver.sh"
start_xserver
# Wine's desktop belongs to the display its server started on: a server left
# from a run without this display is ended first, and this one ends with
# the test.
wineserver -k 2>/dev/null || true
wineserver -w
trap 'wineserver -k 2>/dev/null || true; end_test' EXIT

drive_c="$WINEPREFIX/drive_c"
unix_path() { winepath -u "$1" 2>/dev/null; }
profile_windows="$("$wine" cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')"
profile="$(unix_path "$profile_windows")"
[ -d "$profile" ] || fail "no user folder in the Wine prefix: $profile"
user_programs="$profile/AppData/Local/Programs/showflst"
user_menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
common_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
shortcut_name="作業結果ファイル 自動表示設定.lnk"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\showflst'
rm -f "$profile/showflst.dat"

# "TYPE VALUE" of a registry value, or nothing where there is none. (reg
# writes in the ANSI code page of its locale. A query that meets Wine's
# server as it shuts down, once the last program has ended, answers nothing:
# it is asked again.)
registry() { # root\key value
    local answer="" attempt
    for attempt in 1 2 3; do
        answer="$(LANG=ja_JP.UTF-8 "$wine" reg query "$1" /v "$2" 2>/dev/null | iconv -f CP932 -t UTF-8 | tr -d '\r' \
            | sed -n "s/^ *$2 *\(REG_[A-Z_]*\) *\(.*\)$/\1 \2/p")" || true
        [ -z "$answer" ] || break
        sleep 1
    done
    echo "$answer"
}
# Whether a registry key exists: reg says when it does not; any other
# failure is asked again, and at last is a failure of the test.
has_key() { # root\key
    local attempt output=""
    for attempt in 1 2 3; do
        output="$(LANG=en_US.UTF-8 "$wine" reg query "$1" 2>&1)" && return 0
        grep -q "Unable to find the specified registry key" <<<"$output" && return 1
        sleep 1
    done
    fail "the registry could not be read: $output"
}
# The sizes and colour depths of the icons a program or an .ico holds.
icon_sizes() {
    local icons="$work/icons"
    rm -rf "$icons"
    mkdir -p "$icons"
    case "$1" in
        *.ico) cp "$1" "$icons/" ;;
        *) wrestool -x -t 14 -o "$icons" "$1" ;;
    esac
    icotool -l "$icons"/*.ico | sed -n 's/.*--width=\([0-9]*\).*--bit-depth=\([0-9]*\).*/\1px\/\2bit/p' | sort -n | tr '\n' ' '
}
expect_icons() { # what, file
    local sizes
    sizes="$(icon_sizes "$2")"
    [ "$sizes" = "16px/32bit 24px/32bit 32px/32bit 48px/32bit 256px/32bit " ] || fail "$1 has the icons $sizes"
    ok "$1: icons of 16, 24, 32, 48 and 256 pixels in 32-bit colour"
}
# The files an install's record lists, one a line, as Unix paths.
recorded_files() { # install folder
    tr -d '\r' <"$1/installed-files.txt" | grep -v -e '^;' -e '\\$' | tr '\\' / | sort
}
# Every file of an install with its checksum, and nothing of the
# installer's own folders left beside them.
fingerprint() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
no_leftovers() {
    [ -z "$(find "$1" -maxdepth 1 -name '~showflst-*')" ] || fail "left in $1: $(find "$1" -maxdepth 1 -name '~showflst-*')"
}
# Runs the installer; its exit status in $status.
run_installer() {
    status=0
    "$wine" "$installer" "$@" || status=$?
}
# Runs the uninstall command the entry in Apps & features gives, as
# Windows would, and waits for it: the uninstaller runs a copy of itself.
uninstall_quietly() { # root, install folder
    local command program arguments
    command="$(registry "$1\\$uninstall_key" QuietUninstallString | sed 's/^REG_SZ //')"
    program="$(sed 's/^"\([^"]*\)".*/\1/' <<<"$command")"
    read -ra arguments <<<"$(sed 's/^"[^"]*" *//' <<<"$command")"
    [ "${arguments[0]}" = /S ] || fail "the quiet uninstall command is not silent: $command"
    "$wine" "$program" "${arguments[@]}"
    local deadline=$((SECONDS + 60))
    while [ -e "$2" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.3; done
    wineserver -w
}
# Uninstalls as uninstall_quietly does, and checks that the folder (or all
# but the files named, which no record lists), the shortcut, the entry and
# the keys of every publisher name are gone.
uninstall_cleanly() { # root, install folder, Start menu, [files left...]
    uninstall_quietly "$1" "$2"
    local root="$1" folder="$2" menu="$3" left expected
    shift 3
    if [ $# -eq 0 ]; then
        [ ! -e "$folder" ] || fail "left behind: $(find "$folder")"
    else
        left="$(cd "$folder" && find . -mindepth 1 | sed 's|^\./||' | sort)"
        expected="$(printf '%s\n' "$@" | sort)"
        [ "$left" = "$expected" ] || fail "left behind: $left; only $* should be"
    fi
    [ ! -e "$menu/$shortcut_name" ] || fail "the shortcut was left behind"
    ! has_key "$root\\$uninstall_key" || fail "the entry in Apps & features was left behind"
    for key in 'HKCU\Software\showflst' 'HKLM\Software\showflst' 'HKCU\Software\showflst developers' 'HKLM\Software\showflst developers'; do
        ! has_key "$key" || fail "$key exists"
    done
}
# The entry in Apps & features: each value with its type.
check_entry() { # root, install folder (Windows), switch
    local key="$1\\$uninstall_key"
    for expected in "DisplayName REG_SZ 作業結果ファイル 自動表示設定" \
                    "DisplayIcon REG_SZ $2\\showflst.exe,0" \
                    "DisplayVersion REG_SZ 1.0.0" \
                    "Publisher REG_SZ showflst developers" \
                    "InstallLocation REG_SZ $2" \
                    "UninstallString REG_SZ \"$2\\Uninstall.exe\" $3" \
                    "QuietUninstallString REG_SZ \"$2\\Uninstall.exe\" /S $3" \
                    "NoModify REG_DWORD 0x1" "NoRepair REG_DWORD 0x1"; do
        local name="${expected%% *}"
        [ "$name $(registry "$key" "$name")" = "$expected" ] || fail "$key: $name is '$(registry "$key" "$name")', not '${expected#* }'"
    done
    local size installed
    size="$(registry "$key" EstimatedSize)"
    [[ "$size" == "REG_DWORD 0x"* ]] || fail "$key: EstimatedSize is '$size'"
    installed="$(du -sk --apparent-size "$(unix_path "$2")" | cut -f1)"
    local kilobytes=$((${size#REG_DWORD }))
    [ "$kilobytes" -ge $((installed * 95 / 100)) ] && [ "$kilobytes" -le $((installed * 105 / 100)) ] \
        || fail "$key: EstimatedSize $kilobytes KB, the folder $installed KB"
    ok "$key: name, icon, version, publisher, folder, both uninstall commands, NoModify and NoRepair as DWORDs, size"
}
# The one shortcut, read out of its bytes.
check_shortcut() { # Start-menu folder, install folder (Windows)
    local found
    found="$(find "$1" -iname '*.lnk' \( -iname '*showflst*' -o -iname '*作業結果*' -o -iname '*uninstall*' \))"
    [ "$found" = "$1/$shortcut_name" ] || fail "shortcuts in $1: ${found:-none}"
    local fields
    fields="$($files shortcut "$1/$shortcut_name")"
    grep -qx 'working_folder=%USERPROFILE%' <<<"$fields" || fail "the shortcut: $fields"
    grep -qx 'description=作業結果ファイルを自動表示する条件を設定します' <<<"$fields" || fail "the shortcut: $fields"
    grep -qxF "icon_location=$2\\showflst.exe" <<<"$fields" || fail "the shortcut: $fields"
    ok "one shortcut, 「${shortcut_name%.lnk}」, working folder %USERPROFILE% unexpanded, a description, the program's icon"
}
# The program's and the uninstaller's resources, read out of them.
check_programs() { # install folder
    local manifest version
    manifest="$($files manifest "$1/showflst.exe")"
    for declared in manifest_id=1 dpiAwareness=PerMonitorV2 dpiAware=true/pm longPathAware=true \
                    'supportedOS={8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' requestedExecutionLevel=asInvoker \
                    'dependency=Microsoft.Windows.Common-Controls 6.0.0.0'; do
        grep -qxF "$declared" <<<"$manifest" || fail "showflst.exe's manifest lacks $declared: $manifest"
    done
    ok "showflst.exe: one manifest, PerMonitorV2, Windows 10 and 11, Common Controls 6, long paths"
    version="$($files version "$1/showflst.exe")"
    for told in 'CompanyName=showflst developers' 'LegalCopyright=© 2026 the showflst developers. All rights reserved.' \
                'FileDescription=作業結果ファイル　自動表示設定' 'FileVersion=1.0.0'; do
        grep -qF ":$told" <<<"$version" || fail "showflst.exe's version information lacks $told: $version"
    done
    ok "showflst.exe: version information with CompanyName and LegalCopyright"
    expect_icons showflst.exe "$1/showflst.exe"
    expect_icons Uninstall.exe "$1/Uninstall.exe"
}
# Starts the installed program from its shortcut, as the user does. (In the
# background: where Wine cannot start it, it shows a box and waits.)
start_from_shortcut() { # shortcut
    "$wine" start /unix "$1" &
    stop_on_exit $!
    window="$(find_window 60 --name '自動表示設定')"
    sleep 1
}
click_settle=0.5
close_button() { click 282 339 1; }
# The installer's window, of the installer $setup. (Looked for again at each
# page: before its first page, the installer may show a window of the same
# title while it verifies itself, which then goes.)
installer_window() {
    window="$(find_window 30 --pid "$setup" --name 'Setup$|セットアップ$')" || fail "no installer window"
}
# Presses Return on the installer's page and waits for the next one to show:
# the window's picture changes. A key that Wine takes before the page is
# ready is lost: after five seconds without a change, it is pressed again.
next_page() {
    local before deadline=$((SECONDS + 30)) pressed=$SECONDS
    installer_window
    before="$(xwd -silent -id "$window" 2>/dev/null | md5sum)" || true
    press_key "$window" Return
    while [ "$(xwd -silent -id "$window" 2>/dev/null | md5sum)" = "$before" ]; do
        [ "$SECONDS" -lt "$deadline" ] || fail "the installer stays on its page"
        if [ $((SECONDS - pressed)) -ge 5 ]; then
            press_key "$window" Return
            pressed=$SECONDS
        fi
        sleep 0.5
    done
}
# Presses Return in the installer's window until the installer ends: on its
# last page, a key that Wine takes before the page is ready is lost.
return_until_ended() { # what to say if it does not end
    local deadline=$((SECONDS + 30))
    while kill -0 "$setup" 2>/dev/null; do
        [ "$SECONDS" -lt "$deadline" ] || fail "$1"
        press_key "$window" Return
        sleep 1
    done
}
# Waits up to the given seconds for a file to be there.
wait_for_file() { # seconds, file
    local deadline=$((SECONDS + $1))
    until [ -f "$2" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.3; done
    [ -f "$2" ]
}

# What an earlier run that failed half-way left is removed first.
for root in HKCU HKLM; do
    if has_key "$root\\$uninstall_key"; then
        left="$(unix_path "$(registry "$root\\$uninstall_key" InstallLocation | sed 's/^REG_SZ //')")"
        [ -f "$left/Uninstall.exe" ] && uninstall_quietly "$root" "$left"
        "$wine" reg delete "$root\\$uninstall_key" /f >/dev/null 2>&1 || true
        [ -n "$left" ] && rm -rf "$left"
    fi
    "$wine" reg delete "$root\\Software\\showflst" /f >/dev/null 2>&1 || true
done
rm -rf "$user_programs" "$user_menu/$shortcut_name" "$common_menu/$shortcut_name" "$common_menu/showflst" \
    "$user_menu/Tools" "$drive_c/Program Files/showflst"

echo "-- the installer's own resources"
version="$($files version "$installer")"
for told in '0411.*:CompanyName=showflst developers' '0411.*:LegalCopyright=© 2026 the showflst developers' \
            '0411.*:FileDescription=作業結果ファイル 自動表示設定 セットアップ' '0409.*:FileDescription=作業結果ファイル 自動表示設定 Setup' \
            '0409.*:CompanyName=showflst developers'; do
    grep -q "^$told" <<<"$version" || fail "the installer's version information lacks $told: $version"
done
ok "the installer: version information in Japanese and English"
expect_icons "the installer" "$installer"

echo "-- installed for the current user, page by page, in English"
# Welcome, the kind of install, the folder: three pages, then the files are
# in place. A licence page would take one more.
LANG=en_US.UTF-8 "$wine" "$installer" &
setup=$!
stop_on_exit "$setup"
find_window 60 --pid "$setup" --name 'Setup$' >/dev/null || fail "the installer is not in English"
sleep 2
for page in welcome for-whom folder; do
    sleep 1
    screenshot "installer-$page"
    next_page
done
wait_for_file 60 "$user_programs/Uninstall.exe" || fail "three pages on, nothing installed in $user_programs"
sleep 2
screenshot installer-finish
return_until_ended "the installer did not end on the last page"
wait "$setup" || fail "the installer ended with status $?"
wineserver -w
ok "welcome, for whom, folder, then installed: no licence page"
for file in showflst.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
            qt.conf translations/qtbase_ja.qm libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll \
            licenses/qt/LGPL-3.0-only.txt licenses/mingw-w64/gcc-runtime.txt Uninstall.exe; do
    [ -f "$user_programs/$file" ] || fail "not installed: $file"
done
# The system's look: the plugin this Qt has for it, whatever its name.
style_plugin="$(cd "$user_programs" && find styles -name '*.dll' 2>/dev/null | head -n 1)"
[ -n "$style_plugin" ] || fail "not installed: a plugin of the Windows styles in styles/"
[ ! -e "$user_programs/readme.txt" ] || fail "the zip's read-me was installed"
[ ! -e "$user_programs/licenses/showflst.txt" ] || fail "the program's all-rights-reserved text was installed as a licence"
[ "$(grep -c $'\r$' "$user_programs/licenses/qt/LGPL-3.0-only.txt")" -eq "$(wc -l <"$user_programs/licenses/qt/LGPL-3.0-only.txt")" ] \
    || fail "the licences do not have Windows line ends"
no_leftovers "$user_programs"
[ "$(recorded_files "$user_programs")" = "$(cd "$user_programs" && find . -type f | sed 's|^\./||' | sort)" ] \
    || fail "the record, installed-files.txt, does not list exactly the files installed"
user_programs_windows="$profile_windows\\AppData\\Local\\Programs\\showflst"
check_entry HKCU "$user_programs_windows" /CurrentUser
has_key "HKLM\\$uninstall_key" && fail "an install for the current user wrote to HKLM"
check_shortcut "$user_menu" "$user_programs_windows"
[ -z "$(find "$common_menu" -iname '*.lnk' -iname '*作業結果*')" ] || fail "a shortcut in the common Start menu"
check_programs "$user_programs"

echo "-- the installed program, end to end"
WINE="$wine" bash "$here/../e2e/windows_program.sh" "$user_programs"
wineserver -k 2>/dev/null || true
wineserver -w

echo "-- started from its shortcut, it keeps its settings in the user's folder"
start_from_shortcut "$user_menu/$shortcut_name"
close_button
wait_for_file 30 "$profile/showflst.dat" || fail "nothing saved in $profile_windows"
[ "$(od -An -c "$profile/showflst.dat" 2>/dev/null)" = "$(printf '00:00\r\n23:59\r\nikkai\r\nhyoji1\r\nhyoji1\r\n' | od -An -c)" ] \
    || fail "the settings file in the user's folder: $(od -c "$profile/showflst.dat" 2>&1)"
wineserver -w
ok "saved in $profile_windows"

echo "-- upgrades that cannot replace the files leave the installed version as it was, and working"
# The version to upgrade is this one, one of its files marked: a file
# replaced loses the mark.
installed="$(fingerprint "$user_programs")"
echo "marked" >>"$user_programs/licenses/mingw-w64/gcc-runtime.txt"
marked="$(fingerprint "$user_programs")"
unchanged() { # what
    [ "$(fingerprint "$user_programs")" = "$marked" ] || fail "$1: the installed files changed"
    no_leftovers "$user_programs"
    check_entry HKCU "$user_programs_windows" /CurrentUser >/dev/null
    [ -f "$user_menu/$shortcut_name" ] || fail "$1: the shortcut is gone"
}
start_from_shortcut "$user_menu/$shortcut_name"
program_window="$window"
for language in ja_JP.UTF-8 en_US.UTF-8; do
    # Welcome, for whom (the folder of an upgrade is the installed one), then
    # the question; Escape is its Cancel.
    WINEDEBUG=+msgbox LANG="$language" "$wine" "$installer" 2>"$work/trace" &
    setup=$!
    stop_on_exit "$setup"
    find_window 60 --pid "$setup" --name 'Setup$|セットアップ$' >/dev/null || fail "no installer window"
    sleep 2
    for page in welcome for-whom; do sleep 1; next_page; done
    deadline=$((SECONDS + 30))
    until grep -q 'msgbox:MSGBOX_OnInit' "$work/trace" || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.3; done
    sleep 1
    screenshot "installer-running-${language%%_*}"
    question="$($files message-boxes "$work/trace")"
    case "$language" in
        ja*) expected='message_box=作業結果ファイル 自動表示設定 が実行中です。閉じてから［再試行］を押してください。' ;;
        *) expected='message_box=作業結果ファイル 自動表示設定 is running. Close it, then choose Retry.' ;;
    esac
    [[ "$question" == "$expected"* ]] || fail "asked ($language): ${question:-nothing}"
    # The question is the installer's other window of the same title.
    box=""
    deadline=$((SECONDS + 30))
    until [ -n "$box" ] || [ "$SECONDS" -ge "$deadline" ]; do
        box="$(xdotool search --onlyvisible --pid "$setup" --name 'Setup$|セットアップ$' 2>/dev/null | grep -vx "$window" | tail -n 1)" || true
        [ -n "$box" ] || sleep 0.2
    done
    [ -n "$box" ] || fail "the question is not on the screen"
    # Escape until the question goes, then Return (closing the page that
    # says the install was stopped) until the installer ends: a key that
    # Wine takes before the window is ready is lost.
    deadline=$((SECONDS + 30))
    while xdotool search --onlyvisible --pid "$setup" --name 'Setup$|セットアップ$' 2>/dev/null | grep -qx "$box"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "the question stays"
        press_key "$box" Escape
        sleep 1
    done
    sleep 1
    screenshot "installer-cancelled-${language%%_*}"
    return_until_ended "the cancelled installer did not end"
    unchanged "cancelled ($language)"
    ok "asked in ${language%%.*} to close the running program; cancelled, nothing changed"
done
run_installer /S
[ "$status" -eq 2 ] || fail "a silent upgrade while the program runs ended with status $status"
unchanged "silent upgrade while the program runs"
ok "a silent upgrade while the program runs ends with status 2 and changes nothing"
# The program that was running goes on as before. The file it read is
# emptied where it is (removed, it would be another file, which Wine cannot
# be made to give only what the file read gave), and the save fills it.
window="$program_window"
: >"$profile/showflst.dat"
close_button
deadline=$((SECONDS + 30))
until [ -s "$profile/showflst.dat" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.3; done
[ -s "$profile/showflst.dat" ] || fail "the program running through the upgrades no longer saves"
wineserver -w
"$wine" "$user_programs/showflst.exe" --version | grep -q '^showflst 1.0.0' || fail "the installed version no longer starts"
ok "the installed version still saves and starts"

echo "-- an upgrade meeting a file that another program holds"
x86_64-w64-mingw32-gcc -municode -O2 -o "$work/hold_file.exe" "$here/hold_file.c"
"$wine" "$work/hold_file.exe" "$user_programs_windows\\libstdc++-6.dll" "$(winepath -w "$work/stop" 2>/dev/null)" >"$work/held" &
holder=$!
stop_on_exit "$holder"
deadline=$((SECONDS + 30))
until grep -qs held "$work/held" || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.3; done
grep -q held "$work/held" || fail "the other program could not hold the file"
run_installer /S
touch "$work/stop"
wait "$holder" || true
[ "$status" -eq 2 ] || fail "a silent upgrade meeting a held file ended with status $status"
unchanged "upgrade meeting a held file"
ok "the files moved aside before the held one are back; status 2, nothing changed"

echo "-- an upgrade meeting a folder that refuses a new file, once the old files are aside"
# The installed version without the system's look, whose folder refuses
# the file (the host's immutable attribute, which root may set): the old
# files are aside and some new ones in when the file will not move in, and
# everything goes back.
if [ "$(id -u)" -eq 0 ]; then
    rm "$user_programs/$style_plugin"
    marked="$(fingerprint "$user_programs")"
    chattr +i "$user_programs/styles"
    trap 'chattr -i "$user_programs/styles" 2>/dev/null || true; wineserver -k 2>/dev/null || true; end_test' EXIT
    run_installer /S
    chattr -i "$user_programs/styles"
    [ "$status" -eq 2 ] || fail "a silent upgrade meeting a folder that refuses a file ended with status $status"
    unchanged "upgrade meeting a folder that refuses a file"
    [ -d "$user_programs/platforms" ] || fail "the roll-back removed a folder of the installed version"
    ok "the new files that were in go back to their folder, the old ones back in theirs; status 2, nothing changed"
else
    echo "skipped: making a folder refuse new files under Wine needs root"
fi

echo "-- the way clear, the upgrade replaces the files"
wineserver -w
run_installer /S
[ "$status" -eq 0 ] || fail "the upgrade ended with status $status"
[ "$(fingerprint "$user_programs")" = "$installed" ] || fail "the upgrade did not replace the installed files"
no_leftovers "$user_programs"
check_entry HKCU "$user_programs_windows" /CurrentUser
check_shortcut "$user_menu" "$user_programs_windows"

echo "-- an upgrade removes what the version there shipped and this one does not, and nothing else"
# The install as an older version would have left it: a file this version
# does not ship, in a folder of its own, which its record lists; and a file
# of the user's, which no record lists.
mkdir -p "$user_programs/imageformats"
echo "an older version's plugin" >"$user_programs/imageformats/qold.dll"
printf 'imageformats\\qold.dll\r\nimageformats\\\r\n' >>"$user_programs/installed-files.txt"
echo "the user's notes" >"$user_programs/notes.txt"
run_installer /S
[ "$status" -eq 0 ] || fail "the upgrade ended with status $status"
[ ! -e "$user_programs/imageformats" ] || fail "what the version there shipped and this one does not is left: $(find "$user_programs/imageformats")"
[ -f "$user_programs/notes.txt" ] || fail "the upgrade removed a file that no record lists"
rm "$user_programs/notes.txt"
[ "$(fingerprint "$user_programs")" = "$installed" ] || fail "the upgrade did not install exactly this version's files"
ok "the file the record listed and this version does not ship is gone, with its folder; the user's file stays"

echo "-- a copy of the program from the zip, running, does not stop an upgrade"
# Only a program running from the install's own folder does (above).
cp -r "$portable" "$work/portable"
"$wine" "$work/portable/showflst.exe" &
portable_program=$!
stop_on_exit "$portable_program"
portable_window="$(find_window 60 --name '自動表示設定')"
run_installer /S
[ "$status" -eq 0 ] || fail "an upgrade while a copy from the zip runs ended with status $status"
[ "$(fingerprint "$user_programs")" = "$installed" ] || fail "the upgrade beside a copy from the zip did not replace the installed files"
kill -0 "$portable_program" 2>/dev/null || fail "the copy from the zip ended"
press_key "$portable_window" alt+F4
wineserver -w
ok "the upgrade went through; the copy from the zip ran on"

echo "-- the uninstaller refuses while the program runs"
start_from_shortcut "$user_menu/$shortcut_name"
status=0
"$wine" "$user_programs/Uninstall.exe" /S "_?=$user_programs_windows" || status=$?
[ "$status" -eq 2 ] || fail "a silent uninstall while the program runs ended with status $status"
[ "$(fingerprint "$user_programs")" = "$installed" ] || fail "the refused uninstall removed files"
check_entry HKCU "$user_programs_windows" /CurrentUser >/dev/null
press_key "$window" alt+F4
wineserver -w
ok "status 2, nothing removed"

echo "-- uninstalled, nothing is left but the settings file, and a file of the user's beside the program"
echo "the user's notes" >"$user_programs/notes.txt"
uninstall_cleanly HKCU "$user_programs" "$user_menu" notes.txt
rm -r "$user_programs"
[ -f "$profile/showflst.dat" ] || fail "the uninstaller removed the settings file"
ok "what the record listed, the shortcut and the entry are gone; showflst.dat, and the user's file in the folder, stay"
rm -f "$profile/showflst.dat"

echo "-- installed silently for all users, into a folder named in Japanese"
# On a Japanese system: Wine starts a shortcut by the target's path in the
# ANSI code page, which must hold the folder's name (Windows reads it in
# Unicode).
export LANG=ja_JP.UTF-8
all_users_windows='C:\Program Files\作業 結果\showflst'
all_users="$(unix_path "$all_users_windows")"
# /D= is read only unquoted, as typed in a console, which cmd passes on as it
# is (Wine would quote it, for its spaces); the installer from a folder
# without spaces, for the same reason.
cp "$installer" "$work/setup.exe"
status=0
"$wine" cmd /c "$(winepath -w "$work/setup.exe" 2>/dev/null) /S /AllUsers /D=$all_users_windows" || status=$?
[ "$status" -eq 0 ] || fail "the install for all users ended with status $status"
[ -f "$all_users/showflst.exe" ] || fail "nothing installed in $all_users"
no_leftovers "$all_users"
check_entry HKLM "$all_users_windows" /AllUsers
has_key "HKCU\\$uninstall_key" && fail "an install for all users wrote to HKCU"
check_shortcut "$common_menu" "$all_users_windows"
[ -z "$(find "$user_menu" -iname '*.lnk' -iname '*作業結果*')" ] || fail "a shortcut in the user's own Start menu"

echo "-- the shortcut for all users starts each user in that user's own folder"
second="$drive_c/users/second"
mkdir -p "$second"
rm -f "$second/showflst.dat" "$profile/showflst.dat"
# Wine's start cannot take a path with spaces from cmd: a copy of the
# shortcut, byte for byte, in a folder without them.
cp "$common_menu/$shortcut_name" "$work/all-users.lnk"
"$wine" cmd /c "set USERPROFILE=C:\\users\\second&& start /unix $work/all-users.lnk" </dev/null &
stop_on_exit $!
window="$(find_window 60 --name '自動表示設定')"
sleep 1
close_button
wait_for_file 30 "$second/showflst.dat" || fail "the second user's settings are not in C:\\users\\second"
[ ! -e "$profile/showflst.dat" ] || fail "the second user's settings went to the installing user's folder"
wineserver -w
ok "started with USERPROFILE=C:\\users\\second, it saved there"

echo "-- uninstalled for all users, nothing is left"
uninstall_cleanly HKLM "$all_users" "$common_menu"
[ -e "$(dirname "$all_users")" ] && [ -z "$(ls -A "$(dirname "$all_users")")" ] && rmdir "$(dirname "$all_users")"
rm -rf "$second"

echo "-- an install by the first installers is upgraded where it is, and what they left beside it goes"
# The first installers (CPack's own template) kept the install folder and
# the name of their Start-menu folder in a key of their own, wrote the entry
# in Apps & features without InstallLocation, shipped a licence text of the
# program's own, and made a Start-menu folder (the user could choose it)
# holding a shortcut that started every user in the installing account's
# folder and one to uninstall; they kept no record of their files, which
# packaging/windows/earlier-files.txt lists. Made here in that shape from an
# install of this one, with an older program and each file they shipped
# that this version does not.
earlier_files="$here/../../packaging/windows/earlier-files.txt"
earlier_only() { # install folder: what 1.0.0 shipped and this version does not
    comm -23 <(tr -d '\r' <"$earlier_files" | grep -v -e '^;' -e '\\$' | tr '\\' / | sort) <(recorded_files "$1")
}
make_first_install() { # root, install folder (Windows), Start menu, its folder there, switch
    local folder menu_folder="$3/$4" menu_name="${4//\//\\}"
    folder="$(unix_path "$2")"
    run_installer /S "$5"
    [ "$status" -eq 0 ] && [ -f "$folder/showflst.exe" ] || fail "the install with $5 ended with status $status"
    echo "an older version" >"$folder/showflst.exe"
    earlier_only "$folder" >"$work/earlier-only"
    grep -qx licenses/showflst.txt "$work/earlier-only" || fail "earlier-files.txt lacks the first installers' licence text"
    while read -r file; do
        mkdir -p "$(dirname "$folder/$file")"
        echo "as 1.0.0 shipped it" >"$folder/$file"
    done <"$work/earlier-only"
    rm "$folder/installed-files.txt"
    "$wine" reg delete "$1\\$uninstall_key" /f >/dev/null
    for value in "DisplayName showflst" "UninstallString $2\\Uninstall.exe" "StartMenu $menu_name"; do
        "$wine" reg add "$1\\$uninstall_key" /v "${value%% *}" /d "${value#* }" /f >/dev/null
    done
    "$wine" reg add "$1\\Software\\showflst\\showflst" /ve /d "$2" /f >/dev/null
    "$wine" reg add "$1\\Software\\showflst\\showflst" /v 'Start Menu Folder' /d "$menu_name" /f >/dev/null
    mkdir -p "$menu_folder"
    mv "$3/$shortcut_name" "$menu_folder/showflst.lnk"
    cp "$menu_folder/showflst.lnk" "$menu_folder/Uninstall.lnk"
    wineserver -w
}
# Upgrades it silently, with no kind of install named: it is upgraded in
# its folder, for its kind, and the first installers' traces there go.
upgrade_first_install() { # root, install folder (Windows), Start menu, its folder there, switch, the other root
    local folder
    folder="$(unix_path "$2")"
    run_installer /S
    [ "$status" -eq 0 ] || fail "the upgrade of the first installers' install ended with status $status"
    has_key "$6\\$uninstall_key" && fail "the upgrade installed under $6 beside the first installers' install under $1"
    no_leftovers "$folder"
    check_programs "$folder"
    while read -r file; do
        [ ! -e "$folder/$file" ] || fail "what 1.0.0 shipped and this version does not is left: $file"
    done <"$work/earlier-only"
    [ "$(recorded_files "$folder")" = "$(cd "$folder" && find . -type f | sed 's|^\./||' | sort)" ] \
        || fail "the upgrade's record does not list exactly the files installed"
    check_entry "$1" "$2" "$5"
    [ -z "$(registry "$1\\$uninstall_key" StartMenu)" ] || fail "the entry keeps the first installers' values"
    has_key "$1\\Software\\showflst" && fail "the first installers' key is left"
    [ ! -e "$3/$4/showflst.lnk" ] && [ ! -e "$3/$4/Uninstall.lnk" ] || fail "the first installers' shortcuts are left"
    check_shortcut "$3" "$2"
    ok "upgraded in $2 under $1; what they shipped and this version does not, their shortcuts, key and entry values gone"
}
# For all users, as an administrator ran them: a shortcut of somebody
# else's in their Start-menu folder stays, and so does the folder.
make_first_install HKLM 'C:\Program Files\showflst' "$common_menu" showflst /AllUsers
touch "$common_menu/showflst/somebody else's.lnk"
upgrade_first_install HKLM 'C:\Program Files\showflst' "$common_menu" showflst /AllUsers HKCU
[ -f "$common_menu/showflst/somebody else's.lnk" ] || fail "a shortcut the first installers did not make was removed"
rm -r "$common_menu/showflst"
uninstall_cleanly HKLM "$(unix_path 'C:\Program Files\showflst')" "$common_menu"
# For the current user, as a user without administrator rights ran them, in
# a Start-menu folder they chose inside another: both folders, emptied, go.
make_first_install HKCU "$user_programs_windows" "$user_menu" Tools/showflst /CurrentUser
upgrade_first_install HKCU "$user_programs_windows" "$user_menu" Tools/showflst /CurrentUser HKLM
[ ! -e "$user_menu/Tools" ] || fail "the first installers' emptied Start-menu folders are left"
uninstall_cleanly HKCU "$user_programs" "$user_menu"
echo "installed for one user and for all, upgraded, refused while running, uninstalled: as the files show"
