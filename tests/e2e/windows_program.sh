#!/usr/bin/env bash
# End to end, the Windows program: showflst.exe from its ready-to-run folder
# (or an installed one), under Wine on an X server of its own, driven with
# real pointer input. It steps the times and presses 閉じる, and the settings
# file must hold exactly what was chosen; the close box saves nothing; a
# failed save shows the error report and keeps the window open. It answers
# --help and --version in Windows lines on a file, in the consoles' code
# page (932 on a Japanese system) into a file, a pipe or from a console, and
# --help in a message box of its own where it has neither a console nor a
# file. Its default
# look is windowsvista, on Windows 11 too (where Wine can tell it Windows
# 11), -style windows the classic one, and both have the controls where the
# layout puts them. Under Wine 10 and later, a UI Automation client reads
# every control's name, type and read-only state, and the program still
# answers afterwards.
#   windows_program.sh FOLDER_WITH_SHOWFLST_EXE
# Wine's prefix and settings come from the caller (scripts/windows.sh).
# With SHOWFLST_SCREENSHOTS naming a folder, pictures of the screen go there.
set -euo pipefail
program="$(realpath "$1")/showflst.exe"
here="$(cd "$(dirname "$0")" && pwd)"
wine="${WINE:-/usr/lib/wine/wine64}"
export WINEDEBUG="${WINEDEBUG:--all}"
unset QT_QPA_PLATFORM

source "$here/xserver.sh"
start_xserver
# Wine's desktop belongs to the display its server started on: a server left
# from a run without this display (the headless tests) is ended first, and
# this one ends with the test.
wineserver -k 2>/dev/null || true
wineserver -w
trap 'wineserver -k 2>/dev/null || true; end_test' EXIT
cd "$work"

start_program() { # program arguments
    "$wine" "$program" "$@" &
    app=$!
    stop_on_exit "$app"
    window="$(find_window 60 --name '自動表示設定')"
    sleep 1
}
# Wine takes its time with each input event.
click_settle=0.5
# Waits for the program to end with exit status 0.
ends_well() {
    timeout 30 tail --pid="$app" -f /dev/null || { echo "the program did not exit"; exit 1; }
    local status=0
    wait "$app" || status=$?
    [ "$status" -eq 0 ] || { echo "exit status $status, expected 0"; exit 1; }
}
same_bytes() { # file expected-printf-format
    local expected actual
    expected="$(printf "$2" | od -An -c)"
    actual="$(od -An -c "$1" 2>/dev/null || echo '<absent>')"
    if [ "$actual" != "$expected" ]; then
        echo "$1 holds:"; echo "$actual"; echo "expected:"; echo "$expected"
        exit 1
    fi
}

echo "-- --version and --help answer on the output they were given, in Windows lines"
"$wine" "$program" --version > version.txt
grep -qx $'showflst [0-9.]*\r' version.txt || { echo "--version gave: $(od -c version.txt)"; exit 1; }
"$wine" "$program" --help > help.txt
for told in 'Usage: showflst' 'showflst.dat' 'Page Up' '--version'; do
    grep -q -e "$told" help.txt || { echo "--help does not tell $told: $(cat help.txt)"; exit 1; }
done
[ "$(grep -c $'\r$' help.txt)" -eq "$(wc -l < help.txt)" ] || { echo "--help has lines without CR LF: $(od -c help.txt)"; exit 1; }

echo "-- on a Japanese system, --help into a file or a pipe is in the consoles' code page, 932"
# What cmd's type and more, and PowerShell, decode it in: the code page of
# the console the program was started from, else the system's for consoles.
LANG=ja_JP.UTF-8 "$wine" "$program" --help > help-file.txt
LANG=ja_JP.UTF-8 "$wine" "$program" --help | cat > help-pipe.txt
LANG=ja_JP.UTF-8 "$wine" cmd /c "$(winepath -w "$program" 2>/dev/null) --help > help-console.txt"
for output in help-file.txt help-pipe.txt help-console.txt; do
    iconv -f CP932 -t UTF-8 "$output" 2>/dev/null | grep -q '^使い方: showflst \[--help\] \[--version\]' \
        || { echo "$output is not the usage in code page 932: $(od -c "$output" | head -n 3)"; exit 1; }
done

