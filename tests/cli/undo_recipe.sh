#!/usr/bin/env bash
# The README's "Undoing a run" recipe, run as printed over a folder tree of workbooks (with the
# fixtures' find text, so the run changes them): afterwards every original is back byte for byte
# with its time of last change and permissions, and the journals of the run and the undo are there.
# Usage: undo_recipe.sh VELLUMARK_CLI FIXTURE_TREE README
set -euo pipefail
cli=$(realpath "$1")
fixtures=$(realpath "$2")
readme=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/books/sub" "$work/pristine/sub"
ln -s "$cli" "$work/bin/vellumark-cli"
export PATH=$work/bin:$PATH

awk -v file="$work/recipe.sh" '
    /^## Undoing a run/ { on = 1; next }
    /^## / { on = 0 }
    on && /^```sh$/ { inblock = 1; next }
    inblock && /^```$/ { inblock = 0; next }
    inblock { print > file }
' "$readme"
[ -s "$work/recipe.sh" ] || { echo "FAIL: the README's Undoing a run section has no sh block"; exit 1; }

cp "$fixtures/Alpha.xlsx" "$work/books/"
cp "$fixtures/sub/Beta.xlsx" "$work/books/sub/"
chmod 640 "$work/books/Alpha.xlsx"
touch -d '2021-03-04 05:06:07.123456789' "$work/books/Alpha.xlsx" "$work/books/sub/Beta.xlsx"
cp -a "$work/books/." "$work/pristine/"
sed -e "s#~/books#$work/books#" -e 's#"Acme Ltd"#old#' -e 's#"Acme plc"#new#' "$work/recipe.sh" >"$work/run.sh"
# The run's result, between the run and the undo, to see the run did change the workbooks.
# Between the run and the undo: the run did change the workbooks.
sed -i '/^journal=/a cmp -s Alpha.xlsx '"$work"'/pristine/Alpha.xlsx \&\& { echo "FAIL: the run changed nothing"; exit 1; }' "$work/run.sh"
if ! (cd "$work" && bash -e "$work/run.sh") >"$work/out" 2>&1; then
    echo "FAIL: the recipe exited non-zero:"
    cat "$work/out"
    exit 1
fi
status=0
grep -q "Alpha.xlsx: would put the original back from Alpha.xlsx.~1~" "$work/out" ||
    { echo "FAIL: the dry run does not say what undo would do:"; cat "$work/out"; status=1; }
for f in Alpha.xlsx sub/Beta.xlsx; do
    cmp -s "$work/pristine/$f" "$work/books/$f" || { echo "FAIL: $f is not the original"; status=1; }
    [ "$(stat -c '%a %y' "$work/pristine/$f")" = "$(stat -c '%a %y' "$work/books/$f")" ] ||
        { echo "FAIL: $f: $(stat -c '%a %y' "$work/books/$f"), not $(stat -c '%a %y' "$work/pristine/$f")"; status=1; }
done
ls "$work/books"/vellumark-journal-*.jsonl "$work/books"/vellumark-undo-*.jsonl >/dev/null ||
    { echo "FAIL: the journals are not beside the results"; status=1; }
exit $status
