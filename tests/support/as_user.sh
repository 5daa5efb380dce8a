#!/bin/sh
# Runs a test executable as the unprivileged user nobody, for tests whose point is what a
# user may not write (root may write anywhere, and CI runs as root). The executable and
# the LeakSanitizer suppressions are copied into a folder of their own first, so the build
# tree's permissions do not matter; HOME and the runtime folder are nobody's own.
#
# usage: as_user.sh EXECUTABLE [ARGUMENT]...   (exit 77, skipped, when not run as root)
set -eu
if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: already unprivileged; the tests run as they are"
    exit 77
fi
command -v setpriv >/dev/null || { echo "SKIPPED: setpriv is not installed"; exit 77; }
exe=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$exe" "$work/"
mkdir -m 700 "$work/home" "$work/runtime"
chown 65534:65534 "$work/home" "$work/runtime"
case "${LSAN_OPTIONS:-}" in
    suppressions=*)
        supp=${LSAN_OPTIONS#suppressions=}
        supp=${supp%%:*}
        cp "$supp" "$work/lsan.supp"
        chmod 644 "$work/lsan.supp"
        LSAN_OPTIONS="suppressions=$work/lsan.supp${LSAN_OPTIONS#suppressions=$supp}"
        ;;
esac
cd "$work"
HOME=$work/home XDG_RUNTIME_DIR=$work/runtime LSAN_OPTIONS=${LSAN_OPTIONS:-} \
    setpriv --reuid=65534 --regid=65534 --clear-groups "$work/$(basename "$exe")" "$@"
