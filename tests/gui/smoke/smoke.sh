#!/usr/bin/env bash
# Smoke test of the real program: a RAM disk with 100 pairs of equally named files, the
# search for equal names on it, one mark on each of the first two pages of the result
# window, the deletion confirmed; then exactly those two files must be gone.
#
# usage: smoke.sh RUMOXIT.EXE rumoxit-scan
set -u
exe=$1
scan=$2

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    [ -n "${shot:-}" ] && import -display "$DISPLAY" -window root "$shot" 2>/dev/null &&
        echo "screen saved in $shot"
    exit 1
}

if [ "${RUMOXIT_SMOKE_INNER:-}" != 1 ]; then
    for tool in Xvfb xdotool unshare mount; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    [ "$(id -u)" = 0 ] || skip "a private mount namespace with a tmpfs needs root"
    unshare -m --propagation private true 2>/dev/null ||
        skip "no private mount namespace here (unshare -m refused)"
    # The RAM disk's mount point sorts after every other mount point, so the disk takes the
    # last drive letter and is the last entry of the drive list.
    mp="/~rumoxit-smoke.$$"
    mkdir "$mp" || skip "cannot create the mount point $mp"
    trap 'rmdir "$mp" 2>/dev/null' EXIT
    RUMOXIT_SMOKE_INNER=1 RUMOXIT_SMOKE_MP="$mp" unshare -m --propagation private "$0" "$@"
    exit $?
fi

mp=$RUMOXIT_SMOKE_MP
work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    umount "$mp" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mount -t tmpfs -o size=16m rumoxit-smoke "$mp" || skip "cannot mount a tmpfs in the namespace"
for d in P Q; do
    mkdir "$mp/$d"
    for i in $(seq -w 0 99); do printf '%s' "$d$i" >"$mp/$d/N0$i.DAT"; done
done
letter=$("$scan" --list-drives | tail -n 1 | cut -c1)
found=$("$scan" --same-name --paths "$letter:" 2>/dev/null | grep -c "^$mp/")
[ "$found" = 200 ] || skip "the RAM disk is not the last drive ($letter: lists $found of its files)"

"$(command -v Xvfb)" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" \
    2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || skip "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"
shot="$work/../rumoxit-smoke-failure.png"

# Waits for a visible window of that exact title; prints its id.
window() {
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}
keys() {
    xdotool windowfocus "$1" 2>/dev/null
    sleep 0.3
    shift
    for k in "$@"; do
        xdotool key --clearmodifiers "$k"
        sleep 0.2
    done
}

XDG_RUNTIME_DIR="$work" QT_QPA_PLATFORM=xcb "$exe" >"$work/app.log" 2>&1 &
app_pid=$!
start=$(window Rumoxit) || fail "the search window did not appear"
# The last drive (the RAM disk), then ファイル > 検索開始 with "同一ファイル名" checked.
keys "$start" End alt+f s
flist=$(window "Select Delete Files") || fail "the result window did not appear"
# File 1 marked on page 1 (the list has the focus on its first line); page down on the
# scroll bar; back in the list, the second line of page 2; ファイル > 削除.
keys "$flist" ctrl+space Tab Next Tab Down
[ -n "${RUMOXIT_SMOKE_SHOTS:-}" ] && import -display "$DISPLAY" -window root "$RUMOXIT_SMOKE_SHOTS/marked.png"
keys "$flist" alt+f d
warn=$(window "警告") || fail "the confirmation did not appear"
keys "$warn" Return
msg=$(window "RUMOXIT.EXE") || fail "the deletion message did not appear"
keys "$msg" Return
for _ in $(seq 50); do
    [ -n "$(xdotool search --onlyvisible --name '^Rumoxit$' 2>/dev/null)" ] && break
    sleep 0.1
done
[ -n "$(xdotool search --onlyvisible --name '^Rumoxit$' 2>/dev/null)" ] ||
    fail "the search window did not come back"

left=$(find "$mp" -type f | wc -l)
[ "$left" = 198 ] || fail "expected 198 files left, found $left"
first=$(ls "$mp"/P/N000.DAT "$mp"/Q/N000.DAT 2>/dev/null | wc -l)
[ "$first" = 1 ] || fail "the first file (one of the two N000.DAT) was not the one deleted"
echo "smoke test passed: 2 marked files deleted on drive $letter:, 198 left untouched"
