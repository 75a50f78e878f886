#!/bin/bash
# A status change on a simulated QX90 ends as a stored event and an alert request: the agent,
# started by its login item, finds the simulator over a private avahi-daemon in a network and
# mount namespace of the test's own, on a private system bus and a session bus of its own, with
# a store under a temporary root. A stub owns the alerts program's name and records its URLs.
# usage: alert-end-to-end.sh AGENT SIMPRINTER SIMPRINTERCTL IPC_TEST_PEER SCENARIO PREFIX
#            [REAPER ALERTS_OFF NOTICE_LISTENER STORE_PEER STORE_RESOURCES USB_BUNDLE]
#        (exit 77: the machine cannot run it)
# With the helpers of the second line the run goes on: the event's class blocked in the store,
# the printer plugged in over USB as well (a scripted bus in a copy of the USB bundle), and
# alerts switched off through the monitor link until the agent quits.
# With ORVANE_E2E_SHOW=1 the stored event and the URL are printed (scripts/demo).
set -u
agent=$1 simprinter=$2 simprinterctl=$3 stub=$4 scenario=$5 prefix=$6
reaper=${7:-} alerts_off=${8:-} listener=${9:-} store_peer=${10:-} store_resources=${11:-} usb_bundle=${12:-}
further=
[ -n "$usb_bundle" ] && further=1
. "$(cd "$(dirname "$0")" && pwd)/../../../../tools/testing/private-avahi.sh" || exit 1
enter_private_namespaces AGENT_E2E_IN_NAMESPACE \
    "unshare ip dbus-daemon dbus-send dbus-run-session dbus-monitor avahi-daemon sqlite3" "$@"
# A session bus of its own, for the agent, its login item and the alerts program.
[ -n "${AGENT_E2E_IN_SESSION:-}" ] || AGENT_E2E_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"

