#!/usr/bin/env bash
# Fails when a built DLL or EXE imports one of MinGW's runtime DLLs.
set -euo pipefail
objdump=$1
dir=$2
bad=0
count=0
shopt -s nullglob
for bin in "$dir"/*.dll "$dir"/*.exe; do
  count=$((count + 1))
  imports=$("$objdump" -p "$bin" | sed -n 's/^[[:space:]]*DLL Name: //p')
  if grep -i -E '^(libstdc\+\+|libgcc|libwinpthread|libgomp|libssp|libatomic|libquadmath)[^ ]*\.dll$' <<<"$imports"; then
    echo "$(basename "$bin") imports a MinGW runtime DLL"
    bad=1
  fi
done
[ "$count" -gt 0 ] || { echo "no binaries found in $dir"; exit 1; }
echo "checked $count binaries"
exit $bad
