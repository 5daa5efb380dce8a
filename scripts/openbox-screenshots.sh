#!/usr/bin/env bash
# Pictures of the program under openbox on a private Xvfb server, each window with the frame
# openbox draws: the progress dialog while a search is held (its caption readable in the
# room the frame leaves), and the result window of a search on a RAM disk whose files
# include café.txt, a name with a character that has no Shift-JIS form. PNG files in docs/.
# The RAM disk lives in a private mount namespace, which needs root.
#
# Usage: scripts/openbox-screenshots.sh [BUILD]   (BUILD: the release build, build/release)
set -u
self=$(realpath "$0")
cd "$(dirname "$self")/.."
root=$PWD
build=$(realpath "${1:-build/release}")
exe=$build/app/RUMOXIT.EXE
scan=$build/cli/rumoxit-scan
stall=$build/tests/gui/smoke/rumoxit-stall
for f in "$exe" "$scan" "$stall"; do
    [ -x "$f" ] || { echo "openbox-screenshots.sh: $f is missing: build the release preset" >&2; exit 1; }
done
. tests/support/xsession.sh

xs_need Xvfb openbox xdotool xwininfo import
xs_ramdisk shots "$self" "$@"
"$stall" "$XS_WORK" </dev/null >"$XS_WORK/stall.out" 2>&1 || xs_fail "$(cat "$XS_WORK/stall.out")"
disk=$XS_DISK
mkdir "$disk/STALL"
# A few files found twice, café.txt among them, stamped in UTC.
while read -r size when path; do
    mkdir -p "$disk/$(dirname "$path")"
    head -c "$size" /dev/zero >"$disk/$path"
    touch -d "$when UTC" "$disk/$path"
done <<'FILES'
2048 2025-04-01T10:00:00 メモ/café.txt
2048 2025-04-01T10:00:00 古い/café.txt
512 2025-03-12T08:30:00 メモ/README.TXT
530 2024-12-01T18:45:00 古い/README.TXT
4096 2025-02-20T12:00:00 古い/見積書.DOC
4096 2025-02-20T12:00:00 書類/見積書.DOC
FILES
letter=$("$scan" --list-drives | tail -n 1 | cut -c1)
"$scan" -s --paths "$letter:" 2>/dev/null | grep -q "/café.txt$" ||
    xs_fail "the RAM disk is not the last drive ($letter:)"

prog=$(xs_program "$exe")
xs_start_x 1024x768
xs_start_openbox
xs_start env TZ=UTC LC_ALL=C.UTF-8 "$prog"
start=$(xs_window Rumoxit) || xs_fail "the search window did not appear"

# The part of the screen a managed window's frame covers.
shoot() {  # ID FILE
    local x y w h
    read -r x y w h < <(xs_frame "$1")
    sleep 0.5
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$root/docs/$2" ||
        xs_fail "no picture of $2"
    echo "docs/$2"
}

# The search held in STALL while the picture of the progress dialog is taken.
mkfifo "$XS_WORK/release"
"$stall" "$disk/STALL" <"$XS_WORK/release" >"$XS_WORK/stall.out" 2>&1 &
XS_PIDS+=($!)
exec 5>"$XS_WORK/release"
for _ in $(seq 100); do grep -q ready "$XS_WORK/stall.out" && break; sleep 0.1; done
xs_keys "$start" End alt+f s
for _ in $(seq 100); do grep -q held "$XS_WORK/stall.out" && break; sleep 0.1; done
grep -q held "$XS_WORK/stall.out" || xs_fail "the search did not reach the held directory"
dlg=$(xs_window "検索中") || xs_fail "the progress dialog did not appear"
shoot "$dlg" progress-dialog-openbox.png
echo go >&5
exec 5>&-

flist=$(xs_window "Select Delete Files") || xs_fail "the result window did not appear"
xs_keys "$flist" ctrl+Down ctrl+space
shoot "$flist" result-window-openbox.png
