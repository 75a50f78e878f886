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
fail() { fail_showing_logs "$*" "$work/state.log" "$work/second.log"; }

mount_private_run
add_veth_pair sim0 10.77.0.2/24 sim1
start_private_system_bus
write_avahi_conf simprinter-test sim0
start_private_avahi

# The interface holds more addresses than the simulators': each must resolve to its own.
ip addr add 10.77.0.3/24 dev sim0
ip addr add 10.77.0.4/24 dev sim0
sed -e 's/SIMQX90000001/SIMQX90000002/g' -e 's/Orvane QX90 (simulated)/Orvane QX90 (second)/' \
    "$scenario" >"$work/second.plist"

# start_sim STATE SCENARIO ADDRESS: a simulator; its print port in $sim_port.
start_sim() {
    "$simprinter" --scenario "$2" --state "$work/$1" --address "$3" --ports auto >"$work/$1.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 150); do grep -q "^simprinter: ready" "$work/$1.log" && break; sleep 0.1; done
    grep -q "^simprinter: ready" "$work/$1.log" || fail "simprinter on $3 did not start"
    grep -A1 "<key>DNSSD</key>" "$work/$1/endpoints.plist" | grep -q "<true/>" || fail "endpoints do not say DNSSD"
    sim_port=$(grep -A1 "<key>IPPort</key>" "$work/$1/endpoints.plist" | sed -n 's/.*<integer>\([0-9]*\)<.*/\1/p')
}
start_sim state "$scenario" 10.77.0.2
port=$sim_port
start_sim second "$work/second.plist" 10.77.0.3
port2=$sim_port

# announced SERIAL ADDRESS PORT HOST: avahi-browse resolves the service of that serial number on
# its own host to that address and port, with the printer language in its TXT record.
announced() {
    avahi-browse -t -r -p _pdl-datastream._tcp 2>/dev/null >"$work/browse.txt"
    # Parsable output escapes the blanks of the name, so the entry is matched by its fields.
    grep "^=;sim0;IPv4;Orvane" "$work/browse.txt" | grep "\"usb_SN=$1\"" |
        grep ";$4;$2;$3;" | grep -q '"pdl=application/vnd.orvane-qx90"'
}
wait_announced() {
    local _
    for _ in $(seq 30); do announced "$@" && return 0; sleep 1; done
    return 1
}
wait_announced SIMQX90000001 10.77.0.2 "$port" simqx90000001.local ||
    fail "the first simulator was not announced on its own address: $(cat "$work/browse.txt")"
wait_announced SIMQX90000002 10.77.0.3 "$port2" simqx90000002.local ||
    fail "the second simulator was not announced on its own address: $(cat "$work/browse.txt")"
echo "PASS: two simulators, each resolved to its own host and address (10.77.0.2 port $port, 10.77.0.3 port $port2)"

# Offline, a device is gone from the network: its record is withdrawn, and back when it returns.
"$(dirname "$simprinter")/simprinterctl" --state "$work/second" offline on >/dev/null || fail "cannot switch offline"
gone=
for _ in $(seq 30); do
    avahi-browse -t -r -p _pdl-datastream._tcp 2>/dev/null >"$work/browse.txt"
    if ! grep -q '"usb_SN=SIMQX90000002"' "$work/browse.txt"; then gone=1; break; fi
    sleep 1
done
[ -n "$gone" ] || fail "the offline simulator is still announced: $(cat "$work/browse.txt")"
announced SIMQX90000001 10.77.0.2 "$port" simqx90000001.local || fail "the other simulator went too"
"$(dirname "$simprinter")/simprinterctl" --state "$work/second" offline off >/dev/null || fail "cannot switch online"
wait_announced SIMQX90000002 10.77.0.3 "$port2" simqx90000002.local ||
    fail "the simulator is not announced again once online: $(cat "$work/browse.txt")"
echo "PASS: offline withdraws the record, online announces it again"
