# SPDX-License-Identifier: GPL-3.0-or-later
# Prints the candidates zsh's completion offers for LINE, one a line as zsh
# would insert it (quoted), sorted: LINE and a Tab are typed into an
# interactive zsh on a pseudo-terminal that loads the completion functions of
# FOLDER with compinit, and compadd is wrapped to tell what it adds.
# Usage: zsh zsh-complete.zsh FOLDER LINE
zmodload zsh/zpty
folder=$1 line=$2
zpty shell zsh -f -i
# The markers are written as escapes, so that the terminal's echo of these
# lines is never taken for the output they mark.
zpty -w shell "PS1=; RPROMPT=; fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell 'compadd() { local -a hits; builtin compadd -A hits "$@";' \
    'print -rl -- ${hits/#/$'"'"'\x40HIT\x40'"'"'} >&2; builtin compadd "$@"; }'
zpty -w shell 'comppostfuncs=(completed); completed() { print -r -- $'"'"'\x40DONE\x40'"'"' >&2; };' \
    'print -r -- $'"'"'\x40READY\x40'"'"
zpty -r shell output '*@READY@*'
zpty -w -n shell "$line"$'\t'
zpty -r shell output '*@DONE@*'
zpty -d shell
print -r -- "$output" | grep -a '@HIT@' | sed 's/.*@HIT@//' | tr -d '\r' | LC_ALL=C sort -u
