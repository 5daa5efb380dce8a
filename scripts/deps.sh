#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang-format libgtest-dev libgmock-dev libbenchmark-dev
      qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-documentation-tools assistant-qt6
      qt6-l10n-tools libgl1-mesa-dev libxcb1-dev pkgconf
      fonts-ipafont-gothic fonts-ipafont-mincho fonts-liberation2
      xvfb xauth xdotool x11-utils openbox wmctrl imagemagick util-linux time
      libqt6sql6-sqlite dpkg-dev file lintian desktop-file-utils appstream man-db
      python3-xdg lxmenu-data
      libxcb1-dev libsm-dev libice-dev openbox clang clang-14 libclang-rt-14-dev valgrind)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
