#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every tracked file that is code, script, build or install input names its
# licence in an SPDX line near its top, and the licence is the one its place
# in the tree gives in the Debian copyright file (the library and what builds
# against it LGPL, the AppStream metadata FSFAP, everything else GPL). A file
# without the line fails, so a new file cannot slip in unlicensed.
# Usage: licence-test.sh SOURCE_DIR
set -euo pipefail
cd "$1"

# Texts and data, not code: documents, fuzzer inputs, pictures, the licence
# texts, and Debian's changelog and copyright, whose formats have no comments.
exempt() {
    case "$1" in
    *.md | *.png | fuzz/corpus/* | COPYING | COPYING.LESSER) return 0 ;;
    packaging/debian/changelog.in | packaging/debian/copyright) return 0 ;;
    esac
    return 1
}

# The licence of each path comes from the Files paragraphs of the Debian
# copyright file, the last matching paragraph winning as in its format, so
# the file and the tree cannot disagree.
declare -a patterns=() licences=()
while IFS=$'\t' read -r pattern licence; do
    patterns+=("$pattern")
    licences+=("$licence")
done < <(awk '
    /^Files:/ { files = 1; n = 0; sub(/^Files:/, "") }
    files && /^License:/ {
        licence = $2
        sub(/^GPL-3\+$/, "GPL-3.0-or-later", licence)
        sub(/^LGPL-2\.1\+$/, "LGPL-2.1-or-later", licence)
        for (i = 1; i <= n; i++) print list[i] "\t" licence
        files = 0
        next
    }
    files { for (i = 1; i <= NF; i++) list[++n] = $i }
' packaging/debian/copyright)

licence_of() {
    local i found=
    for i in "${!patterns[@]}"; do
        # shellcheck disable=SC2053 # the copyright file's patterns are globs
        [[ "$1" == ${patterns[i]} ]] && found="${licences[i]}"
    done
    echo "$found"
}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    list() { git ls-files -z; }
else
    list() { find . -path ./.git -prune -o -path './build*' -prune -o -type f -printf '%P\0'; }
fi

failures=0
while IFS= read -r -d '' file; do
    exempt "$file" && continue
    want="$(licence_of "$file")"
    # After a #! line or an XML declaration at the latest.
    got="$(head -n 3 "$file" | sed -n 's/.*SPDX-License-Identifier: \([A-Za-z0-9.+-]*\).*/\1/p' | head -n 1)"
    if [[ -z "$got" ]]; then
        echo "licence-test: $file has no SPDX-License-Identifier line in its first three lines" >&2
        failures=$((failures + 1))
    elif [[ "$got" != "$want" ]]; then
        echo "licence-test: $file says $got, its place in the tree says $want" >&2
        failures=$((failures + 1))
    fi
done < <(list)

for text in COPYING COPYING.LESSER; do
    [[ -s "$text" ]] || { echo "licence-test: $text is missing" >&2; failures=$((failures + 1)); }
done
[[ "$failures" -eq 0 ]] || exit 1
echo "licence-test: every file names its licence"
