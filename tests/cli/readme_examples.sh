#!/bin/sh
# Runs every example of the README's "Using vq2" section, in order, in an
# empty temporary folder, with the vq2 under test first on the PATH; the
# first command that fails fails the test. Then, where FUSE mounts can be
# made, the "Mount" section's session in a folder of its own: every "$ "
# line in order, and what each vq2 line prints against the README's lines
# below it, dates, times and addresses aside (they follow the clock and the
# order in which cp copies).
#   readme_examples.sh VQ2_BINARY README
set -eu
vq2_binary=$1
readme=$2
work=$(mktemp -d)
trap 'if mountpoint -q "$work/mount/floppy" 2>/dev/null; then
        fusermount3 -u "$work/mount/floppy" || umount "$work/mount/floppy"
      fi
      rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$vq2_binary" "$work/bin/vq2"
# The lines of the ```sh blocks between "## Using vq2" and the next "## ".
awk '/^## Using vq2/ { section = 1; next }
     /^## / { section = 0 }
     section && /^```sh$/ { block = 1; next }
     section && /^```$/ { block = 0; next }
     section && block' "$readme" > "$work/examples.sh"
if [ ! -s "$work/examples.sh" ]; then
  echo "no examples in the README's vq2 section" >&2
  exit 1
fi
(cd "$work" && PATH="$work/bin:$PATH" sh -e -x examples.sh)

if ! [ -w /dev/fuse ] || ! command -v fusermount3 >/dev/null ||
    "$work/bin/vq2" mount 2>&1 | grep -q 'built without FUSE'; then
  echo "the Mount section's session skipped: FUSE mounts cannot be made here"
  exit 0
fi
# The console block of "## Mount": each "$ " line becomes a line of
# session.sh, its output going to out.N; below a vq2 line, the lines up to
# the next "$ " are what it prints, kept in expected.N.
session=$work/mount
mkdir "$session"
awk -v dir="$session" '
  /^## Mount/ { section = 1; next }
  /^## / { section = 0 }
  section && /^```console$/ { block = 1; next }
  section && /^```$/ { block = 0; next }
  !(section && block) { next }
  /^\$ / {
    n++
    command = substr($0, 3)
    printf "{ %s\n} > %s/out.%d\n", command, dir, n > (dir "/session.sh")
    compared = command ~ /^vq2 /
    if (compared) {
      print n > (dir "/compared")
      printf "" > (dir "/expected." n)
    }
    next
  }
  compared { print > (dir "/expected." n) }' "$readme"
if ! [ -s "$session/session.sh" ] || ! [ -s "$session/compared" ]; then
  echo "no session with vq2 in the README's Mount section" >&2
  exit 1
fi
(cd "$session" && PATH="$work/bin:$PATH" sh -e -x session.sh)
# "22/12/2026 10:30:56" and the address at the start of an ls line.
mask() {
  sed -E 's#[0-9]{2}/[0-9]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}#DATE#
          s#^ *[0-9]+ (DIR |File)#@ \1#' "$1"
}
status=0
while read -r n; do
  mask "$session/expected.$n" >"$session/want.$n"
  mask "$session/out.$n" >"$session/got.$n"
  if ! diff -u "$session/want.$n" "$session/got.$n"; then
    echo "the Mount section's line $n prints otherwise than the README says" >&2
    status=1
  fi
done <"$session/compared"
exit $status
