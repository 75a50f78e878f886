# Sourced by namespace tests: starts a private system bus in "$work" (which may hold
# blanks), adds its pid to the caller's pids array and exports DBUS_SYSTEM_BUS_ADDRESS.
# Expects $work, the pids array and a fail function from the caller.
# "start_private_system_bus stock" loads the installed system bus policy instead of the
# open one (for benchmarks: the daemon checks every policy rule for every recipient), so
# only what the stock policy allows works there (signals, calls to the bus itself).
start_private_system_bus() {
    # D-Bus addresses escape blanks (the folder has one, as a checkout may).
    local bus="unix:path=$(printf '%s' "$work/bus" | sed 's/%/%25/g; s/ /%20/g')"
    if [ "${1:-}" = stock ]; then
        local stock=/usr/share/dbus-1/system.conf
        [ -r "$stock" ] || fail "no system bus policy at $stock"
        # The stock file without what only the real daemon does (its socket, user, pid
        # file, logging, activation); its relative include is made absolute.
        BUS="$bus" awk '
            /<listen>/ { print "  <listen>" ENVIRON["BUS"] "</listen>"; next }
            /<user>|<fork\/>|<pidfile>|<syslog\/>|<servicehelper>|<standard_system_servicedirs\/>/ { next }
            { sub(/<includedir>system\.d<\/includedir>/, "<includedir>/usr/share/dbus-1/system.d</includedir>"); print }
        ' "$stock" >"$work/bus.conf"
    else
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
    fi
    dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/dbus.log" 2>&1 &
    pids+=($!)
    export DBUS_SYSTEM_BUS_ADDRESS="$bus"
    for _ in $(seq 100); do [ -S "$work/bus" ] && break; sleep 0.1; done
    [ -S "$work/bus" ] || fail "the private bus did not start"
}
