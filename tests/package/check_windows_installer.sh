#!/usr/bin/env bash
# The Windows installer, under Wine, read out of the files it makes: the
# shortcut's bytes, the registry's values and their types, the programs'
# resources (icons, manifest, version information).
#  - Its size (at most 7.0 MB), its own version information and icons; the
#    uninstaller's own version information.
#  - The picture on its first page, drawn from the icon: at 96 and 144 dpi
#    in the icon's own colours and proportions, larger at the larger scale.
#  - Started again with rights (as it does when all users are chosen
#    without them), Back from its first page ends it with a status of its
#    own, having installed nothing.
#  - Installed for the current user, page by page in English: no licence
#    page; the user's own programs folder, an HKCU entry in Apps & features,
#    one Start-menu shortcut that starts the program in %USERPROFILE%. The
#    installed program passes the end-to-end test and, started from the
#    shortcut or from the installer's last page, keeps its settings in the
#    user's folder.
#    Its record (installed-files.txt) lists exactly the files installed.
#  - Upgrades while the program runs: asked, in Japanese and in English, to
#    close it, and cancelled; silent; and with a file that another program
#    holds: each leaves every installed file as it was and the program
#    working. Then, the way clear, the upgrade replaces the files, and
#    removes what the record of the version there lists and this version
#    does not ship, and nothing else.
#  - A copy of the program from the zip, running, does not stop an upgrade;
#    the program running from the install does.
#  - Installed again into another folder, the install moves there: refused
#    while the program runs, then all of it, the entry and the shortcut.
#  - For all users beside the install for the current user: silently
#    refused, interactively asked, naming that install.
#  - Over a newer version: silently refused, unless /AllowDowngrade is given;
#    interactively asked, naming both versions. The first page names the
#    version installed.
#  - The quiet uninstall command in Apps & features, run as it stands,
#    returns once the uninstall has ended, with its status: refused while
#    the program runs, then done. Page by page, a cancelled uninstall says
#    so. It removes what the record lists: the settings file, and a file of
#    the user's in the folder, stay. A copy's uninstaller, in another
#    folder, leaves the install's entry and shortcut.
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
set -Eeuo pipefail
# A command that fails where nothing else says so names itself.
trap 'echo "check_windows_installer.sh, line $LINENO: \"$BASH_COMMAND\" ended with status $?" >&2' ERR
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

# What reads the screen's windows: a missing one would look like a window
# already gone.
for tool in xdotool xwininfo xwd convert; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed"; exit 1; }
done
source "$here/../e2e/xserver.sh"
start_xserver
# Wine's desktop belongs to the display its server started on: a server left
# from a run without this display is ended first, and this one ends with
# the test.
wineserver -k 2>/dev/null || true
wineserver -w
# The 144-dpi part below sets the prefix's scale: it is set back at the
# end, whatever happened.
normal_scale() { "$wine" reg delete 'HKCU\Control Panel\Desktop' /v LogPixels /f >/dev/null 2>&1 || true; }
trap 'normal_scale; wineserver -k 2>/dev/null || true; end_test' EXIT

drive_c="$WINEPREFIX/drive_c"
unix_path() { winepath -u "$1" 2>/dev/null; }
# Wine's first program after the server restarts may end with a failure
# status though it answered: the answer is what counts, asked up to three times.
profile_windows=""
for attempt in 1 2 3; do
    profile_windows="$("$wine" cmd /c echo %USERPROFILE% 2>/dev/null | tr -d '\r')" || true
    [[ "$profile_windows" == [A-Z]:\\* ]] && break
    sleep 1
