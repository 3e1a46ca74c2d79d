#!/usr/bin/env bash
# The .deb: its control fields (this release, the maintainer, fuse3 for vq2
# mount), its contents (what cmake --install lays out, under /usr, and the
# lintian overrides that only the package holds), hardened programs, and
# lintian with nothing to say at warning or error level and no hardening tag
# even at info level.
#
#   deb_test.sh CMAKE CPACK BUILD_DIR VERSION MAINTAINER [DEB]
#
# Without DEB it makes the package from BUILD_DIR into a scratch folder.
set -uo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"
need dpkg-deb dpkg
need readelf binutils
need lintian lintian

cmake=$1
cpack=$2
build=$3
version=$4
maintainer=$5
deb=${6-}
if [[ -z $deb ]]; then
  "$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/packages" \
    >"$scratch/cpack.log" 2>&1 ||
    { fail "cpack failed:"$'\n'"$(cat "$scratch/cpack.log")"; finish; }
  deb=$(find "$scratch/packages" -maxdepth 1 -name '*.deb')
fi
[[ -f $deb ]] || { fail "no .deb [$deb]"; finish; }

field() { dpkg-deb --field "$deb" "$1"; }
expect_eq "Package" corvane-vq2 "$(field Package)"
expect_eq "Version" "$version" "$(field Version)"
expect_eq "Maintainer" "$maintainer" "$(field Maintainer)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
  fail "Maintainer [$(field Maintainer)] is no name with an address"
expect_eq "Recommends" fuse3 "$(field Recommends)"
[[ $(field Depends) != *fuse* ]] || fail "Depends names fuse: $(field Depends)"

# The package holds what a prefix install holds, and the overrides besides.
"$cmake" --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 ||
  fail "cmake --install failed:"$'\n'"$(cat "$scratch/install.log")"
expected=$({
  cd "$scratch/prefix" && find . -type f -o -type l | sed 's|^\./|usr/|'
  echo usr/share/lintian/overrides/corvane-vq2
} | LC_ALL=C sort)
actual=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' |
  sed 's|^\./||' | LC_ALL=C sort)
expect_eq "files of the package" "$expected" "$actual"

# Every program is a PIE with read-only relocations bound at start.
dpkg-deb --extract "$deb" "$scratch/root"
for program in "$scratch"/root/usr/bin/*; do
  name=$(basename "$program")
  # Each listing is read whole before it is searched: grep -q stops at the
  # first match, and readelf still writing would die of SIGPIPE.
  grep -q 'Type:[[:space:]]*DYN' <<<"$(readelf -h "$program")" ||
    fail "$name is no PIE"
  grep -q GNU_RELRO <<<"$(readelf -lW "$program")" ||
    fail "$name has no RELRO segment"
  grep -q 'FLAGS.*BIND_NOW' <<<"$(readelf -dW "$program")" ||
    fail "$name is not bound now"
done

# vq2 scan digests through libcrypto: a vq2 that loads it at run time (one
# not linked statically) needs libssl3 among the Depends.
if grep -q 'NEEDED.*libcrypto' <<<"$(readelf -dW "$scratch/root/usr/bin/vq2")"; then
  [[ $(field Depends) == *libssl3* ]] ||
    fail "vq2 loads libcrypto but Depends lacks libssl3: $(field Depends)"
fi

# Info tags too: a hardening tag is one, and must not be there.
lintian -I --fail-on error,warning "$deb" >"$scratch/lintian.txt" 2>&1 ||
  fail "lintian:"$'\n'"$(cat "$scratch/lintian.txt")"
hardening=$(grep -E '^[A-Z]: [^ ]+: hardening-' "$scratch/lintian.txt")
[[ -z $hardening ]] || fail "lintian's hardening tags:"$'\n'"$hardening"
cat "$scratch/lintian.txt"
finish
