#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs, with apt-get, whatever the build, the tests and the simulator need
# and this machine lacks. Does nothing when everything is there. The SRecord
# tools (srec_cat, srec_info) and python3-intelhex check the image formats in
# the tests and give the benchmarks' baseline of an Intel HEX parse.
# groff and man-db (lexgrog) check the man pages; appstream and libxml2-utils
# the AppStream metadata.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-svg-dev libgl-dev
  libsqlite3-dev zlib1g-dev
  libusb-1.0-0-dev nettle-dev umockdev libumockdev-dev
  libgtest-dev libgmock-dev
  g++-mingw-w64-x86-64
  clang libclang-rt-14-dev clang-format
  binutils util-linux file
  sqlite3 desktop-file-utils lintian dpkg-dev appstream
  groff-base man-db
  appstream libxml2-utils
  xvfb xauth fonts-wqy-zenhei
  srecord python3-intelhex
  bash-completion zsh
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "install-deps: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
