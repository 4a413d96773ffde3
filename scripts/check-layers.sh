#!/bin/sh
# Fails when a file of app/src/state includes a header of one of its sibling folders under app/src: the
# shared state sits below the app's other folders, which all include it. Headers of the core library and
# the firmware are fine; an include is resolved against app/src to tell them apart.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
src=$root/app/src
found=0
for file in "$src"/state/*; do
  [ -f "$file" ] || continue
  for header in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
    case $header in state/*) continue ;; esac
    if [ -e "$src/$header" ]; then
      echo "app/src/state/${file##*/} includes \"$header\" from app/src/${header%%/*}: state/ includes only state/, the core and the firmware" >&2
      found=1
    fi
  done
done
[ "$found" -eq 0 ] || exit 1
echo "app/src/state includes nothing from its sibling folders"
