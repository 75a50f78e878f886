#!/bin/bash
# DNS-SD browsing end to end in a network and mount namespace of the test's own: a private
# system bus, a private avahi-daemon on both ends of a veth pair, avahi-publish announcing.
# usage: browse-in-namespace.sh PROBE        (exit 77: the machine cannot run it)
set -u
probe=$1
[ -x "$probe" ] || { echo "FAIL: no probe program at $probe"; exit 1; }
if [ -z "${RENDEZVOUS_IN_NAMESPACE:-}" ]; then
    for tool in unshare ip dbus-daemon dbus-send avahi-daemon avahi-publish; do
        command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
    done
    # avahi-daemon hands its runtime folder to its own user, which a user namespace cannot map.
    flags=-rnm
    [ "$(id -u)" = 0 ] && flags=-nm
    unshare $flags --propagation private true 2>/dev/null || { echo "skipped: no namespaces here"; exit 77; }
    RENDEZVOUS_IN_NAMESPACE=1 exec unshare $flags --propagation private "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/rendezvous browse XXXXXX")
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "== $f"; cat "$f"; done; exit 1; }
# Waits (bounded) until the probe printed COUNT lines starting with PREFIX.
wait_lines() {
    for _ in $(seq 200); do
        [ "$(grep -c "^$1" "$work/probe.log")" -ge "$2" ] && return 0
        sleep 0.1
    done
    return 1
}

mount -t tmpfs tmpfs /run || fail "cannot mount a private /run"
mkdir -p /run/avahi-daemon
ip link set lo up
ip link add rv0 type veth peer name rv1 || { echo "skipped: no veth interfaces here"; exit 77; }
ip link set rv0 multicast on up
ip link set rv1 multicast on up
ip addr add 10.78.0.2/24 dev rv0
ip addr add 10.78.0.3/24 dev rv1

. "$(cd "$(dirname "$0")" && pwd)/../../../../tools/testing/private-system-bus.sh"
start_private_system_bus

cat >"$work/avahi.conf" <<CONF
[server]
host-name=rendezvous-test
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=rv0,rv1
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
CONF
avahi=
start_avahi() {
    avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title \
        >>"$work/avahi.log" 2>&1 &
    avahi=$!
    pids+=($avahi)
    for _ in $(seq 150); do
        dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState \
            2>/dev/null | grep -q "int32 2" && return 0
        sleep 0.1
    done
    grep -q "runtime directory" "$work/avahi.log" && { echo "skipped: avahi-daemon needs root here"; exit 77; }
    fail "the private avahi-daemon did not come up"
}
publisher=
publish() {
    avahi-publish -s "QX90 Test" _pdl-datastream._tcp 9100 usb_MFG=Orvane usb_MDL=QX90 "ty=Orvane QX90" ty=Second >>"$work/publish.log" 2>&1 &
    publisher=$!
    pids+=($publisher)
}

start_avahi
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
start_avahi
kill "$publisher" 2>/dev/null
publish
wait_lines "found|QX90 Test" 3 || fail "after a daemon restart the service was not found again"
[ "$(grep -c "^gone" "$work/probe.log")" = 2 ] || fail "removals counted wrong"
echo "PASS: found, removed, found again after a daemon restart"
