#!/usr/bin/env bash
# Builds Rumoxit, installs it into ~/.local (lib/rumoxit/RUMOXIT.EXE with its help file,
# the launcher bin/rumoxit, the desktop entry and the icons, the manual pages, the completion)
# and starts the installed program. It installs only the Debian packages that building and
# running the program need, and builds the programs alone (the preset program: no tests).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/environment.sh
prefix=${RUMOXIT_PREFIX:-$HOME/.local}

scripts/deps.sh program
cmake --preset program >/dev/null
cmake --build --preset program -j "$(nproc)"
cmake --install build/program --prefix "$prefix" >/dev/null
echo "Installed in $prefix (launcher: $prefix/bin/rumoxit)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display to show Rumoxit on (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "        Start it from a desktop session, or under a virtual X server:" >&2
  echo "        xvfb-run $prefix/bin/rumoxit" >&2
  exit 1
fi
exec "$prefix/bin/rumoxit"
