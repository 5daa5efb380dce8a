#!/usr/bin/env bash
# The real program killed at the worst moment of a long delete, then started again: on a RAM
# disk, 150 pairs of equally named files (P/ and Q/) are found and all marked, and the delete
# confirmed; strace turns the program's 100th unlink in P/ into a SIGKILL, so that a marked
# file lies moved to its private name, not yet unlinked. The next start must finish that
# deletion: no private name is left, and every file that was not marked is as it was.
#
# usage: killed_delete.sh RUMOXIT.EXE rumoxit-scan
set -u
exe=$1
scan=$2
. "$(dirname "$0")/../../support/xsession.sh"
exe=$(xs_program "$exe")  # a settings file, and so an instance, of its own

xs_need Xvfb xdotool strace
xs_ramdisk killed "$0" "$@"
mp=$XS_DISK
mkdir "$mp/P" "$mp/Q"
for i in $(seq -w 0 149); do
    for d in P Q; do printf '%s' "$d$i" >"$mp/$d/N$i.DAT"; done
    printf '%s' "U$i" >"$mp/P/U$i.DAT"  # a name of its own: never listed, never marked
done
letter=$("$scan" --list-drives | tail -n 1 | cut -c1)
found=$("$scan" --same-name --paths "$letter:" 2>/dev/null | grep -c "^$mp/")
[ "$found" = 300 ] || xs_skip "the RAM disk is not the last drive ($letter: lists $found of its files)"

private_names() { find "$mp" -name '.rumoxit-*' | wc -l; }
# A process that ended is a zombie until the shell waits for it: not running any more.
running() { [ -e "/proc/$1" ] && [ "$(cut -d ' ' -f 3 "/proc/$1/stat")" != Z ]; }

xs_start_x
xs_start strace -f -o "$XS_WORK/strace.log" -P "$mp/P" -e trace=unlinkat \
    -e inject=unlinkat:signal=KILL:when=100 "$exe"
killed=$XS_APP
start=$(xs_window Rumoxit) || xs_fail "the search window did not appear"
program=$(pgrep -P "$killed" -f RUMOXIT.EXE)
[ -n "$program" ] || xs_fail "the program under strace is not running"
xs_keys "$start" End alt+f s
flist=$(xs_window "Select Delete Files") || xs_fail "the result window did not appear"
# Every line of every page: the page's lines all marked, then the next page from the scroll
# bar, back in the list.
for _ in $(seq 12); do xs_keys "$flist" ctrl+a Tab Next Tab; done
xs_keys "$flist" alt+f d
warn=$(xs_window "警告") || xs_fail "the confirmation did not appear"
xs_keys "$warn" Return
# strace itself may linger once its program is gone: the program is what must be killed.
for _ in $(seq 150); do running "$program" || break; sleep 0.1; done
running "$program" && xs_fail "the program was not killed during the delete"
kill "$killed" 2>/dev/null
grep -q "killed by SIGKILL" "$XS_WORK/strace.log" || xs_fail "the program ended otherwise"
[ "$(private_names)" = 1 ] || xs_fail "expected one file under a private name, found $(private_names)"

xs_start "$exe"
start=$(xs_window Rumoxit) || xs_fail "the search window did not appear on the second start"
for _ in $(seq 150); do [ "$(private_names)" = 0 ] && break; sleep 0.1; done
[ "$(private_names)" = 0 ] || xs_fail "a private name is left after the next start"
xs_keys "$start" alt+f x
for _ in $(seq 100); do running "$XS_APP" || break; sleep 0.1; done

for i in $(seq -w 0 149); do
    [ "$(cat "$mp/P/U$i.DAT" 2>/dev/null)" = "U$i" ] || xs_fail "the unmarked P/U$i.DAT changed"
    for d in P Q; do
        f="$mp/$d/N$i.DAT"
        [ ! -e "$f" ] || [ "$(cat "$f")" = "$d$i" ] || xs_fail "$d/N$i.DAT changed"
    done
done
left=$(find "$mp" -name 'N*.DAT' | wc -l)
[ "$left" -le 200 ] || xs_fail "only $((300 - left)) of the marked files went"
echo "killed-delete test passed: $((300 - left)) marked files deleted, the one cut short finished at the next start, no private name left"
