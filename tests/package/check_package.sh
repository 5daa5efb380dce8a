#!/usr/bin/env bash
# The Debian package, checked the way a Debian user meets it.
#
# usage: check_package.sh CHECK PACKAGE VERSION
#   PACKAGE is the .deb, or the folder that holds rumoxit_VERSION_<architecture>.deb
#   lint      lintian finds no error and no warning (overrides in the package give reasons)
#   metadata  the desktop entry and the AppStream file, as the package installs them, pass
#             desktop-file-validate and appstreamcli validate, and the entry shows in an
#             application menu
#   install   dpkg installs it into a throw-away root: exactly the expected files, the
#             launcher, the manual pages through man, the completion, the scanner, and the
#             program started through /usr/bin/rumoxit by an unprivileged user, keeping its
#             settings in ~/.config/rumoxit/; apt accepts the file with its dependencies
# Exit 77 (skipped, with the reason) where a tool it needs is not installed.
set -u
# dpkg, run as root, insists on finding ldconfig and start-stop-daemon, which live in sbin:
# a PATH without it (a user's own, or su without -) must not fail the install check.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
check=$1
deb=$2
version=$3
if [ -d "$deb" ]; then
    set -- "$deb"/rumoxit_"$version"_*.deb
    [ $# -eq 1 ] && [ -f "$1" ] || { echo "FAILED: no one rumoxit_${version}_*.deb in $deb"; exit 1; }
    deb=$1
fi
deb=$(realpath "$deb")

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
# A check that cannot go on skips, unless an earlier one has failed already.
skip() {
    echo "SKIPPED: $*"
    [ "$failures" -eq 0 ] || exit 1
    exit 77
}
finish() {
    [ "$failures" -eq 0 ] || exit 1
    echo "$check: all checks passed"
    exit 0
}
need() {
    for tool in "$@"; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
}

work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

lint() {
    need lintian
    # --fail-on: errors and warnings fail; the informational tags are shown.
    lintian --fail-on error,warning --info --display-info \
        "$deb" || fail "lintian"
}

metadata() {
    need desktop-file-validate appstreamcli dpkg-deb
    local root=$work/root
    dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
    desktop-file-validate "$root/usr/share/applications/rumoxit.desktop" ||
        fail "desktop-file-validate"
    # --strict: infos and warnings fail too; --no-net: the screenshot is not fetched.
    appstreamcli validate --strict --no-net "$root/usr/share/metainfo/jp.rumoxit.Rumoxit.metainfo.xml" ||
        fail "appstreamcli validate"
    grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/jp.rumoxit.Rumoxit.metainfo.xml" ||
        fail "the AppStream file does not name release $version"
    menu "$root"
}

# The application menu a desktop builds from the installed entries (the freedesktop menu
# rules, with LXDE's menu file): Rumoxit must be in it, among the accessories.
menu() {
    local menufile=/etc/xdg/menus/lxde-applications.menu
    /usr/bin/python3 -c "import xdg.Menu" 2>/dev/null || skip "python3-xdg is not installed"
    [ -f "$menufile" ] || skip "$menufile (lxmenu-data) is not installed"
    local placed
    placed=$(XDG_DATA_DIRS=$1/usr/share /usr/bin/python3 - "$menufile" <<'PY'
import sys
import xdg.Menu
def walk(menu, path):
    for entry in menu.getEntries():
        if isinstance(entry, xdg.Menu.Menu):
            yield from walk(entry, path + [entry.getName()])
        elif isinstance(entry, xdg.Menu.MenuEntry):
            yield path, entry
for path, entry in walk(xdg.Menu.parse(sys.argv[1]), []):
    if entry.DesktopFileID == "rumoxit.desktop":
        print("/".join(path), entry.DesktopEntry.getName(), entry.DesktopEntry.getExec())
PY
)
    [ "$placed" = "Accessories Rumoxit /usr/bin/rumoxit" ] ||
        fail "the menu shows the entry as '$placed', not as Accessories > Rumoxit"
}

expected_files() {
    cat <<'FILES'
/usr/bin/rumoxit
/usr/bin/rumoxit-scan
/usr/lib/rumoxit/RUMOXIT.EXE
/usr/lib/rumoxit/RUMOXIT.HLP
/usr/lib/rumoxit/rumoxit.qch
/usr/share/applications/rumoxit.desktop
/usr/share/bash-completion/completions/rumoxit-scan
/usr/share/doc/rumoxit/changelog.gz
/usr/share/doc/rumoxit/copyright
/usr/share/icons/hicolor/32x32/apps/rumoxit.png
/usr/share/icons/hicolor/64x64/apps/rumoxit.png
/usr/share/lintian/overrides/rumoxit
/usr/share/man/ja/man1/rumoxit-scan.1.gz
/usr/share/man/ja/man1/rumoxit.1.gz
/usr/share/man/man1/rumoxit-scan.1.gz
/usr/share/man/man1/rumoxit.1.gz
/usr/share/metainfo/jp.rumoxit.Rumoxit.metainfo.xml
FILES
}

install() {
    need dpkg dpkg-deb man setpriv
    local root=$work/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    : >"$root/var/lib/dpkg/status"
    # The dependencies are this machine's, not the empty root's: apt's view of them below.
    dpkg --root="$root" --force-depends --install "$deb" >"$work/dpkg.log" 2>&1 ||
        { cat "$work/dpkg.log"; fail "dpkg --install"; return; }
    dpkg --root="$root" --status rumoxit | grep -qx "Status: install ok installed" ||
        fail "dpkg does not list rumoxit as installed"
    [ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "the package is not version $version"

    local listed
    listed=$(dpkg --root="$root" --listfiles rumoxit | while read -r f; do
        [ -d "$root$f" ] && [ ! -L "$root$f" ] || echo "$f"
    done | sort)
    [ "$listed" = "$(expected_files)" ] ||
        fail "installed files differ from the expected ones:
$(diff <(expected_files) <(echo "$listed") | grep '^[<>]')"

    launcher "$root"
    scanner "$root"
    manual "$root"
    completion "$root"
    program "$root"
    apt_view
}

launcher() {
    local link=$1/usr/bin/rumoxit
    [ -L "$link" ] && [ "$(readlink "$link")" = "../lib/rumoxit/RUMOXIT.EXE" ] ||
        fail "/usr/bin/rumoxit is not the relative link ../lib/rumoxit/RUMOXIT.EXE"
    [ "$(realpath "$link")" = "$1/usr/lib/rumoxit/RUMOXIT.EXE" ] && [ -x "$link" ] ||
        fail "/usr/bin/rumoxit does not reach the program"
    grep -qx "Exec=/usr/bin/rumoxit" "$1/usr/share/applications/rumoxit.desktop" ||
        fail "the desktop entry does not start /usr/bin/rumoxit"
}

scanner() {
    local scan=$1/usr/bin/rumoxit-scan
    [ "$("$scan" --version)" = "rumoxit-scan $version" ] || fail "rumoxit-scan --version"
    mkdir -p "$work/tree/a" "$work/tree/b"
    : >"$work/tree/a/SAME.TXT"
    : >"$work/tree/b/same.txt"
    : >"$work/tree/b/other.txt"
    local found
    found=$(LC_ALL=C "$scan" -s --paths --drive "q=$work/tree" q: 2>/dev/null | sort)
    [ "$found" = "$work/tree/a/SAME.TXT
$work/tree/b/same.txt" ] || fail "the installed rumoxit-scan found: $found"
}

manual() {
    local page lang heading
    for page in rumoxit rumoxit-scan; do
        for lang in en ja; do
            heading=DESCRIPTION
            [ $lang = ja ] && heading=説明
            local text warnings
            text=$(MANPATH=$1/usr/share/man LC_ALL=C.UTF-8 MANWIDTH=80 man -L $lang "$page" 2>"$work/man.err")
            warnings=$(MANPATH=$1/usr/share/man LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -L $lang "$page" 2>&1 >/dev/null)
            grep -qx "$heading" <<<"$text" || fail "man -L $lang $page does not show the page"
            [ -z "$warnings" ] || fail "man -L $lang $page: $warnings"
        done
    done
    MANPATH=$1/usr/share/man LC_ALL=C.UTF-8 man -w rumoxit-scan | grep -qx "$1/usr/share/man/man1/rumoxit-scan.1.gz" ||
        fail "man rumoxit-scan does not find the installed page"
    # Every exit status the scanner's --help names is explained in both pages.
    local statuses status
    statuses=$("$1/usr/bin/rumoxit-scan" --help | sed -n '/終了ステータス/,/。/p' | grep -oE '(^| )[0-9]+ ' | tr -d ' ')
    [ -n "$statuses" ] || fail "rumoxit-scan --help names no exit status"
    for lang in en ja; do
        heading="EXIT STATUS"
        [ $lang = ja ] && heading=終了ステータス
        local section
        section=$(MANPATH=$1/usr/share/man LC_ALL=C.UTF-8 MANWIDTH=80 man -L $lang rumoxit-scan 2>/dev/null |
            sed -n "/^$heading\$/,/^[^ ]/p")
        for status in $statuses; do
            grep -qE "^ {7}$status " <<<"$section" || fail "man -L $lang rumoxit-scan does not explain exit status $status"
        done
    done
}

completion() {
    local file=$1/usr/share/bash-completion/completions/rumoxit-scan
    bash -c 'source "$1" && complete -p rumoxit-scan' _ "$file" >/dev/null ||
        fail "the installed completion does not register rumoxit-scan"
}

# The program through the launcher, as the user nobody on a private X server: it shows its
# window, and since its folder is not nobody's to write, it reads and rewrites the settings
# file in ~/.config/rumoxit/ (the value "1" written by hand is emptied by the save).
program() {
    need Xvfb xdotool
    local home=$work/home runtime=$work/runtime
    mkdir -p "$home/.config/rumoxit" "$runtime"
    printf '[Extensions]\r\nBAK=1\r\n' >"$home/.config/rumoxit/RUMOXIT.ini"
    chown -R 65534:65534 "$home" "$runtime"
    chmod 700 "$runtime"

    "$(command -v Xvfb)" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" \
        2>"$work/xvfb.log" &
    pids+=($!)
    for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
    [ -s "$work/display" ] || skip "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
    local display=":$(cat "$work/display")"

    setpriv --reuid=65534 --regid=65534 --clear-groups \
        env -i HOME="$home" DISPLAY="$display" XDG_RUNTIME_DIR="$runtime" PATH=/usr/bin:/bin \
        QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 "$1/usr/bin/rumoxit" >"$work/app.log" 2>&1 &
    local app=$!
    pids+=($app)
    local id=""
    for _ in $(seq 100); do
        id=$(DISPLAY=$display xdotool search --onlyvisible --name '^Rumoxit$' 2>/dev/null | head -n 1)
        [ -n "$id" ] && break
        sleep 0.1
    done
    if [ -z "$id" ]; then
        fail "the installed program showed no search window: $(cat "$work/app.log")"
        return
    fi
    # ファイル(&F) > 終了(&X)
    DISPLAY=$display xdotool windowfocus --sync "$id" key alt+f sleep 0.3 key x 2>/dev/null
    for _ in $(seq 100); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$app" 2>/dev/null; then
        fail "the installed program did not end on 終了"
        return
    fi
    wait "$app" || fail "the installed program ended with $?: $(cat "$work/app.log")"
    [ "$(cat "$home/.config/rumoxit/RUMOXIT.ini")" = $'[Extensions]\r\nBAK=\r' ] ||
        fail "the settings file in ~/.config/rumoxit was not rewritten: $(od -c "$home/.config/rumoxit/RUMOXIT.ini")"
    [ ! -e "$1/usr/lib/rumoxit/RUMOXIT.ini" ] || fail "a settings file appeared in /usr/lib/rumoxit"
}

# apt accepts the file and finds every dependency (installed here, or to be had).
apt_view() {
    command -v apt-get >/dev/null || return
    apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
        fail "apt-get install ./$(basename "$deb") would fail: $(tail -n 5 "$work/apt.log")"
}

case $check in
    lint | metadata | install) "$check" ;;
    *)
        echo "usage: $0 lint|metadata|install PACKAGE VERSION" >&2
        exit 2
        ;;
esac
finish
