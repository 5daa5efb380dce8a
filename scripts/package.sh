#!/usr/bin/env bash
# Builds the Debian source package and the binary package rumoxit_<version>_<architecture>.deb
# the way Debian builds them (dpkg-buildpackage with debian/rules), from a copy of this
# checkout's files in build/deb/ (the checkout itself stays clean), and prints the .deb's path.
# The tests that need no display run inside the build, as dh_auto_test runs them.
#
# usage: scripts/package.sh [--check] [--no-tests] [--vary] [--out DIR]
#   --check     builds a second time in another folder, with another umask, time zone and
#               locale, and compares the two packages byte for byte; then lints the source
#               and the binary package (lintian on the .changes), validates the desktop entry
#               and the AppStream file and installs the package into a throw-away root
#   --no-tests  builds without the tests (DEB_BUILD_OPTIONS=nocheck)
#   --vary      builds with the umask and time zone of the second build of --check
#   --out DIR   builds in DIR instead of build/deb/1 (the files land in DIR)
#   then: sudo apt install ./build/deb/1/rumoxit_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/environment.sh
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then export LC_ALL=C.UTF-8; fi
root=$PWD

check=no
vary=no
out=$root/build/deb/1
options=()
while [ $# -gt 0 ]; do
    case $1 in
        --check) check=yes ;;
        --no-tests) options+=(nocheck) ;;
        --vary) vary=yes ;;
        --out)
            [ $# -ge 2 ] || { echo "package.sh: --out needs a folder" >&2; exit 2; }
            out=$2
            shift
            ;;
        *)
            echo "usage: scripts/package.sh [--check] [--no-tests] [--vary] [--out DIR]" >&2
            exit 2
            ;;
    esac
    shift
done
mkdir -p "$out"
out=$(realpath "$out")
# The source is copied from the checkout: a folder inside it, but for build/ (which the copy
# leaves out), would be copied into itself.
case $out/ in
    "$root"/build/*) ;;
    "$root"/*) echo "package.sh: --out $out lies in the checkout; use a folder below build/ or outside" >&2; exit 2 ;;
esac

scripts/deps.sh
version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)

# The files of the source: those git tracks or would track, as they are in the work tree
# (so that a change is packaged before it is committed); without git, the whole folder but
# the build output.
source_files() {
    if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$root" ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done
    else
        find . -path ./build -prune -o ! -type d -printf '%P\0'
    fi
}

# One build in the folder $1, with the umask $2 and the time zone $3: the source copied to
# $1/rumoxit-<version> and built there; the packages land in $1, where the copy and the
# files of an earlier build are removed first (nothing else of the folder). dpkg-buildpackage
# sets SOURCE_DATE_EPOCH from the changelog's newest entry.
build() {
    local dir=$1 mask=$2 zone=$3
    local src=$dir/rumoxit-$version
    rm -rf "$src"
    rm -f "$dir"/rumoxit_"$version"[._]* "$dir"/rumoxit-dbgsym_"$version"_* "$dir/build.log"
    mkdir -p "$src"
    # Extracted with the time of the copy (-m), as a fresh clone has its files.
    source_files | tar -C "$root" --null -T - -cf - | tar -C "$src" -xmf -
    local opts="${DEB_BUILD_OPTIONS:-} ${options[*]}"
    [[ $opts == *parallel=* ]] || opts="$opts parallel=$(nproc)"
    local profiles=${DEB_BUILD_PROFILES:-}
    [[ " ${options[*]} " == *" nocheck "* ]] && profiles="$profiles nocheck"
    (umask "$mask" && cd "$src" &&
        TZ=$zone DEB_BUILD_OPTIONS="${opts# }" DEB_BUILD_PROFILES="${profiles# }" \
            dpkg-buildpackage -us -uc) >"$dir/build.log" 2>&1 || {
        tail -n 40 "$dir/build.log" >&2
        echo "package.sh: the build failed; the whole log is $dir/build.log" >&2
        return 1
    }
}

# What a second build differs in besides its folder: the packages (the program's and its
# debug symbols') must come out byte for byte the same all the same.
vary() {
    build "$1" 0002 Asia/Tokyo
}

if [ "$vary" = yes ]; then vary "$out"; else build "$out" 0022 UTC; fi
deb=$out/rumoxit_${version}_$arch.deb

if [ "$check" = yes ]; then
    # Another folder, of another length.
    again=$root/build/deb/check/second-build
    vary "$again"
    tests/package/check_package.sh same "$out" "$version" "$again"
    tests/package/check_package.sh lint "$out/rumoxit_${version}_$arch.changes" "$version"
    for check in metadata install; do
        tests/package/check_package.sh "$check" "$deb" "$version"
    done
fi
echo "$deb"
