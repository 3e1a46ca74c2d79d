#!/usr/bin/env bash
# vq2(1) documents vq2 as it is: every sub-command of vq2 --help (and of
# its sub-commands) has a section under COMMANDS whose heading names its
# arguments, every option is described in its section, the options of vq2
# itself under OPTIONS, and no section names a command vq2 lacks.
#
#   vq2_page_test.sh VQ2 PAGE      PAGE is the man page's roff source
set -uo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"

vq2=$1
page=$2

# help_section HELP TITLE: the first word of each entry of a section of a
# help text ("Subcommands:", "Options:"), long and short option names split.
help_section() {
  awk -v title="$2" '
    $0 == title { inside = 1; next }
    !/^  / { inside = 0 }
    inside && /^  [^ ]/ { split($1, names, ","); for (i in names) print names[i] }
  ' <<<"$1" | sort -u
}

# usage_slots HELP: the arguments of the usage line, after [OPTIONS].
usage_slots() {
  sed -n 's/^Usage: .*\[OPTIONS\] *//p' <<<"$1" | tr -d '[]'
}

# The page's sections: "NAME<TAB>heading words" for each .SS or .SH, and the
# text of each in a file of its own.
sections=$scratch/sections
mkdir -p "$sections"
awk -v dir="$sections" '
  /^\.S[SH] / {
    n++
    heading = substr($0, 5)
    gsub(/\\f[BIPR]|"|\[|\]|\|/, "", heading)
    print n "\t" substr($0, 2, 2) "\t" heading > (dir "/index")
    next
  }
  n { print > (dir "/" n) }
' "$page"

# section_text KIND WORDS...: the text of the first section of KIND (SS or
# SH) whose heading holds WORDS in this order, first word first; fails when
# there is none.
section_text() {
  local kind=$1 number heading_kind heading
  shift
  while IFS=$'\t' read -r number heading_kind heading; do
    [[ $heading_kind == "$kind" ]] || continue
    local -a words
    read -ra words <<<"$heading"
    [[ ${words[0],,} == "${1,,}" ]] || continue
    local want=0 word
    local -a wanted=("$@")
    for word in "${words[@]}"; do
      [[ $want -lt ${#wanted[@]} && ${word,,} == "${wanted[want],,}" ]] && ((want++))
    done
    if ((want == ${#wanted[@]})); then
      cat "$sections/$number"
      return 0
    fi
  done <"$sections/index"
  return 1
}

# check_command ARGS... -- NAMES...: the command NAMES (its words as typed,
# ARGS with stand-ins for the arguments before a sub-command).
check_command() {
  local -a args=() names=()
  while [[ $1 != -- ]]; do args+=("$1"); shift; done
  shift
  names=("$@")
  local help
  help=$("$vq2" "${args[@]}" --help) || { fail "vq2 ${args[*]} --help failed"; return; }
  local subcommands
  subcommands=$(help_section "$help" "Subcommands:")
  if [[ -n $subcommands ]]; then
    # Stand-ins for the arguments the usage puts before the sub-command.
    local -a before=() slot
    for slot in $(usage_slots "$help"); do
      [[ $slot == SUBCOMMAND ]] && break
      before+=("$slot")
    done
    local sub
    for sub in $subcommands; do
      check_command "${args[@]}" "${before[@]}" "$sub" -- "${names[@]}" "$sub"
    done
    return
  fi

  local -a heading=("${names[@]}")
  for slot in $(usage_slots "$help"); do heading+=("$slot"); done
  local text
  if ! text=$(section_text SS "${heading[@]}"); then
    fail "no section 'vq2 ${heading[*],,}' under COMMANDS"
    return
  fi
  local option
  for option in $(help_section "$help" "Options:"); do
    [[ $option == -h || $option == --help ]] && continue
    [[ $text == *"${option//-/\\-}"* ]] ||
      fail "vq2 ${names[*]}: option $option is not described in its section"
  done
}

top_help=$("$vq2" --help)
check_command -- 
for option in $(help_section "$top_help" "Options:"); do
  options_text=$(section_text SH OPTIONS) || { fail "no OPTIONS section"; break; }
  [[ $options_text == *"${option//-/\\-}"* ]] ||
    fail "vq2's option $option is not described under OPTIONS"
done

# Every command section names a sub-command vq2 has.
known=" $(help_section "$top_help" "Subcommands:" | paste -sd ' ') "
while IFS=$'\t' read -r _ kind heading; do
  [[ $kind == SS ]] || continue
  [[ $known == *" ${heading%% *} "* ]] ||
    fail "section '$heading' names no sub-command of vq2"
done <"$sections/index"
finish
