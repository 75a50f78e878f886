#!/bin/bash
# The alerts program on a session bus of its own: started by its activation file for a launch
# URL, it handles the URL and quits by itself; SIGTERM ends it with status 1 after the
# will-terminate notice; it never creates its log.
# usage: alerts-program-test.sh PROGRAM PREFIX FIXTURE_HANDLER
set -u
program=$1 prefix=$2 handler=$3
if [ -z "${ALERTS_TEST_IN_SESSION:-}" ]; then
    command -v dbus-run-session >/dev/null && command -v gdbus >/dev/null || { echo "no dbus-run-session or gdbus"; exit 77; }
    work=$(mktemp -d "${TMPDIR:-/tmp}/alerts program XXXXXX") || exit 1
    trap 'rm -rf "$work"' EXIT
    mkdir -p "$work/share/dbus-1/services"
    export ALERTS_TEST_IN_SESSION=1 ALERTS_TEST_WORK="$work" XDG_DATA_DIRS="$work/share:${XDG_DATA_DIRS:-/usr/share}"
    dbus-run-session -- "$0" "$@"
    exit $?
fi
work=$ALERTS_TEST_WORK
fail() {
    echo "FAIL: $*" >&2
    [ -f "$log" ] && cat "$log"
    exit 1
}
wait_for() {
    local limit=$1 i
    shift
    for ((i = 0; i < limit * 10; i++)); do "$@" && return 0; sleep 0.1; done
    return 1
}

# A prefix of the test's own, with the fixture handler in the program's handler folder.
shadow="$work/prefix"
mkdir -p "$shadow/lib" "$shadow/share"
for d in lib/orvane share/orvane; do
    cp -al "$prefix/$d" "$shadow/${d%/*}/" 2>/dev/null || cp -a "$prefix/$d" "$shadow/${d%/*}/" || fail "cannot copy $d"
done
plugins="$shadow/lib/orvane/Orvane Alerts.app/Contents/PlugIns"
mkdir -p "$plugins"
# The build's own handler of that name (hard links into the build tree) makes room for the fixture.
rm -rf "$plugins/$(basename "$handler")"
cp -a "$handler" "$plugins/" || fail "cannot install the fixture handler"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_STATE_HOME="$work/home/state"
export XDG_CACHE_HOME="$work/home/cache" XDG_DATA_HOME="$work/home/data" XDG_RUNTIME_DIR="$work/run"
export ORVANE_ROOT="$work/root" ORVANE_PREFIX="$shadow" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$ORVANE_ROOT/var/lib/orvane/Shared" "$XDG_STATE_HOME/orvane/Logs/qz"
chmod 700 "$HOME" "$XDG_RUNTIME_DIR"
logdir="$XDG_STATE_HOME/orvane/Logs/qz"
log="$logdir/orvane-alerts.log"
unset DISPLAY

# Bus activation runs a wrapper that sets the test's environment and records the exit status.
{
    echo '#!/bin/bash'
    for v in HOME XDG_CONFIG_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_RUNTIME_DIR ORVANE_ROOT \
        ORVANE_PREFIX QT_QPA_PLATFORM; do
        printf 'export %s=%q\n' "$v" "${!v}"
    done
    printf 'unset DISPLAY\necho "start $$" >>%q\n%q "$@"\necho "exit $$ $?" >>%q\n' "$work/exits" "$program" "$work/exits"
} >"$work/run-alerts.sh"
chmod +x "$work/run-alerts.sh"
printf '[D-BUS Service]\nName=com.orvane.events.orvanealerts\nExec=/bin/bash "%s"\n' "$work/run-alerts.sh" \
    >"$work/share/dbus-1/services/com.orvane.events.orvanealerts.service"
gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.ReloadConfig >/dev/null || fail "cannot reload the bus"

