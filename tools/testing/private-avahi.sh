# Sourced by namespace tests that need a private avahi-daemon: new network and mount namespaces,
# a private /run, a veth pair, and the daemon on a private system bus (private-system-bus.sh,
# sourced here too). Functions that fail expect the caller's fail function; $work and the pids
# array come from make_namespace_work.
. "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/private-system-bus.sh" || return 1

# enter_private_namespaces MARKER "TOOL..." ARGS...: runs the calling script again with ARGS in
# network and mount namespaces of its own, MARKER set there; returns at once inside them.
# Exits 77 where the machine lacks a tool or cannot make the namespaces.
enter_private_namespaces() {
    local marker=$1 tools=$2 tool flags
    shift 2
    [ -n "${!marker:-}" ] && return 0
    for tool in $tools; do
        command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
    done
    # avahi-daemon hands its runtime folder to its own user, which a user namespace cannot map:
    # as root only new network and mount namespaces are made.
    flags=-rnm
    [ "$(id -u)" = 0 ] && flags=-nm
    unshare $flags --propagation private true 2>/dev/null || { echo "skipped: no namespaces here"; exit 77; }
    export "$marker=1"
    exec unshare $flags --propagation private "$0" "$@"
}

# fail_showing_logs MESSAGE [FILE...]: what a namespace test's fail does: the message, the tail
# of each log in $work and of the further files, then exit 1.
fail_showing_logs() {
    local message=$1 f
    shift
    echo "FAIL: $message"
    # The agent's log is long: its milestones first, so they survive a cut of the output.
    for f in "$@"; do
        case $f in */QzDeviceMonitor.log) [ -f "$f" ] && {
            echo "--- milestones of $f"
            grep -E "Added device|Removed device|events are registered|Initial Value\":true|Received event with feature|Received alert event|Triggered event ID|dispatched|arbitrator|Error|dropped|Disconnected|Connected device|not stored" "$f" |
                grep -v "dispatchEvent eventInfo" | cut -c1-300 | tail -n 60
        } ;; esac
    done
    for f in "$work"/*.log "$@"; do [ -f "$f" ] && { echo "--- $f"; tail -n 400 "$f"; }; done
    exit 1
}

# make_namespace_work LABEL: a fresh $work folder (its name has blanks, as a checkout may) and
# the pids array, both ended on exit.
make_namespace_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1 XXXXXX")
    pids=()
    trap namespace_cleanup EXIT
}
namespace_cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    rm -rf "$work"
}

# mount_private_run: this namespace's own /run, so avahi-daemon's pid file and sockets do not
# reach the machine's.
mount_private_run() {
    mount -t tmpfs tmpfs /run || fail "cannot mount a private /run"
    mkdir -p /run/avahi-daemon
}

# add_veth_pair IF0 ADDR0 IF1 [ADDR1]: lo and a multicast veth pair up, ADDRn (CIDR; empty: none) on IFn.
add_veth_pair() {
    ip link set lo up
    ip link add "$1" type veth peer name "$3" || { echo "skipped: no veth interfaces here"; exit 77; }
    ip link set "$3" multicast on up
    ip link set "$1" multicast on up
    [ -z "$2" ] || ip addr add "$2" dev "$1"
    [ -z "${4:-}" ] || ip addr add "$4" dev "$3"
}

# wait_lines PREFIX COUNT: waits (bounded, 30 s) until "$work/probe.log" holds COUNT lines
# starting with PREFIX.
wait_lines() {
    for _ in $(seq 300); do
        [ "$(grep -c "^$1" "$work/probe.log")" -ge "$2" ] && return 0
        sleep 0.1
    done
    return 1
}

# add_ipv4_veth_pair: add_veth_pair with IPv6 off on both ends, for a simulated printer that
# listens on IPv4 only: its link-local IPv6 address would be announced too, and a device reached
# there answers nothing.
add_ipv4_veth_pair() {
    add_veth_pair "$@"
    local i
    for i in "$1" "$3"; do echo 1 >"/proc/sys/net/ipv6/conf/$i/disable_ipv6" 2>/dev/null; done
}

# export_private_home: a home, XDG folders and a runtime folder of the test's own under $work
# (made by the caller), with ORVANE_ROOT beside them.
export_private_home() {
    export HOME="$work/home" ORVANE_ROOT="$work/root"
    export XDG_CONFIG_HOME="$HOME/config" XDG_STATE_HOME="$HOME/state" XDG_CACHE_HOME="$HOME/cache"
    export XDG_DATA_HOME="$HOME/data" XDG_RUNTIME_DIR="$work/runtime"
}

# write_avahi_conf HOST-NAME INTERFACES: the private daemon's settings, IPv4 on INTERFACES
# (comma separated) only, nothing of the machine's published. No AAAA records either: a service
# resolved to the host's unscoped link-local IPv6 address could not be reached.
write_avahi_conf() {
    cat >"$work/avahi.conf" <<CONF
[server]
host-name=$1
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=$2
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-workstation=no
publish-hinfo=no
publish-aaaa-on-ipv4=no
CONF
}

# start_private_avahi: avahi-daemon with write_avahi_conf's settings on the private system bus,
# waited for until it runs; its pid in $avahi. May be called again after the daemon was stopped.
avahi=
start_private_avahi() {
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

# ---- the monitor agent and the simulated QX90 on the rig (sim0's 10.77.0.2) ----

# wait_for SECONDS COMMAND...: polls COMMAND every 0.2 s until it succeeds.
wait_for() {
    local limit=$1 i
    shift
    for ((i = 0; i < limit * 5; i++)); do "$@" && return 0; sleep 0.2; done
    return 1
}

# start_rig_simprinter SIMPRINTER SCENARIO SECONDS: the simulator on the standard ports of
# 10.77.0.2 (state in $work/state, output in $work/simprinter.log), waited for until ready.
start_rig_simprinter() {
    "$1" --scenario "$2" --state "$work/state" --address 10.77.0.2 --ports 9100,80,161 \
        >"$work/simprinter.log" 2>&1 &
    pids+=($!)
    wait_for "$3" grep -q "^simprinter: ready" "$work/simprinter.log" || fail "simprinter did not start"
}

# write_alert_settings [KEYS]: the agent's settings with alerts shown for every category of the
# simulator's serial number; KEYS (plist lines) join its alert settings.
write_alert_settings() {
    mkdir -p "$XDG_CONFIG_HOME/orvane"
    cat >"$XDG_CONFIG_HOME/orvane/com.orvane.devicemonitor.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>WZTSettings</key>
	<dict>
		<key>SIMQX90000001</key>
		<dict>
			<key>alertSettings</key>
			<dict>
				<key>displaysAlerts</key><true/>
				<key>alertCategoryToDisplay</key><string>all</string>
${1:-}
			</dict>
		</dict>
	</dict>
</dict>
</plist>
PLIST
}

# await_agent SECONDS: the agent's name on the session bus in $agent_name, once there, and its
# pid in $agent_pid (the login item starts it detached), put first into pids to be ended first.
agent_name=
agent_pid=
agent_on_bus() {
    agent_name=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames |
        sed -n 's/.*string "\(com\.orvane\.print\.QX90\.utility\.devicemonitorconnection\.[^"]*\)".*/\1/p' | head -n1)
    [ -n "$agent_name" ]
}
await_agent() {
    wait_for "$1" agent_on_bus || fail "the agent did not come up"
    agent_pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.GetConnectionUnixProcessID "string:$agent_name" | sed -n 's/.*uint32 //p')
    [ -n "$agent_pid" ] && pids=("$agent_pid" "${pids[@]}")
    return 0
}

# await_registration SECONDS: until the agent has read the simulator's first status. A change
# counts only after that: one made before is that status itself, which raises no alert.
await_registration() {
    wait_for "$1" grep -qs "All the events are registered for the device \[SIMQX90000001\]" \
        "$XDG_STATE_HOME/orvane/Logs/qz/QzDeviceMonitor.log" || fail "the agent did not register the printer"
}
