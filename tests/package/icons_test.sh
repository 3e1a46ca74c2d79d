#!/usr/bin/env bash
# The icons: each program's SVG is well-formed and square, its PNGs are the
# sizes of their folders and were rendered from the SVG as it is now, and
# its .ico (the window icon) holds every size, as PNG.
#
#   icons_test.sh ICON_FOLDER SIZE...
set -uo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"
need xmllint libxml2-utils

icons=$1
shift
sizes=("$@")

# be32 FILE OFFSET, le16 / le32 FILE OFFSET, byte FILE OFFSET: numbers read
# from a file.
byte() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }
le16() { echo $(($(byte "$1" "$2") + 256 * $(byte "$1" $(($2 + 1))))); }
le32() { echo $(($(le16 "$1" "$2") + 65536 * $(le16 "$1" $(($2 + 2))))); }
be32() { od -An -tx1 -j "$2" -N4 "$1" | tr -d ' ' | sed 's/^/0x/' | xargs printf '%d'; }

(cd "$icons" && sha256sum --quiet -c rendered-from.sha256) ||
  fail "an SVG changed since its PNGs were rendered: run scripts/render-icons"

for program in KIVO disk_kivo; do
  svg=$icons/$program.svg
  xmllint --noout "$svg" || fail "$program.svg is not well-formed XML"
  expect_eq "$program.svg viewBox" "0 0 256 256" \
    "$(xmllint --xpath 'string(/*[local-name()="svg"]/@viewBox)' "$svg")"

  for size in "${sizes[@]}"; do
    png=$icons/${size}x${size}/$program.png
    if [[ ! -f $png ]]; then
      fail "$png is missing"
      continue
    fi
    expect_eq "$png signature" "89504e470d0a1a0a" \
      "$(od -An -tx1 -N8 "$png" | tr -d ' ')"
    expect_eq "$png size" "${size}x${size}" "$(be32 "$png" 16)x$(be32 "$png" 20)"
  done

  ico=$icons/$program.ico
  expect_eq "$program.ico type and count" "1 ${#sizes[@]}" \
    "$(le16 "$ico" 2) $(le16 "$ico" 4)"
  entries=()
  for ((i = 0; i < $(le16 "$ico" 4); i++)); do
    entry=$((6 + 16 * i))
    width=$(byte "$ico" $entry)
    offset=$(le32 "$ico" $((entry + 12)))
    entries+=("$((width == 0 ? 256 : width)):$(od -An -tx1 -j "$offset" -N4 "$ico" | tr -d ' ')")
  done
  expected=()
  for size in "${sizes[@]}"; do expected+=("$size:89504e47"); done
  expect_eq "$program.ico sizes, each a PNG" "${expected[*]}" "${entries[*]}"
done
finish