# Points in the client area, from the layout: the up-downs at (65, 25) and
# (153, 25) in a group box at (16, 7); 閉じる at (245, 327).
echo "-- 閉じる saves what was chosen"
printf '08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n' > showflst.dat
start_program
screenshot program-windowsvista
click 89 36 1          # from-time up arrow, left: 08:01
click 89 47 3          # from-time down arrow, right: an hour forward, 09:01
click 177 47 1         # to-time down arrow, left: 16:59
click 60 296 1         # never, for the holdings check result file
click 282 339 1        # 閉じる
ends_well
same_bytes showflst.dat '09:01\r\n16:59\r\nnoikkai\r\nhyoji2\r\nnohyoji\r\n'

echo "-- the close box saves nothing"
start_program
click 89 36 1
press_key "$window" alt+F4
ends_well
same_bytes showflst.dat '09:01\r\n16:59\r\nnoikkai\r\nhyoji2\r\nnohyoji\r\n'

echo "-- a failed save is reported and the window stays"
rm showflst.dat
mkdir showflst.dat
start_program
click 282 339 1        # 閉じる: a folder is in the way
report="$(find_window 30 --name '^[Ss]howflst$')" || { echo "no error report"; exit 1; }
kill -0 "$app" 2>/dev/null || { echo "the program ended after a failed save"; exit 1; }
press_key "$report" Return
sleep 1
rmdir showflst.dat
click 282 339 1        # 閉じる again, the way clear
ends_well
same_bytes showflst.dat '00:00\r\n23:59\r\nikkai\r\nhyoji1\r\nhyoji1\r\n'
echo "-- the system's look by default, the classic one with -style windows, the controls where designed in both"
# A picture of the window's client area, in the style these arguments give.
window_picture() { # name, program arguments
    local name="$1"
    shift
    # The pointer away from the window: the system's look animates hovering.
    xdotool mousemove 0 0
    start_program "$@"
    screenshot "program-$name"
    xwd -silent -id "$window" | tail -c +200 >"$name.xwd"
    press_key "$window" alt+F4
    ends_well
}
# The Windows version Wine tells its programs (win10, win11; nothing for
# Wine's own default, which is Windows 7 for Wine 8), and the one it tells.
windows_version() {
    if [ -n "${1:-}" ]; then
        "$wine" reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d "$1" /f >/dev/null
    else
        "$wine" reg delete 'HKCU\Software\Wine' /v Version /f >/dev/null
    fi
}
told_version() { "$wine" cmd /c ver 2>/dev/null | sed -n 's/.*Windows \([0-9.]*\).*/\1/p'; }
windows_version win10
window_picture default
windows_version
window_picture vista -style windowsvista
window_picture classic -style windows
cmp -s default.xwd vista.xwd || { echo "started plainly on Windows 10, it does not look as with -style windowsvista"; exit 1; }
! cmp -s default.xwd classic.xwd || { echo "-style windows looks as the default does"; exit 1; }
# On Windows 11 Qt 6.7 and later would take the windows11 style, whose time
# fields cut off their last digit in this layout: the program keeps
# windowsvista there too, and windows11 is there for -style.
if grep -aqs windows11 "$(dirname "$program")"/styles/*.dll; then
    window_picture eleven -style windows11
    ! cmp -s eleven.xwd vista.xwd || { echo "-style windows11 looks as -style windowsvista does"; exit 1; }
    windows_version win11
    version="$(told_version)"
    version="${version:-0.0.0}"
    if [ "${version%%.*}" -ge 10 ] && [ "${version##*.}" -ge 22000 ]; then
        window_picture default11
        windows_version
        cmp -s default11.xwd vista.xwd || { echo "started plainly on Windows 11, it does not look as with -style windowsvista"; exit 1; }
    else
        windows_version
        echo "(under $("$wine" --version) programs cannot be told Windows 11: the default there is not seen)"
    fi
fi
printf '08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n' > showflst.dat
start_program -style windows
screenshot program-windows
click 89 36 1          # from-time up arrow, left: 08:01
click 177 47 3         # to-time down arrow, right: an hour forward, 18:00
click 60 296 1         # never, for the holdings check result file
click 282 339 1        # 閉じる
ends_well
same_bytes showflst.dat '08:01\r\n18:00\r\nnoikkai\r\nhyoji2\r\nnohyoji\r\n'

echo "-- --help without a console or a file: a message box of its own"
# What the box says, from Wine's trace of it: its beginning.
WINEDEBUG=+msgbox "$wine" "$program" --help >/dev/null 2>trace </dev/null &
app=$!
stop_on_exit "$app"
window="$(find_window 60 --name '^showflst$')"
sleep 1
screenshot help-box
press_key "$window" Return
ends_well
told="$(/usr/bin/python3 "$here/../package/windows_files.py" message-boxes trace)"
[[ "$told" == 'message_box=作業結果ファイルを自動表示する条件（表示する時間帯、'* ]] || { echo "the box said: $told"; exit 1; }

echo "-- UI Automation: every control, its Japanese name and its type; the times read-only; the program still answers"
wine_version="$("$wine" --version)"
if [ "$(sed -n 's/^wine-\([0-9]*\).*/\1/p' <<<"$wine_version")" -lt 10 ]; then
    echo "skipped: $wine_version has no UI Automation client (its CUIAutomation class is not registered); this needs Wine 10 or later"