done
profile="$(unix_path "$profile_windows")"
[ -d "$profile" ] || fail "no user folder in the Wine prefix: $profile"
user_programs="$profile/AppData/Local/Programs/showflst"
user_menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
common_menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
shortcut_name="作業結果ファイル 自動表示設定.lnk"
# The version this build is of: its changelog's latest entry's.
product_version="$(sed -n '1s/^showflst (\([0-9.]*\)).*/\1/p' "$here/../../packaging/changelog")"
user_programs_windows="$profile_windows\\AppData\\Local\\Programs\\showflst"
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
# Runs the quiet uninstall command that the entry in Apps & features gives,
# exactly as it stands, as Windows and deployment tools run it: its exit
# status, in $status, comes once the uninstall has ended.
uninstall_quietly() { # root
    local command
    command="$(registry "$1\\$uninstall_key" QuietUninstallString | sed 's/^REG_SZ //')"
    [[ "$command" == *" /S "* ]] || fail "the quiet uninstall command is not silent: $command"
    status="$("$wine" "$work/run_command.exe" "$command" | tr -d '\r')"
    [[ "$status" =~ ^[0-9]+$ ]] || fail "the quiet uninstall command did not run: $command: $status"
}
# Waits until PATH is gone: false if it is still there after 30 seconds.
wait_until_gone() { # path
    local deadline=$((SECONDS + 30))
    while [ -e "$1" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.3; done
    [ ! -e "$1" ]
}
# What an install folder holds, one path a line, but the uninstaller: once
# the command has returned, the uninstaller run in place is left, until its
# copy in the temporary folder removes it.
left_but_the_uninstaller() { # folder
    [ -d "$1" ] || return 0
    (cd "$1" && find . -mindepth 1 | sed 's|^\./||' | grep -vx Uninstall.exe | sort) || true
}
# Uninstalls as uninstall_quietly does, and checks, once its command has
# returned, that it ended with status 0 and that the folder's files (or all
# but the files named, which no record lists), the shortcut, the entry and
# the keys of every publisher name are gone; then that the uninstaller goes
# too, and the folder where it is emptied.
uninstall_cleanly() { # root, install folder, Start menu, [files left...]
    uninstall_quietly "$1"
    [ "$status" -eq 0 ] || fail "the quiet uninstall command ended with status $status"
    local root="$1" folder="$2" menu="$3" left expected=""
    shift 3
    [ $# -eq 0 ] || expected="$(printf '%s\n' "$@" | sort)"
    left="$(left_but_the_uninstaller "$folder")"
    [ "$left" = "$expected" ] || fail "left behind when the command returned: ${left:-nothing}; ${expected:-nothing} should be"
    wait_until_gone "$folder/Uninstall.exe" || fail "the uninstaller was left behind"
    if [ $# -eq 0 ]; then
        wait_until_gone "$folder" || fail "left behind: $(find "$folder")"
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
                    "DisplayVersion REG_SZ $product_version" \
                    "Publisher REG_SZ showflst developers" \
                    "InstallLocation REG_SZ $2" \
                    "UninstallString REG_SZ \"$2\\Uninstall.exe\" $3 _?=$2" \
                    "QuietUninstallString REG_SZ \"$2\\Uninstall.exe\" /S $3 _?=$2" \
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
                'FileDescription=作業結果ファイル　自動表示設定' "FileVersion=$product_version"; do
        grep -qF ":$told" <<<"$version" || fail "showflst.exe's version information lacks $told: $version"
    done
    ok "showflst.exe: version information with CompanyName and LegalCopyright"
    version="$($files version "$1/Uninstall.exe")"
    for told in '0411.*:FileDescription=作業結果ファイル 自動表示設定 アンインストール' \
                '0409.*:FileDescription=作業結果ファイル 自動表示設定 Uninstall' \
                "0411.*:FileVersion=$product_version" '0411.*:CompanyName=showflst developers'; do
        grep -q "^$told" <<<"$version" || fail "Uninstall.exe's version information lacks $told: $version"
    done
    ok "Uninstall.exe: version information of an uninstaller, in Japanese and English"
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
# The picture at the left of the installer's page ($window), as
# windows_files.py picture measures it against the icon's drawing, into
# $picture.
page_picture() {
    xwd -silent -id "$window" | convert xwd:- "ppm:$work/page.ppm" || fail "no image of the installer's window"
    picture="$($files picture "$work/page.ppm" "$here/../../window/icons/showflst.xpm")"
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

# The text of the latest question (message box) the installer asked, once
# it has asked more than COUNT, from Wine's msgbox trace in FILE.
asked() { # file, count
    local deadline=$((SECONDS + 30))
    until [ "$(grep -c 'msgbox:MSGBOX_OnInit' "$1")" -gt "$2" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.3; done
    $files message-boxes "$1" | tail -n 1
}
# Presses KEY in WINDOW until it is gone. A key that Wine takes before the
# window is ready is lost; it is pressed again only after five seconds, so
# that a second press never reaches the window beneath once it has gone.
dismiss() { # window, key
    local deadline=$((SECONDS + 30)) pressed=-5
    while xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; do
        [ "$SECONDS" -lt "$deadline" ] || fail "the window $(xdotool getwindowname "$1" 2>/dev/null) stays"
        if [ $((SECONDS - pressed)) -ge 5 ]; then
            press_key "$1" "$2"
            pressed=$SECONDS
        fi
        sleep 0.3
    done
}
# Answers the installer's (or uninstaller's) question, its other window of
# the same title, with KEY.
answer() { # key
    local box="" deadline=$((SECONDS + 30))
    until [ -n "$box" ] || [ "$SECONDS" -ge "$deadline" ]; do
        box="$(xdotool search --onlyvisible --name ' (Setup|セットアップ|Uninstall|アンインストール) ?$' 2>/dev/null | grep -vx "$window" | tail -n 1)" || true
        [ -n "$box" ] || sleep 0.2
    done
    [ -n "$box" ] || fail "the question is not on the screen"
    dismiss "$box" "$1"
}
# Answers the installer's question No, then cancels the installer, which
# must end with status 1 (cancelled).
say_no_then_cancel() {
    local status=0
    answer n
    sleep 1
    press_key "$window" Escape
    answer Return
    wait "$setup" || status=$?
    [ "$status" -eq 1 ] || fail "the installer cancelled after No ended with status $status"
}
# The texts of the installer's window and its controls ("CLASS<TAB>TEXT"),
# read by window_texts.exe.
x86_64-w64-mingw32-gcc -municode -O2 -o "$work/window_texts.exe" "$here/window_texts.c"
x86_64-w64-mingw32-gcc -municode -O2 -o "$work/run_command.exe" "$here/run_command.c"
installer_texts() {
    LC_ALL=C.UTF-8 "$wine" "$work/window_texts.exe" 'ファイル 自動表示設定 ' 2>/dev/null | tr -d '\r'
}
# Waits until the installer shows a page with a control whose line in
# installer_texts matches PATTERN.
on_page() { # pattern
    local deadline=$((SECONDS + 30))
    until installer_texts | grep -q "$1"; do
        [ "$SECONDS" -lt "$deadline" ] || fail "no page shows $1"
        sleep 0.5
    done
}
# Fails where the installer's (or uninstaller's) page shows a stock text
# spelt otherwise than ours: half-width katakana, フォルダ or コンピュータ
# without the long vowel mark.
spelt_as_ours() { # what the page is
    local texts
    texts="$(installer_texts)"
    ! LC_ALL=C.UTF-8 grep -P '[\x{FF61}-\x{FF9F}]|フォルダ(?!ー)|コンピュータ(?!ー)' <<<"$texts" \
        || fail "$1 spells a text otherwise: $(LC_ALL=C.UTF-8 grep -P '[\x{FF61}-\x{FF9F}]|フォルダ(?!ー)|コンピュータ(?!ー)' <<<"$texts")"
}
# The folder in the folder page's field.
folder_field() { installer_texts | sed -n 's/^Edit\t//p'; }
# Types a folder into the folder page's field, in place of what it holds,
# from the keyboard (keys that xdotool sends to the window do not reach the
# field under Wine); typed elsewhere, a letter would press a button.
type_folder() { # folder
    on_page '^Edit'
    click 300 220 1
    xdotool key End shift+Home
    xdotool type --delay 30 "$1"
    local deadline=$((SECONDS + 10))
    until [ "$(folder_field)" = "$1" ]; do
        [ "$SECONDS" -lt "$deadline" ] || fail "typed $1, the field holds $(folder_field)"
        sleep 0.5
    done
}

# What an earlier run that failed half-way left is removed first.
for root in HKCU HKLM; do
    if has_key "$root\\$uninstall_key"; then
        left="$(unix_path "$(registry "$root\\$uninstall_key" InstallLocation | sed 's/^REG_SZ //')")"
        [ -f "$left/Uninstall.exe" ] && uninstall_quietly "$root"
        "$wine" reg delete "$root\\$uninstall_key" /f >/dev/null 2>&1 || true
        [ -n "$left" ] && rm -rf "$left"
    fi
    "$wine" reg delete "$root\\Software\\showflst" /f >/dev/null 2>&1 || true
done
rm -rf "$user_programs" "$user_menu/$shortcut_name" "$common_menu/$shortcut_name" "$common_menu/showflst" \
    "$user_menu/Tools" "$drive_c/Program Files/showflst"

echo "-- the installer's own resources"
# Its size, held to what a download of it should be.
size="$(stat -c %s "$installer")"
[ "$size" -le 7000000 ] || fail "the installer is $size bytes, over its 7.0 MB"
ok "the installer: $size bytes, within 7.0 MB"
version="$($files version "$installer")"
for told in '0411.*:CompanyName=showflst developers' '0411.*:LegalCopyright=© 2026 the showflst developers' \
            '0411.*:FileDescription=作業結果ファイル 自動表示設定 セットアップ' '0409.*:FileDescription=作業結果ファイル 自動表示設定 Setup' \
            '0409.*:CompanyName=showflst developers'; do
    grep -q "^$told" <<<"$version" || fail "the installer's version information lacks $told: $version"
done
ok "the installer: version information in Japanese and English"
expect_icons "the installer" "$installer"
grep -qx 'dpiAwareness=PerMonitorV2,System' <<<"$($files manifest "$installer")" \
    || fail "the installer is not per-monitor DPI aware: $($files manifest "$installer")"
ok "the installer: per-monitor DPI aware (v2) in its manifest"

echo "-- a silent install into another program's folder is refused, and changes nothing"
# Another program's folder, holding files of the names this one ships.
other="$drive_c/Tools"
rm -rf "$other"
mkdir -p "$other/platforms"
for file in Qt6Core.dll platforms/qwindows.dll qt.conf Uninstall.exe; do echo "another program's $file" >"$other/$file"; done
others="$(fingerprint "$other")"
run_installer /S '/D=C:\Tools'
[ "$status" -eq 3 ] || fail "a silent install into another program's folder ended with status $status"
[ "$(fingerprint "$other")" = "$others" ] || fail "the refused install changed another program's files"
! has_key "HKCU\\$uninstall_key" || fail "the refused install wrote an entry in Apps & features"
ok "status 3; the other program's files as they were, no entry"

echo "-- started again with rights, Back from its first page ends it, with its own status, and installs nothing"
# As the installer starts itself again, when all users are chosen without
# the rights: it goes on from the folder page, and Back there hands the
# choice back to the instance that started it, with this status.
LANG=en_US.UTF-8 "$wine" "$work/run_command.exe" "$(winepath -w "$installer" 2>/dev/null) /AllUsers /RestartedWithRights" >"$work/restarted" &
stop_on_exit $!
on_page '^Edit'
installer_texts | grep -qx 'Button'$'\t''< &Back' || fail "the first page of the instance started again has no Back"
xdotool key alt+b
deadline=$((SECONDS + 30))
until [ -s "$work/restarted" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.3; done
[ "$(tr -d '\r' <"$work/restarted")" = $((0x20000001)) ] || fail "Back from the first page of the instance started again ended it with $(cat "$work/restarted")"
! has_key "HKLM\\$uninstall_key" && [ ! -e "$drive_c/Program Files/showflst" ] || fail "the instance started again installed"
ok "its first page, the folder's, had Back; Back ended it with 0x20000001, nothing installed"

echo "-- the folder page in Japanese: フォルダー, as the rest of the texts"
LANG=ja_JP.UTF-8 "$wine" "$work/run_command.exe" "$(winepath -w "$installer" 2>/dev/null) /AllUsers /RestartedWithRights" >"$work/restarted-ja" &
stop_on_exit $!
on_page 'インストール先のフォルダー'
spelt_as_ours "the folder page"
installer_texts | grep -q 'フォルダーを選んでください。$' || fail "the folder page's subtitle: $(installer_texts)"
sleep 1
screenshot installer-folder-ja
xdotool key alt+b
deadline=$((SECONDS + 30))
until [ -s "$work/restarted-ja" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.3; done
[ "$(tr -d '\r' <"$work/restarted-ja")" = $((0x20000001)) ] || fail "Back from the Japanese folder page ended it with $(cat "$work/restarted-ja")"
ok "インストール先のフォルダー, フォルダーを選んでください: no フォルダ, コンピュータ or half-width katakana"

echo "-- installed for the current user, page by page, in English"
# Welcome, the kind of install, the folder: three pages, then the files are
# in place. A licence page would take one more.
LANG=en_US.UTF-8 WINEDEBUG=+msgbox "$wine" "$installer" 2>"$work/trace-pages" &
setup=$!
stop_on_exit "$setup"
find_window 60 --pid "$setup" --name 'Setup$' >/dev/null || fail "the installer is not in English"
sleep 2
installer_window
page_picture
picture_96="$picture"
for page in welcome for-whom; do
    sleep 1
    screenshot "installer-$page"
    next_page
done
sleep 1
screenshot installer-folder
# The other program's folder, typed in: refused with a word, and the page
# stays. A folder chosen with Browse: \showflst is added.
installer_window
type_folder 'C:\Tools'
xdotool key Return
question="$(asked "$work/trace-pages" 0)"
[[ "$question" == "message_box=This folder holds files that are not part of "* ]] || fail "the other program's folder: ${question:-no word}"
answer Return
rm -rf "$drive_c/Browsed"
mkdir "$drive_c/Browsed"
type_folder 'C:\Browsed'
xdotool key alt+r
find_window 30 --pid "$setup" --name 'Browse for Folder' >/dev/null || fail "Browse shows no folders"
# Its OK button, pressed as a click does: under Wine, a Return there can
# reach the page beneath as well, and install.
sleep 2
deadline=$((SECONDS + 30))
while [ -n "$("$wine" "$work/window_texts.exe" 'Browse for Folder' 2>/dev/null)" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the folders shown by Browse stay"
    "$wine" "$work/window_texts.exe" 'Browse for Folder' OK >/dev/null 2>&1 || true
    sleep 1
done
field="$(folder_field)"
[ "$field" = 'C:\Browsed\showflst' ] || fail "C:\\Browsed chosen with Browse gave the folder '$field'"
rmdir "$drive_c/Browsed"
ok "the other program's folder refused on its page; C:\\Browsed chosen with Browse gave $field"
# Back leads to the page before, each time.
xdotool key alt+b
on_page 'Only for me'
xdotool key alt+b
on_page 'Setup will install'
next_page
next_page
ok "Back from the folder page leads to the page for whom, and from there to the first"
type_folder "$user_programs_windows"
next_page
wait_for_file 60 "$user_programs/Uninstall.exe" || fail "three pages on, nothing installed in $user_programs"
# The last page offers to start the program, ticked: Return starts it, as
# the shortcut does, in the user's own folder.
on_page "^Button"$'\t'"&Run 作業結果ファイル 自動表示設定"
sleep 1
screenshot installer-finish
return_until_ended "the installer did not end on the last page"
wait "$setup" || fail "the installer ended with status $?"
window="$(find_window 60 --name '自動表示設定')" || fail "the last page did not start the program"
sleep 1
close_button
wait_for_file 30 "$profile/showflst.dat" || fail "the program started from the last page saved nothing in $profile_windows"
rm "$profile/showflst.dat"
wineserver -w
ok "welcome, for whom, folder, then installed: no licence page; the last page started the program in $profile_windows"

echo "-- the first page's picture, drawn from the icon, sharp and in proportion at 100 and 150 per cent"
# The picture is scaled to the page's height as it is shown: at 96 dpi and
# at 144 dpi (Windows' 150 per cent) its drawing keeps the icon's own
# colours and proportions, where a picture made for 96 dpi alone and
# smoothed when enlarged blends them at every edge (30 per cent of its
# pixels at 144 dpi), and one stretched to the page's width and height
# (NSIS's default) is a fifth wider than drawn under Wine.
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null
LANG=en_US.UTF-8 "$wine" "$installer" &
setup=$!
stop_on_exit "$setup"
installer_window
sleep 2
page_picture
picture_144="$picture"
press_key "$window" Escape
answer Return
wait "$setup" || true
normal_scale
measured() { sed -n "s/^$1=//p" <<<"$2"; } # what, page_picture's lines
expect_the_drawing() { # dpi, page_picture's lines
    [ "$(measured drawn "$2")" -ge 1000 ] && [ "$(measured blended "$2")" -lt 20 ] \
        && [ "$(measured proportions "$2")" -ge 95 ] && [ "$(measured proportions "$2")" -le 105 ] \
        || fail "the first page's picture at $1 dpi is not the icon's drawing, sharp and in proportion: $2"
}
expect_the_drawing 96 "$picture_96"
expect_the_drawing 144 "$picture_144"
height_96="$(measured size "$picture_96" | cut -dx -f2)"
height_144="$(measured size "$picture_144" | cut -dx -f2)"
[ $((height_144 * 10)) -ge $((height_96 * 14)) ] \
    || fail "the first page's picture at 144 dpi is not scaled with the page: $height_96 then $height_144 pixels high"
ok "the picture: $(measured size "$picture_96") at 96 dpi, $(measured size "$picture_144") at 144 dpi;" \
   "$(measured blended "$picture_96")% and $(measured blended "$picture_144")% of the drawing's pixels blended;" \
   "proportions $(measured proportions "$picture_96")% and $(measured proportions "$picture_144")% of the icon's"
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
# The notices of the libraries built into Qt, each with its copyright and
# its licence's text (or the generic one it names); none of those this Qt
# is built without (md4c: it reads no Markdown).
for told in "zlib:Jean-loup Gailly and Mark Adler" "pcre2:University of Cambridge" "freetype:The FreeType Project" \
            "libpng:PNG Reference Library" "harfbuzz-ng:HarfBuzz" "doubleconversion:V8 project authors" \
            "tinycbor:Intel Corporation" "unicode-character-database:Unicode"; do
    notice="$user_programs/licenses/qt-third-party/${told%%:*}.txt"
    [ -f "$notice" ] || fail "no notice of ${told%%:*} in licenses/qt-third-party: $(ls "$user_programs/licenses" 2>&1)"
    grep -qF "${told#*:}" "$notice" || fail "the notice of ${told%%:*} does not name ${told#*:}"
    grep -q '^Copyright: ' "$notice" || fail "the notice of ${told%%:*} has no copyright line"
done
for built_without in md4c; do
    [ ! -e "$user_programs/licenses/qt-third-party/$built_without.txt" ] || fail "a notice of $built_without, which this Qt is built without"
done
ok "the notices of zlib, PCRE2, FreeType, libpng, HarfBuzz, double-conversion, TinyCBOR and the Unicode data, among $(ls "$user_programs/licenses/qt-third-party" | wc -l) in licenses/qt-third-party; none of md4c"
no_leftovers "$user_programs"
[ "$(recorded_files "$user_programs")" = "$(cd "$user_programs" && find . -type f | sed 's|^\./||' | sort)" ] \
    || fail "the record, installed-files.txt, does not list exactly the files installed"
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
    # The first page names the version installed.
    case "$language" in
        ja*) told="バージョン $product_version が、次のフォルダーにインストールされています:\\n$user_programs_windows" ;;
        *) told="Version $product_version is installed, in:\\n$user_programs_windows" ;;
    esac
    on_page "$(sed 's/[][\\.*^$]/\\&/g' <<<"$told")"
    for page in welcome for-whom; do sleep 1; next_page; done
    question="$(asked "$work/trace" 0)"
    sleep 1
    screenshot "installer-running-${language%%_*}"
    case "$language" in
        ja*) expected='message_box=作業結果ファイル 自動表示設定 が実行中です。閉じてから［再試行］を押してください。' ;;
        *) expected='message_box=作業結果ファイル 自動表示設定 is running. Close it, then choose Retry.' ;;
    esac
    [[ "$question" == "$expected"* ]] || fail "asked ($language): ${question:-nothing}"
    # Escape is the question's Cancel; then Return closes the page that says
    # the install was stopped.
    answer Escape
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
"$wine" "$user_programs/showflst.exe" --version | grep -q "^showflst $product_version" || fail "the installed version no longer starts"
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

echo "-- installed again into another folder, the install moves there, all or none"
moved_windows="$profile_windows\\Tools\\showflst"
moved="$(unix_path "$moved_windows")"
rm -rf "$(dirname "$moved")"
# While the program runs from the install, nothing moves.
start_from_shortcut "$user_menu/$shortcut_name"
run_installer /S "/D=$moved_windows"
[ "$status" -eq 2 ] || fail "a move while the program runs ended with status $status"
[ "$(fingerprint "$user_programs")" = "$installed" ] && [ ! -e "$moved" ] || fail "the refused move changed files"
check_entry HKCU "$user_programs_windows" /CurrentUser >/dev/null
press_key "$window" alt+F4
wineserver -w
# The way clear, it moves; a settings file kept beside the program stays.
echo "settings kept beside the program" >"$user_programs/showflst.dat"
run_installer /S "/D=$moved_windows"
[ "$status" -eq 0 ] || fail "the move ended with status $status"
[ "$(cd "$user_programs" && find . -mindepth 1)" = "./showflst.dat" ] || fail "the old copy is left: $(find "$user_programs")"
[ "$(fingerprint "$moved")" = "$installed" ] || fail "the install in its new folder is not this version's"
check_entry HKCU "$moved_windows" /CurrentUser
check_shortcut "$user_menu" "$moved_windows"
ok "moved to $moved_windows; the old folder holds only the settings file; the entry and the shortcut name the new folder"
# And back, for what follows.
run_installer /S "/D=$user_programs_windows"
[ "$status" -eq 0 ] && [ ! -e "$moved" ] || fail "the move back ended with status $status"
rm "$user_programs/showflst.dat"
rmdir "$(dirname "$moved")"
[ "$(fingerprint "$user_programs")" = "$installed" ] || fail "the install moved back is not this version's"

echo "-- for all users beside the install for the current user: asked, or refused when silent"
run_installer /S /AllUsers
[ "$status" -eq 4 ] || fail "a silent install for all users beside one for the current user ended with status $status"
! has_key "HKLM\\$uninstall_key" && [ ! -e "$drive_c/Program Files/showflst" ] || fail "the refused install for all users installed"
LANG=en_US.UTF-8 WINEDEBUG=+msgbox "$wine" "$installer" /AllUsers 2>"$work/trace-twin" &
setup=$!
stop_on_exit "$setup"
installer_window
sleep 2
press_key "$window" Return
question="$(asked "$work/trace-twin" 0)"
installed_version="$(registry "HKCU\\$uninstall_key" DisplayVersion | sed 's/^REG_SZ //')"
[[ "$question" == "message_box=作業結果ファイル 自動表示設定 $installed_version is installed only for you, in: $user_programs_windows "* ]] \
    || fail "asked about the install for the current user: ${question:-nothing}"
say_no_then_cancel
! has_key "HKLM\\$uninstall_key" && [ ! -e "$drive_c/Program Files/showflst" ] || fail "the install for all users went on after No"
[ "$(fingerprint "$user_programs")" = "$installed" ] || fail "asking about a second copy changed the install"
ok "silently, status 4; asked, naming the install for the current user and its version; No changed nothing"

echo "-- over a newer version: asked, naming both; silently refused unless allowed"
# The install as a newer version left it.
"$wine" reg add "HKCU\\$uninstall_key" /v DisplayVersion /d 9.9.9 /f >/dev/null
run_installer /S
[ "$status" -eq 5 ] || fail "a silent downgrade ended with status $status"
[ "$(fingerprint "$user_programs")" = "$installed" ] || fail "the refused downgrade changed files"
[ "$(registry "HKCU\\$uninstall_key" DisplayVersion)" = "REG_SZ 9.9.9" ] || fail "the refused downgrade wrote the entry"
LANG=en_US.UTF-8 WINEDEBUG=+msgbox "$wine" "$installer" 2>"$work/trace-downgrade" &
setup=$!
stop_on_exit "$setup"
installer_window
sleep 2
for page in welcome for-whom; do sleep 1; next_page; done
question="$(asked "$work/trace-downgrade" 0)"
[[ "$question" == "message_box=A newer version of 作業結果ファイル 自動表示設定, 9.9.9, is installed, in: $user_programs_windows  This installer holds the older version $product_version. Replace version 9.9.9 with version $product_version?" ]] \
    || fail "asked about a downgrade: ${question:-nothing}"
say_no_then_cancel
[ "$(registry "HKCU\\$uninstall_key" DisplayVersion)" = "REG_SZ 9.9.9" ] || fail "the downgrade went on after No"
run_installer /S /AllowDowngrade
[ "$status" -eq 0 ] || fail "a silent downgrade with /AllowDowngrade ended with status $status"
check_entry HKCU "$user_programs_windows" /CurrentUser >/dev/null
[ "$(fingerprint "$user_programs")" = "$installed" ] || fail "the allowed downgrade did not install this version"
ok "silently, status 5 and nothing changed; asked, naming 9.9.9 and $product_version, No changed nothing; with /AllowDowngrade, installed"

echo "-- the uninstaller refuses while the program runs: the quiet command says so, page by page it says it was cancelled"
start_from_shortcut "$user_menu/$shortcut_name"
program_window="$window"
uninstall_quietly HKCU
[ "$status" -eq 2 ] || fail "the quiet uninstall command while the program runs ended with status $status"
[ "$(fingerprint "$user_programs")" = "$installed" ] || fail "the refused uninstall removed files"
check_entry HKCU "$user_programs_windows" /CurrentUser >/dev/null
# Page by page, with the command for it: asked to close the program, and
# cancelled there.
command="$(registry "HKCU\\$uninstall_key" UninstallString | sed 's/^REG_SZ //')"
LANG=en_US.UTF-8 WINEDEBUG=+msgbox "$wine" "$work/run_command.exe" "$command" >"$work/uninstall-status" 2>"$work/trace-uninstall" &
stop_on_exit $!
window="$(find_window 60 --name 'Uninstall ?$')" || fail "no uninstaller window"
on_page '^Button'$'\t''&Uninstall$'
# Return on the first page (its button Uninstall), again after five seconds
# where Wine took it before the page was ready, until the question comes.
deadline=$((SECONDS + 30))
pressed=-5
until grep -q 'msgbox:MSGBOX_OnInit' "$work/trace-uninstall"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the uninstaller did not go on from its first page"
    if [ $((SECONDS - pressed)) -ge 5 ]; then
        press_key "$window" Return
        pressed=$SECONDS
    fi
    sleep 0.3
done
question="$(asked "$work/trace-uninstall" 0)"
[[ "$question" == "message_box=作業結果ファイル 自動表示設定 is running. Close it, then choose Retry."* ]] || fail "the uninstaller asked: ${question:-nothing}"
answer Escape
on_page 'Uninstall cancelled'
texts="$(installer_texts)"
grep -q 'Nothing was removed' <<<"$texts" && ! grep -q 'not completed successfully' <<<"$texts" || fail "the cancelled uninstall's page: $texts"
screenshot uninstaller-cancelled-en
dismiss "$window" Return
deadline=$((SECONDS + 30))
until [ -s "$work/uninstall-status" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.3; done
[ "$(tr -d '\r' <"$work/uninstall-status")" = 2 ] || fail "the cancelled uninstall ended with status $(cat "$work/uninstall-status")"
[ "$(fingerprint "$user_programs")" = "$installed" ] || fail "the cancelled uninstall removed files"
window="$program_window"
press_key "$window" alt+F4
wineserver -w
ok "the quiet command ended with status 2; page by page, the last page says the uninstall was cancelled and nothing removed, status 2"
# In Japanese, its button is アンインストール, in full-width katakana; the
# user cancels on its first page, and it ends with 1, having removed
# nothing.
LANG=ja_JP.UTF-8 "$wine" "$work/run_command.exe" "$command" >"$work/uninstall-status-ja" &
stop_on_exit $!
window="$(find_window 60 --name 'アンインストール ?$')" || fail "no Japanese uninstaller window"
on_page '^Button'$'\t''アンインストール(&U)$'
spelt_as_ours "the uninstaller's first page"
installer_texts | grep -q 'このコンピューターから削除します。' || fail "the uninstaller's subtitle: $(installer_texts)"
sleep 1
screenshot uninstaller-ja
# Escape is Cancel; asked whether to stop, Return says yes.
press_key "$window" Escape
answer Return
deadline=$((SECONDS + 30))
until [ -s "$work/uninstall-status-ja" ] || [ "$SECONDS" -ge "$deadline" ]; do sleep 0.3; done
[ "$(tr -d '\r' <"$work/uninstall-status-ja")" = 1 ] || fail "the uninstall cancelled on its first page ended with status $(cat "$work/uninstall-status-ja")"
[ "$(fingerprint "$user_programs")" = "$installed" ] || fail "the cancelled uninstall removed files"
ok "the Japanese uninstaller: アンインストール(&U), このコンピューター; cancelled on its first page, status 1, nothing removed"

echo "-- the uninstaller of a copy left in another folder leaves the install's entry and shortcut"
stale_windows='C:\Stale\showflst'
stale="$drive_c/Stale/showflst"
rm -rf "$drive_c/Stale"
mkdir -p "$drive_c/Stale"
cp -r "$user_programs" "$stale"
status="$("$wine" "$work/run_command.exe" "\"$stale_windows\\Uninstall.exe\" /S /CurrentUser _?=$stale_windows" | tr -d '\r')"
[ "$status" = 0 ] && [ -z "$(left_but_the_uninstaller "$stale")" ] && wait_until_gone "$stale" \
    || fail "the copy's uninstaller ended with status $status, leaving $(find "$stale" 2>/dev/null)"
rmdir "$drive_c/Stale"
check_entry HKCU "$user_programs_windows" /CurrentUser >/dev/null
check_shortcut "$user_menu" "$user_programs_windows" >/dev/null
ok "the copy removed; the install's entry and shortcut stay"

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
