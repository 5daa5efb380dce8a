# Shared by the tests that drive the real RUMOXIT.EXE on a private X server (sourced, bash).
#
#   xs_skip WHY / xs_fail WHY   end the test: skipped (exit 77) or failed (exit 1, with a
#                               picture of the screen beside the work folder)
#   xs_need TOOL...             skips unless every tool is installed
#   xs_ramdisk NAME "$0" "$@"   as root: runs the calling script again in a private mount
#                               namespace and exits with its status; in that run it returns,
#                               with a RAM disk mounted at $XS_DISK, a mount point that sorts
#                               after every other one (so the disk is the last drive)
#   xs_start_x                  Xvfb on a display it picks itself (-displayfd), never reset;
#                               sets DISPLAY
#   xs_start_openbox            openbox with its stock settings, waited for until it manages
#                               the screen
#   xs_start EXE                starts the program with a private runtime folder; $XS_APP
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

xs_start_x() {
    # -noreset: a server that resets when its last client leaves refuses connections for a
    # moment, and a test that starts one client after another would meet that moment.
    "$(command -v Xvfb)" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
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
    XS_WM=openbox
    local _
    for _ in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        sleep 0.1
    done
    xs_fail "openbox did not start: $(tail -n 3 "$XS_WORK/openbox.log")"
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
