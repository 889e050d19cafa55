#!/usr/bin/env bash
# make demo: the sample clients print a card on the printer simulator. After the build
# (make builds first, as for make test) it starts the build's Wine prefix, registers
# TyxoPrinter.dll, starts TyxoSimulator.exe on a loopback address of its own, runs
# PrintCard.exe and then OpenPrinter.vbs against it, stops both and prints the paths of the
# card's two pictures. Ends non-zero naming the step that failed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${BUILD:-build}" && pwd)
# 127.0.0.1 is left to whatever else the machine serves; the printer's ports are the real ones.
address=${DEMO_ADDRESS:-127.0.0.90}
demo=$build/demo
cards=$demo/cards

step="start"
sim_pid=""
fail() {
  echo "make demo: step '$step' failed${1:+: $1}" >&2
  exit 1
}

# The Windows path of a file, as the programs under Wine see it (drive Z:).
winpath() { local p; p=$(cd "$(dirname "$1")" && pwd)/$(basename "$1"); echo "Z:${p//\//\\}"; }

stop_simulator() {
  [ -n "$sim_pid" ] || return 0
  exec 3>&-  # the end of its input stops the simulator
  for _ in $(seq 1 150); do
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=""
}
finish() {
  stop_simulator
  scripts/wine-prefix.sh "$build" stop
}

# Runs a program of the build under Wine, bounded in time, its output shown.
run_bounded() {
  local seconds=$1
  shift
  timeout --kill-after=10 "$seconds" "$build/wine-run.sh" "$@"
}

step="Wine prefix"
scripts/wine-prefix.sh "$build" start || fail
trap finish EXIT

step="regsvr32 TyxoPrinter.dll"
echo "== Registering $build/bin/TyxoPrinter.dll"
run_bounded 120 regsvr32 /s "$(winpath "$build/bin/TyxoPrinter.dll")" </dev/null || fail "exit code $?"

step="TyxoSimulator.exe"
rm -rf "$demo"
mkdir -p "$cards"
echo "== Starting the printer simulator on $address (data port 9100, web port 80)"
mkfifo "$demo/simulator-input"
"$build/wine-run.sh" "$build/bin/TyxoSimulator.exe" --address "$address" --data-port 9100 --http-port 80 \
  --cards "$(winpath "$cards")" --stop-on-stdin-end <"$demo/simulator-input" >"$demo/simulator.log" 2>&1 &
sim_pid=$!
exec 3>"$demo/simulator-input"  # held open until the simulator is to stop
for _ in $(seq 1 300); do
  grep -q '^ready' "$demo/simulator.log" && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^ready' "$demo/simulator.log" || fail "no \"ready\": $(tr -d '\r' <"$demo/simulator.log")"
tr -d '\r' <"$demo/simulator.log"

step="PrintCard.exe"
echo "== PrintCard.exe $address"
run_bounded 180 "$build/bin/PrintCard.exe" "$address" </dev/null || fail "exit code $?"

step="OpenPrinter.vbs"
echo "== cscript OpenPrinter.vbs $address"
# Wine's cscript ends with 0 when a script fails to run: the script's last line tells.
status=0
output=$(run_bounded 180 cscript //nologo "$(winpath "$root/samples/OpenPrinter.vbs")" "$address" </dev/null 2>&1) ||
  status=$?
output=$(tr -d '\r' <<<"$output")
echo "$output"
[ "$status" -eq 0 ] || fail "exit code $status"
grep -q '^OpenPrinter: done' <<<"$output" || fail "the script did not end"

step="stopping the simulator"
stop_simulator

step="card pictures"
front=$cards/printer-1/card-0001-front.png
back=$cards/printer-1/card-0001-back.png
[ -s "$front" ] && [ -s "$back" ] || fail "no pictures in $cards/printer-1"
echo "== The card's pictures"
echo "$front"
echo "$back"
