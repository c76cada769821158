#!/usr/bin/env bash
# The two Debian packages that `cpack -G DEB` makes: vellumark-cli (the command line, no Qt) and
# vellumark (the window, depending on the first).
#   check_deb.sh build BUILD_DIR OUT_DIR             makes the packages into OUT_DIR
#   check_deb.sh contents OUT_DIR VERSION            control fields, file lists, dependencies; the
#                                                    unpacked vellumark-cli on the unpacked samples
#   check_deb.sh lintian OUT_DIR                     lintian finds no error and no warning
#   check_deb.sh apt-install OUT_DIR                 apt-get install into a throwaway copy of this
#                                                    machine's root (overlay + chroot), runs the
#                                                    installed programs there and removes both
#                                                    packages again; 77 when that cannot be had
set -uo pipefail
mode=$1
here=$(dirname "$(realpath "$0")")
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

the_deb() { # DIR PACKAGE
    local debs=("$1/$2"_*.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
        echo "FAIL: expected exactly one $2_*.deb in $1: ${debs[*]}" >&2
        exit 1
    fi
    echo "${debs[0]}"
}

# Runs vellumark-cli on the samples and checks the results with openpyxl: every comment that
# held an "e" holds none now, and the legacy workbook came out too.
check_samples_run() { # CLI SAMPLES OUT
    "$1" --find e --replace x --out "$3" "$2" || fail "vellumark-cli on the samples exited $?"
    /usr/bin/python3 - "$2" "$3" <<'PY' || fail "the results of the samples run are not right"
import sys, pathlib, openpyxl
samples, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
names = sorted(p.name for p in samples.iterdir())
assert sorted(p.name for p in out.iterdir()) == names, (names, list(out.iterdir()))
for name in names:
    if not name.endswith((".xlsx", ".xlsm")):
        continue
    before = openpyxl.load_workbook(samples / name, keep_vba=True)
    after = openpyxl.load_workbook(out / name, keep_vba=True)
    for ws in before:
        for row in ws.iter_rows():
            for cell in row:
                if cell.comment:
                    new = after[ws.title][cell.coordinate].comment.text
                    assert new == cell.comment.text.replace("e", "x"), (name, cell.coordinate, new)
PY
}

case $mode in
build)
    build=$2
    out=$3
    rm -rf "$out" && mkdir -p "$out"
    (cd "$build" && cpack -G DEB -B "$out") >"$out/cpack.log" 2>&1 || {
        cat "$out/cpack.log"
        exit 1
    }
    the_deb "$out" vellumark-cli >/dev/null
    the_deb "$out" vellumark >/dev/null
    ;;

