#!/usr/bin/env bash
# The README's "Large batches" recipes, run exactly as printed: the one-machine command, the GNU
# parallel command and its NUL-separated variant, over a share with a workbook of every extension
# the program reads (some in capitals), so that a list that leaves a format out is caught. Only the share's path (/srv/share), the hosts
# (this machine alone) and the number of slices (4, for a fixture of 12 workbooks) are put in; each starts from a share without a results folder, and each
# must give, byte for byte, the files of one single run over the tree.
# Usage: readme_recipes.sh VELLUMARK_CLI FIXTURE_TREE README
set -euo pipefail
cli=$(realpath "$1")
fixtures=$(realpath "$2")
readme=$(realpath "$3")
if ! command -v parallel >/dev/null; then
    echo "GNU parallel is not installed (scripts/setup.sh installs it)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin"
ln -s "$cli" "$work/bin/vellumark-cli"
export PATH=$work/bin:$PATH

# The sh blocks of the section, one file each.
awk -v dir="$work" '
    /^## Large batches/ { on = 1; next }
    /^## / { on = 0 }
    on && /^```sh$/ { n++; file = dir "/recipe" n ".sh"; inblock = 1; next }
    inblock && /^```$/ { inblock = 0; close(file); next }
    inblock { print > file }
' "$readme"
[ -f "$work/recipe3.sh" ] || { echo "FAIL: the README's Large batches section has not three sh blocks"; exit 1; }

# A share whose tree repeats the same file names in many folders, one name with a space, and a
# folder with a workbook of every extension.
all=$(dirname "$(dirname "$fixtures")")
make_share() {
    rm -rf "$1"
    for dept in sales "north east"; do
        for year in 2024 2025; do
            mkdir -p "$1/workbooks/$dept/$year"
            cp -r "$fixtures/." "$1/workbooks/$dept/$year/"
        done
    done
    mkdir -p "$1/workbooks/formats"
    cp "$all/biff/lo-small.xls" "$1/workbooks/formats/a.xls"
    cp "$all/biff/lo-small.xlt" "$1/workbooks/formats/b.xlt"
    cp "$all/biff/lo-small.xls" "$1/workbooks/formats/c.XLM"
    cp "$all/ooxml/opx-basic.xlsx" "$1/workbooks/formats/d.xlsx"
    cp "$all/ooxml/macro.xlsm" "$1/workbooks/formats/e.xlsm"
    cp "$all/ooxml/opx-template.xltx" "$1/workbooks/formats/f.xltx"
    cp "$all/ooxml/macro.xlsm" "$1/workbooks/formats/g.Xltm"
    cp "$all/xlsb/sjs-plain.xlsb" "$1/workbooks/formats/h.xlsb"
    cp "$all/ods/lo-notes.ods" "$1/workbooks/formats/i.ods"
    cp "$all/ods/lo-notes.fods" "$1/workbooks/formats/j.FODS"
}
extensions=$("$cli" --list-extensions | wc -l)
make_share "$work/single"
(cd "$work/single" && vellumark-cli --find old --replace new --jobs 1 --keep-tree --base workbooks \
    --out results workbooks 2>/dev/null)
[ "$extensions" -eq 10 ] || { echo "FAIL: --list-extensions lists $extensions extensions; the share has 10"; exit 1; }
[ "$(find "$work/single/results" -type f | wc -l)" -eq 22 ] ||
    { echo "FAIL: the single run wrote $(find "$work/single/results" -type f | wc -l) files, not 22"; exit 1; }

status=0
for n in 1 2 3; do
    share=$work/share$n
    make_share "$share"
    # The later recipes work on the list the first one made.
    [ "$n" -gt 1 ] && cp "$work/share1/all.txt" "$share/"
    sed -e "s#/srv/share#$share#g" -e "s#^HOSTS=.*#HOSTS=2/:#" -e "s#^SLICES=.*#SLICES=4#" "$work/recipe$n.sh" >"$work/run$n.sh"
    if ! (cd "$work" && bash -e "$work/run$n.sh") >"$work/out$n" 2>&1; then
        echo "FAIL: recipe $n exited non-zero:"
        cat "$work/out$n"
        status=1
    fi
    if [ "$n" -eq 1 ] && [ "$(wc -l <"$share/all.txt")" -ne 22 ]; then
        echo "FAIL: the list of recipe 1 holds $(wc -l <"$share/all.txt") workbooks, not 22"
        status=1
    fi
    if ! diff -r "$work/single/results" "$share/results" >/dev/null 2>&1; then
        echo "FAIL: recipe $n gives other files than one single run:"
        diff -r "$work/single/results" "$share/results" | head -20
        status=1
    fi
done
exit $status
