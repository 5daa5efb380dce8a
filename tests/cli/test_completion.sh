#!/usr/bin/env bash
# The bash completion of rumoxit-scan, run against the built program; and the options it
# offers are exactly those that --help and both manual pages describe and the program takes.
#
# usage: test_completion.sh COMPLETION RUMOXIT-SCAN MANPAGE...
set -u
completion=$1
scan=$2
shift 2
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/q/alpha" "$work/q/beta" "$work/q/file.d" "$work/with space"
: >"$work/q/plain"
# ~ on the line is this home.
export HOME=$work

# shellcheck source=/dev/null
source "$completion"
complete -p rumoxit-scan >/dev/null || fail "the completion does not register rumoxit-scan"

# The candidates for a line typed up to its end, sorted, one blank between them.
candidates() {
    COMP_LINE=$1
    COMP_POINT=${#1}
    COMPREPLY=()
    _rumoxit_scan
    [ ${#COMPREPLY[@]} -eq 0 ] && return
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd' '
}

system=$("$scan" --list-drives | cut -c1-2 | paste -sd' ')
with_q=$(printf '%s\n' $system q: | sort | paste -sd' ')
S=$scan
while IFS='|' read -r line expected; do
    line=${line//@W@/$work}
    expected=${expected//@W@/$work}
    expected=${expected//@SYSTEM@/$system}
    expected=${expected//@WITHQ@/$with_q}
    got=$(candidates "$S $line")
    [ "$got" = "$expected" ] || fail "'$line': expected '$expected', got '$got'"
done <<'CASES'
--l|--list-drives
--s|--same-content --same-name
-0|-0
|@SYSTEM@
-s c|c:
-s C|c:
-s c:|
-s --drive q=@W@/q |@WITHQ@
-s --drive=q=@W@/q |@WITHQ@
-s --drive q=@W@/missing |@SYSTEM@
-s --drive q=@W@/q/plain |@SYSTEM@
--drive q=@W@/q/a|@W@/q/alpha
--drive q=@W@/q/|@W@/q/alpha @W@/q/beta @W@/q/file.d
--drive=q=@W@/q/b|@W@/q/beta
-s --drive q=~/q |@WITHQ@
--drive q=~/q/a|~/q/alpha
-s --drive q=@W@/with\ space |@WITHQ@
-s --drive 'q=@W@/with space' |@WITHQ@
-s --drive "q=@W@/with space" |@WITHQ@
--drive q=@W@/with\ s|@W@/with space
--drive=q=@W@/with\ s|@W@/with space
--list-drives |
--list-drives --drive q=@W@/q |
--drive q=@W@/q --list-drives c|
--list-drives -|--drive
-e |
--ext |
--drive |
CASES

# One list of options in every place that names them.
offered=$(candidates "$S -" | tr ' ' '\n' | sort)
helped=$("$scan" --help | grep -oE '(^|[ ,])--?[a-z0-9][a-z-]*' | tr -d ' ,' | sort -u)
[ "$offered" = "$helped" ] ||
    fail "completion and --help differ: $(diff <(echo "$offered") <(echo "$helped") | grep '^[<>]' | paste -sd' ')"
for page in "$@"; do
    # The options section as man shows it: each entry's first line starts with "-".
    described=$(MANWIDTH=200 LC_ALL=C.UTF-8 man -l "$page" 2>/dev/null |
        sed -n '/^[^ ]/{h;d};x;/^\(OPTIONS\|オプション\)$/{x;p;d};x' |
        grep -oE '^ {7}-[^ ].*' | grep -oE '(^|[ ,])--?[a-z0-9][a-z-]*' | tr -d ' ,' | sort -u)
    [ "$offered" = "$described" ] ||
        fail "completion and $page differ: $(diff <(echo "$offered") <(echo "$described") | grep '^[<>]' | paste -sd' ')"
done
for option in $offered; do
    err=$("$scan" "$option" 2>&1 >/dev/null)
    case $err in *不明なオプション*) fail "rumoxit-scan does not take $option" ;; esac
done

[ "$failures" -eq 0 ] || exit 1
echo "completion and options: all cases passed"
