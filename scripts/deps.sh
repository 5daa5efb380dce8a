#!/usr/bin/env bash
# Installs the Debian packages that are missing, with apt-get as root or through sudo. A user
# without sudo, or whose sudo refuses, is told which packages are missing and the one command
# that installs them as root, and the script stops (status 1).
#
# usage: scripts/deps.sh [program]     what building and running the program needs
#                                      (scripts/run.sh)
#        scripts/deps.sh               that, and what the tests, the benchmarks and the
#                                      package's checks need (scripts/test.sh, package.sh)
#        scripts/deps.sh --list GROUP  the packages of one group below, one a line
#
# These lists are the project's one record of the Debian packages it needs, each named once.
# debian/control and the README name the same ones, which tests/scripts/test_packages.sh
# checks: build is debian/control's Build-Depends, run its Depends (beside the libraries the
# programs link, which dpkg-shlibdeps finds) and both are the README's list; run and check are
# its Build-Depends for the tests that the package's build runs (<!nocheck>). One package a
# line: a new one goes into the group that says what needs it.
set -euo pipefail

# The compiler, which Debian's package builds take for granted (build-essential): not named
# in debian/control.
toolchain=(
  g++
)
# What building the program needs.
build=(
  cmake
  ninja-build
  pkgconf
  qt6-base-dev
  qt6-tools-dev
  qt6-documentation-tools
  libxcb1-dev
  librsvg2-bin
)
# What the program needs to run beside the libraries it links: the help viewer with the
# database driver it reads the help through, Qt's Japanese texts (for the program's windows
# and the viewer's), and the fonts the windows are drawn in.
run=(
  assistant-qt6
  libqt6sql6-sqlite
  qt6-translations-l10n
  fonts-ipafont-gothic
  fonts-ipafont-mincho
  fonts-liberation2
)
# What the tests need that run without a display inside the package's build (dh_auto_test).
check=(
  libgtest-dev
  valgrind
  man-db
)
# What the rest of the tests need (scripts/test.sh), and the benchmarks of bench/.
tests=(
  # the format check; the fuzz targets and the leak checker (clang's runtime)
  clang-format
  clang
  clang-14
  libclang-rt-14-dev
  # GoogleTest's mocks, and Google Benchmark for the benchmarks
  libgmock-dev
  libbenchmark-dev
  # Qt's own tools for looking into a Qt set-up (qtdiag, qtplugininfo, lupdate), and a
  # software OpenGL for Qt on the X servers
  qt6-tools-dev-tools
  qt6-l10n-tools
  libgl1-mesa-dev
  # real X servers, a session manager's library, window managers, and what drives them
  libsm-dev
  libice-dev
  xvfb
  xauth
  xdotool
  x11-utils
  openbox
  wmctrl
  imagemagick
  util-linux
  time
  # the file systems of loop images and FUSE layers
  e2fsprogs
  xfsprogs
  btrfs-progs
  exfatprogs
  fuse3
  bindfs
  exfat-fuse
  # system calls traced and processes listed, for the test that kills a deletion halfway
  strace
  procps
  # Wayland: weston's headless compositor with Xwayland and Qt's Wayland plugin, and GNOME's
  # mutter with the session bus it needs
  weston
  xwayland
  qt6-wayland
  mutter
  dbus-daemon
  # the Debian package: its build, lintian, and the checks of what it installs
  dpkg-dev
  debhelper
  file
  lintian
  desktop-file-utils
  appstream
  python3-xdg
  lxmenu-data
)
groups=(toolchain build run check tests)

if [ "${1:-}" = --list ]; then
  if [[ " ${groups[*]} " != *" ${2:-} "* ]]; then
    (IFS='|' && echo "usage: deps.sh --list ${groups[*]}" >&2)
    exit 2
  fi
  declare -n group=$2
  printf '%s\n' "${group[@]}"
  exit 0
fi
case ${1:-} in
  program) pkgs=("${toolchain[@]}" "${build[@]}" "${run[@]}") ;;
  "") pkgs=("${toolchain[@]}" "${build[@]}" "${run[@]}" "${check[@]}" "${tests[@]}") ;;
  *) echo "usage: deps.sh [program] | --list GROUP" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
# What a user who cannot install them is told.
tell_root_command() {  # why
  {
    echo "deps.sh: these Debian packages are missing: ${missing[*]}"
    echo "deps.sh: installing them needs root, and $1. As root, run:"
    echo
    echo "    su -c '$install'"
    echo
    echo "deps.sh: then run the same command again."
  } >&2
  exit 1
}
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || tell_root_command "sudo is not installed"
  SUDO=(sudo)
fi
echo "Installing: ${missing[*]}"
# sudo's own refusal (a user not in sudoers, a wrong password) ends in the same advice.
"${SUDO[@]}" apt-get update -qq ||
  { [ ${#SUDO[@]} -gt 0 ] && tell_root_command "sudo apt-get failed"; exit 1; }
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
  { [ ${#SUDO[@]} -gt 0 ] && tell_root_command "sudo apt-get failed"; exit 1; }
