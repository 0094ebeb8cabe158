#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# kestro's bash completion, driven as bash drives it (COMP_WORDS, COMP_CWORD,
# COMP_LINE), once with bash-completion loaded and once sourced alone, and
# its zsh completion, typed into zsh on a pseudo-terminal; with the built
# kestro listing running simulators. Both must offer every option of
# `kestro --help`.
# Usage: completion-test.sh BASH_COMPLETION ZSH_COMPLETION KESTRO KESTRO_SIM
set -euo pipefail
completion="$1" zsh_completion="$2" kestro="$3" sim="$4"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
sim_pids=()
cleanup() {
    for pid in "${sim_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Programmers whose ids need quoting, one that looks like an index, and one
# whose id would run a command if the completion ever evaluated it.
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
ids=(A 'bench 2' 0042 $'T\tX$(touch pwned)')
for id in "${ids[@]}"; do
    log="$work/sim-${#sim_pids[@]}.log"
    "$sim" --chip SST25VF016B --instance "$id" >"$log" 2>&1 &
    sim_pids+=($!)
    for _ in $(seq 100); do
        grep -qs '^kestro-sim: serving' "$log" && break
        sleep 0.1
    done
    grep -q '^kestro-sim: serving' "$log" || { cat "$log" >&2; echo "FAIL: kestro-sim $id did not start" >&2; exit 1; }
done

files="$work/files"
mkdir -p "$files/dumps"
touch "$files/image.bin" "$files/fw.hex" "$files/my image.bin"
cd "$files"

commands=(list identify detect read write verify erase blank auto program)
help="$("$kestro" --help)"
mapfile -t long_options < <(grep -oE '^  (-[a-zA-Z], )?--[a-z-]+' <<<"$help" | grep -oE -- '--[a-z-]+')
mapfile -t short_options < <(grep -oE '^  -[a-zA-Z],' <<<"$help" | tr -d ' ,')
[[ ${#long_options[@]} -gt 10 && ${#short_options[@]} -gt 3 ]] || fail "no options read from kestro --help"

# The checks, for either shell: `offer` names the function that prints what
# the shell offers for its arguments, one candidate a line, sorted, and
# `shell` names the shell in messages.
# expect NAME CANDIDATES... -- ARGS...: exactly these are offered.
expect() {
    local name="$1" expected=() want got
    shift
    while [[ $1 != -- ]]; do expected+=("$1"); shift; done
    shift
    want="$([[ ${#expected[@]} -eq 0 ]] || printf '%s\n' "${expected[@]}" | LC_ALL=C sort)"
    got="$("$offer" "$@")" || { fail "$shell: $name: the completion did not finish"; return; }
    [[ $got == "$want" ]] || fail "$shell: $name: offered [${got//$'\n'/ }], not [${want//$'\n'/ }]"
}
# lacks NAME OPTIONS... -- ARGS...: options are offered, but none of these.
lacks() {
    local name="$1" refused=() got option
    shift
    while [[ $1 != -- ]]; do refused+=("$1"); shift; done
    shift
    got="$("$offer" "$@")" || { fail "$shell: $name: the completion did not finish"; return; }
    [[ $got == *--quiet* ]] || fail "$shell: $name: no options offered: [${got//$'\n'/ }]"
    for option in "${refused[@]}"; do
        if grep -qxF -- "$option" <<<"$got"; then
            fail "$shell: $name: offers $option, which the command line refuses"
        fi
    done
}

run_cases() { # MODE: full (bash-completion loaded) or alone
    local mode="$1" shell="bash ($1)" offer=offered
    set +euo pipefail
    if [[ $mode == full ]]; then
        # Loaded on demand by its installed name, as bash-completion does on
        # the first Tab after `kestro`, from the user's folder.
        export BASH_COMPLETION_USER_DIR="$work/bash-completion"
        mkdir -p "$BASH_COMPLETION_USER_DIR/completions"
        ln -s "$completion" "$BASH_COMPLETION_USER_DIR/completions/kestro"
        source /usr/share/bash-completion/bash_completion
        declare -F _init_completion >/dev/null || { fail "$shell: bash-completion gave no _init_completion"; return; }
        __load_completion kestro || { fail "$shell: bash-completion does not load the completion"; return; }
    else
        source "$completion"
    fi
    [[ "$(complete -p kestro)" == "complete -F _kestro kestro" ]] || fail "$shell: complete -p kestro: $(complete -p kestro)"
    declare -F _filedir >/dev/null && [[ $mode == alone ]] && fail "$shell: bash-completion was loaded"

    # What bash offers for WORDS, the cursor at the end of the last. A word
    # `=` joins its neighbours in the line, as bash splits `--pins=spi` into
    # three words.
    offered() {
        local line='' word
        for word in "$@"; do
            if [[ $word == = || $line == *= ]]; then line+=$word; else line+="${line:+ }$word"; fi
        done
        COMP_WORDS=("$@") COMP_CWORD=$(($# - 1)) COMP_LINE=$line COMP_POINT=${#line} COMPREPLY=()
        _kestro "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        [[ ${#COMPREPLY[@]} -eq 0 ]] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
    }
    local quoted_ids=(A 'bench\ 2' 0042 "\$'T\\tX\$(touch pwned)'")
    expect 'commands' "${commands[@]}" -- kestro ''
    expect 'commands by prefix' read -- kestro re
    expect 'commands after an option and its value' "${commands[@]}" -- kestro --pins spi ''
    expect 'commands after a value run into its option' "${commands[@]}" -- kestro -c2048 ''
    expect 'long options' "${long_options[@]}" -- kestro --
    expect '--pins' spi 24cx 24cx-io -- kestro --pins ''
    expect '--pins=' spi 24cx 24cx-io -- kestro --pins = ''
    expect '--pins=24' 24cx 24cx-io -- kestro -q --pins = 24
    expect '--format' bin ihex srec -- kestro read --format ''
    expect '--format=i' ihex -- kestro read --format = i
    expect '-b' 32 64 -- kestro -b ''
    expect '-b run together with -q' 32 64 -- kestro -qb ''
    expect 'no value offered for -c' -- kestro -c ''
    expect 'read FILE' dumps fw.hex image.bin 'my image.bin' -- kestro read ''
    expect 'write FILE by prefix' fw.hex -- kestro -c 2048 write f
    expect 'FILE after --' dumps fw.hex image.bin 'my image.bin' -- kestro -- program ''
    expect '--chip-table FILE' dumps fw.hex image.bin 'my image.bin' -- kestro --chip-table ''
    expect 'no FILE for identify' -- kestro identify ''
    expect 'one FILE only' -- kestro read image.bin ''
    expect '--instance' "${quoted_ids[@]}" -- "$kestro" --instance ''
    expect '--instance=b' 'bench\ 2' -- "$kestro" --instance = b
    expect '-d: indices and the ids no index hides' 0 1 2 3 A 'bench\ 2' "${quoted_ids[3]}" -- "$kestro" -d ''
    expect '-d 0: the index, not the numeric id' 0 -- "$kestro" -qd 0
    expect '--device, kestro from PATH' 0 1 2 3 A 'bench\ 2' "${quoted_ids[3]}" -- kestro read --device ''
    expect 'a kestro that is not there: the one in PATH' "${quoted_ids[@]}" -- "$work/nowhere/kestro" --instance ''

    lacks 'detect takes no size' -c --capacity -b --block --repeat --verify --whole-chip -- kestro detect -
    lacks 'list takes no --all' --all -- kestro list --
    lacks '--all takes no programmer' -d --device --instance -- kestro --all erase --
    lacks 'a programmer takes no --all' --all --device --instance -- kestro -d 0 --
    lacks 'an option once' --pins --format -- kestro --pins spi --format = bin -
    local read_options=() option
    for option in "${long_options[@]}"; do
        [[ $option == --verify || $option == --whole-chip ]] || read_options+=("$option")
    done
    expect 'read -: options and standard output' "${read_options[@]}" "${short_options[@]}" - -- kestro read -
    lacks 'no standard output for --all read' - -- kestro --all read -
    expect 'write --verify: --whole-chip' --whole-chip -- kestro write --verify --wh
    expect 'after --, no options' -- kestro identify -- -
}

modes=(alone)
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
    modes+=(full)
else
    echo "completion: bash-completion is not installed; its cases are left out"
fi
for mode in "${modes[@]}"; do
    # Each mode in its own shell, so that bash-completion loaded for one
    # cannot help the other; PATH finds the built kestro by its bare name.
    (
        PATH="$(dirname "$kestro"):$PATH"
        failures=0
        run_cases "$mode"
        exit $((failures != 0))
    ) || failures=$((failures + 1))
done
# zsh, where it is installed: the line typed, then a Tab.
zsh_offered() { # LINE
    PATH="$(dirname "$kestro"):$PATH" timeout 30 zsh "$here/zsh-complete.zsh" "$(dirname "$zsh_completion")" "$1"
}
if command -v zsh >/dev/null; then
    shell=zsh offer=zsh_offered
    zsh -n "$zsh_completion" || fail "zsh: $zsh_completion does not parse"
    zsh_ids=(A 'bench\ 2' 0042 "T\$'\\t'X\\\$\\(touch\\ pwned\\)")
    expect 'commands' "${commands[@]}" -- 'kestro '
    expect 'long options' "${long_options[@]}" -- 'kestro --'
    expect '--pins=' spi 24cx 24cx-io -- 'kestro --pins='
    expect '--format' bin ihex srec -- 'kestro read --format '
    expect '-b' 32 64 -- 'kestro -b '
    expect 'read FILE' - dumps fw.hex image.bin 'my\ image.bin' -- 'kestro read '
    expect 'no FILE for identify' -- 'kestro identify '
    expect '--all read FILE, no standard output' dumps fw.hex image.bin 'my\ image.bin' -- 'kestro --all read '
    expect '--instance' "${zsh_ids[@]}" -- 'kestro --instance '
    expect '--instance=b' 'bench\ 2' -- 'kestro --instance=b'
    expect '-d: indices and the ids no index hides' 0 1 2 3 A 'bench\ 2' "${zsh_ids[3]}" -- 'kestro -d '
    lacks 'detect takes no size' -c --capacity -b --block --repeat --verify --whole-chip -- 'kestro detect -'
    lacks 'list takes no --all' --all -- 'kestro list --'
    lacks '--all takes no programmer' -d --device --instance -- 'kestro --all erase -'
else
    echo "completion: zsh is not installed; its cases are left out"
fi

[[ ! -e pwned ]] || fail "an instance id was run as a command"

if [[ $failures -ne 0 ]]; then
    exit 1
fi
echo "completion: all cases passed"
