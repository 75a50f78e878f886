#!/bin/sh
# The system rasterizer, keeping a copy of its raster in $RASTER_COPY and its
# option argument in $RASTER_COPY.options.
printf '%s' "$5" > "$RASTER_COPY.options"
/usr/lib/cups/filter/pdftoraster "$@" | tee "$RASTER_COPY"
