#!/bin/bash
# A simulated QX90 whose black ink goes low, back to ok, low again and then out ends as exactly
# two mails of the installed e-mail alert program: the agent (started by its login item, the
# simulator found over a private avahi-daemon in namespaces of the test's own) stores each event
# and asks for the e-mail action; the bus starts the program through a wrapper, which mails
# through a recording stand-in for sendmail (argv and stdin kept per mail). The second low of
# the same cartridge is not mailed, the out is. The mailed records outlive the program: a new
# run given the first event again mails nothing. Started without a URL the program ends at once.
# usage: email-alerts-end-to-end.sh AGENT SIMPRINTER SIMPRINTERCTL SCENARIO PREFIX PROGRAM
#        (exit 77: the machine cannot run it)
set -u
agent=$1 simprinter=$2 simprinterctl=$3 scenario=$4 prefix=$5 program=$6
. "$(cd "$(dirname "$0")" && pwd)/../../../../tools/testing/private-avahi.sh" || exit 1
enter_private_namespaces EMAIL_E2E_IN_NAMESPACE \
    "unshare ip dbus-daemon dbus-send dbus-run-session avahi-daemon python3" "$@"
if [ -z "${EMAIL_E2E_IN_SESSION:-}" ]; then
    services=$(mktemp -d "${TMPDIR:-/tmp}/email e2e services XXXXXX") || exit 1
    mkdir -p "$services/dbus-1/services"
    export EMAIL_E2E_IN_SESSION=1 EMAIL_E2E_SERVICES="$services" XDG_DATA_DIRS="$services:${XDG_DATA_DIRS:-/usr/share}"
    dbus-run-session -- "$0" "$@"
    rc=$?
    rm -rf "$services"
    exit $rc
fi

