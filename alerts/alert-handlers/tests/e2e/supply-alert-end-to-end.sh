#!/bin/bash
# A simulated QX90's low black ink ends as the supply plug-in's view in an alert window of the
# alerts program, on the agent's rig: the agent (started by its login item, the simulator found
# over a private avahi-daemon in network and mount namespaces of the test's own, a private system
# bus, a session bus of the test's own) stores the event and sends its URL; the bus starts the
# program from PREFIX, whose alert handler shows the event plug-in's view. The window is
# photographed under Xvfb into SCREENSHOT. The ink back, the stored event is marked solved.
# usage: supply-alert-end-to-end.sh AGENT SIMPRINTER SIMPRINTERCTL SCENARIO PREFIX PROGRAM GRAB [SCREENSHOT]
#        (exit 77: the machine cannot run it)
set -u
agent=$1 simprinter=$2 simprinterctl=$3 scenario=$4 prefix=$5 program=$6 grab=$7 screenshot=${8:-}
. "$(cd "$(dirname "$0")" && pwd)/../../../../tools/testing/private-avahi.sh" || exit 1
enter_private_namespaces SUPPLY_ALERT_E2E_IN_NAMESPACE \
    "unshare ip dbus-daemon dbus-send avahi-daemon sqlite3 Xvfb xwininfo" "$@"

