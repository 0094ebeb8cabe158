#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop entry's launcher, laid out as installed: it seeds the
# operator's folder once, never replaces a table there, and starts the
# program in that folder with the arguments it was given.
# Usage: launcher-test.sh LAUNCHER SEED LIBEXECDIR DATADIR BINDIR
set -euo pipefail
launcher="$1" built_seed="$2" libexecdir="$3" datadir="$4" bindir="$5"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The launcher and the seed where they are installed, and in place of the
# program one that tells where it was started and with what.
prefix="$work/prefix"
mkdir -p "$prefix/$libexecdir/kestro" "$prefix/$datadir/kestro" "$prefix/$bindir"
install -m 755 "$launcher" "$prefix/$libexecdir/kestro/start-kestro-qx"
cp "$built_seed" "$prefix/$datadir/kestro/icdata.db"
seed="$prefix/$datadir/kestro/icdata.db"
cat > "$prefix/$bindir/Kestro_QX" <<'PROGRAM'
#!/bin/sh
echo "$PWD|$*"
PROGRAM
chmod +x "$prefix/$bindir/Kestro_QX"
# Started through a symbolic link, as a menu or a user's own link may do.
ln -s "$prefix/$libexecdir/kestro/start-kestro-qx" "$work/start"

launch() { # HOME XDG_DATA_HOME ARGS...
    local home="$1" data="$2"
    shift 2
    env -u XDG_DATA_HOME HOME="$home" ${data:+XDG_DATA_HOME="$data"} "$work/start" "$@"
}

# Where the table goes: XDG_DATA_HOME when it is an absolute path, else the
# default under HOME.
while IFS='|' read -r name data expected; do
    home="$work/$name/home"
    mkdir -p "$home"
    data="${data//@/$work/$name}"
    expected="$work/$name/${expected}"
    started="$(launch "$home" "$data" --some 'two words')" || { fail "$name: the launcher failed"; continue; }
    [[ "$started" == "$expected|--some two words" ]] || fail "$name: started as '$started', not in $expected"
    cmp -s "$seed" "$expected/icdata.db" || fail "$name: $expected/icdata.db is not the seed"
done <<'CASES'
default||home/.local/share/kestro
xdg-data-home|@/data|data/kestro
relative-xdg-data-home|relative/data|home/.local/share/kestro
CASES

# A second start keeps what the operator made of the table, byte for byte,
# and leaves nothing else behind.
home="$work/kept/home"
folder="$home/.local/share/kestro"
launch "$home" "" >/dev/null
printf 'the operator edited this' >> "$folder/icdata.db"
cp "$folder/icdata.db" "$work/kept/before"
launch "$home" "" >/dev/null
cmp -s "$work/kept/before" "$folder/icdata.db" || fail "a second start changed the operator's table"
[[ "$(ls -A "$folder")" == "icdata.db" ]] || fail "the folder holds more than the table: $(ls -A "$folder")"

# A table that is a link, even to nowhere, is the operator's too.
home="$work/link/home"
folder="$home/.local/share/kestro"
mkdir -p "$folder"
ln -s "$work/link/elsewhere.db" "$folder/icdata.db"
launch "$home" "" >/dev/null
[[ ! -e "$work/link/elsewhere.db" ]] || fail "the seed was written through a link"

# A folder that cannot be made stops the launcher before the program starts.
home="$work/blocked/home"
mkdir -p "$home/.local"
touch "$home/.local/share"
if started="$(launch "$home" "" 2>/dev/null)"; then
    fail "started although the folder could not be made: '$started'"
fi

if [[ $failures -ne 0 ]]; then
    exit 1
fi
echo "launcher: all cases passed"
