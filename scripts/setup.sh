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
# The discovery test runs snmpd agents of its own in network namespaces and needs nothing
# of the package's service. When this set-up installs snmpd, the package is kept from
# starting that service, for this install only: a policy-rc.d that refuses snmpd and asks
# the machine's own policy, if there is one, about everything else is put in place for the
# install, and the machine's own is put back on every way out. An snmpd that was there
# before is left as it was.
policy=/usr/sbin/policy-rc.d
saved_policy=$policy.tyxo-setup-saved
policy_replaced=0
restore_policy() {
  [ "$policy_replaced" -eq 1 ] || return 0
  as_root rm -f "$policy"
  if [ -e "$saved_policy" ]; then as_root mv -f "$saved_policy" "$policy"; fi
  policy_replaced=0
}
keep_snmpd_service_down() {
  local rc=0
  if [ -x "$policy" ]; then
    "$policy" snmpd start >/dev/null 2>&1 || rc=$?
    [ "$rc" -eq 101 ] && return 0   # the machine's policy already refuses it
  fi
  [ ! -e "$saved_policy" ] || { echo "$saved_policy is in the way; remove it or put it back as $policy" >&2; exit 1; }
  trap restore_policy EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  if [ -e "$policy" ]; then as_root mv "$policy" "$saved_policy"; fi
  policy_replaced=1
  {
    echo '#!/bin/sh'
    echo '# Put in place by the SDK'\''s scripts/setup.sh for one install: snmpd is not started.'
    echo 'for arg; do case "$arg" in snmpd|snmpd.service) exit 101 ;; esac; done'
    echo "[ -x '$saved_policy' ] && exec '$saved_policy' \"\$@\""
    echo 'exit 0'
  } | as_root tee "$policy" >/dev/null
  as_root chmod 755 "$policy"
}

apt_updated=0
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  apt_updated=1
  if printf '%s\n' "${missing[@]}" | grep -qx snmpd; then keep_snmpd_service_down; fi
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  restore_policy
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
