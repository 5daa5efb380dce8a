#!/usr/bin/env bash
# Builds the Debian package rumoxit_<version>_<architecture>.deb from the release build and
# prints its path. With --check it is then linted, its metadata validated and it is installed
# into a throw-away root (the checks the test run makes).
#
# usage: scripts/package.sh [--check]
#   then: sudo apt install ./build/release/rumoxit_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/environment.sh

scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
(cd build/release && cpack -G DEB >/dev/null)
version=$(sed -n '1s/^rumoxit (\([^)]*\)).*/\1/p' dist/debian/changelog)
deb=$(realpath build/release/rumoxit_"$version"_"$(dpkg --print-architecture)".deb)
if [ "${1:-}" = --check ]; then
    for check in lint metadata install; do
        tests/package/check_package.sh "$check" "$deb" "$version"
    done
fi
echo "$deb"