make_namespace_work "agent e2e"
fail() { fail_showing_logs "$*" "$work"/home/state/orvane/Logs/qz/*.log; }

mount_private_run
add_ipv4_veth_pair sim0 10.77.0.2/24 sim1
start_private_system_bus
write_avahi_conf agent-e2e sim0
start_private_avahi

export_private_home
export ORVANE_PREFIX="$prefix"
# The shared folder the event store lives in is made by the installation.
mkdir -p "$ORVANE_ROOT/var/lib/orvane/Shared" "$XDG_STATE_HOME/orvane/Logs/qz" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The agent writes its log only into a file that is there.
: >"$XDG_STATE_HOME/orvane/Logs/qz/QzDeviceMonitor.log"

# Alerts on for the simulator's serial number, as the alerts program's settings leave them.
write_alert_settings

# The standard ports: the agent reads the serial number and status where a QX90 serves them.
start_rig_simprinter "$simprinter" "$scenario" 30


# Notices the agent posts to programs, for the resolve case.
dbus-monitor --session "type='signal'" >"$work/signals.log" 2>&1 &
pids+=($!)

# The login item starts the agent detached; its pid comes from the bus afterwards.
if [ -n "$further" ]; then
    # A prefix of the test's own: the build's code and data, with the USB bundle on a scripted
    # bus. Copies (hard links where they can be), not symbolic links: code is loaded only from
    # below the prefix's own folder, and the store opens its files without following links.
    shadow="$work/prefix"
    plugins="$shadow/lib/orvane/Core.framework/Contents/PlugIns"
    mkdir -p "$shadow/lib" "$shadow/share" "$work/usb"
    for d in lib/orvane share/orvane; do
        cp -al "$prefix/$d" "$shadow/${d%/*}/" 2>/dev/null || cp -a "$prefix/$d" "$shadow/${d%/*}/" ||
            fail "cannot copy the build's $d"
    done
    [ -d "$plugins/QXUSB.bundle" ] || fail "no USB bundle in $plugins"
    rm -rf "$plugins/QXUSB.bundle"
    cp -a "$usb_bundle" "$plugins/QXUSB.bundle" || fail "cannot put the scripted USB bundle in place"
    export ORVANE_PREFIX="$shadow" ORVANE_E2E_USB_BUS="$work/usb"
    # The agent's exit status: the reaper adopts it once "start" has ended. Its long waits
    # (the 30 s idle quit among them) run at a fifth of their length.
    ORVANE_TIME_SCALE=0.2 "$reaper" "$work/exits.log" "$agent" start &
    pids+=($!)
    start_pid() { sed -n 's/^command //p' "$work/exits.log" 2>/dev/null; }
    start_ended() { local p; p=$(start_pid) && [ -n "$p" ] && grep -q "^exit $p " "$work/exits.log"; }
    wait_for 30 start_ended || fail "\"start\" did not end"
    grep -q "^exit $(start_pid) 0$" "$work/exits.log" || fail "\"start\" failed: $(cat "$work/exits.log")"
else
    "$agent" start || fail "\"start\" failed"
fi
await_agent 60

# The agent's name describes itself to the standard tools.
if command -v busctl >/dev/null; then
    busctl --user introspect --no-pager "$agent_name" /com/orvane/devicemonitor/connection >"$work/introspect.txt" 2>&1 ||
        fail "busctl cannot introspect $agent_name: $(cat "$work/introspect.txt")"
    for method in SettingsForFeatureForDeviceWithSerialNumber SerialNumberForDeviceWithURI AddObserverDeviceAlerts; do
        grep -q "\.$method " "$work/introspect.txt" || fail "busctl does not list $method: $(cat "$work/introspect.txt")"
    done
    echo "PASS: busctl lists the agent's methods"
fi

# The store's database, found by its tables.
store_db() {
    local f
    while IFS= read -r -d '' f; do
        sqlite3 -readonly "$f" "SELECT 1 FROM QzEvent LIMIT 0" 2>/dev/null && { printf '%s' "$f"; return 0; }
    done < <(find "$ORVANE_ROOT" "$HOME" -type f ! -name "*-wal" ! -name "*-shm" ! -name "*.log" -print0 2>/dev/null)
    return 1
}
event_count() {
    local db
    db=$(store_db) || { echo 0; return; }
    sqlite3 -readonly "$db" "SELECT count(*) FROM QzEvent" 2>/dev/null || echo 0
}
popups() { grep -c "^url vyevent://localhost/com.orvane.devicemonitor.action.alert.popup" "$work/alerts.log"; }

await_registration 90

# The stub serves for 60 s from here, long enough for the requests looked for.
"$stub" launch com.orvane.events.orvanealerts "$work/alerts.log" 1000 &
pids+=($!)
wait_for 30 grep -qs "^started" "$work/alerts.log" || fail "the alerts stub did not take its name"
"$simprinterctl" --state "$work/state" set Supplies/K/state lowonink >/dev/null || fail "cannot make the ink low"
"$simprinterctl" --state "$work/state" add Alerts/LowInk type=cartridgeLow localizationID=65557 severity=1 \
    >/dev/null || fail "cannot raise the alert"

has_event() { [ "$(event_count)" -ge 1 ]; }
has_popup() { [ "$(popups)" -ge 1 ]; }
wait_for 60 has_event || fail "no event was stored"
wait_for 60 has_popup || fail "no pop-up request reached the alerts program"
# A window for a duplicate event or request to show; the waits above are what the test hangs on.
sleep 5
[ "$(event_count)" = 1 ] || fail "$(event_count) events stored, one expected"
[ "$(popups)" = 1 ] || fail "$(popups) pop-up requests, one expected"
url=$(grep "^url vyevent://localhost/com.orvane.devicemonitor.action.alert.popup" "$work/alerts.log" | sed 's/^url //')
event_id=$(sqlite3 -readonly "$(store_db)" "SELECT eventID FROM QzEvent")
# The URL's "event-id", percent-decoded, names the stored event.
url_event_id=$(printf '%s' "$url" | sed -n 's/.*[?&]event-id=\([^&]*\).*/\1/p')
url_event_id=$(printf '%b' "${url_event_id//%/\\x}")
[ -n "$event_id" ] && [ "$url_event_id" = "$event_id" ] ||
    fail "the pop-up URL's event-id \"$url_event_id\" is not the stored event \"$event_id\": $url"
if [ "${ORVANE_E2E_SHOW:-}" = 1 ]; then
    echo "stored event:"
    sqlite3 -readonly -header "$(store_db)" \
        "SELECT e.eventID, c.eventClassID, e.eventSourceID, e.eventCurrentState FROM QzEvent e
         LEFT JOIN QzEventClass c ON c.Z_PK = e.eventClass"
    echo "alert request: $url"
fi
echo "PASS: one stored event ($event_id), one pop-up request"

# Reversed: the ink back and the alert gone resolve the event: a notice, no new event, no request.
"$simprinterctl" --state "$work/state" remove Alerts/LowInk >/dev/null || fail "cannot clear the alert"
"$simprinterctl" --state "$work/state" set Supplies/K/state ok >/dev/null || fail "cannot refill the ink"
resolved() { grep -q "WZTDeviceEventDidResolveNotification" "$work/signals.log"; }
wait_for 60 resolved || fail "no resolve notice was posted"
sleep 5
[ "$(event_count)" = 1 ] || fail "$(event_count) events stored after the resolve, one expected"
[ "$(popups)" = 1 ] || fail "$(popups) pop-up requests after the resolve, one expected"
# The stored event is solved now: the store's own rule no longer counts it as unsolved.
unsolved=$(sqlite3 -readonly "$(store_db)" \
    "SELECT count(*) FROM QzEvent e JOIN QzEventClass c ON c.Z_PK = e.eventClass WHERE e.eventCurrentState != c.totalStates")
[ "$unsolved" = 0 ] || fail "$unsolved unsolved events after the resolve: $(sqlite3 -readonly "$(store_db)" \
    "SELECT e.eventCurrentState, c.totalStates FROM QzEvent e JOIN QzEventClass c ON c.Z_PK = e.eventClass")"
echo "PASS: reversed, a resolve notice, the event stored as solved and no new event or request"

# With AGENT_E2E_DEVICE_STATES=1: every device state the QX90's event data names, set on the
# simulator by its number, reaches the agent as the event class the data gives it, and is
# resolved (stored as solved) once the state is gone.
if [ "${AGENT_E2E_DEVICE_STATES:-}" = 1 ]; then
    event_data="$(cd "$(dirname "$0")/../../../../data/agent" && pwd)"
    mapfile -t states < <(/usr/bin/python3 - "$event_data" <<'PY'
import plistlib, sys
folder = sys.argv[1]
details = plistlib.load(open(folder + "/Event Details.plist", "rb"))
model = plistlib.load(open(folder + "/ModelSettings.plist", "rb"))["QX90"]
for entry in model["eventDetails"]:
    record = details.get(entry) if isinstance(entry, str) else entry
    if isinstance(record, dict) and record.get("feature") == "kDMAllDeviceStatesFeature":
        for mask in record.get("masks", []):
            print("%s|%s" % (mask, record["eventID"]))
PY
    )
    [ "${#states[@]}" -ge 6 ] || fail "the event data names ${#states[@]} device states: ${states[*]}"
    printf '%s\n' "${states[@]}" | grep -qx "9|com.orvane.printer.state.devicestatus.outofpaper" ||
        fail "out of paper is not device state 9 in the event data: ${states[*]}"
    in_class() {  # CLASS [CONDITION]: stored events of the class (meeting the condition)
        sqlite3 -readonly "$(store_db)" "SELECT count(*) FROM QzEvent e JOIN QzEventClass c ON c.Z_PK = e.eventClass
            WHERE c.eventClassID = '$1' ${2:+AND $2}" 2>/dev/null || echo 0
    }
    stored() { [ "$(in_class "$1")" -ge 1 ]; }
    solved() { stored "$1" && [ "$(in_class "$1" "e.eventCurrentState != c.totalStates")" = 0 ]; }
    # Classes whose handler stores them only with the device's alert of their type.
    declare -A with_alert=([com.orvane.printer.state.devicestatus.outputbinclosed]=OutputBinClosed)
    for row in "${states[@]}"; do
        code=${row%%|*} class=${row#*|}
        case "$code" in *[!0-9]* | "") fail "device state \"$code\" of $class is not a number" ;; esac
        alert=${with_alert[$class]:-}
        [ -z "$alert" ] || "$simprinterctl" --state "$work/state" raise alert "$alert" >/dev/null ||
            fail "cannot raise the alert $alert"
        "$simprinterctl" --state "$work/state" set Device/deviceStates/0 "$code" >/dev/null ||
            fail "cannot set device state $code"
        wait_for 60 stored "$class" || fail "device state $code did not reach the agent as $class"
        "$simprinterctl" --state "$work/state" set Device/deviceStates/0 0 >/dev/null || fail "cannot clear device state $code"
        [ -z "$alert" ] || "$simprinterctl" --state "$work/state" remove "Alerts/$alert" >/dev/null ||
            fail "cannot clear the alert $alert"
        wait_for 60 solved "$class" || fail "$class was not resolved once device state $code was gone"
        echo "PASS: device state $code reached the agent as $class and was resolved"
    done
    exit 0
fi

# Offline for 25 s: the printer leaves the network (its service record goes) and the agent
# stops watching it, keeping the device; back online it is found again and watched anew. No
# event is stored for it and nothing is requested.
monitor_log="$XDG_STATE_HOME/orvane/Logs/qz/QzDeviceMonitor.log"
connected() { grep -c "Connected device\.\.\.\[" "$monitor_log"; }
found_before=$(connected)
"$simprinterctl" --state "$work/state" offline on >/dev/null || fail "cannot switch the printer offline"
wait_for 60 grep -q "Disconnected device\.\.\.\[" "$monitor_log" || fail "the agent did not see the printer go"
wait_for 10 grep -q "so de register it now" "$monitor_log" || fail "the agent did not stop watching the printer"
sleep 25
"$simprinterctl" --state "$work/state" offline off >/dev/null || fail "cannot switch the printer online"
found_again() { [ "$(connected)" -gt "$found_before" ]; }
wait_for 60 found_again || fail "the agent did not find the printer again"
sleep 3
[ "$(event_count)" = 1 ] || fail "$(event_count) events stored after the printer was offline, one expected"
[ "$(popups)" = 1 ] || fail "$(popups) pop-up requests after the printer was offline, one expected"
echo "PASS: offline, the agent stopped watching the printer and watched it again once it was back"
[ -n "$further" ] || exit 0

agent_log="$XDG_STATE_HOME/orvane/Logs/qz/QzDeviceMonitor.log"
serial=SIMQX90000001

# Blocked class: a program of its own blocks the stored event's class in the store; the same
# change is stored again, announced with the mask 65 (added, blocked), and nothing is requested.
class_id=$(sqlite3 -readonly "$(store_db)" \
    "SELECT c.eventClassID FROM QzEvent e JOIN QzEventClass c ON c.Z_PK = e.eventClass")
[ -n "$class_id" ] || fail "the stored event has no class"
mkfifo "$work/store.in"
"$store_peer" store com.orvane.e2e.blocker "$store_resources" <"$work/store.in" >"$work/store.log" 2>&1 &
pids+=($!)
exec 3>"$work/store.in"
wait_for 30 grep -q "^ready" "$work/store.log" || fail "the store peer did not open the store"
echo "block - $class_id" >&3
wait_for 30 grep -q "^blocked" "$work/store.log" || fail "cannot block $class_id"
"$simprinterctl" --state "$work/state" set Supplies/K/state lowonink >/dev/null || fail "cannot make the ink low"
"$simprinterctl" --state "$work/state" add Alerts/LowInk type=cartridgeLow localizationID=65557 severity=1 \
    >/dev/null || fail "cannot raise the alert"
blocked_notice() { grep -q "^notice external 65 " "$work/store.log"; }
wait_for 60 blocked_notice || fail "no store notice with the mask 65"
blocked_id=$(sed -n 's/^notice external 65 \([^ ]*\) .*/\1/p' "$work/store.log" | head -n1)
# A blocked event is kept: the notice names a stored row of the blocked class.
blocked_row=$(sqlite3 -readonly "$(store_db)" "SELECT c.eventClassID FROM QzEvent e
    JOIN QzEventClass c ON c.Z_PK = e.eventClass WHERE e.eventID = '${blocked_id//\'/}'")
[ "$blocked_row" = "$class_id" ] || fail "the mask-65 notice names \"$blocked_id\", no stored row of $class_id"
sleep 5
[ "$(event_count)" = 2 ] || fail "$(event_count) events stored with the class blocked, two expected"
[ "$(popups)" = 1 ] || fail "$(popups) pop-up requests with the class blocked, one expected"
echo "PASS: blocked class, a mask-65 notice ($blocked_id) and no request"
exec 3>&-

# USB added: the same printer on the scripted USB bus takes over the watching, and the agent
# tells the subscribers' centres the device's new URI.
"$listener" "$work/idlist.log" "Orvane Device Monitor: Device ID List : $serial" >"$work/listener.out" 2>&1 &
pids+=($!)
wait_for 30 grep -q "^ready" "$work/listener.out" || fail "the notice listener did not start"
usb_uri="usb://Orvane/QX90?serial=$serial"
printf '%s\n' "MFG:Orvane;MDL:QX90;CMD:PJL,PCL;CLS:PRINTER;DES:Orvane QX90;SN:$serial;" >"$work/usb/.1-4"
mv "$work/usb/.1-4" "$work/usb/1-4"
on_usb() { grep -qxF "DeviceIDList	$usb_uri" "$work/idlist.log" 2>/dev/null; }
wait_for 60 on_usb || fail "no \"Device ID List\" notice with $usb_uri"
echo "PASS: USB added, \"Device ID List\" with $usb_uri"
# Unplugged again: back on the network connection.
rm -f "$work/usb/1-4"
off_usb() { tail -n +"$(grep -nxF "DeviceIDList	$usb_uri" "$work/idlist.log" | head -n1 | cut -d: -f1)" \
    "$work/idlist.log" | grep "^DeviceIDList	" | grep -qvF "$usb_uri"; }
wait_for 60 off_usb || fail "unplugging USB did not switch the device back to the network"
echo "PASS: USB removed, back on $(grep "^DeviceIDList	" "$work/idlist.log" | tail -n1 | cut -f2)"

# Alerts off through the monitor link: with nothing left to watch the agent quits when idle,
# with status 0, and its login item is disabled.
autostart="$XDG_CONFIG_HOME/autostart/com.orvane.devicemonitor.desktop"
[ -f "$autostart" ] || fail "no login item while the agent runs"
"$alerts_off" "$agent" "$serial" >"$work/alerts-off.log" 2>&1 || fail "alerts off failed: $(cat "$work/alerts-off.log")"
grep -q "^off $serial" "$work/alerts-off.log" || fail "alerts off: $(cat "$work/alerts-off.log")"
agent_ended() { grep -q "^exit $agent_pid \|^signal $agent_pid " "$work/exits.log"; }
wait_for 120 agent_ended || fail "the agent did not quit when idle"
grep -q "^exit $agent_pid 0$" "$work/exits.log" || fail "the agent quit with $(grep " $agent_pid " "$work/exits.log")"
[ ! -e "$autostart" ] || fail "the login item is still enabled"
grep -q "The Orvane Device Monitor is run as not login item." "$agent_log" || fail "no note of the disabled item"
echo "PASS: alerts off, the agent quit when idle with status 0 and its login item disabled"
