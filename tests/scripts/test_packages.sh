#!/usr/bin/env bash
# One list of Debian packages: the groups of scripts/deps.sh name each package once, and
# debian/control, the README and the two set-up scripts agree with them. (A misspelt name
# shows where scripts/test.sh installs them.)
#
# usage: test_packages.sh SOURCE_DIR
set -u
src=$1
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

group() {
    bash "$src/scripts/deps.sh" --list "$1" | sort
}
joined() {  # the lines of stdin as one sorted, space-separated line
    sort | tr '\n' ' ' | sed 's/ $//'
}

all=$(for g in toolchain build run check tests; do group "$g"; done)
twice=$(sort <<<"$all" | uniq -d | tr '\n' ' ')
[ -z "$twice" ] || fail "scripts/deps.sh names these more than once: $twice"

# A field of debian/control's paragraph for PACKAGE (Source for the source), its continuation
# lines joined, one relation a line.
field() {  # paragraph field
    awk -v para="$1" -v name="$2" '
        /^$/ { inpara = 0; infield = 0; next }
        /^(Source|Package):/ { inpara = ($0 ~ "^(Source|Package): " para "$") }
        /^[^ ]/ { infield = inpara && index($0, name ":") == 1; if (infield) { sub("^" name ":", ""); print }; next }
        infield { print }
    ' "$src/debian/control" | tr ',' '\n' | sed 's/^ *//; s/ *$//' | grep -v '^$'
}
names() {  # relations -> package names (no versions, architectures or profiles)
    sed 's/[ (\[<].*//'
}

build_depends=$(field rumoxit Build-Depends)
plain=$(grep -v '<' <<<"$build_depends" | names | grep -vx debhelper-compat | joined)
[ "$plain" = "$(group build | joined)" ] ||
    fail "Build-Depends without a profile: $plain; deps.sh's build: $(group build | joined)"
nocheck=$(grep '<!nocheck>' <<<"$build_depends" | names | joined)
[ "$nocheck" = "$( (group run; group check) | joined)" ] ||
    fail "Build-Depends <!nocheck>: $nocheck; deps.sh's run and check: $( (group run; group check) | joined)"
grep -qx 'debhelper-compat (= 13)' <<<"$build_depends" || fail "Build-Depends lacks debhelper-compat (= 13)"
grep -qx debhelper <<<"$all" || fail "deps.sh does not install debhelper, which debhelper-compat needs"
other=$(grep '<' <<<"$build_depends" | grep -v '<!nocheck>')
[ -z "$other" ] || fail "Build-Depends with another profile: $other"

depends=$(field rumoxit Depends | grep -v '^\${' | names | joined)
[ "$depends" = "$(group run | joined)" ] ||
    fail "Depends: $depends; deps.sh's run: $(group run | joined)"

# The README's command for installing by hand what scripts/run.sh installs.
readme=$(grep -m1 '^sudo apt-get install --no-install-recommends ' "$src/README.md" |
    sed 's/^sudo apt-get install --no-install-recommends //' | tr ' ' '\n' | grep -v '^$' | joined)
program=$( (group toolchain; group build; group run) | joined)
[ "$readme" = "$program" ] || fail "the README's packages: $readme; run.sh's: $program"

grep -qx 'scripts/deps.sh program' "$src/scripts/run.sh" ||
    fail "scripts/run.sh does not install the program's packages alone (scripts/deps.sh program)"
grep -qx 'scripts/deps.sh' "$src/scripts/test.sh" ||
    fail "scripts/test.sh does not install all the packages (scripts/deps.sh)"

[ "$failures" = 0 ] || exit 1
echo "packages: deps.sh, debian/control, the README and the set-up scripts agree"
