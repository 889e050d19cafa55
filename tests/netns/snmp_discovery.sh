#!/usr/bin/env bash
# Network printer discovery against real SNMP agents and real multicast: a client network
# namespace with a bridge, and one namespace per agent joined to it by a veth pair, each
# running Debian's snmpd with a configuration of its own. The discovery program runs by
# Wine inside the client namespace, in a Wine prefix of its own whose server starts there.
# Everything made here is removed on every way out.
#   snmp_discovery.sh <SnmpDiscoveryProbe.exe>
# Exit status 77 (with one line "SKIPPED: <reason>") when namespaces or snmpd are missing.
set -uo pipefail

probe=${1:?path of SnmpDiscoveryProbe.exe}
skip_code=77

skip() {
  echo "SKIPPED: $1"
  exit "$skip_code"
}

[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip >/dev/null 2>&1 || skip "ip (iproute2) is not installed"
snmpd_bin=$(command -v snmpd || true)
[ -z "$snmpd_bin" ] && [ -x /usr/sbin/snmpd ] && snmpd_bin=/usr/sbin/snmpd
[ -n "$snmpd_bin" ] || skip "snmpd is not installed"
command -v wine >/dev/null 2>&1 || skip "wine is not installed"
[ -f "$probe" ] || { echo "FAILED: $probe is missing"; exit 1; }

# Names unique to this run: namespaces, links and the work folder.
id=$(printf '%04x%04x' "$$" "$RANDOM")
client="tyxosd-$id-c"
work=$(mktemp -d "${TMPDIR:-/tmp}/tyxosd-$id.XXXXXX")
namespaces=()
snmpd_pids=()
prefix="$work/wineprefix"
prefix_started=0

cleanup() {
  local pid ns
  if [ "$prefix_started" -eq 1 ]; then
    ip netns exec "$client" env WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  fi
  for pid in "${snmpd_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${snmpd_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! ip netns add "$client" 2>/dev/null; then
  skip "ip netns add was refused"
fi
namespaces+=("$client")

fail() {
  echo "FAILED: $1"
  [ -n "${2:-}" ] && printf '%s\n' "$2"
  exit 1
}

in_ns() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

# Addresses without duplicate detection, so that IPv6 link-local addresses are usable at once.
no_dad() { in_ns "$1" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 >/dev/null 2>&1 || true; }

no_dad "$client"
in_ns "$client" ip link set lo up
in_ns "$client" ip link add br0 type bridge || fail "no bridge in the client namespace"
in_ns "$client" ip addr add 10.77.0.1/24 dev br0
in_ns "$client" ip link set br0 up
in_ns "$client" ip route add 224.0.0.0/4 dev br0

readonly DEVICE_ID_OID=1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1
readonly COUNT_OID=1.3.6.1.4.1.2699.1.2.1.1.2.0
readonly PORT_OID=1.3.6.1.4.1.2699.1.2.1.3.1.1.6
readonly URI_OID=1.3.6.1.4.1.2699.1.2.1.3.1.1.4

# Agent i: community, 1284 id and the number of printer entries.
agents=(1 2 3 4)
declare -A community=([1]=wintal [2]=wintal [3]=wintal [4]=site-7)
declare -A device_id=(
  [1]="MFG:Orvane Card Printer;MDL:Tyxo3-32;CMD:KORV3;"
  [2]="MFG:Orvane Card Printer;MDL:Tyxo1-10;CMD:KORV1;"
  [3]="MFG:Orvane Card Printer;MDL:Zeta9;CMD:ZPL;"
  [4]="MFG:Orvane Card Printer;MDL:Tyxo3-40;CMD:KORV3;"
)
declare -A entries=([1]=1 [2]=2 [3]=1 [4]=1)
address() { echo "10.77.0.$((10 + $1))"; }
uri() { echo "socket://$(address "$1"):$((9099 + $2))"; }

for i in "${agents[@]}"; do
  ns="tyxosd-$id-a$i"
  ip netns add "$ns" || fail "ip netns add $ns"
  namespaces+=("$ns")
  no_dad "$ns"
  ip link add "ty${id}a$i" type veth peer name "ty${id}b$i" || fail "no veth pair for agent $i"
  ip link set "ty${id}a$i" netns "$ns"
  ip link set "ty${id}b$i" netns "$client"
  in_ns "$ns" ip link set lo up
  in_ns "$ns" ip link set "ty${id}a$i" name eth0
  in_ns "$ns" ip addr add "$(address "$i")/24" dev eth0
  in_ns "$ns" ip link set eth0 up
  in_ns "$client" ip link set "ty${id}b$i" master br0
  in_ns "$client" ip link set "ty${id}b$i" up

  conf="$work/snmpd-$i.conf"
  {
    echo "agentaddress udp:0.0.0.0:161,udp6:[::]:161"
    echo "rocommunity ${community[$i]} default"
    echo "rocommunity6 ${community[$i]} default"
    echo "override $DEVICE_ID_OID octet_str \"${device_id[$i]}\""
    echo "override $COUNT_OID integer ${entries[$i]}"
    for x in $(seq "${entries[$i]}"); do
      echo "override $PORT_OID.$x.1 integer $((9099 + x))"
      echo "override $URI_OID.$x.1 octet_str \"$(uri "$i" "$x")\""
    done
  } >"$conf"
  mkdir -p "$work/persist-$i"
  # In the foreground (as a child of this script), with only this configuration.
  ip netns exec "$ns" env SNMP_PERSISTENT_DIR="$work/persist-$i" MIBS= MIBDIRS="$work" \
    "$snmpd_bin" -f -C -c "$conf" -Lf "$work/snmpd-$i.log" -I -smux,mteTrigger,mteTriggerConf \
    </dev/null >/dev/null 2>&1 &
  snmpd_pids+=("$!")
done

# Each agent is up once it answers on its own address.
for i in "${agents[@]}"; do
  ns="tyxosd-$id-a$i"
  up=0
  for _ in $(seq 100); do
    if in_ns "$ns" ss -uln 2>/dev/null | grep -q ':161 '; then up=1; break; fi
    sleep 0.1
  done
  [ "$up" -eq 1 ] || fail "snmpd of agent $i did not start" "$(cat "$work/snmpd-$i.log" 2>/dev/null)"
done

# The Wine prefix of this test, and its server, inside the client namespace.
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix"
prefix_started=1
in_ns "$client" env WINEPREFIX="$prefix" wineserver -p </dev/null >/dev/null 2>&1
in_ns "$client" env WINEPREFIX="$prefix" wineboot -i </dev/null >/dev/null 2>&1 || true

run_probe() {
  in_ns "$client" env WINEPREFIX="$prefix" wine "$probe" "$@" </dev/null 2>/dev/null | tr -d '\r'
}

expect_records() {
  local what=$1 output=$2 expected=$3 got
  got=$(printf '%s\n' "$output" | grep '^record ' | sort)
  if [ "$got" != "$(printf '%s\n' "$expected" | sort)" ]; then
    fail "$what" "expected:
$(printf '%s\n' "$expected" | sort)
listed:
$got"
  fi
  echo "ok: $what"
}

# IPv4 over 224.0.0.1, two passes: each family printer once per entry, not the other model,
# not the agent of another community.
out=$(run_probe --retries 2 --timeout 1.0 --community -)
expect_records "IPv4 discovery over 224.0.0.1" "$out" "record $(address 1) 9100 $(uri 1 1)
record $(address 2) 9100 $(uri 2 1)
record $(address 2) 9101 $(uri 2 2)"
printf '%s\n' "$out" | grep -q '^result 1 ' || fail "the listing did not report success" "$out"

# The SNMPCommunity value is what every request carries.
out=$(run_probe --retries 1 --timeout 1.0 --community site-7)
expect_records "community from SNMPCommunity" "$out" "record $(address 4) 9100 $(uri 4 1)"

# With IPv6 the agents answer ff02::1 too, and are listed under their link-local texts with
# the zone of the client's bridge.
bridge_index=$(in_ns "$client" cat /sys/class/net/br0/ifindex)
ipv6_expected=""
for i in 1 2; do
  link_local=$(in_ns "tyxosd-$id-a$i" ip -6 -o addr show dev eth0 scope link | awk '{print $4}' | cut -d/ -f1)
  [ -n "$link_local" ] || fail "agent $i has no IPv6 link-local address"
  for x in $(seq "${entries[$i]}"); do
    ipv6_expected+="record $link_local%$bridge_index $((9099 + x)) $(uri "$i" "$x")"$'\n'
  done
done
out=$(run_probe --retries 1 --timeout 1.0 --ipv6 --community -)
expect_records "IPv6 discovery over ff02::1" "$out" "record $(address 1) 9100 $(uri 1 1)
record $(address 2) 9100 $(uri 2 1)
record $(address 2) 9101 $(uri 2 2)
${ipv6_expected%$'\n'}"

echo "PASSED"
exit 0
