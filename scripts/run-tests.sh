#!/usr/bin/env bash
# Runs every test of a build under Wine: scripts/run-tests.sh [ctest arguments...]
# The build directory is $BUILD or ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
scripts/wine-prefix.sh "$build" start
trap 'scripts/wine-prefix.sh "$build" stop' EXIT
# A test that fails is run once more: seen here once, a Wine program started in a freshly
# made prefix ended at once with no output. ctest's log still shows every failed first run.
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" --repeat until-pass:2 "$@"
