#!/usr/bin/env bash
# The MIME type of VQ2 images, compiled with the system's shared-mime-info
# database: an image is told by its MAT whatever its name, "*.vq2" names
# one, and other "*.img" files stay raw disk images.
#
#   mime_test.sh VQ2 MIME_XML
set -uo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"
need update-mime-database shared-mime-info
need gio libglib2.0-bin

vq2=$1
data=$scratch/data
mkdir -p "$data/mime/packages"
cp "$2" "$data/mime/packages/"
export XDG_DATA_HOME=$data XDG_DATA_DIRS=/usr/share
expect_eq "update-mime-database's messages" "" \
  "$(update-mime-database "$data/mime" 2>&1)"

cd "$scratch" || exit 1
"$vq2" mkfs image.img || fail "vq2 mkfs failed"
for copy in IMAGE.IMG image.vq2 image.bin broken.img; do cp image.img "$copy"; done
# "MAT" spelt wrong at the start of sector 1.
printf 'X' | dd of=broken.img bs=1 seek=512 conv=notrunc status=none
truncate -s 1474560 raw.img

cases=(
  "image.img|application/x-vq2-floppy-image"
  "IMAGE.IMG|application/x-vq2-floppy-image"
  "image.vq2|application/x-vq2-floppy-image"
  "image.bin|application/x-vq2-floppy-image"
  "raw.img|application/x-raw-disk-image"
  "broken.img|application/x-raw-disk-image"
)
for case in "${cases[@]}"; do
  file=${case%%|*}
  expect_eq "type of $file" "${case#*|}" \
    "$(gio info -a standard::content-type "$file" | sed -n 's/^ *standard::content-type: //p')"
done
finish
