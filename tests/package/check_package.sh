#!/usr/bin/env bash
# The Debian package, checked the way a Debian user meets it.
#
# usage: check_package.sh CHECK PACKAGE VERSION [OTHER]
#   PACKAGE is the .deb (lint: or the .changes), or the folder that holds
#   rumoxit_VERSION_<architecture>.deb (and its .changes)
#   same      OTHER is the folder of a second build of the same source: each binary package
#             of PACKAGE's folder is byte for byte the one of the same name in OTHER
#   lint      lintian, pedantic, finds no error and no warning in the source package and
#             the binary packages of the .changes (overrides in the package give reasons)
#   metadata  the desktop entry and the AppStream file, as the package installs them, pass
#             desktop-file-validate and appstreamcli validate (pedantic), are named after the
#             component id, the screenshot is the committed picture at a size a software
#             centre shows, and the entry shows in an application menu
#   install   dpkg installs it into a throw-away root: exactly the expected files, the
#             launcher, the manual pages through man, the completion, the autopkgtest
#             debian/tests/commands on the installed commands, and the
#             program started through /usr/bin/rumoxit by an unprivileged user, keeping its
#             settings in ~/.config/rumoxit/; apt accepts the file with its dependencies
# Exit 77 (skipped, with the reason) where a tool it needs is not installed.
set -u
# dpkg, run as root, insists on finding ldconfig and start-stop-daemon, which live in sbin:
# a PATH without it (a user's own, or su without -) must not fail the install check.
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
# The AppStream component id, after which the desktop entry and the metadata are named.
app_id=jp.rumoxit.rumoxit
source_dir=$(realpath "$(dirname "$0")/../..")
check=$1
deb=$2
version=$3
other=${4:-}
if [ -d "$deb" ]; then
    folder=$deb
    set -- "$folder"/rumoxit_"$version"_*.deb
    [ $# -eq 1 ] && [ -f "$1" ] || { echo "FAILED: no one rumoxit_${version}_*.deb in $folder"; exit 1; }
    deb=$1
    [ "$check" = lint ] && deb=${deb%.deb}.changes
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
    # --fail-on: errors and warnings fail; the informational and pedantic tags are shown.
    lintian --fail-on error,warning --pedantic --info --display-info \
        "$deb" || fail "lintian"
    # A .changes names the source package too: lintian must have seen it.
    if [[ $deb == *.changes ]]; then
        grep -q '\.dsc$' "$deb" || fail "$(basename "$deb") names no source package"
    fi
}

# The second build's packages are the first build's, byte for byte.
same() {
    local dir=${deb%/*} file name compared=0
    [ -d "$other" ] || { fail "no second build folder '$other'"; return; }
    for file in "$dir"/*.deb; do
        name=${file##*/}
        compared=$((compared + 1))
        if [ ! -f "$other/$name" ]; then
            fail "the second build made no $name"
        elif ! cmp -s "$file" "$other/$name"; then
            fail "$name differs between the two builds:
$(diff <(dpkg-deb -R "$file" "$work/a" && cd "$work/a" && find . -type f -exec md5sum {} + | sort -k2) \
       <(dpkg-deb -R "$other/$name" "$work/b" && cd "$work/b" && find . -type f -exec md5sum {} + | sort -k2))"
            rm -rf "$work/a" "$work/b"
        fi
    done
    [ "$compared" -gt 0 ] || fail "no package in $dir"
}

metadata() {
    need desktop-file-validate appstreamcli dpkg-deb
    local root=$work/root
    dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x"
    desktop-file-validate "$root/usr/share/applications/$app_id.desktop" ||
        fail "desktop-file-validate"
    local metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
    # --strict: infos and warnings fail too (--pedantic shows the pedantic hints, which must
    # not be there either); --no-net: the screenshot is not fetched.
    local report
    report=$(appstreamcli validate --strict --pedantic --no-net "$metainfo" 2>&1) ||
        fail "appstreamcli validate: $report"
    grep -q '^P: ' <<<"$report" && fail "appstreamcli validate --pedantic: $report"
    grep -q "<release version=\"$version\"" "$metainfo" ||
        fail "the AppStream file does not name release $version"
    grep -q "<id>$app_id</id>" "$metainfo" && grep -q ">$app_id.desktop</launchable>" "$metainfo" ||
        fail "the AppStream file does not name $app_id and its desktop entry"
    screenshot "$metainfo"
    menu "$root"
}

