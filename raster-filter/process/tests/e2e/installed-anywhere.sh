#!/bin/bash
# An installation runs from wherever it was put, without settings: the build installed with
# DESTDIR and with another --prefix answers dm-modelinfo and prints a label through Rastrel
# that the device-side reader reads cleanly; the build tree's programs do the same, and a
# relative ORVANE_PREFIX is taken from the current folder.
# usage: installed-anywhere.sh BUILDDIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/orvane-installed.XXXXXX) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
reader="$build/tools/qx90-reader/qx90-read"
unset ORVANE_PREFIX ORVANE_RASTREL_BODY ORVANE_ROOT

gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dLastPage=1 -o "$work/label.pdf" "$here/../data/e2e/labels.ps" \
    >/dev/null 2>&1 || { echo "no ghostscript" >&2; exit 1; }

# prints PREFIX-FOLDER MODELINFO RASTREL PPD: the model database answers and a job reads back.
check() {
    local what=$1 modelinfo=$2 rastrel=$3 ppd=$4
    "$modelinfo" "Orvane QX90" >"$work/modelinfo.json" 2>"$work/modelinfo.err" &&
        grep -q '"normalizedName": "QX90"' "$work/modelinfo.json" ||
        fail "$what: dm-modelinfo: $(cat "$work/modelinfo.err")"
    mkdir -p "$work/root"
    ORVANE_ROOT="$work/root" PPD="$ppd" DEVICE_URI=file:///dev/null TMPDIR="$work" \
        "$rastrel" 1 user label 1 "" "$work/label.pdf" >"$work/out.prn" 2>"$work/rastrel.err" ||
        fail "$what: Rastrel failed: $(grep -v '^DEBUG' "$work/rastrel.err" | tail -3)"
    "$reader" --pages 1 "$work/out.prn" >"$work/read.txt" 2>&1 ||
        fail "$what: the device does not read the job: $(cat "$work/read.txt")"
}

check "build tree" "$build/tools/dm-modelinfo/dm-modelinfo" "$build/raster-filter/process/Rastrel" \
    "$build/share/ppd/orvane/QX90.ppd"

# A relative ORVANE_PREFIX is taken from the current folder.
(cd "$build/.." && ORVANE_PREFIX="$(basename "$build")" "$build/tools/dm-modelinfo/dm-modelinfo" "Orvane QX90" |
    grep -q '"normalizedName": "QX90"') || fail "a relative ORVANE_PREFIX is not taken from the current folder"
(cd "$work" && ORVANE_PREFIX=nowhere "$build/tools/dm-modelinfo/dm-modelinfo" "Orvane QX90" 2>&1 >/dev/null |
    grep -q "$work/nowhere/share/orvane/core/Resources") || fail "a prefix without data is not named in the message"

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
filter_dir=$(sed -n 's/^ORVANE_CUPS_FILTER_DIR:STRING=//p' "$build/CMakeCache.txt")
for how in destdir prefix; do
    if [ $how = destdir ]; then
        DESTDIR="$work/$how" cmake --install "$build" >"$work/install.log" 2>&1 || fail "$how: install failed"
        top="$work/$how$prefix"
    else
        # DESTDIR as well, so nothing lands outside the work folder even for an absolute filter folder.
        DESTDIR="$work/$how" cmake --install "$build" --prefix /opt/orvane-moved >"$work/install.log" 2>&1 ||
            fail "$how: install failed"
        top="$work/$how/opt/orvane-moved"
    fi
    case "$filter_dir" in
        /*) filter="$work/$how$filter_dir" ;;
        *) filter="$top/$filter_dir" ;;
    esac
    check "$how" "$top/lib/orvane/dm-modelinfo" "$filter/Rastrel" "$top/share/ppd/orvane/QX90.ppd"
done

[ $failures -eq 0 ] || exit 1
echo "installed anywhere: all passed"
