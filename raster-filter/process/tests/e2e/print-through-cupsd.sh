#!/bin/bash
# Prints through a private cupsd: a file: queue and a socket queue against a
# loopback sink give the direct run's bytes and the page count, and what they print reads
# back (as the device reads it) as the rasteriser's pages, in colour and in grayscale; a cancel against a
# stalled sink ends the job in time; a blocking device state shows its reason
# while the job waits, and a cancel ends it; a queue on the test backend with a
# scripted device gives the same bytes.
# usage: print-through-cupsd.sh BUILDDIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
rig=$(cd "$here/../../../../tools/testing" && pwd)  # the shared test rigs
build=$(cd "$1" && pwd)
data="$here/../data/e2e"
. "$rig/private-cupsd.sh"

# cupsd runs the filter as lp, which must reach the installation, spool and PPDs: a checkout
# in a home folder only its owner can enter is out of its reach, so the work is in /tmp.
work=$(mktemp -d /tmp/orvane-cups-e2e.XXXXXX) || exit 1
chmod 0755 "$work"
mkdir -p "$work/a" "$work/b" "$work/out" "$work/scenarios"
# The filter (as lp) reads the device scenarios too.
cp "$here/media-empty.plist" "$data/device-completes.plist" "$work/scenarios/"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
normalise() { sed -E 's/BORNONDATE=[0-9]{14}/BORNONDATE=X/' "$1"; }
reader="$build/tools/qx90-reader/qx90-read"
sinks=()
cleanup() {
    cupsd_stop
    for p in "${sinks[@]}"; do kill "$p" 2>/dev/null; done
    if [ $failures -eq 0 ]; then rm -rf "$work"; else echo "logs kept in $work" >&2; fi
}
trap cleanup EXIT

gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o "$work/labels.pdf" "$data/labels.ps" >/dev/null 2>&1 || { echo "no ghostscript" >&2; exit 1; }
{
    echo "%!PS"
    for page in 1 2 3 4 5 6 7 8 9 10 11 12; do
        echo "<< /PageSize [288 432] >> setpagedevice"
        echo "0 1 431 { /i exch def i 432 div 0.5 1 i 432 div sub setrgbcolor 0 i 288 1 rectfill } for"
        echo "0 0 0 setrgbcolor 0 1 143 { 2 mul 0 1 432 rectfill } for showpage"
    done
} >"$work/big.ps"
gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o "$work/big.pdf" "$work/big.ps" >/dev/null 2>&1

start_sink() {  # CAPTURE [stall] -> SINK_PORT
    rm -f "$work/sink.port"
    /usr/bin/python3 "$rig/printer-sink.py" "$work/sink.port" "$@" &
    sinks+=($!)
    for _ in $(seq 50); do [ -s "$work/sink.port" ] && break; sleep 0.1; done
    SINK_PORT=$(cat "$work/sink.port")
}

# --- file: and socket:// queues ---
cupsd_start "$work/a" "$build" || exit 1
cupsd_add_queue QX90-file "file://$work/out/file.prn" || fail "file queue"
start_sink "$work/out/socket.prn"
cupsd_add_queue QX90-socket "socket://127.0.0.1:$SINK_PORT" || fail "socket queue"

job=$(cupsd_print QX90-file "$work/labels.pdf")
state=$(cupsd_wait_job "$job" 60)
[ "$state" = completed ] || fail "file job ended in state $state"
pages=$(cupsd_job_attribute "$job" job-impressions-completed)
[ "$pages" = 2 ] || fail "file job completed $pages impressions, not 2"

# The direct run with the arguments cupsd gave the filter.
options=$(sed -n "s/.*\[Job $job\] argv\[5\]=\"\(.*\)\"$/\1/p" "$work/a/log/error_log" | head -1)
ORVANE_PREFIX="$CUPSD_INSTALL" ORVANE_RASTREL_BODY="$CUPSD_INSTALL/lib/orvane/RastrelBody.so" \
    ORVANE_ROOT="$work/direct-root" PPD="$CUPSD_PPD" PRINTER=QX90-file DEVICE_URI="file://$work/out/direct.prn" \
    "$CUPSD_WORK/serverbin/filter/Rastrel" "$job" root labels.pdf 1 "$options" "$work/labels.pdf" \
    >"$work/out/direct.prn" 2>"$work/out/direct.err" || fail "direct run failed"
