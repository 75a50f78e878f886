#!/bin/sh
# The system rasterizer with its output cut short: RASTER_CUT=header ends it 8 bytes into
# the second page's header, RASTER_CUT=rows halfway through the first page's rows.
# HEADER_BYTES, BYTES_PER_LINE_AT and HEIGHT_AT give the page header's size and where its
# fields sit (the test takes them from libcups's header type).
whole="$TMPDIR/whole.ras"
/usr/lib/cups/filter/pdftoraster "$@" >"$whole" || exit 1
field() { od -An -tu4 -j "$((4 + $1))" -N4 "$whole" | tr -d ' '; }
rows=$(($(field "$BYTES_PER_LINE_AT") * $(field "$HEIGHT_AT")))
case "$RASTER_CUT" in
    header) keep=$((4 + HEADER_BYTES + rows + 8)) ;;
    *) keep=$((4 + HEADER_BYTES + rows / 2)) ;;
esac
head -c "$keep" "$whole"
rm -f "$whole"
