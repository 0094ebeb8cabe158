#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build tree into a staging folder (DESTDIR) and checks what a
# machine gets: the files in their places, no path into the build tree, a
# desktop entry that validates, man pages, and a library that another project
# builds against through its CMake package and its pkg-config file; and that
# the Debian packages (the install components) share the files out as they
# should.
# Usage: installed-tree-test.sh BUILD_DIR PREFIX LIBDIR SOURCE_DIR C_COMPILER [C_FLAGS]
set -euo pipefail
build="$1" prefix="$2" libdir="$3" source="$4" cc="$5" cflags="${6:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/stage"
root="$stage$prefix"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

DESTDIR="$stage" cmake --install "$build" >"$work/install.log"

for file in bin/Kestro_QX bin/kestro bin/kestro-sim; do
    [[ -x "$root/$file" ]] || fail "$file is not installed as a program"
done
for file in include/Vantu.h "$libdir/pkgconfig/vantu.pc" "$libdir/cmake/Vantu/VantuConfig.cmake" \
    "$libdir/cmake/Vantu/VantuConfigVersion.cmake" "$libdir/cmake/Vantu/VantuTargets.cmake" \
    share/kestro/icdata.db share/applications/kestro-qx.desktop share/icons/hicolor/scalable/apps/kestro.svg \
    share/man/man1/kestro.1.gz share/man/man1/kestro-sim.1.gz share/man/man1/Kestro_QX.1.gz \
    share/doc/kestro/copyright share/doc/kestro/changelog.gz \
    share/bash-completion/completions/kestro share/zsh/vendor-completions/_kestro; do
    [[ -f "$root/$file" ]] || fail "$file is not installed"
done
[[ -n "$(find "$stage" -name 60-kestro.rules -path '*/udev/rules.d/*')" ]] || fail "the udev rule is not installed"

# The library under its SONAME, the development link beside it, and no mode
# bits a mapped object has no use for.
library="$root/$libdir/libVantu.so.1"
[[ "$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" == "libVantu.so.1" ]] ||
    fail "libVantu.so.1 does not carry its SONAME"
[[ "$(readlink -f "$root/$libdir/libVantu.so")" == "$(readlink -f "$library")" ]] ||
    fail "libVantu.so does not lead to libVantu.so.1"
[[ "$(stat -c %a "$(readlink -f "$library")")" == 644 ]] || fail "the library's mode is not 644"

# The programs find the library through the loader's own path.
while IFS= read -r -d '' file; do
    if file -b "$file" | grep -q '^ELF' && readelf -d "$file" | grep -Eq '\((RPATH|RUNPATH)\)'; then
        fail "${file#"$stage"} keeps a run path: $(readelf -d "$file" | grep -E 'RPATH|RUNPATH')"
    fi
done < <(find "$stage" -type f -print0)
if grep -rlIF "$build" "$stage" >"$work/mentions"; then
    fail "installed files name the build tree: $(tr '\n' ' ' <"$work/mentions")"
fi

entry="$root/share/applications/kestro-qx.desktop"
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
# What the entry names is there: the launcher it runs and its icon.
exec_path="$(sed -n 's/^Exec=//p' "$entry")"
[[ -x "$stage$exec_path" ]] || fail "the desktop entry runs $exec_path, which is not installed"
icon="$(sed -n 's/^Icon=//p' "$entry")"
[[ -f "$root/share/icons/hicolor/scalable/apps/$icon.svg" ]] || fail "the desktop entry's icon $icon is not installed"
# Where software centres look for it; Packaging.AppStream validates it.
[[ -f "$root/share/metainfo/dev.kestro.Kestro_QX.metainfo.xml" ]] || fail "the AppStream metadata is not installed"
for program in kestro kestro-sim Kestro_QX; do
    page="$(gzip -dc "$root/share/man/man1/$program.1.gz")"
    grep -q '^\.TH ' <<<"$page" || fail "$program.1 is not a man page"
    grep -qF '\-\-help' <<<"$page" || fail "$program.1 does not list --help"
    grep -qF "$build" <<<"$page" && fail "$program.1 names the build tree"
done

# A project of someone else's, against the staged tree only.
consumer="$work/consumer"
PKG_CONFIG_SYSROOT_DIR="$stage" PKG_CONFIG_LIBDIR="$root/$libdir/pkgconfig" \
    cmake -S "$source/tests/packaging/consumer" -B "$consumer" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_EXE_LINKER_FLAGS="$cflags" -DCMAKE_PREFIX_PATH="$root" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >"$work/consumer.log" 2>&1 ||
    { cat "$work/consumer.log" >&2; fail "the consumer does not configure"; }
if cmake --build "$consumer" >>"$work/consumer.log" 2>&1; then
    for program in through_cmake through_pkg_config; do
        LD_LIBRARY_PATH="$root/$libdir" "$consumer/$program" || fail "$program does not run"
        ldd_line="$(LD_LIBRARY_PATH="$root/$libdir" ldd "$consumer/$program" | grep libVantu)"
        [[ "$ldd_line" == *"$root/$libdir/libVantu.so.1"* ]] || fail "$program loads another libVantu: $ldd_line"
    done
else
    cat "$work/consumer.log" >&2
    fail "the consumer does not build"
fi

# The packages: each installed file in exactly one of them, the library alone
# in libvantu1 and what programs build against it in libvantu-dev; kestro holds
# the rest. A file installed without a component would be in none of them.
listing() { (cd "$1" && find . -mindepth 1 -not -type d | sort); }
for component in kestro libvantu1 libvantu-dev; do
    DESTDIR="$work/$component" cmake --install "$build" --component "$component" >/dev/null
    listing "$work/$component" >"$work/$component.list"
done
sort -m "$work"/{kestro,libvantu1,libvantu-dev}.list >"$work/components.list"
diff <(listing "$stage") "$work/components.list" >&2 ||
    fail "the three packages do not hold the installed files, each once (< only installed, > in two packages)"
holds_exactly() { # COMPONENT PATTERN...: one file at least for each pattern, and no other file
    local component="$1" pattern extra
    shift
    local patterns=()
    for pattern in "$@"; do
        grep -Eq "^$pattern\$" "$work/$component.list" || fail "the $component package lacks $pattern"
        patterns+=(-e "^$pattern\$")
    done
    if extra="$(grep -Ev "${patterns[@]}" "$work/$component.list")"; then
        fail "the $component package holds what is not its own: $extra"
    fi
}
lib=".$prefix/$libdir"
holds_exactly libvantu1 "$lib/libVantu\.so\.1" "$lib/libVantu\.so\.1\.[0-9.]+" \
    ".$prefix/share/doc/libvantu1/copyright" ".$prefix/share/doc/libvantu1/changelog\.gz"
holds_exactly libvantu-dev "$lib/libVantu\.so" ".$prefix/include/Vantu\.h" "$lib/pkgconfig/vantu\.pc" \
    "$lib/cmake/Vantu/Vantu[A-Za-z-]*\.cmake" ".$prefix/share/doc/libvantu-dev/copyright" \
    ".$prefix/share/doc/libvantu-dev/changelog\.gz"

if [[ $failures -ne 0 ]]; then
    exit 1
fi
echo "installed tree: all checks passed"
