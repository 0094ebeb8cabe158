#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the man page sources against groff and against the programs they
# describe: each page renders without a warning as man-db renders it in a
# UTF-8 locale (preconv, the utf8 device, every warning on), has its whatis
# line and the usual sections, and names every long option its program's
# --help lists; a program whose --help lists commands or exit statuses has
# each of them as an entry of the page's COMMANDS or EXIT STATUS section.
# Usage: man-pages-test.sh MAN_DIR PAGE=PROGRAM...
set -euo pipefail
man_dir="$1"
shift
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

sections=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO")

# The text of one section of a rendered page: its lines up to the next heading.
section() { awk -v name="$1" '/^[^ ]/ { inside = ($0 == name); next } inside'; }

for entry in "$@"; do
    page="$man_dir/${entry%%=*}.1" program="${entry#*=}"
    name="$(basename "$page")"

    warnings="$(groff -ww -z -K utf8 -Tutf8 -man "$page" 2>&1)"
    [[ -z "$warnings" ]] || fail "$name: groff warns: $warnings"
    lexgrog "$page" >/dev/null || fail "$name: man-db finds no whatis line"

    # Lines wide enough that no option is broken across two.
    rendered="$(groff -K utf8 -Tutf8 -man -rLL=300n -P-cbou "$page" 2>/dev/null)"
    for heading in "${sections[@]}"; do
        grep -qx "$heading" <<<"$rendered" || fail "$name has no $heading section"
    done

    help="$(QT_QPA_PLATFORM=offscreen "$program" --help)"
    while read -r option; do
        grep -qE -- "(^|[^[:alnum:]-])$option([^[:alnum:]-]|\$)" <<<"$rendered" ||
            fail "$name does not mention $option, which $(basename "$program") --help lists"
    done < <(grep -oE -- '--[[:alnum:]][[:alnum:]-]*' <<<"$help" | sort -u)

    # A list of --help (its heading, then two-space indented entries up to a
    # blank line) has each entry as an entry of the page's section.
    for pair in "Commands:=COMMANDS" "Exit status:=EXIT STATUS"; do
        heading="${pair%%=*}" title="${pair#*=}"
        entries="$(awk -v heading="$heading" '$0 == heading { inside = 1; next }
            inside && /^$/ { exit } inside && /^  [^ ]/ { print $1 }' <<<"$help")"
        listed="$(section "$title" <<<"$rendered")"
        for item in $entries; do
            grep -qE "^ +$item( |\$)" <<<"$listed" || fail "$name has no entry for $item in $title"
        done
    done
done

if ((failures > 0)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
