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

# A display is ours once our server holds its lock and its abstract socket,
# by which clients reach it first: another test that picked the same free
# number at the same moment, or one in another mount namespace (a chroot,
# whose lock files are not ours to see), has the server that answers there,
# and takes it away when it ends. Then the next free number is tried.
listens_on() { # display number, server pid
    local inode
    inode="$(awk -v name="@/tmp/.X11-unix/X$1" '$8 == name {print $7; exit}' /proc/net/unix)"
    [ -n "$inode" ] && ls -l "/proc/$2/fd" 2>/dev/null | grep -q "socket:\[$inode\]"
}
start_xserver() {
    local n
    for n in $(seq 90 190); do
        [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ] \
            && ! grep -q " @/tmp/.X11-unix/X$n\$" /proc/net/unix || continue
        # -noreset: a server resets when its last client leaves (Wine's
        # desktop, when the last Windows program has ended), and refuses
        # the next test step's client meanwhile.
        Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
        xvfb=$!
        export DISPLAY=":$n"
        for _ in $(seq 100); do
            kill -0 "$xvfb" 2>/dev/null || break
            if xdpyinfo >/dev/null 2>&1; then
                [ "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" = "$xvfb" ] && listens_on "$n" "$xvfb" && return
                break
            fi
            sleep 0.1
        done
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
        xvfb=""
    done
    echo "no X display could be started"; exit 1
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
