#!/usr/bin/env bash
# The result window on an X11 desktop with a panel across the top (rumoxit-dock, which
# reserves its strip as a desktop's panel does), judged by the program's own geometry
# (rumoxit-probe) and by what the X server holds:
#   - its frame fills the work area exactly: below the panel, the whole width and the rest of
#     the height, and the list and the scroll bar (shown: there are more files than rows)
#     lie inside it, with a whole page of lines;
#   - the panel gone while the window is shown, the window fills the whole screen; the panel
#     back, the work area again;
#   - the search window stands where it stood after each of three searches.
# WM is "mutter" (GNOME's window manager, X11) or "openbox-scaled" (openbox with the program
# at QT_SCALE_FACTOR=2, so that the frame's extents, which the window manager gives in
# device pixels, must be turned into Qt's logical pixels).
#
# With RUMOXIT_DESKTOP_SHOTS=DIR, a picture of the screen with the result window of the first
# search goes to DIR/WM.png.
#
# usage: workarea.sh WM rumoxit-probe rumoxit-scan rumoxit-dock
set -u
wm=$1
probe=$2
scan=$3
dock=$4
. "$(dirname "$0")/../../support/xsession.sh"
probe=$(xs_program "$probe")  # a settings file, and so an instance, of its own

panel=32
scale=1
case $wm in
    mutter) xs_need Xvfb mutter dbus-run-session xprop xwininfo ;;
    openbox-scaled) xs_need Xvfb openbox xprop xwininfo; scale=2 ;;
    *) echo "unknown window manager $wm"; exit 2 ;;
esac
xs_ramdisk "workarea-$wm" "$0" "$@"
xs_pairs "$scan"

xs_start_x 1280x1024
case $wm in
    mutter) xs_start_mutter ;;
    openbox-scaled) xs_start_openbox ;;
esac
xs_start_dock "$dock" "$panel"

# Rectangles of the X server ("x y w h", device pixels) as the probe writes them, in logical
# pixels.
logical() {
    local x y w h
    read -r x y w h <<<"$1"
    echo "$((x / scale)),$((y / scale)),$((w / scale)),$((h / scale))"
}

xs_probe_start "$probe" QT_SCALE_FACTOR=$scale
start_shown() { [ "$(xs_field "$START" exposed)" = 1 ] && [ -z "$FLIST" -o "$(xs_field "$FLIST" visible)" = 0 ]; }
xs_probe_until "the search window did not appear" start_shown
[ "$(xs_field "$START" platform)" = xcb ] || xs_fail "the program runs on $(xs_field "$START" platform), not X11"
start=$(xdotool search --onlyvisible --name '^Rumoxit$' | tail -n 1)
[ -n "$start" ] || xs_fail "the search window has no X window of its title"
placed=$(xs_frame "$start")

# Whether the frame "x y w h" fills AREA "x y w h" (device pixels): from its top, and at most
# a device pixel short of a logical one at the other edges, where the window manager's frame
# is an odd number of device pixels wide at scale 2.
fills_exactly() {
    local x y w h ax ay aw ah
    read -r x y w h <<<"$1"
    read -r ax ay aw ah <<<"$2"
    local gap=$((scale - 1)) dl=$((x - ax)) dr=$((ax + aw - x - w)) db=$((ay + ah - y - h))
    [ "$y" = "$ay" ] && [ "$dl" -ge 0 ] && [ "$dl" -le "$gap" ] && [ "$dr" -ge 0 ] &&
        [ "$dr" -le "$gap" ] && [ "$db" -ge 0 ] && [ "$db" -le "$gap" ]
}

# The result window fills the work area: the X server's frame fills it, the program's own
# idea of its frame lies in it, and so do the list and the scroll bar.
fills() {  # AREA (x,y,w,h logical)
    [ "$(xs_field "$FLIST" exposed)" = 1 ] && xs_inside "$(xs_field "$FLIST" frame)" "$1" &&
        xs_inside "$(xs_field "$FLIST" list)" "$1" && xs_inside "$(xs_field "$FLIST" scroll)" "$1" &&
        [ "$(xs_field "$FLIST" scrollshown)" = 1 ] &&
        [ "$(xs_field "$FLIST" lines)" = "$(xs_field "$FLIST" rows)" ]
}
expect_fills() {  # WHAT AREA ("x y w h", device pixels)
    area=$(logical "$2")
    fills_area() { fills "$area"; }
    xs_probe_until "$1: the result window does not fill $area" fills_area
    flist=$(xdotool search --onlyvisible --name '^Select Delete Files$' | tail -n 1)
    [ -n "$flist" ] || xs_fail "$1: the result window has no X window of its title"
    local frame
    for _ in $(seq 100); do
        frame=$(xs_frame "$flist")
        fills_exactly "$frame" "$2" && return 0
        sleep 0.1
    done
    xs_fail "$1: the X server has the result window's frame at $frame, not the work area $2"
}

read -r sw sh < <(xwininfo -root | awk '/^  Width/{w=$2} /^  Height/{h=$2} END{print w, h}')
for search in 1 2 3; do
    xs_probe search
    expect_fills "search $search" "$(xs_work_area)"
    [ "$search" = 1 ] && [ -n "${RUMOXIT_DESKTOP_SHOTS:-}" ] &&
        import -display "$DISPLAY" -window root "$RUMOXIT_DESKTOP_SHOTS/$wm.png"
    if [ "$search" = 1 ]; then
        # The panel gone, the whole screen; the panel back, the work area again.
        xs_stop_dock
        expect_fills "without the panel" "0 0 $sw $sh"
        xs_start_dock "$dock" "$panel"
        expect_fills "with the panel back" "$(xs_work_area)"
    fi
    xs_probe close
    xs_probe_until "the search window did not come back after search $search" start_shown
    now=
    for _ in $(seq 50); do
        now=$(xs_frame "$start")
        [ "$now" = "$placed" ] && break
        sleep 0.1
    done
    [ "$now" = "$placed" ] || xs_fail "after search $search the search window stands at $now, not at $placed"
done
xs_probe quit
for _ in $(seq 100); do kill -0 "$XS_APP" 2>/dev/null || break; sleep 0.1; done
kill -0 "$XS_APP" 2>/dev/null && xs_fail "the program did not end when its search window closed"
echo "$wm test passed: the result window fills the work area, the search window keeps its place"
