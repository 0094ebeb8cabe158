#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a source file includes a header of a layer above its own (or of
# another folder on its own level), when a CMakeLists.txt links a target of
# such a layer, or when library/, files/, programmer/ or cli/ pulls in Qt Widgets,
# directly or through a target that links them. Each finding is
# one line naming the file and what it includes or links.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"

# The allowed order, lowest first. A folder uses only folders of lower levels
# and itself; folders on one level stay apart.
layers=(
  "1 library"
  "2 files"
  "2 programmer"
  "3 widgets"
  "4 selftest"
  "4 chiptable"
  "5 app"
  "5 cli"
)
# Folders without widgets.
widget_free=(library files programmer cli)
# The simulator plays the firmware: it shares no header of the program, so it
# keeps the protocol's constants of its own. Tests, benchmarks and fuzzers sit
# on top and may include anything.
apart=(sim)

declare -A level_of
for entry in "${layers[@]}"; do level_of[${entry#* }]=${entry%% *}; done

sources() { git ls-files --cached --others --exclude-standard -- "$@" | grep -E '\.(h|hpp|c|cpp|in)$' || true; }

# The folder holding each header, by file name.
declare -A folder_of
for folder in "${!level_of[@]}"; do
  while read -r file; do
    [[ -n "$file" ]] && folder_of[$(basename "$file")]+="$folder "
  done < <(sources "$folder")
done

failures=0
fail() {
  echo "check-layers: $1" >&2
  failures=$((failures + 1))
}

# Whether a file in folder $1 may include a header that lives in folder $2.
may_use() {
  [[ "$1" == "$2" ]] || (( ${level_of[$2]} < ${level_of[$1]} ))
}

for folder in "${!level_of[@]}" "${apart[@]}"; do
  while read -r file; do
    [[ -n "$file" ]] || continue
    while IFS= read -r include; do
      header="$(basename "$include")"
      for owner in ${folder_of[$header]:-}; do
        # A header of the file's own folder shadows one of the same name elsewhere.
        [[ " ${folder_of[$header]} " == *" $folder "* ]] && break
        if [[ -z "${level_of[$folder]:-}" ]]; then
          [[ "$owner" == library ]] || fail "$file includes \"$include\" from $owner/, which $folder/ keeps apart from"
        elif ! may_use "$folder" "$owner"; then
          fail "$file includes \"$include\" from $owner/, a layer not below $folder/"
        fi
      done
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
  done < <(sources "$folder")
done

# Targets by the folder that defines them.
declare -A folder_of_target
for folder in "${!level_of[@]}"; do
  [[ -f "$folder/CMakeLists.txt" ]] || continue
  for target in $(sed -n 's/^[[:space:]]*add_library(\([A-Za-z0-9_]*\).*/\1/p' "$folder/CMakeLists.txt"); do
    folder_of_target[$target]=$folder
  done
done
# What each target links, from its target_link_libraries calls.
declare -A links_of
for folder in "${!level_of[@]}"; do
  [[ -f "$folder/CMakeLists.txt" ]] || continue
  while read -r target words; do
    links_of[$target]+=" $words"
  done < <(tr '\n' ' ' < "$folder/CMakeLists.txt" | grep -o 'target_link_libraries([^)]*)' |
           sed 's/^target_link_libraries(//; s/)$//')
done
# Whether a target brings Qt Widgets, itself or through a target it links.
has_widgets() {
  local word
  for word in ${links_of[$1]:-}; do
    [[ "$word" == *::Widgets ]] && return 0
    [[ "$word" != "$1" && -n "${folder_of_target[$word]:-}" ]] && has_widgets "$word" && return 0
  done
  return 1
}
for folder in "${!level_of[@]}"; do
  [[ -f "$folder/CMakeLists.txt" ]] || continue
  for word in $(tr '()' '  ' < "$folder/CMakeLists.txt"); do
    owner="${folder_of_target[$word]:-}"
    if [[ -n "$owner" ]] && ! may_use "$folder" "$owner"; then
      fail "$folder/CMakeLists.txt links $word of $owner/, a layer not below $folder/"
    elif [[ -n "$owner" && " ${widget_free[*]} " == *" $folder "* ]] && has_widgets "$word"; then
      fail "$folder/CMakeLists.txt links $word of $owner/, which has widgets; $folder/ has none"
    fi
  done
done

# Qt Widgets, by module include or by class header.
widget_headers="$(qtpaths6 --query QT_INSTALL_HEADERS 2>/dev/null || qmake6 -query QT_INSTALL_HEADERS 2>/dev/null || true)/QtWidgets"
for folder in "${widget_free[@]}"; do
  while read -r file; do
    [[ -n "$file" ]] || continue
    while IFS= read -r include; do
      if [[ "$include" == QtWidgets* || ( -d "$widget_headers" && -f "$widget_headers/$include" ) ]]; then
        fail "$file includes <$include> of Qt Widgets; $folder/ has no widgets"
      fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p' "$file")
  done < <(sources "$folder")
  while IFS= read -r line; do
    fail "$line: links Qt Widgets; $folder/ has no widgets"
  done < <(git ls-files --cached --others --exclude-standard -- "$folder" | grep 'CMakeLists.txt$' |
           xargs -r grep -HnE 'Qt6?::Widgets|COMPONENTS[^)]*Widgets' || true)
done

if (( failures > 0 )); then
  order=""
  for entry in "${layers[@]}"; do order+="${entry%% *}:${entry#* }/ "; done
  echo "check-layers: $failures finding(s); the levels, lowest first: $order" >&2
  exit 1
fi
echo "check-layers: the layers hold"
