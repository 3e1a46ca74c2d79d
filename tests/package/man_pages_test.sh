#!/usr/bin/env bash
# The man pages render without a warning of any kind (groff -ww), with their
# sections in order, their version in the footer and a NAME line that mandb
# can index.
#
#   man_pages_test.sh VERSION PAGE...
set -uo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"
need man man-db
need lexgrog man-db

version=$1
shift

declare -A expected_sections=(
  [vq2]="NAME|SYNOPSIS|DESCRIPTION|COMMANDS|OPTIONS|EXIT STATUS|JSON OUTPUT|ENVIRONMENT|FILES|EXAMPLES|SEE ALSO"
  [KIVO]="NAME|SYNOPSIS|DESCRIPTION|OPTIONS|EXIT STATUS|ENVIRONMENT|FILES|SEE ALSO"
  [disk_kivo]="NAME|SYNOPSIS|DESCRIPTION|OPTIONS|EXIT STATUS|ENVIRONMENT|FILES|SEE ALSO"
)

for page in "$@"; do
  name=$(basename "$page" .1)
  if [[ -z ${expected_sections[$name]+set} ]]; then
    fail "$page: no sections listed for this page in $0"
    continue
  fi
  rendered=$scratch/$name.txt
  MANWIDTH=80 MANPAGER=cat LC_ALL=C.UTF-8 \
    man --warnings=w -l "$page" >"$rendered" 2>"$scratch/$name.err"
  expect_eq "$name: man's exit status" 0 "$?"
  expect_eq "$name: man's warnings" "" "$(cat "$scratch/$name.err")"

  sections=$(grep -E '^[A-Z][A-Z ]+$' "$rendered" | paste -sd '|')
  expect_eq "$name: sections" "${expected_sections[$name]}" "$sections"
  footer=$(grep -v '^$' "$rendered" | tail -n 1)
  [[ $footer == "$name $version "* ]] ||
    fail "$name: footer [$footer] does not start with '$name $version'"
  expect_eq "$name: whatis entry" "$name" \
    "$(lexgrog "$page" 2>&1 | sed -n 's/^.*: "\(.*\) - .*"$/\1/p')"
done
finish
