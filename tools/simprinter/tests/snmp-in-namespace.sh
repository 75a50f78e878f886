#!/bin/bash
# The simulator as standard SNMP tools see it, on the standard port in a network namespace of
# the test's own: the system group, the interface's address, the host-resources device table,
# the printer's objects, a printing system's SNMP backend listing it, SNMPv3 unanswered.
# usage: snmp-in-namespace.sh SIMPRINTER SCENARIO      (exit 77: the machine cannot run it)
set -u
simprinter=$1
scenario=$2
for tool in unshare ip snmpget snmpwalk; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
if [ -z "${SIMPRINTER_SNMP_IN_NAMESPACE:-}" ]; then
    flags=-rn
    [ "$(id -u)" = 0 ] && flags=-n
    unshare $flags true 2>/dev/null || { echo "skipped: no namespaces here"; exit 77; }
    SIMPRINTER_SNMP_IN_NAMESPACE=1 exec unshare $flags "$0" "$@"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/simprinter snmp XXXXXX") || exit 1
sim=
trap '[ -n "$sim" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

ip link set lo up
"$simprinter" --scenario "$scenario" --state "$work/state" --address 127.0.0.1 --ports 9100,80,161 \
    >"$work/simprinter.log" 2>&1 &
sim=$!
for _ in $(seq 150); do grep -q "^simprinter: ready" "$work/simprinter.log" && break; sleep 0.1; done
grep -q "^simprinter: ready" "$work/simprinter.log" || { cat "$work/simprinter.log"; echo "FAIL: no simulator"; exit 1; }

# object|what snmpget -On shows for it
table=(
    "1.3.6.1.2.1.1.1.0|STRING: \"Orvane QX90\""
    "1.3.6.1.2.1.1.2.0|OID: .1.3.6.1.4.1.32473.2.90"
    "1.3.6.1.2.1.1.3.0|Timeticks: "
    "1.3.6.1.2.1.1.5.0|STRING: \"Orvane QX90 (simulated)\""
    "1.3.6.1.2.1.2.2.1.6.1|Hex-STRING: 02 51 "
    "1.3.6.1.2.1.25.3.2.1.2.1|OID: .1.3.6.1.2.1.25.3.1.5"
    "1.3.6.1.2.1.25.3.2.1.3.1|STRING: \"Orvane QX90\""
    "1.3.6.1.2.1.43.5.1.1.17.1|STRING: \"SIMQX90000001\""
    "1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1|STRING: \"MFG:Orvane;MDL:QX90;"
)
for row in "${table[@]}"; do
    object=${row%%|*} shows=${row#*|}
    out=$(snmpget -v2c -c public -On -r 1 -t 2 127.0.0.1 "$object" 2>&1)
    case "$out" in
        ".$object = $shows"*) ;;
        *) fail "$object: \"$out\", not \"$shows...\"" ;;
    esac
done
# A walk of the device table ends inside it (no endless or empty walk).
walked=$(snmpwalk -v2c -c public -On 127.0.0.1 1.3.6.1.2.1.25.3.2 2>&1 | wc -l)
[ "$walked" = 4 ] || fail "the device table walks as $walked objects, not 4"

# SNMPv3, engine discovery included, and a wrong community get no answer at all.
snmpget -v3 -l noAuthNoPriv -u somebody -r 0 -t 2 127.0.0.1 1.3.6.1.2.1.1.1.0 >"$work/v3.out" 2>&1 &&
    fail "an SNMPv3 request was answered: $(cat "$work/v3.out")"
grep -q "Timeout" "$work/v3.out" || fail "SNMPv3: $(cat "$work/v3.out")"
snmpget -v2c -c wrong -r 0 -t 2 127.0.0.1 1.3.6.1.2.1.1.1.0 >/dev/null 2>&1 && fail "a wrong community was answered"

# The printing system's SNMP backend lists the device as a network printer.
backend="$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)/backend/snmp"
if [ -x "$backend" ]; then
    mkdir -p "$work/cups"
    printf 'Address 127.0.0.1\nCommunity public\n' >"$work/cups/snmp.conf"
    CUPS_SERVERROOT="$work/cups" timeout 60 "$backend" >"$work/backend.out" 2>"$work/backend.err"
    grep -q '^network socket://127.0.0.1 "Orvane QX90" ".*" "MFG:Orvane;MDL:QX90;.*SN:SIMQX90000001;"' "$work/backend.out" ||
        fail "the SNMP backend does not list the simulator: $(cat "$work/backend.out" "$work/backend.err")"
else
    echo "no SNMP backend at $backend: not checked"
fi

[ $failures = 0 ] || exit 1
echo "PASS: the system group, the interface's address, the device table and the printer's objects; the SNMP backend lists it; SNMPv3 unanswered"
