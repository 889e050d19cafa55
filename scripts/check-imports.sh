#!/usr/bin/env bash
# Fails when a built DLL or EXE imports one of MinGW's runtime DLLs, or when TyxoPrinter.dll
# imports the spooler or the common controls: comctl32.dll starting under the loader lock
# while a client's other thread starts its apartment hangs both, so the spooler (which
# brings comctl32.dll in) is loaded only when a Windows printer is looked up.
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
  if [ "$(basename "$bin")" = TyxoPrinter.dll ] && grep -i -x -E 'winspool\.drv|comctl32\.dll' <<<"$imports"; then
    echo "TyxoPrinter.dll imports the spooler or the common controls"
    bad=1
  fi
done
[ "$count" -gt 0 ] || { echo "no binaries found in $dir"; exit 1; }
[ -f "$dir/TyxoPrinter.dll" ] || { echo "no TyxoPrinter.dll in $dir"; exit 1; }
echo "checked $count binaries"
exit $bad
