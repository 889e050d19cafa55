#!/usr/bin/env bash
# Starts (start) or stops (stop) the Wine server of a build's prefix, creating the
# prefix once. A persistent server started before ctest keeps Wine's background
# services from holding ctest's output pipe, and spares each test a server start.
# Usage: scripts/wine-prefix.sh BUILD_DIR start|stop [PREFIX] (default BUILD_DIR/wineprefix)
set -euo pipefail
build=$(cd "${1:?build directory}" && pwd)
action=${2:-start}
export WINEPREFIX="${3:-$build/wineprefix}"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

case "$action" in
  start)
    mkdir -p "$WINEPREFIX"
    if [ ! -f "$WINEPREFIX/.tyxo-ready" ]; then
      echo "Creating the Wine prefix in $WINEPREFIX"
      # wineboot returns while the prefix is still being set up by programs it started; a
      # test started then may end at once with no output. The creation runs under a server
      # that is not persistent, so that waiting for that server to end waits for all of it.
      wineserver -k </dev/null >/dev/null 2>&1 || true  # a creation cut short before
      wineboot -i </dev/null >/dev/null 2>&1 || true
      # Tests run headless: windows (message-only ones included) need the null driver.
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
      if ! timeout 600 wineserver -w </dev/null >/dev/null 2>&1; then
        echo "The Wine prefix in $WINEPREFIX was not ready within 600 s" >&2
        exit 1
      fi
      touch "$WINEPREFIX/.tyxo-ready"
    fi
    wineserver -p </dev/null >/dev/null 2>&1 || true  # already running is fine
    # Wine's services start with the first program of a server and keep its standard
    # handles: let them start here, detached, so that no test's output pipe stays open.
    wineboot </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  *) echo "usage: $0 BUILD_DIR start|stop [PREFIX]" >&2; exit 2 ;;
esac
