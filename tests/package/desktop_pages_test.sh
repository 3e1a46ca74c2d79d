#!/usr/bin/env bash
# KIVO(1) and disk_kivo(1) document their programs' command lines as they
# are: every option and argument PROGRAM --help lists has an entry under
# OPTIONS, every option named there is one the program takes, and the
# synopsis names the arguments.
#
#   desktop_pages_test.sh PROGRAM PAGE [PROGRAM PAGE]...
#                                  PAGE is the man page's roff source
set -uo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"

# help_entries HELP TITLE: the first word of each entry of a section of a
# help text ("Options:", "Arguments:"), long and short names split.
help_entries() {
  awk -v title="$2" '
    $0 == title { inside = 1; next }
    !/^  / { inside = 0 }
    inside && /^  [^ ]/ {
      for (i = 1; i <= NF; i++) {
        name = $i
        sub(/,$/, "", name)
        print name
        if ($i !~ /,$/) break
      }
    }
  ' <<<"$1" | sort -u
}

# page_section PAGE TITLE: the roff text of the .SH section TITLE.
page_section() {
  awk -v title="$2" '
    /^\.SH / { heading = substr($0, 5); gsub(/"/, "", heading); inside = heading == title; next }
    inside
  ' "$1"
}

# entry_names ROFF: the options and arguments the .TP entries of ROFF name,
# with roff's escapes and fonts taken off.
entry_names() {
  awk '
    prev == ".TP" {
      line = $0
      sub(/^\.[A-Z]+ /, "", line)
      gsub(/\\-/, "-", line); gsub(/\\f[BIPR]/, "", line); gsub(/"/, "", line)
      n = split(line, words, /[ ,]+/)
      # An entry is options, or one argument; an upper-case word after an
      # option is its value.
      for (i = 1; i <= n; i++) if (words[i] ~ /^-/ || (i == 1 && words[i] ~ /^[A-Z]+$/)) print words[i]
    }
    { prev = $0 }
  ' <<<"$1" | sort -u
}

while (($# >= 2)); do
  program=$1
  page=$2
  shift 2
  name=$(basename "$program")
  help=$(QT_QPA_PLATFORM=offscreen "$program" --help 2>/dev/null)
  [[ -n $help ]] || fail "$name --help printed nothing"

  wanted=$(printf '%s\n' "$(help_entries "$help" "Options:")" \
    "$(help_entries "$help" "Arguments:")" | sed '/^$/d' | sort -u)
  options=$(page_section "$page" "OPTIONS")
  documented=$(entry_names "$options")
  expect_eq "$name(1) OPTIONS entries against $name --help" "$wanted" "$documented"

  # Each option's value is named as --help names it.
  while read -r option value; do
    [[ -n $value ]] || continue
    grep -qF -- "${option//-/\\-} \" ${value//[<>]/}\"" <<<"$options" ||
      fail "$name(1): $option is not shown with its value ${value//[<>]/}"
  done < <(sed -n 's/^  \(--[a-z-]*\) \(<[A-Z]*>\).*/\1 \2/p' <<<"$help")

  # The synopsis names every argument.
  synopsis=$(page_section "$page" "SYNOPSIS")
  while read -r argument; do
    [[ -n $argument ]] || continue
    grep -q "$argument" <<<"$synopsis" || fail "$name(1) SYNOPSIS lacks $argument"
  done < <(help_entries "$help" "Arguments:")

  if grep -q "reads no arguments" "$page"; then
    fail "$name(1) says it reads no arguments"
  fi
done
(($# == 0)) || fail "usage: desktop_pages_test.sh PROGRAM PAGE..."
finish
