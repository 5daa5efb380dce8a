#!/usr/bin/env bash
# Window titles under any locale: the real program started with no locale at all, under
# the POSIX locale and under a UTF-8 one. Each time the About box and the help viewer the
# program starts must carry their Japanese titles in WM_NAME, which window managers and
# tools such as xdotool read, exactly as in _NET_WM_NAME; then the program is closed from
# its menu and the viewer must end with it.
#
# usage: titles.sh RUMOXIT.EXE
set -u
exe=$1
. "$(dirname "$0")/../../support/xsession.sh"
exe=$(xs_program "$exe")  # a settings file, and so an instance, of its own

xs_need Xvfb xdotool xprop
xs_start_x
failures=0
fail() {
    echo "FAILED ($case): $*"
    failures=$((failures + 1))
}

# The title a property of the window holds, as xprop decodes it: "" when it is not set.
title() {
    xprop -id "$1" -notype "$2" 2>/dev/null | sed -n "s/^$2 = \"\\(.*\\)\"\$/\\1/p"
}

# Finds the window whose WM_NAME is exactly $1 (its id in $found) and compares its
# _NET_WM_NAME; lists every window's titles when there is none.
check_titles() {
    found=$(xs_window "$1") || {
        fail "no window with WM_NAME \"$1\"; the windows show:"
        xdotool search --name . 2>/dev/null | while read -r id; do
            echo "    WM_NAME \"$(title "$id" WM_NAME)\" _NET_WM_NAME \"$(title "$id" _NET_WM_NAME)\""
        done
        return 1
    }
    [ "$(title "$found" _NET_WM_NAME)" = "$1" ] ||
        fail "_NET_WM_NAME of \"$1\" is \"$(title "$found" _NET_WM_NAME)\""
}

# One case a line: its name, then the locale variables the program starts with. The help
# viewer keeps its cache under HOME: the test's own.
while IFS='|' read -r case changes; do
    echo "--- $case"
    run="$XS_WORK/$case"
    mkdir -p "$run/home" && mkdir -m 700 "$run/runtime"
    # shellcheck disable=SC2086
    env -u LC_ALL -u LC_CTYPE -u LANG $changes HOME="$run/home" XDG_RUNTIME_DIR="$run/runtime" \
        QT_QPA_PLATFORM=xcb "$exe" >"$run/app.log" 2>&1 &
    app=$!
    XS_PIDS+=("$app")
    main=$(xs_window Rumoxit) || { fail "the search window did not appear"; kill "$app"; continue; }

    xs_keys "$main" alt+h a
    check_titles "バージョン情報" || { kill "$app"; continue; }
    xs_keys "$found" Return
    xs_keys "$main" F1
    check_titles "Rumoxit ヘルプ" || { kill "$app"; continue; }
    # The viewer is the program's one child process.
    read -r viewer _ <"/proc/$app/task/$app/children"
    XS_PIDS+=("$viewer")

    xs_keys "$main" alt+f x
    for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app" 2>/dev/null; then
        fail "the program did not end from its menu"
        kill "$app"
    elif kill -0 "$viewer" 2>/dev/null; then
        fail "the help viewer outlived the program"
        kill "$viewer"
    fi
done <<'CASES'
no locale at all|
POSIX locale in LC_ALL|LC_ALL=C
POSIX locale in LANG|LANG=POSIX
UTF-8 locale|LANG=C.UTF-8
CASES

[ "$failures" = 0 ] || exit 1
echo "window titles right under every locale"
