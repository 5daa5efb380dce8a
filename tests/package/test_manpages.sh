#!/usr/bin/env bash
# The manual pages as man shows them at any width: no path, option or command name is ever
# broken across two lines (by hyphenation, or at a hyphen inside it). The words counted are
# those of the page shown 250 columns wide; at each narrower width the same words must be
# there as often, whole.
#
# usage: test_manpages.sh PAGE...
set -u
command -v man >/dev/null || { echo "SKIPPED: man (man-db) is not installed"; exit 77; }
failures=0

# The page's paths, options and command names, one a line, as they stand at WIDTH columns.
words() {  # page width
    MANWIDTH=$2 LC_ALL=C.UTF-8 man -l "$1" 2>/dev/null |
        tr -s ' \t' '\n\n' | sed 's/^[][(),.;:|"]*//; s/[][(),.;:|"]*$//' |
        LC_ALL=C grep -E '^[ -~]+$' | grep -E '^-[-a-zA-Z0-9]|/.|^rumoxit(-scan)?$' | sort | uniq -c
}

for page in "$@"; do
    wide=$(words "$page" 250)
    [ -n "$wide" ] || { echo "FAILED: $page shows no path or option"; failures=$((failures + 1)); continue; }
    for width in 30 40 48 57 66 80; do
        narrow=$(words "$page" "$width")
        if [ "$narrow" != "$wide" ]; then
            echo "FAILED: $page at $width columns breaks these:"
            diff <(echo "$wide") <(echo "$narrow") | grep '^[<>]'
            failures=$((failures + 1))
        fi
    done
done
[ "$failures" = 0 ] || exit 1
echo "manual pages: no path, option or command name broken at any width"
