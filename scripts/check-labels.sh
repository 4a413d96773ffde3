#!/bin/sh
# Fails when a ctest entry of the build folder $1 carries none of the project's labels, so that
# `make check` and `ctest -L` cannot leave a test out unnoticed.
set -eu
dir=${1:?build folder}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
names() { sed -n 's/^ *Test *#[0-9]*: //p' | sort; }
# A test program that was not built (make check builds only some) stands as one "<target>_NOT_BUILT" entry.
(cd "$dir" && ctest -N) | names | grep -v '_NOT_BUILT$' >"$tmp/all" || true
(cd "$dir" && ctest -N -L '^(unit|app|page|e2e|window|fuzz)$') | names >"$tmp/labelled"
comm -23 "$tmp/all" "$tmp/labelled" >"$tmp/missing"
if [ -s "$tmp/missing" ]; then
  echo "ctest entries without a label (unit, app, page, e2e, window, fuzz):" >&2
  sed 's/^/  /' "$tmp/missing" >&2
  exit 1
fi
echo "all $(wc -l <"$tmp/all") ctest entries carry a label"
