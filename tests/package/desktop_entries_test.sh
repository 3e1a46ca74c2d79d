#!/usr/bin/env bash
# The desktop entries pass desktop-file-validate without a word, and each
# names the icon and program that are installed under its id.
#
#   desktop_entries_test.sh DESKTOP_FILE...
set -uo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"
need desktop-file-validate desktop-file-utils

# value FILE KEY: the value of KEY in the file's [Desktop Entry] group.
value() {
  awk -F= -v key="$2" '/^\[/ { group = $0 } group == "[Desktop Entry]" && $1 == key {
    print substr($0, length(key) + 2); exit }' "$1"
}

declare -A programs=([org.corvane.kivo]=KIVO [org.corvane.disk_kivo]=disk_kivo)
# KIVO opens the image a file manager hands it; disk_kivo takes none.
declare -A commands=([org.corvane.kivo]="KIVO %f" [org.corvane.disk_kivo]=disk_kivo)
for file in "$@"; do
  id=$(basename "$file" .desktop)
  expect_eq "$id: desktop-file-validate" "" "$(desktop-file-validate "$file" 2>&1)"
  expect_eq "$id: Icon" "$id" "$(value "$file" Icon)"
  expect_eq "$id: Exec" "${commands[$id]-a program for $id}" "$(value "$file" Exec)"
  expect_eq "$id: StartupWMClass" "${programs[$id]-}" "$(value "$file" StartupWMClass)"
done
expect_eq "MimeType of KIVO" "application/x-vq2-floppy-image;" \
  "$(value "$(dirname "$1")/org.corvane.kivo.desktop" MimeType)"
finish
