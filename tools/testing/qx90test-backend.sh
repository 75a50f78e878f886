#!/bin/sh
# qx90test: a CUPS backend standing in for the printer's own connection in tests.
# The device URI is qx90test:<capture file>; the job's bytes are written there.
# Device status comes from the filter's scripted status source (SetEnv).
if [ $# -eq 0 ]; then
    echo 'direct qx90test "Unknown" "QX90 test backend"'
    exit 0
fi
capture=${DEVICE_URI#qx90test:}
case "$capture" in
    /*) ;;
    *) echo "ERROR: qx90test needs an absolute capture path" >&2; exit 1 ;;
esac
if [ $# -ge 6 ]; then cat "$6" >"$capture"; else cat >"$capture"; fi
