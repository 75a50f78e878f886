#!/bin/bash
# A printer reached only by IPv6 link-local addresses, in a network and mount namespace of the
# test's own: the record's address carries its interface, and "Print" connects through it.
# usage: linklocal-in-namespace.sh PROBE    (exit 77: the machine cannot run it)
set -u
probe=$1
[ -x "$probe" ] || { echo "FAIL: no probe program at $probe"; exit 1; }
. "$(cd "$(dirname "$0")" && pwd)/../../../../tools/testing/private-avahi.sh" || exit 1
enter_private_namespaces RENDEZVOUS_LINKLOCAL_IN_NAMESPACE "unshare ip dbus-daemon dbus-send avahi-daemon avahi-publish" "$@"
make_namespace_work "rendezvous link-local"

fail() { fail_showing_logs "$*"; }

mount_private_run
add_veth_pair rv0 "" rv1
# No IPv4 address anywhere: the link-local IPv6 ones are all there is, once out of their
# duplicate address detection.
for _ in $(seq 200); do
    [ -n "$(ip -6 addr show dev rv0 scope link 2>/dev/null)" ] && [ -z "$(ip -6 addr show tentative 2>/dev/null)" ] && break
    sleep 0.05
done
[ -n "$(ip -6 addr show dev rv0 scope link 2>/dev/null)" ] || { echo "skipped: no IPv6 link-local addresses here"; exit 77; }
start_private_system_bus
write_avahi_conf rendezvous-linklocal-test rv0,rv1
sed -i 's/^use-ipv6=no$/use-ipv6=yes/' "$work/avahi.conf"
start_private_avahi

"$probe" >"$work/probe.log" 2>"$work/probe-err.log" &
pids+=($!)
wait_lines "listening|" 1 || fail "the probe did not start"
port=$(sed -n 's/^listening|//p' "$work/probe.log" | head -1)
avahi-publish -s "QX90 Test" _pdl-datastream._tcp "$port" usb_MFG=Orvane usb_MDL=QX90 >>"$work/publish.log" 2>&1 &
pids+=($!)

wait_lines "found|" 1 || fail "the service was not found"
wait_lines "print|" 1 || fail "the record was neither resolved nor printed to"
grep -Eq "^resolved\|Orvane\|QX90\|fe[89ab][0-9a-f]:[0-9a-f:]*%rv[01]\|$port$" "$work/probe.log" ||
    fail "the record's address is not a link-local one with its interface"
grep -qx "print|ok|1048576" "$work/probe.log" || fail "1 MiB did not arrive through \"Print\" over the link-local address"
echo "ok"
