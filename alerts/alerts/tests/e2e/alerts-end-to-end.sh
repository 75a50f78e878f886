#!/bin/bash
# A low-ink change on a simulated QX90 ends as an alert window of the installed alerts program:
# the agent (started by its login item, the simulator found over a private avahi-daemon in
# network and mount namespaces of the test's own) stores the event and asks for the pop-up; the
# bus starts the program, which loads the fixture handler, shows the alert window (titled with the
# device's name and sized to the fixture's view, checked and photographed under Xvfb when
# SCREENSHOT is given), dismisses it after the device's 2 s and exits with 0; a forced pop-up of
# the same event shows it again, also once ALERTS_OFF has switched the device's alerts off, when a
# plain pop-up of it shows nothing.
# usage: alerts-end-to-end.sh AGENT SIMPRINTER SIMPRINTERCTL SCENARIO PREFIX PROGRAM HANDLER GRAB [SCREENSHOT [ALERTS_OFF]]
#        (exit 77: the machine cannot run it)
set -u
agent=$1 simprinter=$2 simprinterctl=$3 scenario=$4 prefix=$5 program=$6 handler=$7 grab=$8 screenshot=${9:-} alerts_off=${10:-}
. "$(cd "$(dirname "$0")" && pwd)/../../../../tools/testing/private-avahi.sh" || exit 1
enter_private_namespaces ALERTS_E2E_IN_NAMESPACE \
    "unshare ip dbus-daemon dbus-send dbus-run-session avahi-daemon" "$@"
if [ -z "${ALERTS_E2E_IN_SESSION:-}" ]; then
    services=$(mktemp -d "${TMPDIR:-/tmp}/alerts e2e services XXXXXX") || exit 1
    mkdir -p "$services/dbus-1/services"
    export ALERTS_E2E_IN_SESSION=1 ALERTS_E2E_SERVICES="$services" XDG_DATA_DIRS="$services:${XDG_DATA_DIRS:-/usr/share}"
    dbus-run-session -- "$0" "$@"
    rc=$?
    rm -rf "$services"
    exit $rc
fi

