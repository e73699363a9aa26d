# Sourced by the end-to-end tests: an X server of the test's own on a free
# display, and a work directory, both removed when the test ends.
#   start_xserver            sets DISPLAY; the server runs until the test exits
#   $work                    an empty directory of the test's own
#   stop_on_exit PID         that process is killed when the test exits
#   find_window SECONDS ARGS...
#                            prints the first visible window that
#                            `xdotool search ARGS...` finds, trying again until
#                            SECONDS have passed; fails if there is none by then
#   click X Y BUTTON [N]     N clicks at X, Y in the window $window, then a
#                            pause of $click_settle seconds (0.3 by default)
#   press_key WINDOW KEY     the key pressed and released in that window;
#                            what it did is for the caller to check
#   screenshot NAME          with SHOWFLST_SCREENSHOTS naming a folder, a
#                            picture of the screen there as NAME.png

work="$(mktemp -d)"
xvfb=""
stopped_on_exit=()
end_test() {
    for pid in "${stopped_on_exit[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$work"
}
trap end_test EXIT

stop_on_exit() { stopped_on_exit+=("$1"); }

screenshot() { [ -z "${SHOWFLST_SCREENSHOTS:-}" ] || import -window root "$SHOWFLST_SCREENSHOTS/$1.png"; }

# Xvfb picks a free display itself, where it can bind the display's sockets
# (the abstract one too, which a test in a chroot with lock files of its own
# shares), and names it once it accepts clients: two tests starting at once
# never take the same one. -noreset: a server resets when its last client
# leaves (Wine's desktop, when the last Windows program has ended), and
# refuses the next test step's client meanwhile.
start_xserver() {
    local named="$work/.display" display=""
    # There before the server writes to it, so that nothing reads a file
    # not yet made.
    : >"$named"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$named" >/dev/null 2>&1 &
    xvfb=$!
    local deadline=$((SECONDS + 20))
    while [ "$SECONDS" -lt "$deadline" ] && kill -0 "$xvfb" 2>/dev/null; do
        # The number is whole once its line ends.
        [ "$(wc -l <"$named")" -ge 1 ] && { display="$(head -n 1 "$named")"; break; }
        sleep 0.05
    done
    rm -f "$named"
    [ -n "$display" ] || { echo "the X server did not start"; exit 1; }
    export DISPLAY=":$display"
}

# xdotool's search walks the window tree and gives up with BadWindow when a
# window vanishes during the walk (short-lived windows do, Wine's above all,
# and more often on a busy machine): such a failure counts as "not found yet".
find_window() { # seconds, then xdotool search's arguments
    local deadline=$((SECONDS + $1)) found
    shift
    while :; do
        found="$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n 1)" || true
        [ -n "$found" ] && { echo "$found"; return 0; }
        [ "$SECONDS" -lt "$deadline" ] || { echo "no window found by: xdotool search $*" >&2; return 1; }
        sleep 0.2
    done
}

click() {
    xdotool mousemove --window "$window" "$1" "$2" click --repeat "${4:-1}" --delay 150 "$3"
    sleep "${click_settle:-0.3}"
}

# A key that closes its window (alt+F4, Return on a default button) may
# close it before xdotool sends the release: Wine 10 does, and xdotool then
# fails with BadWindow although the key did its work. Whether it did is
# told by what the caller checks next (the program's exit, a file), never
# by xdotool's status.
press_key() { # window, key
    xdotool key --window "$1" "$2" 2>/dev/null || true
}
