# Sourced by namespace tests: starts a private system bus in "$work" (which may hold
# blanks), adds its pid to the caller's pids array and exports DBUS_SYSTEM_BUS_ADDRESS.
# Expects $work, the pids array and a fail function from the caller.
start_private_system_bus() {
    # D-Bus addresses escape blanks (the folder has one, as a checkout may).
    local bus="unix:path=$(printf '%s' "$work/bus" | sed 's/%/%25/g; s/ /%20/g')"
    cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/><allow own="*"/><allow send_destination="*"/><allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/dbus.log" 2>&1 &
    pids+=($!)
    export DBUS_SYSTEM_BUS_ADDRESS="$bus"
    for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.1; done
    [ -S "$work/bus" ] || fail "the private bus did not start"
}
