# Shared by the tests that drive the real RUMOXIT.EXE on a private X server (sourced, bash).
#
#   xs_skip WHY / xs_fail WHY   end the test: skipped (exit 77) or failed (exit 1, with a
#                               picture of the screen beside the work folder)
#   xs_need TOOL...             skips unless every tool is installed
#   xs_ramdisk NAME "$0" "$@"   as root: runs the calling script again in a private mount
#                               namespace and exits with its status; in that run it returns,
#                               with a RAM disk mounted at $XS_DISK, a mount point that sorts
#                               after every other one (so the disk is the last drive)
#   xs_pairs SCAN               puts 100 pairs of equally named files on the RAM disk (P/ and
#                               Q/); skips unless rumoxit-scan SCAN finds all 200 on the last
#                               drive, whose letter it sets in $XS_LETTER
#   xs_start_x [WxH]            Xvfb on a display it picks itself (-displayfd), never reset,
#                               of 1024x768 pixels unless told; sets DISPLAY
#   xs_start_openbox            openbox with its stock settings, waited for until it manages
#                               the screen
#   xs_start_mutter             mutter as the X11 window manager (with a D-Bus session bus of
#                               its own), waited for in the same way
#   xs_start_dock DOCK HEIGHT   rumoxit-dock's panel across the top, waited for until the
#                               window manager leaves it out of the work area; $XS_DOCK
#   xs_stop_dock                ends the panel
#   xs_work_area                the window manager's work area, "x y width height"
#   xs_frame ID                 a managed window's frame, "x y width height": its client area
#                               grown by the frame extents the window manager has set on it
#   xs_program EXE              copies the program, with the help files beside it, into a
#                               folder of its own and prints the copy's path: its settings
#                               file, and so its one-instance mark, are then the test's own
#   xs_start EXE                starts the program with a private runtime folder; $XS_APP
#   xs_probe_start EXE [VAR=VALUE...]
#                               starts rumoxit-probe (the program with its line protocol) with
#                               a private runtime folder and the variables given; $XS_APP
#   xs_probe COMMAND            sends a command to it
#   xs_probe_until WHAT TEST    asks it for reports (up to 30 s) until the shell function TEST
#                               succeeds; TEST reads $START and $FLIST, the window lines of the
#                               last report, with xs_field; fails the test with WHAT and the
#                               last report when it never does
#   xs_field LINE KEY           the value of KEY=VALUE in a report line
#   xs_inside INNER OUTER       whether the rectangle INNER ("x,y,w,h") lies inside OUTER
#   xs_window TITLE             waits (up to 15 s) for a visible window of exactly that title;
#                               prints its id
#   xs_keys ID KEY...           activates the window and presses the keys one by one
# Every process started through these is ended when the script exits; $XS_WORK is a private
# temporary folder, removed then.

# xdotool and xprop read window titles in their own locale: a UTF-8 one, whatever the
# caller's, so that a test depends only on what the program sets. A program started here
# inherits it unless the test gives it another.
export LC_ALL=C.UTF-8

XS_PIDS=()
XS_WORK=$(mktemp -d)
XS_SHOT=
XS_WM=

