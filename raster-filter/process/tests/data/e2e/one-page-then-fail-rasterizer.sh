#!/bin/sh
# Writes the raster of one page ($ONE_PAGE_PDF) and fails: a rasterizer that dies
# between pages.
/usr/lib/cups/filter/pdftoraster "$1" "$2" "$3" "$4" "$5" "$ONE_PAGE_PDF"
exit 3