else
    x86_64-w64-mingw32-g++-posix -std=c++20 -municode -O2 -Wall -Wextra -Werror -static \
        -o ui_automation_tree.exe "$here/ui_automation_tree_windows.cpp" -lole32 -loleaut32 -luuid
    printf '08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n' > showflst.dat
    start_program
    # The title goes to Wine in UTF-8, whatever the caller's locale.
    LC_ALL=C.UTF-8 timeout 60 "$wine" ui_automation_tree.exe '作業結果ファイル　自動表示設定' >tree.txt \
        || { echo "the UI Automation client failed:"; cat tree.txt; exit 1; }
    # Every element: depth, control type, name, automation id.
    tr '|' '\t' >expected.txt <<'TREE'
0|Window|作業結果ファイル　自動表示設定|QApplication.hjsForm
1|Group|株価データファイルの表示|QApplication.hjsForm.GroupBox3
2|RadioButton|いつも表示する|QApplication.hjsForm.GroupBox3.dt_hyoji1_RBtn
2|RadioButton|チェックにかかった場合のみ表示する|QApplication.hjsForm.GroupBox3.dt_hyoji2_RBtn
2|RadioButton|表示しない|QApplication.hjsForm.GroupBox3.dt_nohyoji_RBtn
1|Group|持株チェック結果ファイルの表示|QApplication.hjsForm.GroupBox5
2|RadioButton|いつも表示する|QApplication.hjsForm.GroupBox5.ck_hyoji1_RBtn
2|RadioButton|チェックにかかった場合のみ表示する|QApplication.hjsForm.GroupBox5.ck_hyoji2_RBtn
2|RadioButton|表示しない|QApplication.hjsForm.GroupBox5.ck_nohyoji_RBtn
1|Group|表示する条件|QApplication.hjsForm.GroupBox1
2|Edit|開始時刻|QApplication.hjsForm.GroupBox1.kara_Edit
2|Spinner|開始時刻の増減|QApplication.hjsForm.GroupBox1.kara_UD
2|Text|から|QApplication.hjsForm.GroupBox1.kara_Lbl
2|Edit|終了時刻|QApplication.hjsForm.GroupBox1.made_Edit
2|Spinner|終了時刻の増減|QApplication.hjsForm.GroupBox1.made_UD
2|Text|の間なら表示する|QApplication.hjsForm.GroupBox1.aida_Lbl
2|CheckBox|一度だけ表示する|QApplication.hjsForm.GroupBox1.ikkai_CBox
1|Button|閉じる|QApplication.hjsForm.close_Btn
TREE
    cut -f1-4 tree.txt | diff expected.txt - || { echo "the UI Automation tree differs (< expected, > read)"; exit 1; }
    # The time fields' values are read-only to the client.
    [ "$(awk -F'\t' '$2 == "Edit" && $5 == "read-only"' tree.txt | wc -l)" -eq 2 ] \
        || { echo "the time fields are not read-only to UI Automation:"; grep Edit tree.txt; exit 1; }
    # Still answering: a step and 閉じる save as ever.
    click 89 36 1          # from-time up arrow, left: 08:01
    click 282 339 1        # 閉じる
    ends_well
    same_bytes showflst.dat '08:01\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n'
    echo "a UI Automation client read every control; the program answered after"
fi

echo "the Windows program saves exactly what was chosen, only with 閉じる, in either look; reports a failed save; answers --help and --version where asked"