make_namespace_work "alerts e2e"
fail() { fail_showing_logs "$*" "$work"/home/state/orvane/Logs/qz/*.log; }

mount_private_run
add_ipv4_veth_pair sim0 10.77.0.2/24 sim1
start_private_system_bus
write_avahi_conf alerts-e2e sim0
start_private_avahi
export_private_home
mkdir -p "$ORVANE_ROOT/var/lib/orvane/Shared" "$XDG_STATE_HOME/orvane/Logs/qz" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
: >"$XDG_STATE_HOME/orvane/Logs/qz/QzDeviceMonitor.log"
: >"$XDG_STATE_HOME/orvane/Logs/qz/orvane-alerts.log"

# The prefix's own copy with the fixture handler in the program's handler folder.
shadow="$work/prefix"
mkdir -p "$shadow/lib" "$shadow/share"
for d in lib/orvane share/orvane; do
    cp -al "$prefix/$d" "$shadow/${d%/*}/" 2>/dev/null || cp -a "$prefix/$d" "$shadow/${d%/*}/" || fail "cannot copy $d"
done
mkdir -p "$shadow/lib/orvane/Orvane Alerts.app/Contents/PlugIns"
# The build's own handler of that name (hard links into the build tree) makes room for the fixture.
rm -rf "$shadow/lib/orvane/Orvane Alerts.app/Contents/PlugIns/$(basename "$handler")"
cp -a "$handler" "$shadow/lib/orvane/Orvane Alerts.app/Contents/PlugIns/" || fail "cannot install the handler"
export ORVANE_PREFIX="$shadow"

# Alerts shown for everything and dismissed after 2 s.
write_alert_settings '				<key>autodismissesAlerts</key><true/>
				<key>alertCategoryToAutodismiss</key><string>all</string>
				<key>autodismissalTimeInterval</key><real>2</real>'

# A screen for the window when a screenshot is asked for and Xvfb is there; else offscreen.
platform=offscreen
if [ -n "$screenshot" ] && command -v Xvfb >/dev/null; then
    Xvfb :77 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    pids+=($!)
    export DISPLAY=:77
    wait_for 20 test -e /tmp/.X11-unix/X77 || fail "Xvfb did not start"
    platform=xcb
fi

# The bus starts the program through a wrapper that sets this test's environment and records
# the exit status.
{
    echo '#!/bin/bash'
    for v in HOME XDG_CONFIG_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_RUNTIME_DIR ORVANE_ROOT \
        ORVANE_PREFIX DBUS_SYSTEM_BUS_ADDRESS; do
        printf 'export %s=%q\n' "$v" "${!v:-}"
    done
    printf 'export QT_QPA_PLATFORM=%q DISPLAY=%q\n' "$platform" "${DISPLAY:-}"
    printf 'echo start >>%q\n%q "$@"\necho "exit $?" >>%q\n' "$work/exits" "$program" "$work/exits"
} >"$work/run-alerts.sh"
printf '[D-BUS Service]\nName=com.orvane.events.orvanealerts\nExec=/bin/bash "%s"\n' "$work/run-alerts.sh" \
    >"$ALERTS_E2E_SERVICES/dbus-1/services/com.orvane.events.orvanealerts.service"
dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ReloadConfig >/dev/null ||
    fail "cannot reload the session bus"

start_rig_simprinter "$simprinter" "$scenario" 30
"$agent" start || fail "\"start\" failed"
# The agent runs detached: ended with the test's other processes, so no one holds the output.
await_agent 60
await_registration 90

"$simprinterctl" --state "$work/state" set Supplies/K/state lowonink >/dev/null || fail "cannot make the ink low"
"$simprinterctl" --state "$work/state" add Alerts/LowInk type=cartridgeLow localizationID=65557 severity=1 \
    >/dev/null || fail "cannot raise the alert"

alerts_log="$XDG_STATE_HOME/orvane/Logs/qz/orvane-alerts.log"
shown() { grep -q "^.*: Add event " "$alerts_log"; }
wait_for 90 shown || fail "no alert window was shown"
echo "PASS: the alert window is shown"
if [ "$platform" = xcb ]; then
    sleep 0.5
    if command -v xwininfo >/dev/null; then
        # The fixture's view asks for 320 x 80: 411 x 155 with the images and the button.
        line=$(xwininfo -root -tree | grep -F '411x155' | grep -F '"Orvane QX90 (simulated)"')
        [ -n "$line" ] || { xwininfo -root -tree >&2; fail "no window of 411 x 155 titled with the device's name"; }
        echo "PASS: the window is titled with the device's name and sized to the view"
    else
        echo "note: no xwininfo, the window's title and size are not checked"
    fi
    mkdir -p "$(dirname "$screenshot")"
    QT_QPA_PLATFORM=xcb "$grab" "$screenshot" || fail "cannot take the screenshot"
    echo "screenshot: $screenshot"
fi
ended() { grep -q "^exit" "$work/exits" 2>/dev/null; }
wait_for 30 ended || fail "the program did not end after the auto-dismissal"
grep -q "Timer fired to auto dispose" "$alerts_log" || fail "the alert was not dismissed by its timer"
[ "$(grep '^exit' "$work/exits" | tail -n1)" = "exit 0" ] || fail "the program ended with $(grep '^exit' "$work/exits")"
echo "PASS: dismissed after 2 s, the program ended with 0"

# A pop-up of the stored event forced from the message centre shows the window again, whatever
# the device's settings say (the policy's own refusals are its unit tests').
event_id=$(sed -n 's/.*Add event Qz Event with ID:\(.*\)$/\1/p' "$alerts_log" | head -n1)
[ -n "$event_id" ] || fail "no event identifier in the log"
loads() { grep -c "windowloaded" "$alerts_log"; }
popup="vyevent://localhost/com.orvane.devicemonitor.action.alert.popup?event-id=$event_id"
if [ -n "$alerts_off" ]; then
    "$alerts_off" "$agent" SIMQX90000001 >"$work/alerts-off.log" 2>&1 ||
        fail "alerts off failed: $(cat "$work/alerts-off.log")"
    grep -q "^off SIMQX90000001" "$work/alerts-off.log" || fail "alerts off: $(cat "$work/alerts-off.log")"
    before=$(loads) runs=$(grep -c '^exit' "$work/exits")
    /bin/bash "$work/run-alerts.sh" "$popup" >/dev/null 2>&1 &
    pids+=($!)
    ended_again() { [ "$(grep -c '^exit' "$work/exits")" -gt "$runs" ]; }
    wait_for 30 ended_again || fail "the program did not end after a refused pop-up"
    [ "$(loads)" = "$before" ] || fail "a plain pop-up showed a window with alerts switched off"
    echo "PASS: with alerts switched off a plain pop-up shows nothing"
fi
before=$(loads)
/bin/bash "$work/run-alerts.sh" "$popup&force=1" >/dev/null 2>&1 &
forced=$!
pids+=("$forced")
shown_forced() { [ "$(loads)" -gt "$before" ]; }
wait_for 30 shown_forced || fail "the forced pop-up was not shown"
alerts_pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:com.orvane.events.orvanealerts | sed -n 's/.*uint32 //p')
[ -n "$alerts_pid" ] && kill -TERM "$alerts_pid"
wait "$forced" 2>/dev/null
echo "PASS: a forced pop-up shows its window"
