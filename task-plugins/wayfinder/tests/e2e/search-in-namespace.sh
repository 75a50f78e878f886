#!/bin/bash
# The search step against the simulated QX90, found by Core's discovery over a private
# avahi-daemon and over IP, in network and mount namespaces of the test's own.
# usage: search-in-namespace.sh TEST_PROGRAM SIMPRINTER SCENARIO PREFIX [GTEST_FILTER]
#        (exit 77: the machine cannot run it)
set -u
program=$1 simprinter=$2 scenario=$3 prefix=$4 filter=${5:-*}
[ -x "$program" ] || { echo "FAIL: no test program at $program"; exit 1; }
. "$(cd "$(dirname "$0")" && pwd)/../../../../tools/testing/private-avahi.sh" || exit 1
enter_private_namespaces WAYFINDER_SEARCH_IN_NAMESPACE \
    "unshare ip dbus-daemon dbus-send dbus-run-session avahi-daemon" "$@"
[ -n "${WAYFINDER_SEARCH_IN_SESSION:-}" ] || WAYFINDER_SEARCH_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"

make_namespace_work "wayfinder search"
fail() { fail_showing_logs "$*"; }

mount_private_run
add_ipv4_veth_pair sim0 10.77.0.2/24 sim1
start_private_system_bus
write_avahi_conf wayfinder-search sim0
start_private_avahi

export_private_home
export ORVANE_PREFIX="$prefix" TMPDIR="$work"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Core probes the links' broadcast addresses only outside a private root; this namespace's
# only link is the veth pair to the simulator, so the probe reaches nothing else.
unset ORVANE_ROOT
# The network discovery's rounds, scaled down so a printer that went is dropped in seconds.
export ORVANE_TIME_SCALE=0.1
export SIMPRINTER="$simprinter" SIM_SCENARIO="$scenario" SIM_ADDRESS=10.77.0.2

"$program" --gtest_filter="$filter" >"$work/test.log" 2>&1
status=$?
cat "$work/test.log"
[ "$status" = 0 ] || fail "the search suite failed ($status)"
echo "PASS: the simulated QX90 listed over Bonjour and over IP, and gone after it quit"