cmp -s <(normalise "$work/out/file.prn") <(normalise "$work/out/direct.prn") ||
    fail "file queue bytes differ from the direct run ($(stat -c %s "$work/out/file.prn") vs $(stat -c %s "$work/out/direct.prn"))"
# What the queue printed, read as the device reads it, is the rasteriser's page.
rasterise() {  # OPTIONS OUT
    PPD="$CUPSD_PPD" FINAL_CONTENT_TYPE=application/vnd.cups-raster \
        /usr/lib/cups/filter/pdftoraster 1 root labels 1 "$1" "$work/labels.pdf" >"$2" 2>/dev/null
}
rasterise "$options" "$work/out/file.ras"
"$reader" --raster "$work/out/file.ras" --pages 2 "$work/out/file.prn" >"$work/out/file.read" 2>&1 ||
    fail "the device does not read the file queue's data as its raster: $(cat "$work/out/file.read")"

# A grayscale job prints, and reads back as its raster.
job=$(lp -h "$CUPS_SERVER" -d QX90-file -o OVNColorMode=grayscale "$work/labels.pdf" |
    sed -n 's/^request id is [^ ]*-\([0-9][0-9]*\) .*/\1/p')
state=$(cupsd_wait_job "$job" 60)
[ "$state" = completed ] || fail "grayscale job ended in state $state"
options=$(sed -n "s/.*\[Job $job\] argv\[5\]=\"\(.*\)\"$/\1/p" "$work/a/log/error_log" | head -1)
rasterise "$options ColorModel=Gray" "$work/out/gray.ras"
"$reader" --raster "$work/out/gray.ras" --pages 2 "$work/out/file.prn" >"$work/out/gray.read" 2>&1 ||
    fail "the device does not read the grayscale job as its raster: $(cat "$work/out/gray.read")"

# lp_file OPTION...: a job of labels.pdf on the file queue with the options given, waited for;
# the device's reading of it in $work/out/read.txt and its pages as $work/out/page-N.png.
lp_file() {
    local job state
    job=$(lp -h "$CUPS_SERVER" -d QX90-file "$@" "$work/labels.pdf" | sed -n 's/^request id is [^ ]*-\([0-9][0-9]*\) .*/\1/p')
    state=$(cupsd_wait_job "$job" 60)
    [ "$state" = completed ] || { fail "job with $* ended in state $state"; return 1; }
    rm -f "$work"/out/page-*.png
    "$reader" --png "$work/out/page" "$work/out/file.prn" >"$work/out/read.txt" 2>&1 ||
        { fail "the device cannot read the job with $*: $(cat "$work/out/read.txt")"; return 1; }
}
# pages_read: how many pages the device read; grey_pages: how many of them are grey (R = G = B).
pages_read() { grep -c '^page ' "$work/out/read.txt"; }
grey_pages() { grep -c '^page .*, grey' "$work/out/read.txt"; }
same_page() { cmp -s "$work/out/page-$1.png" "$work/out/page-$2.png"; }

# Each page ends its raster once; the job closes with the universal exit.
if lp_file; then
    [ "$(grep -c '^page .*, 1 end(s) of raster' "$work/out/read.txt")" = 2 ] ||
        fail "pages without exactly one end of raster: $(cat "$work/out/read.txt")"
    grep -q "^the job closes with the universal exit" "$work/out/read.txt" ||
        fail "the job does not close with the universal exit"
    [ "$(grey_pages)" = 0 ] || fail "a colour job reads back grey"
fi

# Grey asked for the standard ways and by the suite's own option: every page is grey.
for request in ColorModel=Gray print-color-mode=monochrome OVNColorMode=grayscale; do
    lp_file -o "$request" || continue
    [ "$(pages_read)" = 2 ] && [ "$(grey_pages)" = 2 ] ||
        fail "$request: $(grey_pages) of $(pages_read) pages grey: $(cat "$work/out/read.txt")"
done

