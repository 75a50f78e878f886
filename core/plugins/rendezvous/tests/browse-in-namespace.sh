#!/bin/bash
# DNS-SD browsing end to end in a network and mount namespace of the test's own: a private
# system bus, a private avahi-daemon on both ends of a veth pair, avahi-publish announcing.
# usage: browse-in-namespace.sh PROBE        (exit 77: the machine cannot run it)
set -u
probe=$1
[ -x "$probe" ] || { echo "FAIL: no probe program at $probe"; exit 1; }
. "$(cd "$(dirname "$0")" && pwd)/../../../../tools/testing/private-avahi.sh" || exit 1
enter_private_namespaces RENDEZVOUS_IN_NAMESPACE "unshare ip dbus-daemon dbus-send avahi-daemon avahi-publish" "$@"

make_namespace_work "rendezvous browse"
fail() { fail_showing_logs "$*"; }

mount_private_run
add_veth_pair rv0 10.78.0.2/24 rv1 10.78.0.3/24
start_private_system_bus
write_avahi_conf rendezvous-test rv0,rv1
publisher=
publish() {
    avahi-publish -s "QX90 Test" _pdl-datastream._tcp 9100 usb_MFG=Orvane usb_MDL=QX90 "ty=Orvane QX90" ty=Second >>"$work/publish.log" 2>&1 &
    publisher=$!
    pids+=($publisher)
}

start_private_avahi
"$probe" _pdl-datastream._tcp >"$work/probe.log" 2>"$work/probe-err.log" &
pids+=($!)
publish
wait_lines "found|QX90 Test|_pdl-datastream._tcp|10.78.0." 1 || fail "the service was not found"
grep -q "^found|QX90 Test|_pdl-datastream._tcp|10.78.0.[23]|9100|Orvane|QX90|Orvane QX90$" "$work/probe.log" ||
    fail "the found record is not the published one (the first \"ty\" wins)"
# Both veth ends carry it: wait until the daemon has seen both instances, then count.
for _ in $(seq 100); do
    [ "$(avahi-browse -t -p _pdl-datastream._tcp 2>/dev/null | grep -c "^+;rv[01];IPv4;QX90")" -ge 2 ] && break
    sleep 0.1
done
[ "$(grep -c "^found" "$work/probe.log")" = 1 ] || fail "found more than once"

kill "$publisher"
wait_lines "gone|QX90 Test" 1 || fail "ending the publisher gave no removal"

publish
wait_lines "found|QX90 Test" 2 || fail "published again, not found"
kill "$avahi"
wait "$avahi" 2>/dev/null
wait_lines "gone|QX90 Test" 2 || fail "a daemon stop gave no removal"
start_private_avahi
kill "$publisher" 2>/dev/null
publish
wait_lines "found|QX90 Test" 3 || fail "after a daemon restart the service was not found again"
[ "$(grep -c "^gone" "$work/probe.log")" = 2 ] || fail "removals counted wrong"
echo "PASS: found, removed, found again after a daemon restart"
