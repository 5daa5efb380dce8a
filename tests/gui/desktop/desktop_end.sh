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

skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    exit 1
}
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done

work=$(mktemp -d)
xvfb_pid=
wm_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/prog" "$work/run"
chmod 700 "$work/run"
cp "$exe" "$work/prog/RUMOXIT.EXE"
ini="$work/prog/RUMOXIT.ini"
export XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=xcb
printf '[Extensions]\r\nTMP=\r\n' >"$work/saved"

"$(command -v Xvfb)" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" \
    2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || skip "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"

unsaved() { printf '[Extensions]\r\nTMP=1\r\n' >"$ini"; }
saved() { cmp -s "$work/saved" "$ini"; }
lock_released() { ! ls "$work/run"/rumoxit-*.lock >/dev/null 2>&1; }
# Waits for a visible window of that exact title; prints its id.
window() {
    local id
    for _ in $(seq 150); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}
# Waits up to 20 s for the program to end; sets $status.
wait_end() {
    for _ in $(seq 200); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app_pid" 2>/dev/null && return 1
    wait "$app_pid"
    status=$?
    app_pid=
    return 0
}

# 1. The session.
unsaved
"$sm" "cmp -s '$work/saved' '$ini'" "$work/prog/RUMOXIT.EXE" >"$work/session.log" 2>&1
rc=$?
cat "$work/session.log" | grep -v -e '^QStandardPaths' -e 'XCB error' >&2
[ $rc = 77 ] && skip "$(tail -n 1 "$work/session.log")"
[ $rc = 0 ] || fail "session: $(grep FAILED "$work/session.log")"
saved || fail "session: the history was not saved"
lock_released || fail "session: the instance lock was kept"

# 2. The main window destroyed from outside.
destroy_case() {
    local what=$1 id
    unsaved
    "$work/prog/RUMOXIT.EXE" >"$work/app.log" 2>&1 &
    app_pid=$!
    id=$(window Rumoxit) || fail "$what: the search window did not appear"
    sleep 0.5
    xdotool windowclose "$id" || fail "$what: xdotool windowclose"
    wait_end || fail "$what: the program runs on without its main window"
    [ "$status" = 0 ] || fail "$what: ended with status $status: $(tail -n 5 "$work/app.log")"
    saved || fail "$what: the history was not saved"
    lock_released || fail "$what: the instance lock was kept"
    # The next start runs (it does not find a live instance).
    "$work/prog/RUMOXIT.EXE" >"$work/again.log" 2>&1 &
    app_pid=$!
    window Rumoxit >/dev/null || fail "$what: the next start shows no window"
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null
    app_pid=
    echo "$what: ended with the history saved and the lock released"
}
destroy_case "bare X server"
if command -v openbox >/dev/null; then
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm_pid=$!
    sleep 1
    destroy_case "under openbox"
else
    echo "openbox is not installed: destroyed under a window manager not tried"
fi
echo "desktop end test passed"