make_namespace_work "email e2e"
fail() { fail_showing_logs "$*" "$work"/home/state/orvane/Logs/qz/*.log "$work/exits"; }

mount_private_run
add_ipv4_veth_pair sim0 10.77.0.2/24 sim1
start_private_system_bus
write_avahi_conf email-e2e sim0
start_private_avahi
export_private_home
logs="$XDG_STATE_HOME/orvane/Logs/qz"
mkdir -p "$ORVANE_ROOT/var/lib/orvane/Shared" "$logs" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/orvane" "$work/mails"
chmod 700 "$XDG_RUNTIME_DIR"
: >"$logs/QzDeviceMonitor.log"
: >"$logs/orvane-email-alerts.log"
export ORVANE_PREFIX="$prefix"

# E-mail alerts on for two recipients; nothing else switched on.
cat >"$XDG_CONFIG_HOME/orvane/com.orvane.devicemonitor.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>WZTSettings</key>
	<dict>
		<key>SIMQX90000001</key>
		<dict>
			<key>emailAlertSettings</key>
			<dict>
				<key>sendsEmailAlerts</key><true/>
				<key>emailAlertRecipients</key>
				<array>
					<dict><key>Name</key><string>Ann Example</string><key>EmailID</key><string>ann@example.com</string></dict>
					<dict><key>Name</key><string>Bob</string><key>EmailID</key><string>bob@example.org</string></dict>
				</array>
			</dict>
		</dict>
	</dict>
</dict>
</plist>
PLIST

# The stand-in for sendmail keeps each mail's arguments (one a line) and message.
fake="$work/fake sendmail"
cat >"$fake" <<FAKE
#!/bin/bash
n=\$(mktemp -u "$work/mails/mail.XXXXXX")
printf '%s\n' "\$@" >"\$n.argv"
cat >"\$n.msg"
FAKE
chmod 755 "$fake"
cat >"$XDG_CONFIG_HOME/orvane/com.orvane.events.emailalerts.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>SendmailPath</key><string>$fake</string>
	<key>From</key><string>printer@example.net</string>
</dict>
</plist>
PLIST

# The bus starts the program through a wrapper that sets this test's environment and records
# its URLs and exit status.
{
    echo '#!/bin/bash'
    for v in HOME XDG_CONFIG_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_RUNTIME_DIR ORVANE_ROOT \
        ORVANE_PREFIX DBUS_SYSTEM_BUS_ADDRESS; do
        printf 'export %s=%q\n' "$v" "${!v:-}"
    done
    printf 'echo "start $*" >>%q\n%q "$@"\necho "exit $?" >>%q\n' "$work/exits" "$program" "$work/exits"
} >"$work/run-email-alerts.sh"
printf '[D-BUS Service]\nName=com.orvane.events.emailalerts\nExec=/bin/bash "%s"\n' "$work/run-email-alerts.sh" \
    >"$EMAIL_E2E_SERVICES/dbus-1/services/com.orvane.events.emailalerts.service"
dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ReloadConfig >/dev/null ||
    fail "cannot reload the session bus"
runs() { cat "$work/exits" 2>/dev/null | grep -c '^exit'; }
starts() { cat "$work/exits" 2>/dev/null | grep -c '^start'; }
mails() { find "$work/mails" -name '*.msg' | wc -l; }

start_rig_simprinter "$simprinter" "$scenario" 30
"$agent" start || fail "\"start\" failed"
await_agent 60
await_registration 90
ctl() { "$simprinterctl" --state "$work/state" "$@" >/dev/null || fail "simprinterctl $*"; }

# step WANT_RUNS WANT_MAILS WHAT: waits until the program has run and ended WANT_RUNS times, then
# a moment for a stray request, and checks the mails so far.
step() {
    local want_runs=$1 want_mails=$2 what=$3
    enough() { [ "$(runs)" -ge "$want_runs" ] && [ "$(starts)" = "$(runs)" ]; }
    wait_for 90 enough || fail "$what: the program ran $(runs) times, $want_runs expected"
    sleep 3
    [ "$(mails)" = "$want_mails" ] || fail "$what: $(mails) mails, $want_mails expected"
    grep '^exit' "$work/exits" | grep -vq '^exit 0$' && fail "$what: the program ended with $(grep '^exit' "$work/exits")"
    echo "PASS: $what: $want_mails mails, the program ended idle with 0"
}

ctl set Supplies/K/state lowonink
ctl add Alerts/LowInk type=cartridgeLow localizationID=65557 severity=1
step 1 1 "black low"
ctl remove Alerts/LowInk
ctl set Supplies/K/state ok
resolved() { grep -q "stored as solved" "$logs/QzDeviceMonitor.log"; }
wait_for 60 resolved || fail "the low event was not resolved"
ctl set Supplies/K/state lowonink
ctl add Alerts/LowInk type=cartridgeLow localizationID=65557 severity=1
step 2 1 "black low again"
ctl remove Alerts/LowInk
ctl set Supplies/K/state outofink
step 3 2 "black out"

# The two mails: recipients only after "--", the subjects of a low and an out.
subjects=
while IFS= read -r argv; do
    [ "$(cat "$argv")" = "$(printf -- '-i\n--\nann@example.com\nbob@example.org')" ] ||
        fail "sendmail arguments: $(tr '\n' ' ' <"$argv")"
    msg=${argv%.argv}.msg
    subjects+="$(grep -m1 '^Subject: ' "$msg" | tr -d '\r');"
    [ "$(grep -c '^To: ' "$msg")" = 1 ] || fail "not one To header: $(cat "$msg")"
    grep -q '^To: .*<ann@example.com>.*<bob@example.org>' "$msg" || fail "To header: $(grep '^To: ' "$msg")"
    grep -q '^From: .*printer@example.net' "$msg" || fail "From header: $(grep '^From: ' "$msg")"
done < <(ls -tr "$work"/mails/*.argv)
[ "$subjects" = "Subject: Black Cartridge Low;Subject: Replace Black Cartridge;" ] || fail "subjects: $subjects"
echo "PASS: the low and the out mailed to both recipients after \"--\""

# The records as written: one for the black cartridge with the low and the out, in that order.
records=$(python3 - "$XDG_CONFIG_HOME/orvane/com.orvane.events.emailalerts.plist" <<'PY'
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    for r in plistlib.load(f).get("SIMQX90000001", []):
        print(r["QzEmailAlertSupplyIdentifier"], r["QzEmailAlertSupplyColor"], *r["QzEmailAlertEventClassIDs"])
PY
)
[ "$records" = "Black:QX9K Black com.orvane.printer.state.supply.status.lowonink com.orvane.printer.state.supply.status.outofink" ] ||
    fail "mailed records: $records"
echo "PASS: the mailed record names the black cartridge, its low and its out"

# A new run given the first low again reads the records it left: nothing is mailed.
first=$(sed -n 's/.*mailing event Qz Event with ID:\(.*\)$/\1/p' "$logs/orvane-email-alerts.log" | head -n1)
[ -n "$first" ] || fail "no identifier of the first mailed event"
before=$(runs)
/bin/bash "$work/run-email-alerts.sh" "vyevent://localhost/com.orvane.devicemonitor.action.alert.email?event-id=$first" \
    >/dev/null 2>&1 || fail "the new run failed"
[ "$(runs)" -gt "$before" ] && [ "$(grep '^exit' "$work/exits" | tail -n1)" = "exit 0" ] ||
    fail "the new run ended with $(tail -n1 "$work/exits")"
grep -q "no mail for event Qz Event with ID:$first" "$logs/orvane-email-alerts.log" || fail "the new run did not see the event"
[ "$(mails)" = 2 ] || fail "a new run mailed the first low again"
echo "PASS: the records survive a restart"

# Without a URL the program ends at once.
start=$SECONDS
timeout 10 /bin/bash "$work/run-email-alerts.sh" >/dev/null 2>&1 || fail "started without a URL it failed"
[ "$(grep '^exit' "$work/exits" | tail -n1)" = "exit 0" ] && [ $((SECONDS - start)) -le 5 ] ||
    fail "started without a URL: $(tail -n1 "$work/exits") after $((SECONDS - start)) s"
echo "PASS: started without a URL the program ends with 0 at once"
