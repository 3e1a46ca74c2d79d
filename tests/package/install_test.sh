#!/usr/bin/env bash
# cmake --install lays out exactly the programs and their files under a
# prefix, and what it installs works there: vq2 --version, the desktop
# entries' programs and icons, the compressed man pages, the changelog and
# copyright, the completion.
#
#   install_test.sh CMAKE BUILD_DIR VERSION
set -uo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"
need dpkg-parsechangelog dpkg-dev

cmake=$1
build=$2
version=$3
root=$scratch/root
"$cmake" --install "$build" --prefix "$root" >"$scratch/install.log" 2>&1 ||
  fail "cmake --install failed:"$'\n'"$(cat "$scratch/install.log")"

expected=(
  bin/KIVO
  bin/disk_kivo
  bin/vq2
  share/applications/org.corvane.disk_kivo.desktop
  share/applications/org.corvane.kivo.desktop
  share/bash-completion/completions/vq2
  share/doc/corvane-vq2/changelog.gz
  share/doc/corvane-vq2/copyright
)
for size in 128x128 16x16 256x256 32x32 48x48 64x64; do
  for id in org.corvane.disk_kivo org.corvane.kivo; do
    expected+=("share/icons/hicolor/$size/apps/$id.png")
  done
done
expected+=(
  share/icons/hicolor/scalable/apps/org.corvane.disk_kivo.svg
  share/icons/hicolor/scalable/apps/org.corvane.kivo.svg
  share/man/man1/KIVO.1.gz
  share/man/man1/disk_kivo.1.gz
  share/man/man1/vq2.1.gz
  share/metainfo/org.corvane.disk_kivo.metainfo.xml
  share/metainfo/org.corvane.kivo.metainfo.xml
  share/mime/packages/corvane-vq2.xml
  share/vq2/vq2.schema.json
)
expect_eq "installed files" "$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)" \
  "$(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)"

expect_eq "installed vq2 --version" "vq2 $version" "$("$root/bin/vq2" --version)"

for desktop in "$root"/share/applications/*.desktop; do
  id=$(basename "$desktop" .desktop)
  program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [[ -x $root/bin/$program ]] || fail "$id: Exec=$program is not installed"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  for size in 16x16 32x32 48x48 64x64 128x128 256x256; do
    [[ -f $root/share/icons/hicolor/$size/apps/$icon.png ]] ||
      fail "$id: no $size icon '$icon'"
  done
done

for page in "$root"/share/man/man1/*.gz; do
  gzip -t "$page" || fail "$page is not a whole gzip file"
  name=$(basename "$page" .1.gz)
  # Read whole before it is searched: grep -q stops at the first match, and
  # a writer still piping into it would die of SIGPIPE and fail the pipe.
  grep -q "^\.TH ${name^^} 1 " <<<"$(zcat "$page")" ||
    fail "$page has no .TH for $name(1)"
done

# The changelog parses, names this release and a maintainer with an address.
doc=$root/share/doc/corvane-vq2
zcat "$doc/changelog.gz" >"$scratch/changelog"
expect_eq "changelog version" "$version" \
  "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>&1)"
maintainer=$(dpkg-parsechangelog -l "$scratch/changelog" -S Maintainer 2>&1)
[[ $maintainer =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "changelog maintainer [$maintainer] is no name with an address"
expect_eq "copyright contact" "Upstream-Contact: $maintainer" \
  "$(grep '^Upstream-Contact:' "$doc/copyright")"

expect_eq "installed completion" "complete -F _vq2 vq2" \
  "$(bash -c 'source "$1" && complete -p vq2' _ "$root/share/bash-completion/completions/vq2")"
finish
