#!/usr/bin/env bash
# The result window under weston (its headless compositor, its desktop shell with the
# shell's 32-pixel panel across the top), judged by the program's own geometry
# (rumoxit-probe), in two runs:
#   - on Wayland itself, the user's choice (QT_QPA_PLATFORM=wayland) though an X server is
#     offered: the program runs on Wayland, the result window is maximised to the room the
#     panel leaves (1280 x 992 of the 1280 x 1024 screen), and its list and scroll bar lie
#     inside its client area with a whole page of lines;
#   - with nothing chosen, where weston offers Xwayland: the program runs on X11, and the
#     result window is maximised in the same way (weston's window manager keeps no work area
#     of its own), the search window standing where it stood after each search.
# Three searches each. With RUMOXIT_DESKTOP_SHOTS=DIR, a picture of the screen with the
# result window of the first search goes to DIR/weston-wayland.png and DIR/weston-xwayland.png.
#
# usage: weston.sh rumoxit-probe rumoxit-scan
set -u
probe=$1
scan=$2
. "$(dirname "$0")/../../support/xsession.sh"
probe=$(xs_program "$probe")  # a settings file, and so an instance, of its own

xs_need weston
xs_ramdisk weston "$0" "$@"
xs_pairs "$scan"

# The screen, and the room weston's panel leaves of it.
width=1280
height=1024
room="$width,$((height - 32))"
mkdir -p -m 700 "$XS_WORK/runtime"
export XDG_RUNTIME_DIR="$XS_WORK/runtime"
socket=rumoxit-weston
options=(--backend=headless-backend.so --width=$width --height=$height --socket=$socket
         --idle-time=0)
# Pictures of the screen need the pixman renderer and weston's screenshooter (--debug).
[ -n "${RUMOXIT_DESKTOP_SHOTS:-}" ] && options+=(--use-pixman --debug)
xwayland=
command -v Xwayland >/dev/null && xwayland=1 && options+=(--xwayland)
weston "${options[@]}" >"$XS_WORK/weston.log" 2>&1 &
weston=$!
XS_PIDS+=("$weston")
# Up when its socket is there and, with Xwayland, once it says which X display it offers
# (it starts the X server itself when the first X client comes).
x11=
for _ in $(seq 150); do
    x11=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$XS_WORK/weston.log")
    [ -S "$XDG_RUNTIME_DIR/$socket" ] && { [ -z "$xwayland" ] || [ -n "$x11" ]; } && break
    kill -0 "$weston" 2>/dev/null || break
    sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || xs_skip "weston did not start: $(tail -n 3 "$XS_WORK/weston.log")"
[ -z "$xwayland" ] || [ -n "$x11" ] || xs_fail "weston offers no X display: $(tail -n 3 "$XS_WORK/weston.log")"

shot() {  # NAME
    [ -n "${RUMOXIT_DESKTOP_SHOTS:-}" ] || return 0
    (cd "$XS_WORK" && rm -f wayland-screenshot-*.png &&
        WAYLAND_DISPLAY=$socket weston-screenshooter >/dev/null 2>&1 &&
        mv wayland-screenshot-*.png "$RUMOXIT_DESKTOP_SHOTS/$1.png") ||
        xs_fail "weston took no picture of the screen"
}

start_shown() { [ "$(xs_field "$START" exposed)" = 1 ] && [ "$(xs_field "$FLIST" visible)" != 1 ]; }
# Maximised to the room the panel leaves, with the list and the scroll bar inside its client
# area and a whole page of lines. On Wayland the frame is Qt's own (its title bar and border)
# and is exactly the maximised size; on Xwayland the frame is weston's, whose extents count
# a shadow, so there the client area must lie within the room.
maximised() {  # PLATFORM
    local client size
    client=$(xs_field "$FLIST" client)
    if [ "$1" = wayland ]; then
        size=$(xs_field "$FLIST" frame | cut -d, -f3-4)
        [ "$size" = "$room" ] || return 1
    else
        xs_inside "0,0,$(cut -d, -f3-4 <<<"$client")" "0,0,$room" || return 1
    fi
    [ "$(xs_field "$FLIST" exposed)" = 1 ] && [ "$(xs_field "$FLIST" maximized)" = 1 ] &&
        xs_inside "$(xs_field "$FLIST" list)" "$client" &&
        xs_inside "$(xs_field "$FLIST" scroll)" "$client" &&
        [ "$(xs_field "$FLIST" scrollshown)" = 1 ] &&
        [ "$(xs_field "$FLIST" lines)" = "$(xs_field "$FLIST" rows)" ]
}

run() {  # CASE PLATFORM VAR=VALUE...
    local case=$1 platform=$2 placed search
    shift 2
    xs_probe_start "$probe" WAYLAND_DISPLAY=$socket ${x11:+DISPLAY=$x11} "$@"
    xs_probe_until "$case: the search window did not appear" start_shown
    [ "$(xs_field "$START" platform)" = "$platform" ] ||
        xs_fail "$case: the program runs on $(xs_field "$START" platform), not $platform"
    placed=$(xs_field "$START" client)
    for search in 1 2 3; do
        xs_probe search
        fits() { maximised "$platform"; }
        xs_probe_until "$case, search $search: the result window is not maximised to $room with its list and scroll bar inside" fits
        [ "$search" = 1 ] && shot "weston-$case"
        xs_probe close
        xs_probe_until "$case: the search window did not come back after search $search" start_shown
        [ "$platform" = wayland ] || [ "$(xs_field "$START" client)" = "$placed" ] ||
            xs_fail "$case: after search $search the search window stands at $(xs_field "$START" client), not at $placed"
    done
    xs_probe quit
    for _ in $(seq 100); do kill -0 "$XS_APP" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$XS_APP" 2>/dev/null && xs_fail "$case: the program did not end when its search window closed"
}

run wayland wayland QT_QPA_PLATFORM=wayland
if [ -n "$x11" ]; then
    run xwayland xcb
    echo "weston test passed: maximised to the room the panel leaves, on Wayland and on Xwayland"
else
    echo "weston test passed on Wayland (no Xwayland here: the X11 run is left out)"
fi
