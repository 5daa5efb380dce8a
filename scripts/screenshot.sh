#!/usr/bin/env bash
# Starts RUMOXIT.EXE on a private X server (Xvfb) and captures the search window and the
# About box (the README's pictures), then the result window of a search on a RAM disk of
# made-up files (the AppStream screenshot), as PNG files in docs/. The RAM disk is mounted in
# a private mount namespace, which needs root: for another user the script stops after the
# first two pictures and says so.
# Usage: scripts/screenshot.sh [path/to/RUMOXIT.EXE]
# Without an argument the release build is made first.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/environment.sh
root=$PWD

if [ $# -ge 1 ]; then
  exe=$(realpath "$1")
else
  scripts/deps.sh
  cmake --preset release >/dev/null
  cmake --build --preset release --target rumoxit_exe -j "$(nproc)"
  exe=$root/build/release/app/RUMOXIT.EXE
fi
[ -x "$exe" ] || { echo "screenshot.sh: $exe is not an executable" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A free display number.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
# 16:9, the shape a software centre shows screenshots in; the result window fills it.
Xvfb ":$display" -screen 0 1024x576x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "screenshot.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

# A copy of the program in a folder of its own, whose settings file, and so whose one
# instance, are its own: a Rumoxit already running elsewhere does not stop it. Dates in UTC
# and the C locale's separators, so that the pictures do not depend on the machine they are
# made on.
mkdir -m 700 "$work/runtime" "$work/program"
cp "$exe" "$work/program/"
exe=$work/program/$(basename "$exe")
start_program() {  # [command prefix...]
    "$@" env XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb TZ=UTC LC_ALL=C.UTF-8 \
        "$exe" >"$work/rumoxit.log" 2>&1 &
    app=$!
    pids+=($app)
}
start_program

find_window() {  # title -> window id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "screenshot.sh: no window \"$1\"" >&2
  cat "$work/rumoxit.log" >&2
  return 1
}

mkdir -p docs
main=$(find_window Rumoxit)
sleep 0.5
import -window "$main" docs/search-window.png
echo "docs/search-window.png"

# Help menu, then its last item: the About box.
xdotool windowfocus --sync "$main" 2>/dev/null || true
xdotool key --window "$main" alt+h
sleep 0.3
xdotool key a
about=$(find_window "バージョン情報")
sleep 0.5
import -window "$about" docs/about-box.png
echo "docs/about-box.png"
xdotool key --window "$about" Return
sleep 0.3
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null || true

# The result window: a private mount namespace in which a RAM disk holds the files of an
# untidy disk; its mount point sorts after every other, so it is the last drive in the list.
if [ "$(id -u)" != 0 ] || ! unshare -m --propagation private true 2>/dev/null; then
    echo "screenshot.sh: the result window needs root (a RAM disk in a private mount namespace): docs/result-window.png not made" >&2
    exit 0
fi
disk="/~rumoxit-screenshot.$$"
mkdir "$disk"
trap 'cleanup; rmdir "$disk" 2>/dev/null' EXIT
# The namespace lives as long as a process holds it: a shell that mounts the disk, fills it
# and waits. The program is started inside the same namespace.
unshare -m --propagation private bash -c '
    mount -t tmpfs -o size=32m rumoxit-screenshot "$1" || exit 1
    cd "$1" || exit 1
    while read -r size when path; do
        mkdir -p "$(dirname "$path")"
        head -c "$size" /dev/zero >"$path"
        touch -d "$when UTC" "$path"
    done
    touch "$1/.ready"
    exec sleep infinity' _ "$disk" <<'FILES' &
48213 2025-03-02T09:14:00 書類/見積書.DOC
48213 2025-03-02T09:14:00 書類/古い/見積書.DOC
12030 2024-11-20T17:40:00 書類/README.TXT
12030 2024-11-20T17:40:00 ダウンロード/README.TXT
2310 2023-06-08T08:05:00 ダウンロード/古い/README.TXT
1843200 2025-01-15T21:30:00 写真/2025/DSC00121.JPG
1843200 2025-01-15T21:30:00 写真/バックアップ/DSC00121.JPG
1902344 2025-01-15T21:31:00 写真/2025/DSC00122.JPG
1902344 2025-01-15T21:31:00 写真/バックアップ/DSC00122.JPG
1755012 2025-01-15T21:33:00 写真/2025/DSC00123.JPG
1755012 2025-01-15T21:33:00 写真/バックアップ/DSC00123.JPG
716800 2024-08-30T12:00:00 ダウンロード/SETUP.EXE
716800 2024-08-30T12:00:00 ダウンロード/古い/SETUP.EXE
716800 2024-08-30T12:00:00 ソフト/SETUP.EXE
30208 2025-02-11T10:22:00 書類/家計簿.XLS
29696 2025-01-09T19:03:00 書類/古い/家計簿.XLS
4096 2025-03-02T09:20:00 書類/見積書.BAK
4101 2025-02-27T16:48:00 書類/古い/見積書.BAK
524288 2024-12-24T23:59:00 音楽/TRACK01.MP3
524288 2024-12-24T23:59:00 ダウンロード/TRACK01.MP3
FILES
holder=$!
pids+=($holder)
for _ in $(seq 100); do nsenter -t "$holder" -m test -e "$disk/.ready" && break; sleep 0.1; done
nsenter -t "$holder" -m test -e "$disk/.ready" || { echo "screenshot.sh: the RAM disk was not made" >&2; exit 1; }
start_program nsenter -t "$holder" -m
main=$(find_window Rumoxit)
sleep 0.5
# The last drive (the RAM disk), then ファイル > 検索開始 with "同一ファイル名" checked.
xdotool windowfocus --sync "$main" 2>/dev/null || true
for key in End alt+f s; do xdotool key --clearmodifiers "$key"; sleep 0.2; done
flist=$(find_window "Select Delete Files")
sleep 0.5
# Three lines marked: the copies in the backup folder of the first two photographs, and the
# older of the two estimates.
xdotool windowfocus --sync "$flist" 2>/dev/null || true
for key in ctrl+Down ctrl+space ctrl+Down ctrl+Down ctrl+space ctrl+End ctrl+space; do
    xdotool key --clearmodifiers "$key"
    sleep 0.3
done
sleep 0.5
import -window "$flist" docs/result-window.png
echo "docs/result-window.png"
