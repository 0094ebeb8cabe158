#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the three Debian packages (kestro, libvantu1, libvantu-dev) from a
# build tree configured with -DCMAKE_INSTALL_PREFIX=/usr, has lintian check
# them as one group (an error or a warning fails), installs them together into
# a throwaway root with their own maintainer scripts, runs the installed
# `kestro list` and `kestro read` against the installed kestro-sim, checks
# every installed man page, AppStream metainfo file and bash completion, then
# removes and purges the packages and checks that nothing of them is left.
# The machine's own dpkg database is never touched.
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
arch="$(dpkg --print-architecture)"
packages=(kestro libvantu1 libvantu-dev)
declare -A deb
for package in "${packages[@]}"; do
    deb[$package]="$build/package/${package}_${version}_$arch.deb"
done

work="$(mktemp -d)"
sim_pid=
cleanup() {
    if [[ -n "$sim_pid" ]]; then kill "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

echo "== Packages"
rm -f "$build/package"/*.deb
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
# Exactly the three: a file installed without a component of its own would
# make a package of its own, and one of the three would miss it.
made="$(cd "$build/package" && ls -1 ./*.deb | sed 's|^\./||' | sort)"
expected="$(for package in "${packages[@]}"; do basename "${deb[$package]}"; done | sort)"
[[ "$made" == "$expected" ]] || fail "cpack made"$'\n'"$made"$'\n'"instead of"$'\n'"$expected"
printf '%s\n' "${deb[@]}"

# The programs and the development files need the library of their own build;
# the library's packages install beside those of another architecture.
for package in kestro libvantu-dev; do
    depends="$(dpkg-deb --field "${deb[$package]}" Depends)"
    [[ ", $depends," == *", libvantu1 (= $version),"* ]] ||
        fail "$package does not depend on libvantu1 (= $version): $depends"
done
for package in libvantu1 libvantu-dev; do
    [[ "$(dpkg-deb --field "${deb[$package]}" Multi-Arch)" == same ]] || fail "$package is not Multi-Arch: same"
done

echo "== Lintian"
# One run over the three, so that the checks across a library's packages
# (the development link, the package names) see all of them.
lintian --fail-on error,warning --tag-display-limit 0 --allow-root "${deb[@]}"

echo "== Install into a throwaway root"
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The maintainer scripts run outside the root, with DPKG_ROOT telling them so;
# the root holds no libc, so the packages' other dependencies cannot be met there.
in_root() { dpkg --root="$root" --force-script-chrootless --force-not-root --log=/dev/null "$@"; }
in_root --force-depends --install "${deb[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; exit 1; }
for package in "${packages[@]}"; do
    in_root --status "$package" | grep -q '^Status: install ok installed$' || fail "$package is not installed"
done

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
grep -q '^kestro-sim: serving' "$work/sim.log" || fail "kestro-sim did not start"
run_installed "$root/usr/bin/kestro" list | tee "$work/list.txt"
grep -q 'kestro-sim-0' "$work/list.txt" || fail "kestro list does not show the simulator"
run_installed "$root/usr/bin/kestro" -q -c 2048 read "$work/read.bin"
cmp "$work/chip.bin" "$work/read.bin"
echo "kestro read: the 2048 KiB read back are the simulator's image"
kill "$sim_pid"
wait "$sim_pid" || true
sim_pid=

# Each loop below checks whatever of its kind the packages install.
echo "== Man pages"
shopt -s nullglob
for page in "$root"/usr/share/man/man1/*.1.gz; do
    # Read and laid out as UTF-8, as man shows a page on today's terminals;
    # -ww turns every warning on.
    warnings="$(gzip -dc "$page" | groff -K utf-8 -T utf8 -ww -z -man 2>&1)"
    [[ -z "$warnings" ]] || fail "groff warns about ${page#"$root"}:"$'\n'"$warnings"
    echo "${page#"$root"}"
done

echo "== AppStream metainfo"
for metainfo in "$root"/usr/share/metainfo/*.xml; do
    # Errors and warnings fail; infos and pedantic hints are advice.
    if ! appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
        grep -q '^W:' "$work/appstream.log"; then
        cat "$work/appstream.log" >&2
        fail "appstreamcli does not pass ${metainfo#"$root"}"
    fi
    echo "${metainfo#"$root"}"
done

echo "== Bash completion"
for completion in "$root"/usr/share/bash-completion/completions/*; do
    # A completion file is named after the command it completes.
    command="$(basename "$completion")"
    bash -c 'source "$1" && complete -p "$2"' bash "$completion" "$command" >/dev/null ||
        fail "${completion#"$root"} does not load a completion for $command"
    echo "${completion#"$root"}"
done
shopt -u nullglob

echo "== Remove and purge"
in_root --remove "${packages[@]}"
# What has no conffiles or postrm is gone with its removal already.
for package in "${packages[@]}"; do
    if in_root --status "$package" 2>/dev/null | grep -q '^Status: deinstall ok config-files$'; then
        in_root --purge "$package"
    fi
done
left="$(find "$root" -mindepth 1 -not -path "$root/var" -not -path "$root/var/lib" -not -path "$root/var/lib/dpkg" \
    -not -path "$root/var/lib/dpkg/*")"
left_info="$(for package in "${packages[@]}"; do find "$root/var/lib/dpkg/info" -name "$package.*" -o -name "$package:*"; done)"
if [[ -n "$left$left_info" ]]; then
    echo "check-package: files of the packages are left after the purge:" >&2
    echo "$left$left_info" >&2
    exit 1
fi
echo "check-package: the packages build, pass lintian, work installed and leave nothing behind"
