#!/usr/bin/env bash
# Starts RUMOXIT.EXE on a private X server (Xvfb) and captures the search window and the
# About box as PNG files in docs/. Usage: scripts/screenshot.sh [path/to/RUMOXIT.EXE]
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
Xvfb ":$display" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=":$display"
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
xdpyinfo >/dev/null 2>&1 || { echo "screenshot.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

# A runtime directory of its own, so a Rumoxit already running elsewhere does not stop it.
mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR=$work/runtime QT_QPA_PLATFORM=xcb "$exe" >"$work/rumoxit.log" 2>&1 &
pids+=($!)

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
