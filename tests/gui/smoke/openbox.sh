#!/usr/bin/env bash
# The real program under a real window manager (openbox on Xvfb), judged by what the X
# server holds: each window's frame centred on the screen (its client area and
# _NET_FRAME_EXTENTS), the hints each window gives for its border and title-bar buttons
# (_MOTIF_WM_HINTS) and what openbox then allows (_NET_WM_ALLOWED_ACTIONS), the owner each
# modal window is a transient of (WM_TRANSIENT_FOR), its modal state, and the stacking
# order (_NET_CLIENT_LIST_STACKING) after a click on the window it blocks.
#
# The files are on a RAM disk in a private mount namespace; rumoxit-stall holds the search
# in one directory while the test looks at the progress dialog.
#
# usage: openbox.sh RUMOXIT.EXE rumoxit-scan rumoxit-stall
set -u
exe=$1
scan=$2
stall=$3
. "$(dirname "$0")/../../support/xsession.sh"

xs_need Xvfb openbox xdotool xprop xwininfo wmctrl
xs_ramdisk openbox "$0" "$@"
"$stall" "$XS_WORK" </dev/null >"$XS_WORK/stall.out" 2>&1 || xs_skip "$(cat "$XS_WORK/stall.out")"
disk=$XS_DISK
mkdir "$disk/STALL"
printf x >"$disk/ONLY.TXT"
letter=$("$scan" --list-drives | tail -n 1 | cut -c1)
"$scan" -e TXT --paths "$letter:" 2>/dev/null | grep -qx "$disk/ONLY.TXT" ||
    xs_skip "the RAM disk is not the last drive ($letter:)"

# The program runs from a copy with its help file, so that its settings file is written there.
mkdir "$XS_WORK/program"
cp "$exe" "$(dirname "$exe")"/RUMOXIT.HLP "$(dirname "$exe")"/rumoxit.qch "$XS_WORK/program/"

xs_start_x
xs_start_openbox
read -r sw sh < <(xwininfo -root | awk '/^  Width/{w=$2} /^  Height/{h=$2} END{print w, h}')

frame() {
    xs_frame "$1"
}

expect_centred() {  # ID WHAT
    local x y w h
    read -r x y w h < <(frame "$1")
    local dx=$((2 * x + w - sw)) dy=$((2 * y + h - sh))
    [ "${dx#-}" -le 1 ] && [ "${dy#-}" -le 1 ] ||
        xs_fail "$2: frame $w x $h at $x,$y is not centred on the $sw x $sh screen"
}

# The first three fields of _MOTIF_WM_HINTS: flags, functions, decorations.
expect_motif() {  # ID WHAT "FLAGS, FUNCTIONS, DECORATIONS"
    local hints
    hints=$(xprop -id "$1" _MOTIF_WM_HINTS | sed -n 's/.*= //p' | cut -d, -f1-3)
    [ "$hints" = "$3" ] || xs_fail "$2: Motif hints $hints, expected $3"
}

expect_actions() {  # ID WHAT "ALLOWED..." "NOT ALLOWED..."
    local actions a
    actions=$(xprop -id "$1" _NET_WM_ALLOWED_ACTIONS)
    for a in $3; do
        grep -qw "_NET_WM_ACTION_$a" <<<"$actions" || xs_fail "$2: openbox does not allow $a"
    done
    for a in $4; do
        grep -qw "_NET_WM_ACTION_$a" <<<"$actions" && xs_fail "$2: openbox allows $a"
    done
    return 0
}

expect_transient() {  # ID WHAT OWNER-ID
    local owner
    owner=$(xprop -id "$1" WM_TRANSIENT_FOR | sed -n 's/.*# //p')
    [ -n "$owner" ] && [ "$((owner))" = "$3" ] ||
        xs_fail "$2: a transient of '${owner:-nothing}', not of window $(printf 0x%x "$3")"
}

expect_modal() {  # ID WHAT
    xprop -id "$1" _NET_WM_STATE | grep -qw _NET_WM_STATE_MODAL || xs_fail "$2 is not modal"
}

