#!/bin/bash
# The agent's discovery and registration against the simulated QX90, found by Core's discovery
# over a private avahi-daemon, in network and mount namespaces of the test's own, on a private
# system bus and a session bus of its own.
# usage: discovery-in-namespace.sh TEST_PROGRAM SIMPRINTER SCENARIO PREFIX
#        (exit 77: the machine cannot run it)
set -u
program=$1 simprinter=$2 scenario=$3 prefix=$4
[ -x "$program" ] || { echo "FAIL: no test program at $program"; exit 1; }
. "$(cd "$(dirname "$0")" && pwd)/../../../../tools/testing/private-avahi.sh" || exit 1
enter_private_namespaces AGENT_DISCOVERY_IN_NAMESPACE \
    "unshare ip dbus-daemon dbus-send dbus-run-session avahi-daemon" "$@"
[ -n "${AGENT_DISCOVERY_IN_SESSION:-}" ] || AGENT_DISCOVERY_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"

make_namespace_work "agent discovery"
fail() { fail_showing_logs "$*"; }

mount_private_run
add_ipv4_veth_pair sim0 10.77.0.2/24 sim1
start_private_system_bus
write_avahi_conf agent-discovery sim0
start_private_avahi

export_private_home
export ORVANE_PREFIX="$prefix" TMPDIR="$work"
mkdir -p "$ORVANE_ROOT/var/lib/orvane/Shared" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export SIMPRINTER="$simprinter" SIM_SCENARIO="$scenario" SIM_ADDRESS=10.77.0.2 QZ_TEST_LOG="$work/agent.log"

"$program" >"$work/test.log" 2>&1
status=$?
cat "$work/test.log"
[ "$status" = 0 ] || fail "the discovery suite failed ($status)"
echo "PASS: found, serial number off the simulator, registered, answered, removed, found again"