# The screenshot the metadata names is the committed picture, at the size it states, and a
# size a software centre shows (16:9, at least 620 pixels wide).
screenshot() {
    local image picture width height
    image=$(grep -o '<image type="source"[^<]*</image>' "$1")
    picture=$source_dir/docs/${image##*/docs/}
    picture=${picture%</image>}
    [ -f "$picture" ] || { fail "the screenshot $image is not in docs/"; return; }
    width=$(od -An -N4 -j16 -tu1 "$picture" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
    height=$(od -An -N4 -j20 -tu1 "$picture" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
    grep -q "width=\"$width\" height=\"$height\"" <<<"$image" ||
        fail "the screenshot is $width x $height, the metadata says: $image"
    [ "$width" -ge 620 ] && [ $((width * 9)) = $((height * 16)) ] ||
        fail "the screenshot is $width x $height, not 16:9 and at least 620 wide"
}

# The application menu a desktop builds from the installed entries (the freedesktop menu
# rules, with LXDE's menu file): Rumoxit must be in it, among the accessories.
menu() {
    local menufile=/etc/xdg/menus/lxde-applications.menu
    /usr/bin/python3 -c "import xdg.Menu" 2>/dev/null || skip "python3-xdg is not installed"
    [ -f "$menufile" ] || skip "$menufile (lxmenu-data) is not installed"
    local placed
    placed=$(XDG_DATA_DIRS=$1/usr/share /usr/bin/python3 - "$menufile" "$app_id" <<'PY'
import sys
import xdg.Menu
def walk(menu, path):
    for entry in menu.getEntries():
        if isinstance(entry, xdg.Menu.Menu):
            yield from walk(entry, path + [entry.getName()])
        elif isinstance(entry, xdg.Menu.MenuEntry):
            yield path, entry
for path, entry in walk(xdg.Menu.parse(sys.argv[1]), []):
    if entry.DesktopFileID == sys.argv[2] + ".desktop":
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
/usr/share/applications/jp.rumoxit.rumoxit.desktop
/usr/share/bash-completion/completions/rumoxit-scan
/usr/share/doc/rumoxit/changelog.gz
/usr/share/doc/rumoxit/copyright
/usr/share/icons/hicolor/128x128/apps/rumoxit.png
/usr/share/icons/hicolor/16x16/apps/rumoxit.png
/usr/share/icons/hicolor/24x24/apps/rumoxit.png
/usr/share/icons/hicolor/32x32/apps/rumoxit.png
/usr/share/icons/hicolor/48x48/apps/rumoxit.png
/usr/share/icons/hicolor/64x64/apps/rumoxit.png
/usr/share/icons/hicolor/scalable/apps/rumoxit.svg
/usr/share/lintian/overrides/rumoxit
/usr/share/man/ja/man1/rumoxit-scan.1.gz
/usr/share/man/ja/man1/rumoxit.1.gz
/usr/share/man/man1/rumoxit-scan.1.gz
/usr/share/man/man1/rumoxit.1.gz
/usr/share/metainfo/jp.rumoxit.rumoxit.metainfo.xml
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
    commands "$root"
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
    grep -qx "Exec=/usr/bin/rumoxit" "$1/usr/share/applications/$app_id.desktop" ||
        fail "the desktop entry does not start /usr/bin/rumoxit"
}

# The package's own autopkgtest (debian/tests/commands), run on the throw-away root's
# commands.
commands() {
    PATH=$1/usr/bin:$PATH RUMOXIT_VERSION=$version "$source_dir/debian/tests/commands" ||
        fail "the autopkgtest debian/tests/commands"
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
    same | lint | metadata | install) "$check" ;;
    *)
        echo "usage: $0 same|lint|metadata|install PACKAGE VERSION [OTHER]" >&2
        exit 2
        ;;
esac
finish
