#!/usr/bin/env bash
# scripts/environment.sh, which the set-up scripts source: from an empty environment
# (env -i) cmake must find its modules and HOME must be the user's home; a PATH and a
# HOME the caller gives are kept as they are.
#
# usage: test_environment.sh SOURCE_DIR
set -u
src=$1
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

home=$(getent passwd "$(id -u)" | cut -d: -f6)
out=$(env -i /bin/bash -c 'cd "$1" && . scripts/environment.sh && echo "HOME=$HOME" &&
    cmake --list-presets' _ "$src" 2>&1) || fail "from an empty environment: $out"
grep -qx "HOME=$home" <<<"$out" || fail "HOME is not $home: $out"

out=$(env -i PATH=/usr/bin:/bin HOME=/nowhere /bin/bash -c \
    'cd "$1" && . scripts/environment.sh && echo "$PATH $HOME"' _ "$src" 2>&1)
[ "$out" = "/usr/bin:/bin /nowhere" ] || fail "the caller's PATH and HOME changed: $out"

[ "$failures" = 0 ] || exit 1
echo "environment.sh: empty and given environments handled"
