#!/bin/bash
# The Bonjour bundle end to end in a network and mount namespace of the test's own: a private
# system bus, a private avahi-daemon on both ends of a veth pair, avahi-publish announcing.
# usage: bundle-in-namespace.sh PROBE [DM_DISCOVER PREFIX]    (exit 77: the machine cannot run it)
set -u
probe=$1
dm_discover=${2:-}
prefix=${3:-}
[ -x "$probe" ] || { echo "FAIL: no probe program at $probe"; exit 1; }
. "$(cd "$(dirname "$0")" && pwd)/../../../../tools/testing/private-avahi.sh" || exit 1
enter_private_namespaces RENDEZVOUS_IN_NAMESPACE "unshare ip dbus-daemon dbus-send avahi-daemon avahi-publish avahi-browse" "$@"

make_namespace_work "rendezvous bundle"
fail() { fail_showing_logs "$*"; }

mount_private_run
add_veth_pair rv0 10.79.0.2/24 rv1 10.79.0.3/24
start_private_system_bus
write_avahi_conf rendezvous-bundle-test rv0,rv1
publisher=
publish() {
    avahi-publish -s "QX90 Test" _pdl-datastream._tcp "$port" usb_MFG=Orvane usb_MDL=QX90 >>"$work/publish.log" 2>&1 &
    publisher=$!
    pids+=($publisher)
}

start_private_avahi
"$probe" >"$work/probe.log" 2>"$work/probe-err.log" &
probe_pid=$!
pids+=($probe_pid)
wait_lines "listening|" 1 || fail "the probe did not start"
port=$(sed -n 's/^listening|//p' "$work/probe.log" | head -1)
# Another maker's printer on the same links: never announced.
avahi-publish -s "Acme Test" _pdl-datastream._tcp "$port" usb_MFG=Acme usb_MDL=Label >>"$work/publish.log" 2>&1 &
pids+=($!)
publish

uri='dnssd://QX90%20Test._pdl-datastream._tcp.local./?bidi'
wait_lines "found|" 1 || fail "the service was not found"
grep -qxF "found|$uri|PRINT|Orvane|QX90" "$work/probe.log" || fail "the found record is not the published one"
wait_lines "print|" 1 || fail "the record was neither resolved nor printed to"
grep -q "^resolved|Orvane|QX90|10.79.0.[23]|$port$" "$work/probe.log" || fail "the record did not resolve"
grep -qx "print|ok|1048576" "$work/probe.log" || fail "1 MiB did not arrive through \"Print\""
# Both veth ends carry both services: wait until the daemon has seen every instance, then count.
for _ in $(seq 100); do
    [ "$(avahi-browse -t -p _pdl-datastream._tcp 2>/dev/null | grep -c "^+;rv[01];IPv4;")" -ge 4 ] && break
    sleep 0.1
done
[ "$(grep -c "^found|" "$work/probe.log")" = 1 ] || fail "found more than once, or another maker's printer"

kill "$publisher"
wait_lines "gone|$uri" 1 || fail "ending the publisher gave no removal"
publish
wait_lines "found|$uri" 2 || fail "published again, not found"
kill "$avahi"
wait "$avahi" 2>/dev/null
wait_lines "gone|$uri" 2 || fail "a daemon stop gave no removal"
start_private_avahi
kill "$publisher" 2>/dev/null
publish
wait_lines "found|$uri" 3 || fail "after a daemon restart the service was not found again"
[ "$(grep -c "^gone|" "$work/probe.log")" = 2 ] || fail "removals counted wrong"
grep -q "^found|.*Acme" "$work/probe.log" && fail "another maker's printer was announced"
kill "$probe_pid"
wait_lines "stopped" 1 || fail "the probe did not stop"
[ "$(grep -c "^found|\|^gone|" "$work/probe.log")" = 5 ] || fail "an announcement followed the stop"

# An "IPP" session browses the IPP entry's type, and only that.
"$probe" IPP >"$work/probe.log" 2>"$work/probe-err.log" &
probe_pid=$!
pids+=($probe_pid)
wait_lines "listening|" 1 || fail "the IPP probe did not start"
avahi-publish -s "QX90 IPP" _ipp._tcp 631 usb_MFG=Orvane usb_MDL=QX90 >>"$work/publish.log" 2>&1 &
pids+=($!)
wait_lines "found|" 1 || fail "the IPP service was not found"
grep -qxF "found|dnssd://QX90%20IPP._ipp._tcp.local./?bidi|PRINT|Orvane|QX90" "$work/probe.log" ||
    fail "the IPP session found something else"
kill "$probe_pid"
wait_lines "stopped" 1 || fail "the IPP probe did not stop"
[ "$(grep -c "^found|" "$work/probe.log")" = 1 ] || fail "the IPP session found the print service too"

if [ -n "$dm_discover" ]; then
    ORVANE_PREFIX="$prefix" "$dm_discover" Rendezvous 3 >"$work/dm-discover.out" 2>"$work/dm-discover.log" ||
        fail "dm-discover found nothing"
    expected="$(printf '%s\tvendor=Orvane\tmodel=QX90\tname=QX90 Test\tserial=' "$uri")"
    [ "$(cat "$work/dm-discover.out")" = "$expected" ] || { cat "$work/dm-discover.out"; fail "dm-discover printed something else"; }
fi
echo "PASS: found once, resolved, printed, removed, found again after a daemon restart"
