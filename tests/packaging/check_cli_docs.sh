#!/usr/bin/env bash
# The manual page and the bash completion of vellumark-cli know exactly the options that
# `vellumark-cli --help` lists, the page renders without warnings, and the completion completes.
# Usage: check_cli_docs.sh VELLUMARK_CLI PACKAGING_DIR
set -uo pipefail
cli=$1
packaging=$2
page=$packaging/man/vellumark-cli.1
completion=$(realpath "$packaging/vellumark-cli.bash-completion")
status=0
fail() {
    echo "FAIL: $*"
    status=1
}

help_options=$("$cli" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ -n "$help_options" ] || fail "vellumark-cli --help lists no option"
# Options described in the page's OPTIONS section (.TP entries), and offered by the completion.
page_options=$(awk '/^\.SH OPTIONS/{on=1; next} /^\.SH/{on=0} on && prev ~ /^\.TP/ {print} {prev=$0}' "$page" |
    sed 's/\\-/-/g' | grep -o -- '--[a-z][a-z-]*' | sort -u)
completion_options=$(sed -n "/compgen -W '/,/'/p" "$completion" | grep -o -- '--[a-z][a-z-]*' | sort -u)
[ "$help_options" = "$page_options" ] ||
    fail "manual page options differ from --help:" $'\n'"$(diff <(echo "$help_options") <(echo "$page_options"))"
[ "$help_options" = "$completion_options" ] ||
    fail "completion options differ from --help:" $'\n'"$(diff <(echo "$help_options") <(echo "$completion_options"))"

warnings=$(groff -man -ww -z "$page" 2>&1; groff -man -ww -z "$packaging/man/vellumark.1" 2>&1)
[ -z "$warnings" ] || fail "groff warnings: $warnings"

# The completion at work, with bash-completion's helpers loaded.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/results" "$work/reports"
    touch "$work/Budget.xlsx" "$work/notes.txt" "$work/rates.txt"
    complete_line() {
        (cd "$work" && bash --norc -c '
            source /usr/share/bash-completion/bash_completion
            source "$0"
            COMP_LINE=$1; COMP_POINT=${#COMP_LINE}
            read -ra COMP_WORDS <<<"$COMP_LINE"
            [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
            COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
            _vellumark_cli vellumark-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
            printf "%s\n" "${COMPREPLY[@]}" | sort' "$completion" "$1")
    }
    [ "$(complete_line 'vellumark-cli --ma')" = "--match-case" ] || fail "--ma does not complete to --match-case"
    [ "$(complete_line 'vellumark-cli --out ')" = $'reports\nresults' ] ||
        fail "--out offers more than folders: $(complete_line 'vellumark-cli --out ')"
    [ "$(complete_line 'vellumark-cli --find a --replace b --out results ')" = $'Budget.xlsx\nreports\nresults' ] ||
        fail "paths complete to $(complete_line 'vellumark-cli --find a --replace b --out results ')"
    [ "$(complete_line 'vellumark-cli --out=re')" = $'reports\nresults' ] ||
        fail "--out=re completes to $(complete_line 'vellumark-cli --out=re')"
    [ "$(complete_line 'vellumark-cli -o re')" = $'reports\nresults' ] ||
        fail "-o re completes to $(complete_line 'vellumark-cli -o re')"
else
    echo "bash-completion is not installed: the completion itself is not run"
fi
exit $status
