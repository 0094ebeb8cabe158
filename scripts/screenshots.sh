#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Remakes the screenshots of the AppStream metadata, packaging/screenshots/*.png:
# the windows of Kestro_QX against an in-process simulator, drawn without a
# display, then shrunk with optipng where it is installed. Needs a font with
# Chinese characters (fonts-wqy-zenhei, which install-deps.sh installs).
# Usage: screenshots.sh [BUILD_DIR]   (default build-screenshots)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$top/build-screenshots}"
pictures="$top/packaging/screenshots"

bash "$top/scripts/install-deps.sh"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target kestro_screenshots

mkdir -p "$pictures"
# The offscreen platform draws the same on every machine: no desktop's theme,
# no scaling.
env -u QT_SCALE_FACTOR -u QT_SCREEN_SCALE_FACTORS -u QT_FONT_DPI -u QT_STYLE_OVERRIDE \
  QT_QPA_PLATFORM=offscreen KESTRO_SCREENSHOTS="$pictures" "$build/tests/packaging/kestro_screenshots"
if command -v optipng >/dev/null; then
  optipng -quiet -o5 -strip all "$pictures"/*.png
else
  echo "screenshots: optipng is not installed; the pictures are left as Qt wrote them" >&2
fi
ls -l "$pictures"
