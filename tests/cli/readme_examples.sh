#!/bin/sh
# Runs every example of the README's "Using vq2" section, in order, in an
# empty temporary folder, with the vq2 under test first on the PATH; the
# first command that fails fails the test.
#   readme_examples.sh VQ2_BINARY README
set -eu
vq2_binary=$1
readme=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
cd "$work"
PATH="$work/bin:$PATH" sh -e -x examples.sh