contents)
    cli=$(the_deb "$2" vellumark-cli)
    gui=$(the_deb "$2" vellumark)
    version=$3
    field() { dpkg-deb -f "$1" "$2"; }
    for deb in "$cli" "$gui"; do
        name=$(basename "$deb")
        [ "$(field "$deb" Version)" = "$version-1" ] || fail "$name: Version is $(field "$deb" Version), not $version-1"
        [ "$(field "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "$name: Architecture"
        [ -n "$(field "$deb" Maintainer)" ] || fail "$name: no Maintainer"
        [ -n "$(field "$deb" Section)" ] || fail "$name: no Section"
        [ -z "$(field "$deb" Recommends)" ] || fail "$name: Recommends $(field "$deb" Recommends)"
        modes=$(dpkg-deb -c "$deb" | awk '$6 ~ /usr\/bin\/./ {print $1}' | sort -u)
        [ "$modes" = "-rwxr-xr-x" ] || fail "$name: programs are not mode 755: $modes"
        dpkg-deb -c "$deb" | awk '{print $2}' | grep -qv '^root/root$' && fail "$name: files not owned by root"
    done
    [ "$(field "$cli" Package)" = vellumark-cli ] || fail "Package is $(field "$cli" Package)"
    [ "$(field "$gui" Package)" = vellumark ] || fail "Package is $(field "$gui" Package)"
    # Computed from the programs by dpkg-shlibdeps: every library they link, with a version; the
    # command line's without Qt.
    depends=$(field "$cli" Depends)
    for lib in libc6 'libstdc\+\+6' libpugixml1v5 libdeflate0 'libicu[0-9]+'; do
        grep -Eq "(^|, )$lib \(>= [^)]+\)" <<<"$depends" || fail "vellumark-cli Depends lacks $lib: $depends"
    done
    grep -qi qt <<<"$depends" && fail "vellumark-cli depends on Qt: $depends"
    depends=$(field "$gui" Depends)
    for lib in "vellumark-cli \(= $version-1\)" libqt6core6 libqt6gui6 libqt6widgets6; do
        grep -Eq "(^|, )$lib" <<<"$depends" || fail "vellumark Depends lacks $lib: $depends"
    done
    [ "$(field "$gui" Suggests)" = xdg-utils ] || fail "vellumark Suggests: $(field "$gui" Suggests)"
    # The long description keeps its punctuation (a CMake list would drop its semicolons).
    for deb in "$cli" "$gui"; do
        description=$(field "$deb" Description)
        [[ $description == *"fods itself; no office suite"* ]] ||
            fail "$(basename "$deb"): the description lost its semicolon: $description"
    done

    expected_cli="./usr/bin/vellumark-cli
./usr/share/bash-completion/completions/vellumark-cli
./usr/share/doc/vellumark-cli/changelog.Debian.gz
./usr/share/doc/vellumark-cli/copyright
./usr/share/lintian/overrides/vellumark-cli
./usr/share/man/man1/vellumark-cli.1.gz
./usr/share/vellumark/Samples/Budget.xlsx
./usr/share/vellumark/Samples/Inventory.xlsm
./usr/share/vellumark/Samples/Schedule.xls"
    expected_gui="./usr/bin/vellumark
./usr/share/applications/example.vellumark.Vellumark.desktop
./usr/share/doc/vellumark/changelog.Debian.gz
./usr/share/doc/vellumark/copyright
./usr/share/icons/hicolor/128x128/apps/example.vellumark.Vellumark.png
./usr/share/icons/hicolor/16x16/apps/example.vellumark.Vellumark.png
./usr/share/icons/hicolor/22x22/apps/example.vellumark.Vellumark.png
./usr/share/icons/hicolor/24x24/apps/example.vellumark.Vellumark.png
./usr/share/icons/hicolor/256x256/apps/example.vellumark.Vellumark.png
./usr/share/icons/hicolor/32x32/apps/example.vellumark.Vellumark.png
./usr/share/icons/hicolor/48x48/apps/example.vellumark.Vellumark.png
./usr/share/icons/hicolor/64x64/apps/example.vellumark.Vellumark.png
./usr/share/icons/hicolor/scalable/apps/example.vellumark.Vellumark.svg
./usr/share/lintian/overrides/vellumark
./usr/share/man/man1/vellumark.1.gz
./usr/share/metainfo/example.vellumark.Vellumark.metainfo.xml
./usr/share/vellumark/HAND-M.CUR
./usr/share/vellumark/drag.ico"
    for pair in "cli:$cli" "gui:$gui"; do
        deb=${pair#*:}
        [ "${pair%%:*}" = cli ] && expected=$expected_cli || expected=$expected_gui
        files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
        [ "$files" = "$expected" ] ||
            fail "$(basename "$deb"): file list differs:"$'\n'"$(diff <(echo "$expected") <(echo "$files"))"
    done

    root=$(mktemp -d)
    trap 'rm -rf "$root"' EXIT
    dpkg-deb -x "$cli" "$root"
    mkdir "$root/out"
    # The command line runs without any graphical library.
    ldd "$root/usr/bin/vellumark-cli" | grep -qi qt && fail "vellumark-cli links Qt: $(ldd "$root/usr/bin/vellumark-cli")"
    [ "$("$root/usr/bin/vellumark-cli" --version)" = "vellumark-cli $version" ] ||
        fail "the packaged vellumark-cli says $("$root/usr/bin/vellumark-cli" --version), the package is $version"
    check_samples_run "$root/usr/bin/vellumark-cli" "$root/usr/share/vellumark/Samples" "$root/out"
    man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/vellumark-cli.1.gz" 2>&1 >/dev/null)
    [ -z "$man_warnings" ] || fail "man vellumark-cli warns: $man_warnings"
    ;;

lintian)
    if ! command -v lintian >/dev/null; then
        echo "SKIP: lintian is not installed"
        exit 77
    fi
    for deb in "$(the_deb "$2" vellumark-cli)" "$(the_deb "$2" vellumark)"; do
        report=$(lintian --no-cfg "$deb" 2>&1)
        echo "lintian $(basename "$deb"):"
        echo "${report:-  (nothing to report)}"
        grep -Eq '^(E|W): ' <<<"$report" && fail "lintian finds errors or warnings in $(basename "$deb")"
    done
    ;;

apt-install)
    cli=$(the_deb "$2" vellumark-cli)
    deb=$(the_deb "$2" vellumark)
    if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
        echo "SKIP: installing into a throwaway root needs root and a private mount namespace"
        exit 77
    fi
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    cp "$deb" "$cli" "$scratch/"
    # A private mount namespace: the overlay and everything installed into it vanish with it.
    unshare --mount --fork bash -s "$scratch" "$(basename "$deb")" "$(basename "$cli")" <<'INNER'