make_namespace_work "supply alert e2e"
alerts_log="$work/home/state/orvane/Logs/qz/orvane-alerts.log"
# On failure: the logs of $work (the session bus's activation lines among them), the agent's and
# the program's.
fail() { fail_showing_logs "$*" "$work"/home/state/orvane/Logs/qz/*.log; }
# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds (bounded; generous, as the machine
# may be busy).

mount_private_run
add_ipv4_veth_pair sim0 10.77.0.2/24 sim1
start_private_system_bus
write_avahi_conf supply-alert-e2e sim0
start_private_avahi
export_private_home
export ORVANE_PREFIX="$prefix"
mkdir -p "$ORVANE_ROOT/var/lib/orvane/Shared" "$XDG_STATE_HOME/orvane/Logs/qz" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The agent and the program write their logs only into files that are there.
: >"$XDG_STATE_HOME/orvane/Logs/qz/QzDeviceMonitor.log"
: >"$alerts_log"

# The session bus of the test, its activation lines in session-bus.log. Its socket path is
# written as a D-Bus address: bytes outside the plain set as %XX.
address_escape() {
    local s=$1 out= c i
    for ((i = 0; i < ${#s}; i++)); do
        c=${s:i:1}
        case "$c" in
        [A-Za-z0-9_/.-]) out+=$c ;;
        *) out+=$(printf '%%%02X' "'$c") ;;
        esac
    done
    printf '%s' "$out"
}
mkdir -p "$work/services"
cat >"$work/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$(address_escape "$XDG_RUNTIME_DIR/session-bus")</listen>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-daemon --config-file="$work/session.conf" --nofork --nosyslog --print-address=3 \
    3>"$work/session-bus.address" 2>"$work/session-bus.log" &
pids+=($!)
wait_for 30 grep -q . "$work/session-bus.address" || fail "the session bus did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/session-bus.address")
export DBUS_SESSION_BUS_ADDRESS

# Alerts on for the simulator's serial number, shown for every category, not dismissed.
write_alert_settings

# A screen of its own: Xvfb picks a free display number.
Xvfb -displayfd 4 -screen 0 1280x900x24 -nolisten tcp 4>"$work/xvfb.display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 30 grep -q '^[0-9]' "$work/xvfb.display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/xvfb.display")"

# The bus starts the program through a wrapper that sets this test's environment and records
# the exit status.
{
    echo '#!/bin/bash'
    for v in HOME XDG_CONFIG_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_RUNTIME_DIR ORVANE_ROOT \
        ORVANE_PREFIX DBUS_SYSTEM_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS DISPLAY; do
        printf 'export %s=%q\n' "$v" "${!v:-}"
    done
    echo 'export QT_QPA_PLATFORM=xcb'
    printf 'echo start >>%q\n%q "$@" >>%q 2>&1\necho "exit $?" >>%q\n' "$work/exits" "$program" \
        "$work/program-output.log" "$work/exits"
} >"$work/run-alerts.sh"
printf '[D-BUS Service]\nName=com.orvane.events.orvanealerts\nExec=/bin/bash "%s"\n' "$work/run-alerts.sh" \
    >"$work/services/com.orvane.events.orvanealerts.service"
dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ReloadConfig >/dev/null ||
    fail "cannot reload the session bus"

start_rig_simprinter "$simprinter" "$scenario" 60

"$agent" start || fail "\"start\" failed"
# The agent runs detached: ended with the test's other processes.
await_agent 120
await_registration 120

# The store's database, found by its tables.
store_db() {
    local f
    while IFS= read -r -d '' f; do
        sqlite3 -readonly "$f" "SELECT 1 FROM QzEvent LIMIT 0" 2>/dev/null && { printf '%s' "$f"; return 0; }
    done < <(find "$ORVANE_ROOT" "$HOME" -type f ! -name "*-wal" ! -name "*-shm" ! -name "*.log" -print0 2>/dev/null)
    return 1
}
low_ink_events() {
    local db
    db=$(store_db) || { echo 0; return; }
    sqlite3 -readonly "$db" "SELECT count(*) FROM QzEvent e JOIN QzEventClass c ON c.Z_PK = e.eventClass
        WHERE c.eventClassID = 'com.orvane.printer.state.supply.status.lowonink' ${1:+AND $1}" 2>/dev/null || echo 0
}

"$simprinterctl" --state "$work/state" set Supplies/K/state lowonink >/dev/null || fail "cannot make the ink low"
"$simprinterctl" --state "$work/state" add Alerts/LowInk type=cartridgeLow localizationID=65557 severity=1 \
    >/dev/null || fail "cannot raise the alert"

stored() { [ "$(low_ink_events)" -ge 1 ]; }
wait_for 120 stored || fail "no low-ink event was stored"
echo "PASS: the agent stored the low-ink event"
started() { grep -qs "^start" "$work/exits"; }
wait_for 120 started || fail "the bus did not start the alerts program"
shows() { grep -q "Alert handler shows \[" "$alerts_log"; }
wait_for 120 shows || fail "the alert handler showed no view"
loaded() { grep -q "windowloaded" "$alerts_log"; }
wait_for 60 loaded || fail "no alert window was loaded"
line=$(grep "Alert handler shows \[" "$alerts_log" | head -n1)
event_id=$(sqlite3 -readonly "$(store_db)" "SELECT e.eventID FROM QzEvent e JOIN QzEventClass c ON c.Z_PK = e.eventClass
    WHERE c.eventClassID = 'com.orvane.printer.state.supply.status.lowonink' LIMIT 1")
case "$line" in
*"[$event_id] [Low on Toner]:"*) ;;
*) fail "the alert is not the supply view of the stored event $event_id titled \"Low on Toner\": $line" ;;
esac
case "$line" in
*Black*) ;;
*) fail "the supply view has no black cartridge line: $line" ;;
esac
grep -q "Cached plugin. OrvaneSuppliesStatusEventPlugin.AlertHandler" "$alerts_log" ||
    fail "the supplies alert handler was not loaded"
grep -q "Cached plugin. OrvaneSuppliesStatusEventPlugin.EventHandler" "$alerts_log" ||
    fail "the supplies event plug-in was not loaded"
echo "PASS: the alerts program shows the supply view \"Low on Toner\" with the black cartridge line"

# The window, titled with the device's name, on the screen; photographed alone.
window_line() { xwininfo -root -tree | grep -F '"Orvane QX90 (simulated)"' | grep -v ' 1x1+' | head -n1; }
mapped() { [ -n "$(window_line)" ]; }
wait_for 60 mapped || { xwininfo -root -tree >&2; fail "no window titled with the device's name"; }
sleep 1
id=$(window_line | awk '{print $1}')
geometry=$(xwininfo -id "$id")
x=$(sed -n 's/.*Absolute upper-left X: *\(-\?[0-9]*\).*/\1/p' <<<"$geometry")
y=$(sed -n 's/.*Absolute upper-left Y: *\(-\?[0-9]*\).*/\1/p' <<<"$geometry")
w=$(sed -n 's/.*Width: *\([0-9]*\).*/\1/p' <<<"$geometry")
h=$(sed -n 's/.*Height: *\([0-9]*\).*/\1/p' <<<"$geometry")
[ -n "$x" ] && [ -n "$y" ] && [ "${w:-0}" -gt 100 ] && [ "${h:-0}" -gt 100 ] ||
    fail "the alert window has no usable geometry: $geometry"
echo "PASS: the alert window is on the screen (${w}x${h})"
if [ -n "$screenshot" ]; then
    mkdir -p "$(dirname "$screenshot")"
    QT_QPA_PLATFORM=xcb "$grab" "$screenshot" "$x" "$y" "$w" "$h" || fail "cannot take the screenshot"
    echo "screenshot: $screenshot"
fi

# The ink back and the alert gone: the stored event is marked solved.
"$simprinterctl" --state "$work/state" remove Alerts/LowInk >/dev/null || fail "cannot clear the alert"
"$simprinterctl" --state "$work/state" set Supplies/K/state ok >/dev/null || fail "cannot refill the ink"
solved() { [ "$(low_ink_events "e.eventCurrentState = c.totalStates")" -ge 1 ] &&
    [ "$(low_ink_events "e.eventCurrentState != c.totalStates")" = 0 ]; }
wait_for 120 solved || fail "the stored low-ink event was not marked solved: $(sqlite3 -readonly "$(store_db)" \
    "SELECT e.eventCurrentState, c.totalStates FROM QzEvent e JOIN QzEventClass c ON c.Z_PK = e.eventClass")"
echo "PASS: the ink back, the stored event is solved"

# A terminate signal ends the program with its window, with status 1 as for any SIGTERM.
alerts_pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:com.orvane.events.orvanealerts 2>/dev/null |
    sed -n 's/.*uint32 //p')
[ -n "$alerts_pid" ] || fail "the alerts program is not on the bus any more"
kill -TERM "$alerts_pid"
ended() { grep -q "^exit" "$work/exits" 2>/dev/null; }
wait_for 60 ended || fail "the alerts program did not end on SIGTERM"
[ "$(grep '^exit' "$work/exits" | tail -n1)" = "exit 1" ] || fail "the program ended with $(grep '^exit' "$work/exits")"
[ "$(grep -c '^start' "$work/exits")" = 1 ] || fail "the program was started $(grep -c '^start' "$work/exits") times"
echo "PASS: the alerts program ran once and ended on SIGTERM with 1"
