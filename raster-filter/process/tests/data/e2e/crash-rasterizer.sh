#!/bin/sh
# Writes the start of a page and crashes.
/usr/lib/cups/filter/pdftoraster "$@" | head -c 40000
kill -SEGV $$
