#!/usr/bin/env bash
# End to end, the Windows program: showflst.exe from its ready-to-run folder
# (or an installed one), under Wine on an X server of its own, driven with
# real pointer input. It steps the times and presses 閉じる, and the settings
# file must hold exactly what was chosen; the close box saves nothing; a
# failed save shows the error report and keeps the window open.
#   windows_program.sh FOLDER_WITH_SHOWFLST_EXE
# Wine's prefix and settings come from the caller (scripts/windows.sh).
set -euo pipefail
program="$(realpath "$1")/showflst.exe"
wine="${WINE:-/usr/lib/wine/wine64}"
export WINEDEBUG="${WINEDEBUG:--all}"
unset QT_QPA_PLATFORM

source "$(dirname "$0")/xserver.sh"
start_xserver
# Wine's desktop belongs to the display its server started on: a server left
# from a run without this display (the headless tests) is ended first, and
# this one ends with the test.
wineserver -k 2>/dev/null || true
wineserver -w
trap 'wineserver -k 2>/dev/null || true; end_test' EXIT
cd "$work"

start_program() {
    "$wine" "$program" &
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

echo "-- --version and --help answer on the output they were given"
"$wine" "$program" --version | grep -qx "showflst [0-9.]*" || { echo "--version gave no version"; exit 1; }
"$wine" "$program" --help | grep -q "showflst.dat" || { echo "--help gave no usage"; exit 1; }

# Points in the client area, from the layout: the up-downs at (65, 25) and
# (153, 25) in a group box at (16, 7); 閉じる at (245, 327).
echo "-- 閉じる saves what was chosen"
printf '08:00\r\n17:00\r\nnoikkai\r\nhyoji2\r\nhyoji1\r\n' > showflst.dat
start_program
[ -n "${SHOWFLST_SCREENSHOT:-}" ] && import -window root "$SHOWFLST_SCREENSHOT"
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
xdotool key --window "$window" alt+F4
ends_well
same_bytes showflst.dat '09:01\r\n16:59\r\nnoikkai\r\nhyoji2\r\nnohyoji\r\n'

echo "-- a failed save is reported and the window stays"
rm showflst.dat
mkdir showflst.dat
start_program
click 282 339 1        # 閉じる: a folder is in the way
report="$(find_window 30 --name '^[Ss]howflst$')" || { echo "no error report"; exit 1; }
kill -0 "$app" 2>/dev/null || { echo "the program ended after a failed save"; exit 1; }
xdotool key --window "$report" Return
sleep 1
rmdir showflst.dat
click 282 339 1        # 閉じる again, the way clear
ends_well
same_bytes showflst.dat '00:00\r\n23:59\r\nikkai\r\nhyoji1\r\nhyoji1\r\n'
echo "the Windows program saves exactly what was chosen, only with 閉じる, and reports a failed save"
