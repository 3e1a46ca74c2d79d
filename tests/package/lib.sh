# shellcheck shell=bash
# Shared by the package tests (sourced). A check that fails prints what is
# wrong and the test goes on; finish fails the test if any check did.

failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  [[ $2 == "$3" ]] || fail "$1:"$'\n'"  expected: [$2]"$'\n'"  actual:   [$3]"
}

# need TOOL PACKAGE: stops the test when TOOL is missing, naming the Debian
# package that holds it.
need() {
  if ! command -v "$1" >/dev/null; then
    echo "FAIL: $1 not found (Debian package $2; scripts/dev test installs it)" >&2
    exit 1
  fi
}

# A scratch folder, removed when the test ends.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vq2-package-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

finish() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
