#!/bin/bash
# The program's window holds the tasks host (run under dbus-run-session): qx90-utility starts
# offscreen in a home of its own and runs until stopped; the controller tree skips no pane
# whose class the program should have registered.
# usage: program-panes.sh PROGRAM
set -u
program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/utility panes XXXXXX") || exit 1
chmod 0700 "$work"
trap 'rm -rf "$work"' EXIT
unset LD_PRELOAD ORVANE_PREFIX
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
export XDG_STATE_HOME="$work/home/state" XDG_CACHE_HOME="$work/home/cache" ORVANE_ROOT="$work/root"
# No system bus: the program's sleep watch must not reach the machine's logind.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus"
mkdir -p "$XDG_STATE_HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$ORVANE_ROOT"

QT_QPA_PLATFORM=offscreen timeout 4 "$program" >"$work/out" 2>&1
rc=$?
if [ "$rc" -ne 124 ]; then
    echo "FAIL: qx90-utility ended with $rc before it was stopped" >&2
    cat "$work/out" >&2
    exit 1
fi
if grep -q 'controller class "WZTTasksHostController"' "$work/out"; then
    echo "FAIL: the window has no tasks host" >&2
    cat "$work/out" >&2
    exit 1
fi
if grep -q 'controller class "WZTDeviceSelectionViewController"' "$work/out"; then
    echo "FAIL: the window has no device list" >&2
    cat "$work/out" >&2
    exit 1
fi
echo "ok: the window holds the tasks host and the device list"
