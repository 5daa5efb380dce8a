# Sourced by the set-up scripts: what an empty environment (env -i, a bare container, the
# first root shell of a fresh machine) leaves out.
# shellcheck shell=bash

# bash then keeps a PATH of its own without exporting it, and cmake, which finds its
# modules through PATH, stops with "Could not find CMAKE_ROOT".
printenv PATH >/dev/null || export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
# The user's home, where the program is installed and caches are kept.
if [ -z "${HOME:-}" ]; then
  HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
  export HOME
fi
