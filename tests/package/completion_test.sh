#!/usr/bin/env bash
# The bash completion of vq2: sub-commands and options as vq2 --help lists
# them, image files for IMAGE, host files for HOSTFILE and a script file,
# folders for a mount point, the image's members for PATH, and nothing for
# other values and names.
#
#   completion_test.sh VQ2 COMPLETION_SCRIPT
set -uo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"

vq2=$1
completion=$2
PATH=$(dirname "$vq2"):$PATH
# shellcheck source=share/completion/vq2.bash
source "$completion"

expect_eq "the completion registered for vq2" "complete -F _vq2 vq2" \
  "$(complete -p vq2 2>&1)"

cd "$scratch" || exit 1
if ! { vq2 mkfs a.img && vq2 mkdir a.img /DOCS && echo text >c.txt &&
  vq2 put a.img c.txt "/DOCS/MY FILE.TXT" && vq2 put a.img c.txt /NOTES.TXT; }; then
  fail "making the fixture image failed"
fi
cp a.img KIVO.IMG
touch B.VQ2
mkdir sub sub2
touch sub/inner.txt

# complete WORD...: what _vq2 offers for the last word, sorted, one blank
# between.
complete_words() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _vq2 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

images="B.VQ2 KIVO.IMG a.img sub sub2"
host_files="B.VQ2 KIVO.IMG a.img c.txt sub sub2"
folders="sub sub2"
# words|expected
cases=(
  "vq2 rm|rm rmdir"
  "vq2 --|--help --sync --version"
  "vq2 mkfs --|--force --help --label --os --serial"
  "vq2 mkfs -|--force --help --label --os --serial -h"
  "vq2 mkfs --os |"
  "vq2 mkfs --os X |$images"
  "vq2 mkfs --label=X |$images"
  "vq2 info |$images"
  "vq2 info a|a.img"
  "vq2 info a.img |"
  "vq2 put a.img |$host_files"
  "vq2 put a.img c.txt |/DOCS/ /NOTES.TXT"
  "vq2 put a.img c.txt /DOCS/ --|--help --preserve --recursive --replace --skip"
  "vq2 put a.img c.txt d.txt |/DOCS/ /NOTES.TXT"
  "vq2 get a.img /DOCS/|/DOCS/MY\\ FILE.TXT"
  "vq2 get a.img DOCS/MY\\ F|DOCS/MY\\ FILE.TXT"
  "vq2 get a.img /DOCS/MY\\ FILE.TXT |$host_files"
  "vq2 rm a.img N|NOTES.TXT"
  "vq2 rm a.img /NOTES.TXT /D|/DOCS/"
  "vq2 get a.img /NOTES.TXT /DOCS/MY\\ FILE.TXT |$host_files"
  "vq2 rm a.img /NONE/|"
  "vq2 rm c.txt |"
  "vq2 mv a.img /NOTES.TXT |"
  "vq2 startup |$images"
  "vq2 startup a.img |info rm set"
  "vq2 startup a.img set |$host_files"
  "vq2 startup a.img set c.txt |"
  "vq2 startup a.img set --|--help"
  "vq2 mount |$images"
  "vq2 mount a.img |$folders"
  "vq2 mount a.img s|$folders"
  "vq2 mount a.img sub/|"
  "vq2 mount -f a.img |$folders"
  "vq2 mount a.img -o |"
  "vq2 mount a.img -o ro |$folders"
  "vq2 mount a.img sub |"
  "vq2 umount |$folders"
  "vq2 umount sub |"
  "vq2 batch a.img -f |$host_files"
  "vq2 batch a.img --file |$host_files"
  "vq2 batch a.img --file c|c.txt"
  "vq2 batch a.img -f sub/|sub/inner.txt"
  "vq2 batch a.img -f c.txt |"
)
for case in "${cases[@]}"; do
  words=${case%%|*}
  # Split at blanks, as bash does, but not at an escaped one ("MY\ F").
  read -ra typed <<<"${words//\\ /$'\1'}"
  typed=("${typed[@]//$'\1'/\\ }")
  # A trailing blank means the cursor is on a new, empty word.
  [[ $words == *" " ]] && typed+=("")
  expect_eq "completing '$words'" "${case#*|}" "$(complete_words "${typed[@]}")"
done

# Every sub-command vq2 --help lists, and nothing else.
listed=$(vq2 --help | awk '/^Subcommands:/ { s = 1; next } !/^  / { s = 0 }
                           s && /^  [^ ]/ { print $1 }' | sort | paste -sd ' ')
[[ $listed == *mkfs*startup* ]] || fail "vq2 --help lists no sub-commands: [$listed]"
expect_eq "completing 'vq2 '" "$listed" "$(complete_words vq2 "")"
finish
