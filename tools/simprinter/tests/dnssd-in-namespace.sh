#!/bin/bash
# DNS-SD end to end in a network and mount namespace of the test's own: a private system bus,
# a private avahi-daemon on a veth pair, and the simulator announcing itself there.
# Nothing of the machine's (network, system bus, avahi-daemon, /run) is reached.
# usage: dnssd-in-namespace.sh SIMPRINTER SCENARIO      (exit 77: the machine cannot run it)
set -u
simprinter=$1
scenario=$2
if [ -z "${SIMPRINTER_IN_NAMESPACE:-}" ]; then
    for tool in unshare ip dbus-daemon dbus-send avahi-daemon avahi-browse; do
        command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
    done
    # avahi-daemon hands its runtime folder to its own user, which a user namespace cannot map:
    # as root only new network and mount namespaces are made.
    flags=-rnm
    [ "$(id -u)" = 0 ] && flags=-nm
    unshare $flags --propagation private true 2>/dev/null || { echo "skipped: no namespaces here"; exit 77; }
    SIMPRINTER_IN_NAMESPACE=1 exec unshare $flags --propagation private "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/simprinter dnssd XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; cat "$work"/*.log 2>/dev/null; exit 1; }

# This namespace's own /run: avahi-daemon's pid file and sockets go there, not to the machine's.
mount -t tmpfs tmpfs /run || fail "cannot mount a private /run"
mkdir -p /run/avahi-daemon
ip link set lo up
ip link add sim0 type veth peer name sim1 || { echo "skipped: no veth interfaces here"; exit 77; }
ip link set sim1 up
ip link set sim0 multicast on up
ip addr add 10.77.0.2/24 dev sim0

. "$(cd "$(dirname "$0")" && pwd)/../../testing/private-system-bus.sh"
start_private_system_bus

cat >"$work/avahi.conf" <<EOF
[server]
host-name=simprinter-test
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=sim0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
EOF
avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title >"$work/avahi.log" 2>&1 &
pids+=($!)
up=
for _ in $(seq 150); do
    if dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState \
        2>/dev/null | grep -q "int32 2"; then up=1; break; fi
    sleep 0.1
done
if [ -z "$up" ]; then
    grep -q "runtime directory" "$work/avahi.log" && { echo "skipped: avahi-daemon needs root here"; exit 77; }
    fail "the private avahi-daemon did not come up"
fi

"$simprinter" --scenario "$scenario" --state "$work/state" --address 10.77.0.2 --ports auto \
    >"$work/simprinter.log" 2>&1 &
pids+=($!)
for _ in $(seq 150); do grep -q "^simprinter: ready" "$work/simprinter.log" && break; sleep 0.1; done
grep -q "^simprinter: ready" "$work/simprinter.log" || fail "simprinter did not start"
grep -A1 "<key>DNSSD</key>" "$work/state/endpoints.plist" | grep -q "<true/>" || fail "endpoints do not say DNSSD"
port=$(grep -A1 "<key>IPPort</key>" "$work/state/endpoints.plist" | sed -n 's/.*<integer>\([0-9]*\)<.*/\1/p')

found=
for _ in $(seq 30); do
    # Parsable output escapes the blanks of the name, so the resolved entry is matched by address,
    # port and TXT record.
    if avahi-browse -t -r -p _pdl-datastream._tcp 2>/dev/null | grep "^=;sim0;IPv4;Orvane" |
        grep ";10.77.0.2;$port;" | grep -q '"usb_SN=SIMQX90000001"'; then found=1; break; fi
    sleep 1
done
[ -n "$found" ] || { avahi-browse -t -r -p _pdl-datastream._tcp; fail "the print service was not announced"; }
echo "PASS: announced as \"Orvane QX90 (simulated)\" on 10.77.0.2 port $port"
