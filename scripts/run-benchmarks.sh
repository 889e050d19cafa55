#!/usr/bin/env bash
# Runs the benchmarks under Wine: scripts/run-benchmarks.sh [NAME...] (default: all three).
# The build directory is $BUILD or ./build; the build must be done.
#
# Each benchmark runs twice, in a Wine prefix of its own (the tests' prefix and its server
# are left alone) and, where it can be made, in a network namespace of its own (the
# benchmarks bind loopback addresses of their own):
#   placed by the system: the benchmark and its Wine server run where the kernel puts them;
#   on one CPU:           the benchmark and its Wine server share one CPU.
# Under Wine every socket, pipe and event call is a round trip to the Wine server. On a
# machine whose idle CPUs sleep deeply (a virtual machine without halt polling, as here)
# each round trip between two CPUs pays for waking one, which costs more than the call:
# the second run shows what the SDK costs without that wake-up. Both runs print their
# ratios; compare ratios from one run only.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${BUILD:-build}" && pwd)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(JobEngineBenchmark RasterBenchmark JobBenchmark)
for name in "${names[@]}"; do
  [ -f "$build/bin/$name.exe" ] || { echo "No $build/bin/$name.exe: build first (make build)" >&2; exit 1; }
done

prefix="$build/bench-wineprefix"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

namespace=""
if [ "$(id -u)" = 0 ] && ip netns add "tyxo-bench-$$" 2>/dev/null; then
  namespace="tyxo-bench-$$"
  ip netns exec "$namespace" ip link set lo up
fi
cleanup() {
  scripts/wine-prefix.sh "$build" stop "$prefix"
  [ -z "$namespace" ] || ip netns delete "$namespace"
}
trap cleanup EXIT

# The last CPU this script may run on.
cpu=$(taskset -pc $$ | sed 's/.*: *//' | tr ',' '\n' | tail -1 | sed 's/.*-//')

run() {  # placement (system|one) benchmark
  local pin=()
  [ "$1" = one ] && pin=(taskset -c "$cpu")
  scripts/wine-prefix.sh "$build" stop "$prefix"
  "${pin[@]}" scripts/wine-prefix.sh "$build" start "$prefix"
  local where=()
  [ -z "$namespace" ] || where=(ip netns exec "$namespace")
  "${where[@]}" "${pin[@]}" wine "$build/bin/$2.exe" </dev/null
}

status=0
for name in "${names[@]}"; do
  echo "== $name, placed by the system"
  run system "$name" || status=1
  echo
  echo "== $name, on one CPU (CPU $cpu) with its Wine server"
  run one "$name" || status=1
  echo
done
exit $status
