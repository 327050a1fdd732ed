#!/usr/bin/env bash
# A man page names every option and command that its program's own usage text
# names: runs the real program for its usage (--help) and looks each "--option"
# up in the page, and each command of its "commands:" list.
#
#   man_page_options_test.sh PROGRAM MAN_PAGE USAGE_ARGUMENT
set -uo pipefail
program=$1 page=$2 argument=$3
[ -x "$program" ] || { echo "FAIL: no program $program"; exit 1; }
[ -f "$page" ] || { echo "FAIL: no man page $page"; exit 1; }

usage=$("$program" "$argument" 2>&1)
[[ $usage == *usage:* ]] || { echo "FAIL: $program $argument printed no usage: $usage"; exit 1; }
# The page's text with groff's escaped minus signs as plain ones.
text=$(sed -e 's/\\-/-/g' "$page")

names=$(grep -o -- '--[a-z][a-z-]*' <<<"$usage" | grep -vx -- "$argument" | sort -u)
commands=$(sed -n '/^commands:/,/^[^ ]/s/^  \([a-z][a-z-]*\) .*/\1/p' <<<"$usage")
[ -n "$names" ] || { echo "FAIL: no option found in the usage of $program"; exit 1; }
missing=0
for name in $names $commands; do
  if ! grep -qE -- "(^|[^a-z-])$name([^a-z-]|\$)" <<<"$text"; then
    echo "FAIL: $(basename "$page") does not name $name (in the usage of $(basename "$program"))"
    missing=1
  fi
done
[ "$missing" = 0 ] || exit 1
echo "$(basename "$page"): $(wc -w <<<"$names $commands") options and commands of the usage, all named"
