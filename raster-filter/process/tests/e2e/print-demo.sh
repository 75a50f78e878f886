#!/bin/bash
# The suite's demo: installs the build into a private root, starts a private cupsd,
# adds a QX90 queue whose device is a loopback sink standing in for the printer,
# prints a sample label with lp and leaves what the printer received in OUTDIR
# (and the pages as the device reads them, as PNG files).
# usage: print-demo.sh OUTDIR [BUILDDIR]   (BUILDDIR: $ORVANE_BUILD_DIR, else <repo>/build)
set -u
here=$(cd "$(dirname "$0")" && pwd)
rig=$(cd "$here/../../../../tools/testing" && pwd)  # the shared test rigs
repo=$(cd "$here/../../../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [BUILDDIR]" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
build=${2:-${ORVANE_BUILD_DIR:-$repo/build}}
build=$(cd "$build" && pwd) || exit 2
. "$rig/private-cupsd.sh"

# cupsd runs the filter as lp, which must reach the installation and spool: /tmp, not a
# folder under a home only its owner can enter.
work=$(mktemp -d /tmp/qx90-demo-XXXXXX)
sink=
simprinter="$build/tools/simprinter/simprinter"
cleanup() {
    cupsd_stop
    [ -n "$sink" ] && kill "$sink" 2>/dev/null
    [ -n "$sink" ] && wait "$sink" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o "$out/label.pdf" "$here/../data/e2e/labels.ps" >/dev/null 2>&1 ||
    { echo "demo: ghostscript could not make the sample label" >&2; exit 1; }
rm -f "$out/printer-data.prn"
if [ -x "$simprinter" ]; then
    # The simulated QX90 takes the job on a free loopback port and reads it as the device would.
    "$simprinter" --scenario "$repo/data/simprinter/QX90.plist" --state "$work/printer" --ports auto \
        >"$work/simprinter.out" 2>"$work/simprinter.err" &
    sink=$!
    for _ in $(seq 100); do grep -q "^simprinter: ready" "$work/simprinter.out" 2>/dev/null && break; sleep 0.1; done
    uri=$(/usr/bin/python3 -c 'import plistlib,sys; print(plistlib.load(open(sys.argv[1],"rb"))["PrintURI"])' \
        "$work/printer/endpoints.plist") || { echo "demo: the simulated printer did not start" >&2; exit 1; }
else
    /usr/bin/python3 "$rig/printer-sink.py" "$work/sink.port" "$out/printer-data.prn" &
    sink=$!
    for _ in $(seq 50); do [ -s "$work/sink.port" ] && break; sleep 0.1; done
    uri="socket://127.0.0.1:$(cat "$work/sink.port")"
fi
cupsd_start "$work" "$build" || exit 1
cupsd_add_queue QX90 "$uri" 2>/dev/null || { echo "demo: no queue" >&2; exit 1; }
job=$(cupsd_print QX90 "$out/label.pdf")
echo "demo: printing $out/label.pdf as job $job on a private cupsd at $CUPS_SERVER"
state=$(cupsd_wait_job "$job" 120)
pages=$(cupsd_job_attribute "$job" job-impressions-completed)
cp "$work/log/error_log" "$out/cupsd-error_log" 2>/dev/null
[ "$state" = completed ] || { echo "demo: the job ended $state; see $out/cupsd-error_log" >&2; exit 1; }
if [ -x "$simprinter" ]; then
    for _ in $(seq 100); do grep -q "job 1: read as\|job 1: framing fault" "$work/printer/actions.log" 2>/dev/null && break; sleep 0.1; done
    cp "$work/printer/captures/job-0001.prn" "$out/printer-data.prn"
    echo "demo: the simulated printer says: $(grep -o 'job 1: read as.*\|job 1: framing fault.*' "$work/printer/actions.log")"
else
    sleep 0.5
fi
echo "demo: job $job completed, $pages page(s); the printer received $(stat -c %s "$out/printer-data.prn") bytes: $out/printer-data.prn"

# Read what the printer received as the device reads it, into pictures, against the
# rasteriser's own output for the same job (the queue's defaults: no job options).
reader="$build/tools/qx90-reader/qx90-read"
if [ -x "$reader" ]; then
    PPD="$repo/data/ppd/QX90.ppd" FINAL_CONTENT_TYPE=application/vnd.cups-raster \
        /usr/lib/cups/filter/pdftoraster 1 demo label 1 "" "$out/label.pdf" >"$out/label.ras" 2>/dev/null
    "$reader" --raster "$out/label.ras" --png "$out/page" "$out/printer-data.prn" ||
        { echo "demo: the printer data did not read back as the page" >&2; exit 1; }
fi
