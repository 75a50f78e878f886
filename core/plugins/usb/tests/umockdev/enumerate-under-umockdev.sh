#!/bin/sh
# libusb enumeration of a QX90 described to umockdev (sysfs and device nodes of its own; no
# hardware). Skipped (77) where umockdev is not installed.
# usage: enumerate-under-umockdev.sh <probe> <device description>
probe=$1
description=$2
if ! command -v umockdev-run >/dev/null 2>&1; then
    echo "umockdev-run not installed: skipped"
    exit 77
fi
out=$(umockdev-run -d "$description" -- "$probe") || { echo "probe failed: $out"; exit 1; }
echo "$out"
# Bus 1, port 4: location 0x01400000; the printer-class interface with its bulk pair; the hub
# (class 9) is no printer.
expected="0x01400000 1234:0090 if0.0 in=0x81 out=0x01 packet=512"
[ "$out" = "$expected" ] || { echo "expected: $expected"; exit 1; }
