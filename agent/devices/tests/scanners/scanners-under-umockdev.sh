#!/bin/sh
# The udev scanner browser over devices described to umockdev (a sysfs and udev database of its
# own; no hardware). Skipped (77) where umockdev is not installed.
# usage: scanners-under-umockdev.sh <probe> <device description>
probe=$1
description=$2
if ! command -v umockdev-run >/dev/null 2>&1; then
    echo "umockdev-run not installed: skipped"
    exit 77
fi
# umockdev's preload library comes before the sanitizer runtime in sanitizer builds.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
fail() { echo "FAIL: $*"; echo "$out"; exit 1; }
out=$(umockdev-run -d "$description" -- "$probe") || fail "the probe failed"
# Bus 1 port 4 (marked by the scanner library's rules) and port 3 behind the hub on port 2 (a
# still-image interface). Hubs and a printer-only device are no scanners; a malformed port
# path gives no location.
for line in "scanner|0x01400000|QX90" "scanner|0x01230000|Flatbed" "scanner|none|Odd" "listed|3" "after stop|0"; do
    printf '%s\n' "$out" | grep -q "^$line" || fail "missing: $line"
done
[ "$(printf '%s\n' "$out" | grep -c '^scanner|')" = 3 ] || fail "not three scanners"
[ "$(printf '%s\n' "$out" | grep -c '|last$')" = 1 ] || fail "\"more coming\" not false on the last one only"
printf '%s\n' "$out" | tail -n 3 | grep -q "|last$" || fail "the last report is not the last scanner"
out=$(umockdev-run -d "$description" -- "$probe" nomask) || fail "the probe failed without the mask"
[ "$(printf '%s\n' "$out" | grep -c '^scanner|')" = 0 ] || fail "scanners found for a mask without local scanners"
echo "PASS"
