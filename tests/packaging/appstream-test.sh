#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the AppStream metadata as a software centre meets it: appstreamcli
# validates it beside the desktop entry and the icon it names (an error or a
# warning fails), every screenshot has a caption and a picture published from
# packaging/screenshots/, every picture there is shown, and every programmer
# the udev rule knows is provided for.
# Usage: appstream-test.sh METAINFO DESKTOP_ENTRY ICON SCREENSHOT_DIR UDEV_RULES
set -euo pipefail
shopt -s nullglob
metainfo="$1" entry="$2" icon="$3" pictures="$4" rules="$5"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The files where a package puts them, so the validator also finds the
# desktop entry the metadata launches.
share="$work/usr/share"
mkdir -p "$share/metainfo" "$share/applications" "$share/icons/hicolor/scalable/apps"
cp "$metainfo" "$share/metainfo/"
cp "$entry" "$share/applications/"
cp "$icon" "$share/icons/hicolor/scalable/apps/"
appstreamcli validate-tree --no-net --pedantic --explain "$work" || fail "appstreamcli finds errors or warnings"

value() { xmllint --xpath "string($1)" "$metainfo"; }
published="$(value '/component/url[@type="homepage"]')screenshots/"
shots=$(xmllint --xpath 'count(/component/screenshots/screenshot)' "$metainfo")
((shots > 0)) || fail "no screenshots"
declare -A shown
for ((shot = 1; shot <= shots; shot++)); do
    path="/component/screenshots/screenshot[$shot]"
    [[ -n "$(value "$path/caption[not(@xml:lang)]")" ]] || fail "screenshot $shot has no caption"
    url="$(value "$path/image")"
    file="${url#"$published"}"
    if [[ "$file" == "$url" || "$file" == */* ]]; then
        fail "screenshot $shot is not published from $published: $url"
    else
        [[ "$(file -b --mime-type "$pictures/$file" 2>/dev/null)" == image/png ]] ||
            fail "screenshot $shot shows $file, which is no PNG in $pictures"
        shown[$file]=1
    fi
done
for picture in "$pictures"/*.png; do
    [[ -n "${shown[$(basename "$picture")]:-}" ]] || fail "$(basename "$picture") is in $pictures but no screenshot shows it"
done

# Software centres offer the program when such a device is plugged in.
programmers=0
while read -r vendor product; do
    programmers=$((programmers + 1))
    alias="usb:v${vendor^^}p${product^^}d*"
    [[ "$(value "count(/component/provides/modalias[text()='$alias'])")" == 1 ]] ||
        fail "the udev rule grants $vendor:$product, but no modalias $alias is provided"
done < <(sed -n '/^[[:space:]]*#/d; s/.*ATTR{idVendor}=="\([0-9a-fA-F]*\)".*ATTR{idProduct}=="\([0-9a-fA-F]*\)".*/\1 \2/p' "$rules")
((programmers > 0)) || fail "found no programmer in $rules"

if ((failures > 0)); then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "The AppStream metadata is valid, shows the screenshots of the tree and provides for every programmer of the udev rule."