set -u
scratch=$1
deb=$2
cli=$3
o=$scratch/overlay
mkdir "$o" && mount -t tmpfs tmpfs "$o" || exit 77
mkdir "$o/upper" "$o/work" "$o/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$o/upper,workdir=$o/work" "$o/root" || exit 77
for m in proc sys dev; do mount --rbind "/$m" "$o/root/$m" || exit 77; done
mount -t tmpfs tmpfs "$o/root/tmp"
cp "$scratch/$deb" "$scratch/$cli" "$o/root/tmp/"
chroot "$o/root" /bin/bash -s "$deb" "$cli" <<'CHROOT'
set -u
deb=$1
cli=$2
status=0
fail() { echo "FAIL: $*"; status=1; }
cd /tmp
for p in vellumark vellumark-cli; do
    if dpkg -s $p >/dev/null 2>&1; then
        dpkg --purge $p >/dev/null || fail "cannot remove the $p already installed"
    fi
done
export DEBIAN_FRONTEND=noninteractive
# The command line alone first, as on a server: nothing graphical comes with it.
apt-get install -y -q --no-install-recommends "./$cli" >apt.log 2>&1 ||
    { cat apt.log; fail "apt-get install ./$cli failed"; }
dpkg -s vellumark-cli | grep -q '^Status: install ok installed' || fail "vellumark-cli is not installed"
ldd /usr/bin/vellumark-cli | grep -qi qt && fail "the installed vellumark-cli links Qt"
apt-get install -y -q --no-install-recommends "./$deb" >apt.log 2>&1 ||
    { cat apt.log; fail "apt-get install ./$deb failed"; }
dpkg -s vellumark | grep -q '^Status: install ok installed' || fail "vellumark is not installed"
[ "$(command -v vellumark-cli)" = /usr/bin/vellumark-cli ] || fail "vellumark-cli is not on PATH"
[ -x /usr/bin/vellumark ] || fail "no /usr/bin/vellumark"
[ "$(man -w vellumark-cli)" = /usr/share/man/man1/vellumark-cli.1.gz ] || fail "man -w vellumark-cli: $(man -w vellumark-cli 2>&1)"
man vellumark-cli 2>/dev/null | grep -q -- '--find' || fail "man vellumark-cli shows no --find"
desktop-file-validate /usr/share/applications/example.vellumark.Vellumark.desktop || fail "installed desktop entry invalid"
mkdir out
vellumark-cli --find e --replace x --out out /usr/share/vellumark/Samples || fail "installed vellumark-cli exited $?"
[ "$(ls out | sort | tr '\n' ' ')" = "Budget.xlsx Inventory.xlsm Schedule.xls " ] || fail "results: $(ls out)"
cmp -s /usr/share/vellumark/Samples/Budget.xlsx out/Budget.xlsx && fail "Budget.xlsx came out unchanged"

# The installed desktop program finds its samples in /usr/share/vellumark and records them there,
# over a record that an earlier copy elsewhere (a build tree) left in the settings.
export HOME=/tmp/home XDG_CONFIG_HOME=/tmp/home/.config QT_QPA_PLATFORM=offscreen
mkdir -p "$XDG_CONFIG_HOME"
record() { # encode|decode [TEXT]: the sample record's scrambling, with the key of the program
    /usr/bin/python3 - "$@" <<'PY'
import sys
key = b"quillbox"
conf = "/tmp/home/.config/Brantlowe.conf"
if sys.argv[1] == "encode":
    codes = [c + key[i % 8] for i, c in enumerate(sys.argv[2].encode())]
    text = "".join(chr(c - 255 if c >= 256 else c) for c in codes)
    open(conf, "w", encoding="utf-8").write("[Vellumark]\nSnapshot=" + text + "\n")
else:
    lines = [l for l in open(conf, encoding="utf-8").read().splitlines() if l.startswith("Snapshot=")]
    value = lines[0][len("Snapshot="):] if lines else ""
    codes = [ord(ch) - key[i % 8] for i, ch in enumerate(value)]
    print(bytes(c + 255 if c <= 0 else c for c in codes).decode())
PY
}
old=/home/u/vellumark/build/bin/Samples/Budget.xlsx
record encode "$old"
vellumark /tmp/out/Budget.xlsx >gui.log 2>&1 &
gui=$!
for _ in $(seq 50); do
    [ "$(record decode)" != "$old" ] && break
    sleep 0.2
done
kill $gui 2>/dev/null
wait $gui 2>/dev/null
samples=/usr/share/vellumark/Samples
[ "$(record decode)" = "$samples/Budget.xlsx|$samples/Inventory.xlsm|$samples/Schedule.xls" ] ||
    { cat gui.log; fail "the installed program recorded the samples as: $(record decode)"; }

# Both come off again, leaving none of their files.
dpkg -r vellumark >/dev/null || fail "dpkg -r vellumark failed"
dpkg -r vellumark-cli >/dev/null || fail "dpkg -r vellumark-cli failed"
for f in /usr/bin/vellumark /usr/bin/vellumark-cli /usr/share/vellumark /usr/share/man/man1/vellumark-cli.1.gz; do
    [ -e "$f" ] && fail "$f is still there after removal"
done
exit $status
CHROOT
INNER
    status=$?
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
exit $status
