#!/bin/sh
# dm-discover against the simulated printer on its standard ports, in a user and network
# namespace of the test's own (skipped, 77, where the machine cannot make one).
# Usage: dm-discover-in-namespace.sh DM_DISCOVER SIMPRINTER SCENARIO PREFIX
set -u
DM_DISCOVER=$1 SIMPRINTER=$2 SCENARIO=$3 PREFIX=$4
if ! unshare -rn true 2>/dev/null; then
  echo "skipped: no user and network namespace here"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/dm discover XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
export DM_DISCOVER SIMPRINTER SCENARIO PREFIX work
unshare -rn sh -c '
  ip link set lo up || exit 1
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" "$SIMPRINTER" --scenario "$SCENARIO" --state "$work/state" \
    --ports 9100,80,161 >"$work/sim.out" 2>&1 &
  sim=$!
  i=0
  while ! grep -q "simprinter: ready" "$work/sim.out" 2>/dev/null; do
    i=$((i + 1)); [ $i -gt 300 ] && { kill $sim; echo "simulator did not start"; exit 1; }
    sleep 0.1
  done
  ORVANE_PREFIX="$PREFIX" "$DM_DISCOVER" IP 2 127.0.0.1 >"$work/out.txt" 2>"$work/err.txt"
  rc=$?
  kill $sim; wait $sim
  exit $rc
'
rc=$?
cat "$work/out.txt" 2>/dev/null
[ $rc -eq 0 ] || { echo "dm-discover failed ($rc)"; cat "$work/err.txt"; exit 1; }
# The name is the device's sysName, as the network plug-in reads it.
expected="$(printf 'socket://127.0.0.1/?bidi\tvendor=Orvane\tmodel=QX90\tname=Orvane QX90 (simulated)\tserial=SIMQX90000001')"
[ "$(cat "$work/out.txt")" = "$expected" ] || { echo "unexpected output"; exit 1; }
echo "ok"