# Copies: two pages a copy, each page repeated unless the job asks for collated copies (the
# printing system's default).
for row in "-n 2|1 1 2 2" "-n 2 -o collate=true|1 2 1 2" "-n 3 -o collate=true|1 2 1 2 1 2"; do
    options=${row%%|*} order=${row#*|}
    # shellcheck disable=SC2086
    lp_file $options || continue
    set -- $order
    [ "$(pages_read)" = $# ] || { fail "$options: $(pages_read) pages, not $#"; continue; }
    # Each printed page is the same as the first one printed of its document page.
    first=()
    n=1
    for page in "$@"; do
        if [ -z "${first[$page]:-}" ]; then
            first[$page]=$n
        else
            same_page "${first[$page]}" "$n" || fail "$options: page $n is not page $page of the document ($order)"
        fi
        n=$((n + 1))
    done
    same_page "${first[1]}" "${first[2]}" && fail "$options: the document's two pages read the same"
done

job=$(cupsd_print QX90-socket "$work/labels.pdf")
state=$(cupsd_wait_job "$job" 60)
[ "$state" = completed ] || fail "socket job ended in state $state"
sleep 0.5
cmp -s <(normalise "$work/out/socket.prn") <(normalise "$work/out/direct.prn") ||
    fail "socket queue bytes differ from the direct run"

# --- cancel against a stalled device ---
start_sink "$work/out/stalled.prn" stall
cupsd_add_queue QX90-stalled "socket://127.0.0.1:$SINK_PORT" || fail "stalled queue"
job=$(cupsd_print QX90-stalled "$work/big.pdf")
for _ in $(seq 50); do [ "$(cupsd_job_attribute "$job" job-state)" = processing ] && break; sleep 0.1; done
sleep 2
cancelled=$(date +%s)
cancel -h "$CUPS_SERVER" "$job"
state=$(cupsd_wait_job "$job" 30)
[ "$state" = canceled ] || fail "stalled job ended in state $state, not cancelled, within 30 s"
[ $(($(date +%s) - cancelled)) -le 30 ] || fail "stalled job took more than 30 s to cancel"
# The filter itself ends too (it has its grace period), not only the job's record.
for _ in $(seq 400); do pgrep -f "$work/a/spool/d0*$job-" >/dev/null || break; sleep 0.1; done
pgrep -f "$work/a/spool/d0*$job-" >/dev/null && fail "the stalled job's filter is still running 40 s after the cancel"
# Our reasons, not the scheduler's own (cups-...).
reasons=$(lpstat -h "$CUPS_SERVER" -l -p QX90-stalled | sed -n 's/.*Alerts: *//p' | tr ' ' '\n' | grep -v '^cups-\|^none$\|^$')
[ -z "$reasons" ] || fail "reasons left on the stalled queue: $reasons"
cupsd_stop

# --- a blocking device state (scripted status source) ---
CUPSD_EXTRA_FILES_CONF="SetEnv ORVANE_DEVICE_STATUS_SCENARIO $work/scenarios/media-empty.plist" cupsd_start "$work/b" "$build" || exit 1
cupsd_add_queue QX90-blocked "file://$work/out/blocked.prn" || fail "blocked queue"
job=$(cupsd_print QX90-blocked "$work/labels.pdf")
shown=
for _ in $(seq 100); do
    if lpstat -h "$CUPS_SERVER" -l -p QX90-blocked | grep -q "media-empty-error"; then shown=yes; break; fi
    sleep 0.1
done
[ -n "$shown" ] || fail "the blocking state's reason was not shown"
[ "$(cupsd_job_attribute "$job" job-state)" = processing ] || fail "the blocked job is not waiting"
cancel -h "$CUPS_SERVER" "$job"
state=$(cupsd_wait_job "$job" 30)
[ "$state" = canceled ] || fail "blocked job ended in state $state after cancel"

cupsd_stop

# --- the test backend with a scripted device that prints and goes idle ---
mkdir -p "$work/c"
CUPSD_EXTRA_FILES_CONF="SetEnv ORVANE_DEVICE_STATUS_SCENARIO $work/scenarios/device-completes.plist" cupsd_start "$work/c" "$build" || exit 1
cupsd_add_queue QX90-test "qx90test:$work/out/backend.prn" || fail "test-backend queue"
job=$(cupsd_print QX90-test "$work/labels.pdf")
state=$(cupsd_wait_job "$job" 60)
[ "$state" = completed ] || fail "test-backend job ended in state $state"
[ "$(cupsd_job_attribute "$job" job-impressions-completed)" = 2 ] || fail "test-backend job did not count 2 impressions"
cmp -s <(normalise "$work/out/backend.prn") <(normalise "$work/out/direct.prn") ||
    fail "test-backend queue bytes differ from the direct run"

if [ $failures -gt 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "printing through cupsd: all passed"
