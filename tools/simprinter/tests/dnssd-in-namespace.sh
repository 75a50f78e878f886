#!/bin/bash
# DNS-SD end to end in a network and mount namespace of the test's own: a private system bus,
# a private avahi-daemon on a veth pair, and the simulator announcing itself there.
# Nothing of the machine's (network, system bus, avahi-daemon, /run) is reached.
# usage: dnssd-in-namespace.sh SIMPRINTER SCENARIO      (exit 77: the machine cannot run it)
set -u
simprinter=$1
scenario=$2
. "$(cd "$(dirname "$0")" && pwd)/../../testing/private-avahi.sh" || exit 1
enter_private_namespaces SIMPRINTER_IN_NAMESPACE "unshare ip dbus-daemon dbus-send avahi-daemon avahi-browse" "$@"

make_namespace_work "simprinter dnssd"
fail() { fail_showing_logs "$*"; }

mount_private_run
add_veth_pair sim0 10.77.0.2/24 sim1
start_private_system_bus
write_avahi_conf simprinter-test sim0
start_private_avahi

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
