#!/usr/bin/env bash
# scripts/deps.sh against stand-ins for dpkg-query (which reports some packages missing, or
# none), apt-get and sudo, each recording how it was called: run as root, as an ordinary
# user (setpriv) with sudo, and as an ordinary user on a PATH without sudo or with a sudo
# that refuses, who must be told the missing packages and the one command to run as root,
# and nothing installed; and `deps.sh program`, which installs only what building and
# running the program needs.
#
# usage: test_deps.sh scripts/deps.sh
set -u
deps=$1

skip() {
    echo "SKIPPED: $*"
    exit 77
}
[ "$(id -u)" = 0 ] || skip "dropping to an ordinary user needs root"
command -v setpriv >/dev/null || skip "setpriv is not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$deps" "$work/deps.sh"

# A PATH of its own: the tools deps.sh uses, the stand-ins, and no sudo unless a case adds it.
mkdir "$work/bin"
for tool in bash env grep id cat; do ln -s "$(command -v "$tool")" "$work/bin/$tool"; done
stand_in() {  # name, body
    printf '#!/bin/bash\necho "%s $*" >>"$CALLS"\n%s\n' "$1" "$2" >"$work/bin/$1"
    chmod 755 "$work/bin/$1"
}
# Every package installed but those named in $MISSING.
stand_in dpkg-query 'for p in $MISSING; do [ "$p" = "${@: -1}" ] && exit 1; done; printf "install ok installed"'
stand_in apt-get ''

failures=0
fail() {
    echo "FAILED ($case): $*"
    failures=$((failures + 1))
}

# Runs deps.sh; sets status, out (stdout and stderr) and calls (the stand-ins' calls other
# than dpkg-query's).
run() {  # user (root or nobody), sudo (yes/no/refuses), missing packages, deps.sh's arguments
    local user=$1 sudo=$2
    export MISSING=$3 CALLS="$work/calls"
    shift 3
    rm -f "$work/bin/sudo" "$CALLS"
    touch "$CALLS" && chmod 666 "$CALLS"
    [ "$sudo" = yes ] && stand_in sudo 'exec "$@"'
    [ "$sudo" = refuses ] && stand_in sudo 'echo "nobody is not in the sudoers file." >&2; exit 1'
    local as=()
    [ "$user" = nobody ] && as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
    out=$("${as[@]}" env -i PATH="$work/bin" MISSING="$MISSING" CALLS="$CALLS" \
        "$work/bin/bash" "$work/deps.sh" "$@" 2>&1)
    status=$?
    calls=$(grep -v '^dpkg-query ' "$CALLS")
}

case="nothing missing, ordinary user without sudo"
run nobody no ""
[ "$status" = 0 ] || fail "status $status"
[ -z "$out$calls" ] || fail "said or ran something: $out $calls"

case="ordinary user without sudo"
run nobody no "xdotool valgrind"
[ "$status" = 1 ] || fail "status $status, not 1"
[ -z "$calls" ] || fail "ran $calls"
grep -qx "deps.sh: these Debian packages are missing: valgrind xdotool" <<<"$out" ||
    fail "the missing packages are not listed: $out"
grep -qxF "    su -c 'apt-get update && apt-get install -y --no-install-recommends valgrind xdotool'" \
    <<<"$out" || fail "no command to run as root: $out"
grep -q "sudo: command not found" <<<"$out" && fail "the shell's error instead of a message: $out"

case="ordinary user whose sudo refuses"
run nobody refuses "xdotool valgrind"
[ "$status" = 1 ] || fail "status $status, not 1"
[ "$calls" = "sudo apt-get update -qq" ] || fail "ran: $calls"
grep -qx "deps.sh: these Debian packages are missing: valgrind xdotool" <<<"$out" ||
    fail "the missing packages are not listed: $out"
grep -qxF "    su -c 'apt-get update && apt-get install -y --no-install-recommends valgrind xdotool'" \
    <<<"$out" || fail "no command to run as root: $out"

case="ordinary user with sudo"
run nobody yes "xdotool valgrind"
[ "$status" = 0 ] || fail "status $status: $out"
[ "$calls" = "sudo apt-get update -qq
apt-get update -qq
sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends valgrind xdotool
apt-get install -y -qq --no-install-recommends valgrind xdotool" ] || fail "ran: $calls"

case="root"
run root no "xdotool"
[ "$status" = 0 ] || fail "status $status: $out"
[ "$calls" = "apt-get update -qq
apt-get install -y -qq --no-install-recommends xdotool" ] || fail "ran: $calls"

# What building and running the program needs, without the tests' packages.
case="program"
run root no "cmake assistant-qt6 valgrind xdotool" program
[ "$status" = 0 ] || fail "status $status: $out"
[ "$calls" = "apt-get update -qq
apt-get install -y -qq --no-install-recommends cmake assistant-qt6" ] || fail "ran: $calls"

case="unknown argument"
run root no "cmake" tests
[ "$status" = 2 ] || fail "status $status, not 2"
[ -z "$calls" ] || fail "ran $calls"

[ "$failures" = 0 ] || exit 1
echo "deps.sh: root, sudo, a refusing sudo, no sudo and the program's packages handled"