# After a click on LOWER, UPPER is still above it.
expect_kept_above() {  # UPPER LOWER WHAT
    local x y w h
    read -r x y w h < <(frame "$2")
    xdotool mousemove $((x + 3)) $((y + h - 3)) click 1
    sleep 0.5
    local stacking i=0 upper= lower= win
    stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed -n 's/.*# //p' | tr -d ',')
    for win in $stacking; do
        [ "$((win))" = "$1" ] && upper=$i
        [ "$((win))" = "$2" ] && lower=$i
        i=$((i + 1))
    done
    [ -n "$upper" ] && [ -n "$lower" ] && [ "$upper" -gt "$lower" ] || xs_fail "$3"
}

# A close request through the window manager (its close button does the same), answered
# by nothing: the window stays.
close_request() {  # ID
    wmctrl -i -c "$(printf 0x%x "$1")"
    sleep 0.5
}

expect_shown() {  # ID WHAT
    kill -0 "$XS_APP" 2>/dev/null || xs_fail "the program has ended: $2"
    xwininfo -id "$1" 2>/dev/null | grep -q IsViewable || xs_fail "$2"
}

xs_start "$XS_WORK/program/RUMOXIT.EXE"

# The search window: system menu only, fixed size.
start=$(xs_window Rumoxit) || xs_fail "the search window did not appear"
expect_centred "$start" "search window"
expect_motif "$start" "search window" "0x3, 0x26, 0x1e"
expect_actions "$start" "search window" "MOVE CLOSE" "MAXIMIZE_HORZ MAXIMIZE_VERT RESIZE"

# The About box: modal to the search window, which neither rises above it when clicked nor
# closes while it is open.
xs_keys "$start" alt+h a
about=$(xs_window "バージョン情報") || xs_fail "the About box did not open"
expect_centred "$about" "About box"
expect_motif "$about" "About box" "0x3, 0x26, 0x1e"
expect_actions "$about" "About box" "MOVE CLOSE" "MAXIMIZE_HORZ MAXIMIZE_VERT RESIZE"
expect_transient "$about" "About box" "$start"
expect_modal "$about" "About box"
expect_kept_above "$about" "$start" "a click on the search window raised it above the About box"
close_request "$start"
expect_shown "$about" "the About box closed on a close request for the search window"
# Moved, closed and opened again: where it was left.
centred=$(frame "$about")
xdotool windowmove "$about" 40 50
for _ in $(seq 50); do [ "$(frame "$about")" != "$centred" ] && break; sleep 0.1; done
placed=$(frame "$about")
[ "$placed" != "$centred" ] || xs_fail "the About box could not be moved"
xs_keys "$about" Return
expect_shown "$start" "the search window closed while the About box was open"
xs_keys "$start" alt+h a
about=$(xs_window "バージョン情報") || xs_fail "the About box did not open again"
[ "$(frame "$about")" = "$placed" ] ||
    xs_fail "the About box opened again at $(frame "$about"), not where it was left ($placed)"
xs_keys "$about" Return

# A search that finds nothing: the message comes while no window of the program is shown.
xs_keys "$start" End alt+f s
none=$(xs_window RUMOXIT.EXE) || xs_fail "the message for nothing found did not appear"
expect_centred "$none" "message box"
expect_motif "$none" "message box" "0x3, 0x26, 0x1e"
expect_actions "$none" "message box" "MOVE CLOSE" "MAXIMIZE_HORZ MAXIMIZE_VERT RESIZE"
expect_transient "$none" "message box" "$start"
expect_modal "$none" "message box"
xs_keys "$none" Return
start=$(xs_window Rumoxit) || xs_fail "the search window did not come back"

# Holds the next search in STALL until hold_released; the progress dialog's id in $dlg.
hold_search() {
    rm -f "$XS_WORK/release"
    mkfifo "$XS_WORK/release"
    "$stall" "$disk/STALL" <"$XS_WORK/release" >"$XS_WORK/stall.out" 2>&1 &
    XS_PIDS+=($!)
    exec 5>"$XS_WORK/release"
    for _ in $(seq 100); do grep -q ready "$XS_WORK/stall.out" && break; sleep 0.1; done
    grep -q ready "$XS_WORK/stall.out" || xs_fail "rumoxit-stall: $(cat "$XS_WORK/stall.out")"
    xs_keys "$start" alt+f s
    for _ in $(seq 100); do grep -q held "$XS_WORK/stall.out" && break; sleep 0.1; done
    grep -q held "$XS_WORK/stall.out" || xs_fail "the search did not reach the held directory"
    dlg=$(xs_window "検索中") || xs_fail "the progress dialog did not appear"
}
hold_released() {
    echo go >&5
    exec 5>&-
}

