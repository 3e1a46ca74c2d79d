#!/usr/bin/env bash
# The AppStream metainfo passes appstreamcli validate (pedantic, offline),
# names the desktop entry of its id and carries this release.
#
#   metainfo_test.sh VERSION RELEASE_DATE METAINFO_FILE...
set -uo pipefail
# shellcheck source=tests/package/lib.sh
source "$(dirname "$0")/lib.sh"
need appstreamcli appstream
need xmllint libxml2-utils

version=$1
date=$2
shift 2
for file in "$@"; do
  id=$(basename "$file" .metainfo.xml)
  output=$(LC_ALL=C.UTF-8 appstreamcli validate --no-net --pedantic --no-color "$file" 2>&1)
  expect_eq "$id: appstreamcli validate's status" 0 "$?"
  # Not even an info or a pedantic note.
  expect_eq "$id: appstreamcli validate's report" \
    "✔ Validation was successful." "$output"
  expect_eq "$id: id" "$id" "$(xmllint --xpath 'string(/component/id)' "$file")"
  expect_eq "$id: launchable" "$id.desktop" \
    "$(xmllint --xpath 'string(/component/launchable[@type="desktop-id"])' "$file")"
  expect_eq "$id: release" "$version $date" \
    "$(xmllint --xpath 'concat(/component/releases/release[1]/@version, " ", /component/releases/release[1]/@date)' "$file")"
done
finish
