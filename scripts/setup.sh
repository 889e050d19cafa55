#!/usr/bin/env bash
# Installs what the build and the tests need and cross-builds pugixml from Debian's
# source package. Idempotent: when everything is present it only checks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

packages=(
  make cmake ninja-build dpkg-dev
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-tools            # widl
  wine wine64 libwine-dev    # libwine-dev: the IDL files widl imports
  googletest
  snmpd iproute2             # the discovery test's own SNMP agents, in network namespaces
)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
apt_updated=0
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  apt_updated=1
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A deb-src entry for each enabled Debian source of this machine's release, made
# from the machine's own entries so that no host is named here.
ensure_deb_src() {
  local codename list=/etc/apt/sources.list.d/tyxo-deb-src.sources
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; then
    return 1
  fi
  {
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -e "$f" ] || continue
      awk -v cn="$codename" '
        BEGIN { RS=""; ORS="\n\n" }
        /(^|\n)Types:[^\n]*deb/ && /(^|\n)Components:[^\n]*main/ && (cn == "" || $0 ~ ("Suites:[^\n]*" cn)) {
          sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -e "$f" ] || continue
      sed -n -E "s/^deb (\[[^]]*\] )?([^ ]+) (${codename:-[^ ]+}[^ ]*) (.*main.*)$/Types: deb-src\nURIs: \2\nSuites: \3\nComponents: \4\n/p" "$f"
    done
  } | as_root tee "$list" >/dev/null
  [ -s "$list" ] || { echo "No Debian source entry found to derive deb-src from" >&2; exit 1; }
  return 0
}

# The discovery test runs snmpd agents of its own: the package's service is stopped and
# kept from starting. Only the service's own daemon (its pid file) is stopped, never a
# test's agent.
if dpkg-query -W -f='${Status}' snmpd 2>/dev/null | grep -q 'install ok installed'; then
  if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
    as_root systemctl disable --now snmpd >/dev/null 2>&1 || true
  else
    command -v update-rc.d >/dev/null 2>&1 && as_root update-rc.d snmpd disable >/dev/null 2>&1 || true
    [ -f /run/snmpd.pid ] && as_root service snmpd stop >/dev/null 2>&1 || true
  fi
fi

pugixml_dir=$root/.deps/pugixml
if [ ! -f "$pugixml_dir/lib/libpugixml.a" ]; then
  if ensure_deb_src || [ $apt_updated -eq 0 ]; then as_root apt-get update -qq; fi
  src=$root/.deps/src
  rm -rf "$src" && mkdir -p "$src"
  (cd "$src" && apt-get source -qq pugixml >/dev/null 2>&1 || apt-get source pugixml)
  pugixml_src=$(find "$src" -maxdepth 1 -mindepth 1 -type d -name 'pugixml-*' | head -n 1)
  [ -n "$pugixml_src" ] || { echo "apt-get source pugixml gave no source tree" >&2; exit 1; }
  cmake -S "$pugixml_src" -B "$src/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DPUGIXML_BUILD_TESTS=OFF -DCMAKE_INSTALL_PREFIX="$pugixml_dir" \
    -DCMAKE_INSTALL_LIBDIR=lib >/dev/null
  cmake --build "$src/build" >/dev/null
  cmake --install "$src/build" >/dev/null
  rm -rf "$src"
  echo "pugixml built in $pugixml_dir"
fi
