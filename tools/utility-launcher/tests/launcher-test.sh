#!/bin/sh
# The utility launcher on a session bus of its own (run under dbus-run-session): -uri reaches
# a stand-in utility as Open with 'pURI'; without a utility it fails with a clear line.
set -u
launcher=$1 peer=$2
utility=com.orvane.print.QX90.utility
work=$(mktemp -d "${TMPDIR:-/tmp}/utility launcher.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# No utility on the bus: status 1 and one line saying so.
"$launcher" -uri "usb://Orvane/QX90?serial=SN1" >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "without a utility: status $status"
grep -q "the QX90 utility is not installed" "$work/err" || fail "without a utility: $(cat "$work/err")"
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "more than one line: $(cat "$work/err")"

# Usage errors: status 2, nothing sent.
for args in "" "-uri" "-url x" "-uri x extra" "-uri ''"; do
  eval "set -- $args"
  "$launcher" "$@" >/dev/null 2>&1
  status=$?
  [ "$status" -eq 2 ] || fail "arguments [$args]: status $status"
done

# A stand-in utility: the URI arrives as Open's 'pURI', exactly as given.
uri='dnssd://QX90%20(Front%20desk)._pdl-datastream._tcp.local./?bidi&x=$(id);y'
"$peer" launch "$utility" "$work/utility.log" 1 &
stub=$!
i=0
until grep -qs '^started' "$work/utility.log"; do
  i=$((i + 1)); [ $i -lt 200 ] || fail "the stand-in utility did not take its name"; sleep 0.05
done
"$launcher" -uri "$uri" 2>"$work/err" || fail "with a utility: status $? $(cat "$work/err")"
wait $stub
grep -qxF "open pURI=$uri" "$work/utility.log" || fail "the utility got: $(cat "$work/utility.log")"
echo "PASS"
