#!/bin/bash
# dm-discover with no targets: the network plug-in asks the broadcast address of each link. In
# a user and network namespace of the test's own, whose only link is a veth pair to a second
# namespace, a printer's SNMP agent there answers the broadcast as a QX90; then as another
# maker's printer, which is not reported. (snmpd of Debian 12 cannot answer a broadcast: it
# answers from the broadcast address, which the kernel refuses.)
# usage: broadcast-in-namespace.sh DM_DISCOVER PREFIX PRINTER   (exit 77: the machine cannot run it)
set -u
dm_discover=$1
prefix=$2
printer=$3
if [ -z "${BROADCAST_IN_NAMESPACE:-}" ]; then
    for tool in unshare ip; do
        command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
    done
    unshare -rn true 2>/dev/null || { echo "skipped: no user and network namespace here"; exit 77; }
    BROADCAST_IN_NAMESPACE=1 exec unshare -rn "$0" "$@"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dm discover broadcast XXXXXX")
printer_pid=
cleanup() {
    [ -n "$printer_pid" ] && { kill "$printer_pid" 2>/dev/null; wait "$printer_pid" 2>/dev/null; }
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log "$work"/*.out; do [ -f "$f" ] && { echo "== $f"; cat "$f"; }; done; exit 1; }

ip link set lo up

# The printer: its SNMP agent on every address of a network namespace of its own (so it hears the
# broadcast), at the far end of a veth pair, as a printer of MAKER.
start_printer() {
    ip link add nb0 type veth peer name nb1 || { echo "skipped: no veth interfaces here"; exit 77; }
    ip addr add 10.81.0.2/24 broadcast 10.81.0.255 dev nb0
    ip link set nb0 up
    : >"$work/printer.log"
    rm -f "$work/printer.pid"
    maker=$1
    export work printer maker
    unshare -n sh -c '
        echo $$ >"$work/printer.pid.new" && mv "$work/printer.pid.new" "$work/printer.pid"
        i=0
        while ! ip link show nb1 >/dev/null 2>&1; do i=$((i + 1)); [ $i -gt 300 ] && exit 1; sleep 0.1; done
        ip link set lo up && ip addr add 10.81.0.3/24 broadcast 10.81.0.255 dev nb1 && ip link set nb1 up || exit 1
        exec "$printer" 161 "MFG:$maker;MDL:QX90;SN:NSQX90001;" NSQX90001 qx90-ns >"$work/printer.log" 2>&1
    ' &
    printer_pid=$!
    for _ in $(seq 150); do [ -f "$work/printer.pid" ] && break; sleep 0.1; done
    ip link set nb1 netns "$(cat "$work/printer.pid" 2>/dev/null)" || fail "cannot give the printer its link"
    for _ in $(seq 150); do
        grep -q "^ready" "$work/printer.log" 2>/dev/null && return 0
        kill -0 "$printer_pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "the printer did not start"
}
stop_printer() {
    kill "$printer_pid"
    wait "$printer_pid" 2>/dev/null
    printer_pid=
    ip link del nb0 2>/dev/null
}

start_printer Orvane
env -u ORVANE_ROOT ORVANE_PREFIX="$prefix" "$dm_discover" IP 3 >"$work/ours.out" 2>"$work/ours.log" ||
    fail "dm-discover found nothing"
expected="$(printf 'socket://10.81.0.3/?bidi\tvendor=Orvane\tmodel=QX90\tname=qx90-ns\tserial=NSQX90001')"
[ "$(cat "$work/ours.out")" = "$expected" ] || fail "the broadcast did not give the one QX90"

# A private ORVANE_ROOT: nothing is asked unless targets are given.
ORVANE_ROOT="$work/root" ORVANE_PREFIX="$prefix" "$dm_discover" IP 3 >"$work/private.out" 2>"$work/private.log" &&
    fail "discovery under a private ORVANE_ROOT probed the links"
[ -s "$work/private.out" ] && fail "discovery under a private ORVANE_ROOT reported a printer"
stop_printer

start_printer Acme
env -u ORVANE_ROOT ORVANE_PREFIX="$prefix" "$dm_discover" IP 3 >"$work/theirs.out" 2>"$work/theirs.log" &&
    fail "another maker's printer was reported"
[ -s "$work/theirs.out" ] && fail "another maker's printer was printed"
echo "PASS: the broadcast found the QX90 and not the other maker's printer"