xs_cleanup() {
    local i
    for ((i = ${#XS_PIDS[@]} - 1; i >= 0; i--)); do kill "${XS_PIDS[i]}" 2>/dev/null; done
    wait 2>/dev/null
    [ -n "${XS_DISK:-}" ] && [ "${XS_INNER:-}" = 1 ] && umount "$XS_DISK" 2>/dev/null
    rm -rf "$XS_WORK"
}
trap xs_cleanup EXIT

xs_skip() {
    echo "SKIPPED: $*"
    exit 77
}

xs_fail() {
    echo "FAILED: $*"
    [ -n "$XS_SHOT" ] && import -display "$DISPLAY" -window root "$XS_SHOT" 2>/dev/null &&
        echo "screen saved in $XS_SHOT"
    exit 1
}

xs_need() {
    local tool
    for tool in "$@"; do command -v "$tool" >/dev/null || xs_skip "$tool is not installed"; done
}

xs_ramdisk() {
    local name=$1
    shift
    if [ "${XS_INNER:-}" != 1 ]; then
        xs_need unshare mount
        [ "$(id -u)" = 0 ] || xs_skip "a private mount namespace with a tmpfs needs root"
        unshare -m --propagation private true 2>/dev/null ||
            xs_skip "no private mount namespace here (unshare -m refused)"
        local disk="/~rumoxit-$name.$$"
        mkdir "$disk" || xs_skip "cannot create the mount point $disk"
        XS_INNER=1 XS_DISK="$disk" unshare -m --propagation private "$@"
        local status=$?
        rmdir "$disk" 2>/dev/null
        exit $status
    fi
    mount -t tmpfs -o size=16m "rumoxit-$name" "$XS_DISK" ||
        xs_skip "cannot mount a tmpfs in the namespace"
}

xs_pairs() {
    local d i found
    for d in P Q; do
        mkdir "$XS_DISK/$d"
        for i in $(seq -w 0 99); do printf '%s' "$d$i" >"$XS_DISK/$d/N0$i.DAT"; done
    done
    XS_LETTER=$("$1" --list-drives | tail -n 1 | cut -c1)
    found=$("$1" --same-name --paths "$XS_LETTER:" 2>/dev/null | grep -c "^$XS_DISK/")
    [ "$found" = 200 ] ||
        xs_skip "the RAM disk is not the last drive ($XS_LETTER: lists $found of its files)"
}

xs_start_x() {
    # -noreset: a server that resets when its last client leaves refuses connections for a
    # moment, and a test that starts one client after another would meet that moment.
    "$(command -v Xvfb)" -displayfd 3 -screen 0 "${1:-1024x768}x24" -nolisten tcp -noreset \
        3>"$XS_WORK/display" 2>"$XS_WORK/xvfb.log" &
    XS_PIDS+=($!)
    local _
    for _ in $(seq 100); do [ -s "$XS_WORK/display" ] && break; sleep 0.1; done
    [ -s "$XS_WORK/display" ] || xs_skip "Xvfb did not start: $(tail -n 3 "$XS_WORK/xvfb.log")"
    export DISPLAY=":$(cat "$XS_WORK/display")"
    XS_SHOT="$XS_WORK/../rumoxit-$(basename "$0" .sh)-failure.png"
}

xs_start_openbox() {
    mkdir -p "$XS_WORK/wm-config"
    XDG_CONFIG_HOME="$XS_WORK/wm-config" openbox --sm-disable >"$XS_WORK/openbox.log" 2>&1 &
    XS_PIDS+=($!)
    xs_wait_wm openbox "$XS_WORK/openbox.log" fail
}

# A window manager that refuses to run here (mutter without what it needs of the system)
# is a skip; one that runs and does not manage the screen a failure.
xs_start_mutter() {
    dbus-run-session -- mutter --x11 --replace --sm-disable >"$XS_WORK/mutter.log" 2>&1 &
    XS_PIDS+=($!)
    xs_wait_wm mutter "$XS_WORK/mutter.log" skip
}

# Waits until the window manager last started manages the screen. IF-IT-ENDS is what its end
# before that makes of the test: "skip" or "fail".
xs_wait_wm() {  # NAME LOG IF-IT-ENDS
    XS_WM=$1
    local _
    for _ in $(seq 300); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        kill -0 "${XS_PIDS[-1]}" 2>/dev/null || "xs_$3" "$1 did not start: $(tail -n 3 "$2")"
        sleep 0.1
    done
    xs_fail "$1 does not manage the screen: $(tail -n 3 "$2")"
}

xs_work_area() {
    xprop -root _NET_WORKAREA | sed -n 's/.*= //p' | tr -d ',' | cut -d' ' -f1-4
}

xs_start_dock() {
    "$1" "$2" </dev/null >"$XS_WORK/dock.out" 2>&1 &
    XS_DOCK=$!
    XS_PIDS+=("$XS_DOCK")
    # A deadline, not a count of tries: on a loaded machine each xprop takes its time too.
    local _ x y until=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$until" ]; do
        read -r x y _ < <(xs_work_area)
        [ "${y:-}" = "$2" ] && return 0
        kill -0 "$XS_DOCK" 2>/dev/null || break
        sleep 0.1
    done
    xs_fail "the window manager left no strip of $2 pixels for the panel: $(xs_work_area);" \
        "the panel $(kill -0 "$XS_DOCK" 2>/dev/null && echo runs || echo ended): $(tail -n 3 "$XS_WORK/dock.out")"
}

xs_stop_dock() {
    kill "$XS_DOCK" 2>/dev/null
    wait "$XS_DOCK" 2>/dev/null
}

xs_frame() {
    local x y w h l r t b
    read -r x y w h < <(xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4}
        /Absolute upper-left Y/{y=$4} /^  Width/{w=$2} /^  Height/{h=$2} END{print x, y, w, h}')
    read -r l r t b < <(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ',')
    [ -n "$b" ] || xs_fail "window $1 has no frame extents"
    echo $((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))
}

xs_program() {
    local dir help
    dir=$(mktemp -d "$XS_WORK/program.XXXXXX")
    chmod 755 "$dir"
    cp "$1" "$dir/"
    for help in RUMOXIT.HLP rumoxit.qch; do
        [ -e "$(dirname "$1")/$help" ] && cp "$(dirname "$1")/$help" "$dir/"
    done
    echo "$dir/$(basename "$1")"
}

xs_probe_start() {
    local exe=$1
    shift
    mkdir -p -m 700 "$XS_WORK/runtime"
    rm -f "$XS_WORK/probe.in" "$XS_WORK/probe.out"
    mkfifo "$XS_WORK/probe.in"
    env XDG_RUNTIME_DIR="$XS_WORK/runtime" "$@" "$exe" <"$XS_WORK/probe.in" \
        >"$XS_WORK/probe.out" 2>"$XS_WORK/app.log" &
    XS_APP=$!
    XS_PIDS+=("$XS_APP")
    exec 6>"$XS_WORK/probe.in"
    XS_PROBE_SEQ=0
}

xs_probe() {
    echo "$*" >&6
}

xs_field() {
    sed -n "s/.* $2=\([^ ]*\).*/\1/p" <<<"$1"
}

xs_inside() {
    local ix iy iw ih ox oy ow oh
    IFS=, read -r ix iy iw ih <<<"$1"
    IFS=, read -r ox oy ow oh <<<"$2"
    [ -n "$ih" ] && [ -n "$oh" ] && [ "$ix" -ge "$ox" ] && [ "$iy" -ge "$oy" ] &&
        [ $((ix + iw)) -le $((ox + ow)) ] && [ $((iy + ih)) -le $((oy + oh)) ]
}

xs_probe_until() {
    local what=$1 test=$2 _ i
    for _ in $(seq 300); do
        kill -0 "$XS_APP" 2>/dev/null || xs_fail "the program ended ($what): $(tail -n 5 "$XS_WORK/app.log")"
        XS_PROBE_SEQ=$((XS_PROBE_SEQ + 1))
        xs_probe "report $XS_PROBE_SEQ"
        for i in $(seq 100); do
            grep -q "^R $XS_PROBE_SEQ end" "$XS_WORK/probe.out" && break
            sleep 0.05
        done
        START=$(grep "^R $XS_PROBE_SEQ start " "$XS_WORK/probe.out")
        FLIST=$(grep "^R $XS_PROBE_SEQ flist " "$XS_WORK/probe.out")
        "$test" && return 0
        sleep 0.1
    done
    xs_fail "$what; the program's last report:
$START
$FLIST"
}

xs_start() {
    mkdir -p -m 700 "$XS_WORK/runtime" "$XS_WORK/state"
    # The delete command's journals go to the session's own folder, never the user's.
    XDG_RUNTIME_DIR="$XS_WORK/runtime" XDG_STATE_HOME="$XS_WORK/state" QT_QPA_PLATFORM=xcb \
        "$@" >>"$XS_WORK/app.log" 2>&1 &
    XS_APP=$!
    XS_PIDS+=("$XS_APP")
}

xs_window() {
    local id _
    for _ in $(seq 150); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

xs_keys() {
    if [ -n "$XS_WM" ]; then
        xdotool windowactivate --sync "$1" 2>/dev/null
    else
        xdotool windowfocus "$1" 2>/dev/null
    fi
    sleep 0.3
    shift
    local k
    for k in "$@"; do
        xdotool key --clearmodifiers "$k"
        sleep 0.2
    done
}
