#!/bin/bash
# The utility end to end under Xvfb: a simulated QX90 behind a queue of a private cupsd, the
# build's qx90-utility on a session bus of its own with a stand-in task in a copy of the
# installation; an OpenURL of a launch URL with the stand-in's action opens that task,
# `--script ListTasks` answers the device's tasks, the status strip's supplies line (read from
# the file log) is the scenario's and follows `simprinterctl set`, and `import -window root`
# photographs the screen.
# usage: utility-end-to-end.sh BUILDDIR UTILITY SIMPRINTER SIMPRINTERCTL SCENARIO BUNDLES SCREENSHOT
#        (exit 77: the machine cannot run it)
set -u
build=$(cd "$1" && pwd) || exit 2
utility=$2 simprinter=$3 simprinterctl=$4 scenario=$5 bundles=$6 screenshot=$7
here=$(cd "$(dirname "$0")" && pwd)
# A relative screenshot path is taken from ORVANE_SCREENSHOT_ROOT, else the current folder.
case $screenshot in /*) ;; *) screenshot="${ORVANE_SCREENSHOT_ROOT:-$PWD}/$screenshot" ;; esac

for tool in Xvfb xauth import dbus-run-session dbus-send cupsd lpadmin python3; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "skipped: $tool missing"; exit 77; }
done
if [ -z "${UTILITY_E2E_IN_SESSION:-}" ]; then
    export UTILITY_E2E_IN_SESSION=1
    exec dbus-run-session -- "$0" "$@"
fi
. "$here/../../../tools/testing/private-cupsd.sh" || exit 1

# cupsd runs as lp, which must reach its folders: the work is in /tmp, open to read.
work=$(mktemp -d /tmp/utility-e2e.XXXXXX) || exit 1
chmod 0755 "$work"
pids=()
failed=
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
    cupsd_stop
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    local f
    echo "FAIL: $*"
    for f in "$work"/*.log "$work"/home/state/orvane/Logs/*.log "$work/cups/log/error_log"; do
        [ -f "$f" ] && { echo "--- $f"; tail -n 200 "$f"; }
    done
    exit 1
}
wait_for() {  # SECONDS COMMAND...: bounded, generous under load
    local limit=$1 i
    shift
    for ((i = 0; i < limit * 10; i++)); do "$@" && return 0; sleep 0.1; done
    return 1
}

export HOME="$work/home" ORVANE_ROOT="$work/root"
export XDG_CONFIG_HOME="$HOME/config" XDG_STATE_HOME="$HOME/state" XDG_CACHE_HOME="$HOME/cache"
export XDG_DATA_HOME="$HOME/data" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_STATE_HOME/orvane/Logs" "$XDG_CACHE_HOME" "$XDG_DATA_HOME" "$ORVANE_ROOT" "$XDG_RUNTIME_DIR"
chmod 0700 "$XDG_RUNTIME_DIR"
unset LD_PRELOAD ORVANE_PREFIX
filelog="$XDG_STATE_HOME/orvane/Logs/WZTFileLog.log"
: >"$filelog"  # the utility logs while the file exists

# The simulated QX90 on loopback ports of its own.
"$simprinter" --scenario "$scenario" --state "$work/state" --address 127.0.0.1 --ports auto \
    >"$work/simprinter.log" 2>&1 &
pids+=($!)
wait_for 60 grep -q "^simprinter: ready" "$work/simprinter.log" || fail "simprinter did not start"
device_uri=$(python3 -c 'import plistlib,sys; print(plistlib.load(open(sys.argv[1],"rb"))["DeviceURI"])' \
    "$work/state/endpoints.plist") || fail "no DeviceURI in endpoints.plist"

# A private cupsd with a queue on the simulator. cupsd takes a device URI only of a scheme it
# has a backend for; nothing prints here, so any program stands for it.
mkdir -p "$work/cups"
cupsd_start "$work/cups" "$build" || fail "the private cupsd did not start"
ln -sf /bin/true "$CUPSD_WORK/serverbin/backend/simprinter"
cupsd_add_queue QX90_Sim "$device_uri" || fail "cannot add the queue"
queue_uri=$(lpstat -h "$CUPS_SERVER" -v QX90_Sim | sed -n 's/^device for QX90_Sim: //p')
[ "$queue_uri" = "$device_uri" ] || fail "the queue's device URI is '$queue_uri', not '$device_uri'"

# A copy of the build's installation whose QX90 lists the stand-in task first.
prefix="$work/prefix"
mkdir -p "$prefix/lib" "$prefix/share"
for d in lib/orvane share/orvane; do
    cp -al "$build/$d" "$prefix/${d%/*}/" 2>/dev/null || cp -a "$build/$d" "$prefix/${d%/*}/" || fail "cannot copy $d"
done
cp -a "$bundles/StandInNormal.orvanetask" "$prefix/lib/orvane/Orvane Plugins/" || fail "cannot add the stand-in task"
# The build tree's Models folder is a link into the checkout: the copy gets a folder of its own.
models="$prefix/share/orvane/common-lib/Models"
models_from=$(readlink -f "$build/share/orvane/common-lib/Models")
rm -rf "$models"  # the link, or the copy's hard links; never what they point at
mkdir "$models" && cp "$models_from"/*.plist "$models/" || fail "cannot copy the model descriptions"
python3 - "$models/QX90.plist" <<'PY' || fail "cannot write the model description"
import plistlib, os, sys
path = sys.argv[1]
with open(path, "rb") as f:
    model = plistlib.load(f)
model["DeviceConfigPlugins"] = [{"DeviceConfigPluginName": "StandInNormal"}] + model["DeviceConfigPlugins"]
os.unlink(path)
with open(path, "wb") as f:
    plistlib.dump(model, f)
PY
export ORVANE_PREFIX="$prefix"

# A screen of its own (Xvfb picks a free display).
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 5>&-
wait_for 30 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

QT_QPA_PLATFORM=xcb "$utility" >"$work/utility.log" 2>&1 &
utility_pid=$!
pids=("$utility_pid" "${pids[@]}")
owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:com.orvane.print.QX90.utility 2>/dev/null | grep -q "boolean true"
}
wait_for 60 owned || fail "the utility did not take its bus name"

script() { QT_QPA_PLATFORM=offscreen "$utility" --script "$@"; }

# A launch URL with the stand-in's action: the device is selected and the task opened.
url=$(python3 -c 'import sys, urllib.parse as u; print("qx90utility://launch?uri=" + u.quote(sys.argv[1], safe="") + "&action=status")' "$device_uri")
dbus-send --session --print-reply --dest=com.orvane.print.QX90.utility /com/orvane/Application \
    com.orvane.Application.OpenURL "string:$url" >/dev/null || fail "OpenURL failed"
opened() { [ "$(script SelectedTask 2>/dev/null)" = "Printer Status" ]; }
wait_for 120 opened || fail "the task was not opened (selected: '$(script SelectedTask 2>&1)')"
echo "PASS: OpenURL with the action 'status' opened \"Printer Status\""

script ListTasks >"$work/tasks.out" 2>&1 || fail "--script ListTasks failed: $(cat "$work/tasks.out")"
grep -qx "Printer Status" "$work/tasks.out" || fail "ListTasks does not name the stand-in: $(cat "$work/tasks.out")"
LC_ALL=C sort -u "$work/tasks.out" | cmp -s - "$work/tasks.out" || fail "ListTasks is not sorted once each: $(cat "$work/tasks.out")"
echo "PASS: --script ListTasks answers: $(paste -sd, "$work/tasks.out")"

# The status strip over the task: the real universal monitor, whose lines reach the file log.
strip_line() {  # device|supplies: the line's last text
    sed -n "s/.*Universal monitor: $1 state \"\(.*\)\"\$/\1/p" "$filelog" | tail -n1
}
# Every supply of the scenario is ok: the strip says so.
python3 - "$scenario" <<'PY' || fail "the scenario's supplies are not all ok"
import plistlib, sys
supplies = plistlib.load(open(sys.argv[1], "rb"))["Trees"]["Supplies"]
sys.exit(0 if supplies and all(s.get("state") == "ok" for s in supplies.values()) else 1)
PY
supplies_ok() { [ "$(strip_line supplies)" = "Supplies OK" ]; }
wait_for 120 supplies_ok || fail "the strip's supplies line is '$(strip_line supplies)', not 'Supplies OK'"
echo "PASS: the strip shows the scenario's supplies: $(strip_line supplies) ($(strip_line device))"
sleep 1  # the strip and the task painted (before the empty ink raises the alert window)
mkdir -p "$(dirname "$screenshot")"
import -window root "$screenshot" 2>"$work/import.log" || fail "import failed"
[ -s "$screenshot" ] || fail "no screenshot"
echo "screenshot: $screenshot"
# Only once the strip has read the device does a change count.
"$simprinterctl" --state "$work/state" set Supplies/K/state outofink >/dev/null || fail "cannot empty the black ink"
black=$(python3 -c 'import plistlib, sys; print(plistlib.load(open(sys.argv[1], "rb"))["Trees"]["Supplies"]["K"]["description"])' "$scenario")
supplies_empty() { [ "$(strip_line supplies)" = "Empty - $black" ]; }
wait_for 120 supplies_empty || fail "the strip did not follow the change: '$(strip_line supplies)', not 'Empty - $black'"
echo "PASS: the strip follows simprinterctl set: $(strip_line supplies)"

kill -0 "$utility_pid" 2>/dev/null || fail "the utility ended"
echo PASS
