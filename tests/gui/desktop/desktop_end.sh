#!/usr/bin/env bash
# The program's end on a private Xvfb server, with a copy of RUMOXIT.EXE in a folder of its
# own (its settings file beside it) and a private runtime directory (its instance lock):
#   - a real XSMP session: a checkpoint saves the history and the program runs on; the end
#     of the session ("die") ends it;
#   - the main window destroyed from outside (xdotool windowclose), without and with a
#     window manager (openbox): the program ends with status 0, the history saved and the
#     instance lock released, so that the next start runs.
# The settings file starts with a value that a save empties, so a save shows in its bytes.
#
# usage: desktop_end.sh RUMOXIT.EXE session_manager
set -u
exe=$1
sm=$2
. "$(dirname "$0")/../../support/xsession.sh"

xs_need Xvfb xdotool
prog="$XS_WORK/prog"
run="$XS_WORK/runtime"  # the runtime folder xs_start gives the program
mkdir -p "$prog"
mkdir -p -m 700 "$run"
cp "$exe" "$prog/RUMOXIT.EXE"
ini="$prog/RUMOXIT.ini"
printf '[Extensions]\r\nTMP=\r\n' >"$XS_WORK/saved"
xs_start_x

unsaved() { printf '[Extensions]\r\nTMP=1\r\n' >"$ini"; }
saved() { cmp -s "$XS_WORK/saved" "$ini"; }
lock_released() { ! ls "$run"/rumoxit-*.lock >/dev/null 2>&1; }
# Waits up to 20 s for the program started last to end; sets $status.
wait_end() {
    local _
    for _ in $(seq 200); do
        kill -0 "$XS_APP" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$XS_APP" 2>/dev/null && return 1
    wait "$XS_APP"
    status=$?
    return 0
}

# 1. The session.
unsaved
XDG_RUNTIME_DIR="$run" QT_QPA_PLATFORM=xcb "$sm" "cmp -s '$XS_WORK/saved' '$ini'" \
    "$prog/RUMOXIT.EXE" >"$XS_WORK/session.log" 2>&1
rc=$?
grep -v -e '^QStandardPaths' -e 'XCB error' "$XS_WORK/session.log" >&2
[ $rc = 77 ] && xs_skip "$(tail -n 1 "$XS_WORK/session.log")"
[ $rc = 0 ] || xs_fail "session: $(grep FAILED "$XS_WORK/session.log")"
saved || xs_fail "session: the history was not saved"
lock_released || xs_fail "session: the instance lock was kept"

# 2. The main window destroyed from outside.
destroy_case() {
    local what=$1 id
    unsaved
    xs_start "$prog/RUMOXIT.EXE"
    id=$(xs_window Rumoxit) || xs_fail "$what: the search window did not appear"
    sleep 0.5
    xdotool windowclose "$id" || xs_fail "$what: xdotool windowclose"
    wait_end || xs_fail "$what: the program runs on without its main window"
    [ "$status" = 0 ] ||
        xs_fail "$what: ended with status $status: $(tail -n 5 "$XS_WORK/app.log")"
    saved || xs_fail "$what: the history was not saved"
    lock_released || xs_fail "$what: the instance lock was kept"
    # The next start runs (it does not find a live instance).
    xs_start "$prog/RUMOXIT.EXE"
    xs_window Rumoxit >/dev/null || xs_fail "$what: the next start shows no window"
    kill "$XS_APP"
    wait "$XS_APP" 2>/dev/null
    echo "$what: ended with the history saved and the lock released"
}
destroy_case "bare X server"
if command -v openbox >/dev/null; then
    xs_start_openbox
    destroy_case "under openbox"
else
    echo "openbox is not installed: destroyed under a window manager not tried"
fi
echo "desktop end test passed"
