#!/usr/bin/env bash
# Smoke test of the real program: a RAM disk with 100 pairs of equally named files, the
# search for equal names on it, one mark on each of the first two pages of the result
# window, the deletion confirmed; then exactly those two files must be gone.
#
# usage: smoke.sh RUMOXIT.EXE rumoxit-scan
set -u
exe=$1
scan=$2
. "$(dirname "$0")/../../support/xsession.sh"
exe=$(xs_program "$exe")  # a settings file, and so an instance, of its own

xs_need Xvfb xdotool
# The RAM disk's mount point sorts after every other mount point, so the disk takes the
# last drive letter and is the last entry of the drive list.
xs_ramdisk smoke "$0" "$@"
mp=$XS_DISK
xs_pairs "$scan"
letter=$XS_LETTER

xs_start_x
xs_start "$exe"
start=$(xs_window Rumoxit) || xs_fail "the search window did not appear"
# The last drive (the RAM disk), then ファイル > 検索開始 with "同一ファイル名" checked.
xs_keys "$start" End alt+f s
flist=$(xs_window "Select Delete Files") || xs_fail "the result window did not appear"
# File 1 marked on page 1 (the list has the focus on its first line); page down on the
# scroll bar; back in the list, the second line of page 2; ファイル > 削除.
xs_keys "$flist" ctrl+space Tab Next Tab Down
[ -n "${RUMOXIT_SMOKE_SHOTS:-}" ] && import -display "$DISPLAY" -window root "$RUMOXIT_SMOKE_SHOTS/marked.png"
xs_keys "$flist" alt+f d
warn=$(xs_window "警告") || xs_fail "the confirmation did not appear"
xs_keys "$warn" Return
msg=$(xs_window "RUMOXIT.EXE") || xs_fail "the deletion message did not appear"
xs_keys "$msg" Return
xs_window Rumoxit >/dev/null || xs_fail "the search window did not come back"

left=$(find "$mp" -type f | wc -l)
[ "$left" = 198 ] || xs_fail "expected 198 files left, found $left"
first=$(ls "$mp"/P/N000.DAT "$mp"/Q/N000.DAT 2>/dev/null | wc -l)
[ "$first" = 1 ] || xs_fail "the first file (one of the two N000.DAT) was not the one deleted"
echo "smoke test passed: 2 marked files deleted on drive $letter:, 198 left untouched"