open_url() {
    gdbus call --session --dest com.orvane.events.orvanealerts --object-path /com/orvane/Application \
        --method com.orvane.Application.OpenURL "$1" >/dev/null
}
# Every instance started has ended (a quitting one releases its name before it ends).
settled() {
    [ "$(grep -c '^start' "$work/exits" 2>/dev/null)" = "$(grep -c '^exit' "$work/exits" 2>/dev/null)" ]
}
started() { [ "$(grep -c '^start' "$work/exits" 2>/dev/null)" -ge "$1" ]; }
count() { grep -c '^start' "$work/exits" 2>/dev/null || echo 0; }
# run_url URL: asks for URL, waits for every instance to end; answers the last exit status.
run_url() {
    local before
    before=$(count)
    open_url "$1" || fail "OpenURL of '$1' was not answered"
    wait_for 30 started $((before + 1)) || fail "no instance was started for '$1'"
    wait_for 30 settled || fail "the program did not end by itself after '$1'"
    sed -n 's/^exit [0-9]* //p' "$work/exits" | tail -n1
}

# 0. Without the monitor link's library the program ends at once with 1.
mkdir -p "$work/empty/lib/orvane"
ORVANE_PREFIX="$work/empty" "$program" "vyevent://localhost/com.orvane.devicemonitor.action.alert.popup?event-id=x"
s=$?
[ "$s" = 1 ] || fail "exit status $s without the monitor link, not 1"

# 1. An unknown event: handled, nothing pending, exit 0. No log file appears.
s=$(run_url "vyevent://localhost/com.orvane.devicemonitor.action.alert.popup?event-id=no-such-event") || exit 1
[ "$s" = 0 ] || fail "exit status $s, not 0"
[ ! -e "$log" ] || fail "the program created its log"
[ -z "$(ls -A "$logdir")" ] || fail "files appeared in the log folder: $(ls -A "$logdir")"

# 2. Malformed and foreign URLs are ignored the same way.
for url in "VYEVENT://localhost/com.orvane.devicemonitor.action.alert.popup?event-id=x" "vyevent:///x" "%zz" ""; do
    s=$(run_url "$url") || exit 1
    [ "$s" = 0 ] || fail "exit status $s after '$url'"
done

# 3. A snoozed record keeps the program (its event is gone, so it is made from its class);
#    SIGTERM then ends it with status 1, after the will-terminate notice reached the log.
: >"$log"
mkdir -p "$XDG_CONFIG_HOME/orvane"
cat >"$XDG_CONFIG_HOME/orvane/com.orvane.events.orvanealerts.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>SN-TERM</key>
	<array>
		<dict>
			<key>QzAlertSnoozedEventIdentifier</key><string>gone</string>
			<key>QzAlertSnoozedEventClassID</key><string>com.orvane.printer.state.supply.status.lowonink</string>
			<key>QzAlertSnoozedEventSupplyColor</key><string>K</string>
			<key>QzAlertSupplyPartNumber</key><string>P-1</string>
			<key>QzAlertSupplySelectabilityNumber</key><string>S-1</string>
		</dict>
	</array>
</dict>
</plist>
PLIST
before=$(count)
open_url "vyevent://localhost/com.orvane.devicemonitor.action.alert.snooze?serial-number=SN-TERM" ||
    fail "the snooze URL was not answered"
wait_for 30 grep -q "Add snoozed event" "$log" || fail "the snoozed alert was not made"
sleep 1
! settled || fail "the program ended with a snoozed alert pending"
pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID com.orvane.events.orvanealerts | sed -n 's/.*uint32 \([0-9]*\).*/\1/p')
[ -n "$pid" ] || fail "no pid for the program"
kill -TERM "$pid"
wait_for 30 settled || fail "SIGTERM did not end the program"
s=$(sed -n 's/^exit [0-9]* //p' "$work/exits" | tail -n1)
[ "$s" = 1 ] || fail "exit status $s after SIGTERM, not 1"
grep -q "Application will terminate" "$log" || fail "no will-terminate notice before the end"
echo "alerts program: all cases passed"
