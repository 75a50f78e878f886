#!/bin/bash
# The agent's road into the installed utility (run under dbus-run-session): the build installed
# into a prefix of its own, the installed qx90-utility started, and the installed
# qx90-utility-launcher run with -uri as the agent's action handler runs it; the utility's
# launch call gets the URI ('pURI'), as its file log shows.
# usage: launcher-road.sh BUILDDIR
set -u
build=$(cd "$1" && pwd) || exit 2
work=$(mktemp -d "${TMPDIR:-/tmp}/utility road XXXXXX") || exit 1
chmod 0755 "$work"
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$log" ] && cat "$log" >&2; exit 1; }
unset LD_LIBRARY_PATH LD_PRELOAD ORVANE_PREFIX

prefix="$work/prefix one"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; exit 1; }
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data"
export XDG_STATE_HOME="$work/home/state" XDG_CACHE_HOME="$work/home/cache" ORVANE_ROOT="$work/root"
mkdir -p "$XDG_STATE_HOME/orvane/Logs" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$ORVANE_ROOT"
log="$XDG_STATE_HOME/orvane/Logs/WZTFileLog.log"
: >"$log"  # the file log writes while the file exists

QT_QPA_PLATFORM=offscreen "$prefix/lib/orvane/qx90-utility" >"$work/utility.out" 2>&1 &
pid=$!
owned() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner com.orvane.print.QX90.utility 2>/dev/null | grep -q true
}
i=0
until owned; do
    i=$((i + 1)); [ $i -lt 200 ] || { cat "$work/utility.out" >&2; fail "the utility did not take its name"; }
    kill -0 "$pid" 2>/dev/null || { cat "$work/utility.out" >&2; fail "the utility ended"; }
    sleep 0.05
done

uri='socket://127.0.0.1:9'
"$prefix/lib/orvane/qx90-utility-launcher" -uri "$uri" 2>"$work/launcher.err" ||
    fail "the launcher failed: $(cat "$work/launcher.err")"
i=0
until grep -qF "Got uri from apple event: $uri" "$log"; do
    i=$((i + 1)); [ $i -lt 200 ] || fail "the utility's launch call did not get the URI"
    sleep 0.05
done
# A second start hands its URL over and ends at once.
"$prefix/lib/orvane/qx90-utility" --url "qx90utility://launch?uri=socket%3A%2F%2F127.0.0.1%3A10" || fail "forwarding failed"
i=0
until grep -qF "Got uri from apple event: socket://127.0.0.1:10" "$log"; do
    i=$((i + 1)); [ $i -lt 200 ] || fail "the forwarded URL did not arrive"
    sleep 0.05
done
echo PASS
