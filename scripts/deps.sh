#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when missing:
# with apt-get as root, or through sudo. A user without sudo is told which packages are
# missing and the one command that installs them as root, and the script stops (status 1).
set -euo pipefail
pkgs=(cmake ninja-build g++ clang-format libgtest-dev libgmock-dev libbenchmark-dev
      qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-documentation-tools assistant-qt6
      qt6-l10n-tools libgl1-mesa-dev libxcb1-dev pkgconf
      fonts-ipafont-gothic fonts-ipafont-mincho fonts-liberation2
      xvfb xauth xdotool x11-utils openbox wmctrl imagemagick util-linux time
      libqt6sql6-sqlite dpkg-dev file lintian desktop-file-utils appstream man-db
      python3-xdg lxmenu-data
      libxcb1-dev libsm-dev libice-dev openbox clang clang-14 libclang-rt-14-dev valgrind
      e2fsprogs xfsprogs btrfs-progs exfatprogs fuse3 bindfs exfat-fuse strace procps
      weston xwayland qt6-wayland mutter dbus-daemon)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

install="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    {
      echo "deps.sh: these Debian packages are missing: ${missing[*]}"
      echo "deps.sh: installing them needs root, and sudo is not installed. As root, run:"
      echo
      echo "    su -c '$install'"
      echo
      echo "deps.sh: then run the same command again."
    } >&2
    exit 1
  fi
  SUDO=(sudo)
fi
echo "Installing: ${missing[*]}"
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
