#!/usr/bin/env bash
# Runs every test of a build under Wine: scripts/run-tests.sh [ctest arguments...]
# The build directory is $BUILD or ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
scripts/wine-prefix.sh "$build" start
trap 'scripts/wine-prefix.sh "$build" stop' EXIT
# Each test runs once: a test that fails now and then shows a race or a wait too short.
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" "$@"