# A search held in STALL: the progress dialog, a caption bar without buttons.
for d in P Q; do
    mkdir "$disk/$d"
    for i in $(seq -w 0 99); do printf '%s' "$d$i" >"$disk/$d/N0$i.DAT"; done
done
hold_search
expect_centred "$dlg" "progress dialog"
expect_motif "$dlg" "progress dialog" "0x3, 0x4, 0xa"
expect_actions "$dlg" "progress dialog" "MOVE" "MAXIMIZE_HORZ MAXIMIZE_VERT RESIZE"
expect_transient "$dlg" "progress dialog" "$start"
hold_released

# The result window: the whole screen, a minimise box only, modal to the search window.
flist=$(xs_window "Select Delete Files") || xs_fail "the result window did not appear"
read -r x y w h < <(frame "$flist")
[ "$x $y $w $h" = "0 0 $sw $sh" ] || xs_fail "result window: frame $w x $h at $x,$y, not the screen"
expect_motif "$flist" "result window" "0x3, 0xe, 0x3e"
expect_actions "$flist" "result window" "MINIMIZE" "MAXIMIZE_HORZ MAXIMIZE_VERT RESIZE"
expect_transient "$flist" "result window" "$start"
expect_modal "$flist" "result window"
# Minimised with its one title-bar button, and restored: the whole screen again.
xdotool windowminimize "$flist"
for _ in $(seq 50); do
    xprop -id "$flist" _NET_WM_STATE | grep -qw _NET_WM_STATE_HIDDEN && break
    sleep 0.1
done
xprop -id "$flist" _NET_WM_STATE | grep -qw _NET_WM_STATE_HIDDEN || xs_fail "result window: not minimised"
wmctrl -i -a "$(printf 0x%x "$flist")"
for _ in $(seq 50); do
    xwininfo -id "$flist" | grep -q IsViewable && [ "$(frame "$flist")" = "0 0 $sw $sh" ] && break
    sleep 0.1
done
[ "$(frame "$flist")" = "0 0 $sw $sh" ] || xs_fail "result window: restored to $(frame "$flist")"

# The confirmation is modal to the result window; the deletion message follows it.
xs_keys "$flist" ctrl+space alt+f d
warn=$(xs_window "警告") || xs_fail "the confirmation did not appear"
expect_centred "$warn" "confirmation"
expect_transient "$warn" "confirmation" "$flist"
expect_modal "$warn" "confirmation"
expect_kept_above "$warn" "$flist" "a click on the result window raised it above the confirmation"
close_request "$flist"
expect_shown "$warn" "the confirmation went on a close request for the result window"
xs_keys "$warn" Return
msg=$(xs_window RUMOXIT.EXE) || xs_fail "the deletion message did not appear"
expect_centred "$msg" "deletion message"
expect_transient "$msg" "deletion message" "$flist"
xs_keys "$msg" Return
start=$(xs_window Rumoxit) || xs_fail "the search window did not come back"
[ "$(find "$disk" -type f | wc -l)" = 200 ] || xs_fail "not exactly the one marked file deleted"

# The close button that openbox draws on the progress dialog stops the search: the dialog
# stays until the search ends, then the aborted message, then the search window.
hold_search
close_request "$dlg"
expect_shown "$dlg" "the progress dialog went on a close request during the search"
hold_released
aborted=$(xs_window RUMOXIT.EXE) || xs_fail "no message after a close request on the progress dialog"
[ -z "$(xdotool search --onlyvisible --name "^Select Delete Files\$" 2>/dev/null)" ] ||
    xs_fail "the search went on to its result after a close request on the progress dialog"
xs_keys "$aborted" Return
start=$(xs_window Rumoxit) || xs_fail "the search window did not come back after the abort"

xs_keys "$start" alt+f x
for _ in $(seq 100); do kill -0 "$XS_APP" 2>/dev/null || break; sleep 0.1; done
kill -0 "$XS_APP" 2>/dev/null && xs_fail "the program did not end on ファイル > 終了"
echo "openbox test passed: frames centred, hints, transients, modality and stacking as designed"
