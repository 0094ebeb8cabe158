#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from a build tree configured with
# -DCMAKE_INSTALL_PREFIX=/usr, has lintian check it (an error fails), installs
# it into a throwaway root with the package's own maintainer scripts, runs
# the installed `kestro list` and `kestro read` against the installed
# kestro-sim, then removes and purges it and checks that nothing of it is
# left. The machine's own dpkg database is never touched.
# Usage: check-package.sh [BUILD_DIR]   (default build-release)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$top/build-release}" && pwd)"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
if [[ "$(cache_value CMAKE_INSTALL_PREFIX)" != /usr ]]; then
    echo "check-package: $build is not configured with -DCMAKE_INSTALL_PREFIX=/usr" >&2
    exit 1
fi
version="$(cache_value CMAKE_PROJECT_VERSION)"
deb="$build/package/kestro_${version}_$(dpkg --print-architecture).deb"

work="$(mktemp -d)"
sim_pid=
cleanup() {
    if [[ -n "$sim_pid" ]]; then kill "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== Package"
rm -f "$deb"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >"$work/cpack.log" || { cat "$work/cpack.log"; exit 1; }
[[ -f "$deb" ]] || { echo "check-package: cpack made no $deb" >&2; exit 1; }
echo "$deb"

echo "== Lintian"
lintian --fail-on error --tag-display-limit 0 --allow-root "$deb"

echo "== Install into a throwaway root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The maintainer scripts run outside the root, with DPKG_ROOT telling them so;
# the root holds no libc, so the package's dependencies cannot be met there.
in_root() { dpkg --root="$root" --force-script-chrootless --force-not-root --log=/dev/null "$@"; }
in_root --force-depends --install "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
in_root --status kestro | grep -q '^Status: install ok installed$'

echo "== The installed kestro against the installed kestro-sim"
libdir="$(dirname "$(find "$root" -name libVantu.so.1)")"
runtime="$work/runtime"
mkdir -m 700 "$runtime"
run_installed() { XDG_RUNTIME_DIR="$runtime" LD_LIBRARY_PATH="$libdir" "$@"; }
head -c $((2048 * 1024)) /dev/urandom >"$work/chip.bin"
run_installed "$root/usr/bin/kestro-sim" --chip SST25VF016B --image "$work/chip.bin" >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
    grep -q '^kestro-sim: serving' "$work/sim.log" && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.log"; exit 1; }
    sleep 0.1
done
grep -q '^kestro-sim: serving' "$work/sim.log" || { echo "check-package: kestro-sim did not start" >&2; exit 1; }
run_installed "$root/usr/bin/kestro" list | tee "$work/list.txt"
grep -q 'kestro-sim-0' "$work/list.txt" || { echo "check-package: kestro list does not show the simulator" >&2; exit 1; }
run_installed "$root/usr/bin/kestro" -q -c 2048 read "$work/read.bin"
cmp "$work/chip.bin" "$work/read.bin"
echo "kestro read: the 2048 KiB read back are the simulator's image"
kill "$sim_pid"
wait "$sim_pid" || true
sim_pid=

echo "== Remove and purge"
in_root --remove kestro
in_root --purge kestro
left="$(find "$root" -mindepth 1 -not -path "$root/var" -not -path "$root/var/lib" -not -path "$root/var/lib/dpkg" \
    -not -path "$root/var/lib/dpkg/*")"
left_info="$(find "$root/var/lib/dpkg/info" -name 'kestro.*')"
if [[ -n "$left$left_info" ]]; then
    echo "check-package: files of the package are left after the purge:" >&2
    echo "$left$left_info" >&2
    exit 1
fi
echo "check-package: the package builds, passes lintian, works installed and leaves nothing behind"
