#!/usr/bin/env python3
# Regenerates the malformed property-list corpus beside this script.
import os, plistlib, struct

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "malformed")
os.makedirs(out, exist_ok=True)

def save(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)

good = plistlib.dumps({"name": "Ärger", "n": -5, "list": [1, 2.5, b"\x00\x01"], "ok": True},
                      fmt=plistlib.FMT_BINARY, sort_keys=False)
with open(os.path.join(here, "good", "sample.bplist"), "wb") as f:
    f.write(good)

def trailer(offset_size, ref_size, num, top, table):
    return b"\0" * 6 + bytes([offset_size, ref_size]) + struct.pack(">QQQ", num, top, table)

def build(objects, top=0, ref_size=1, offset_size=1, num=None, table=None):
    body = b"bplist00"
    offsets = []
    for o in objects:
        offsets.append(len(body))
        body += o
    t = len(body)
    for off in offsets:
        body += off.to_bytes(offset_size, "big")
    return body + trailer(offset_size, ref_size, num if num is not None else len(objects), top,
                          table if table is not None else t)

# truncations of a valid file
for n in (0, 5, 8, 20, len(good) - 33, len(good) - 1):
    save("bin-truncated-%d.bplist" % n, good[:n] if n else b"bplist")
save("bin-bad-version.bplist", b"bplist99" + good[8:])
tail = good[-32:]
save("bin-offset-size-0.bplist", good[:-32] + tail[:6] + b"\x00" + tail[7:])
save("bin-ref-size-9.bplist", good[:-32] + tail[:7] + b"\x09" + tail[8:])
save("bin-table-past-end.bplist", good[:-8] + struct.pack(">Q", len(good) * 4))
save("bin-table-overflow.bplist", good[:-8] + struct.pack(">Q", 0xFFFFFFFFFFFFFFF0))
save("bin-top-out-of-range.bplist", good[:-16] + struct.pack(">Q", 1000) + good[-8:])
save("bin-huge-object-count.bplist", good[:-24] + struct.pack(">Q", 0x7FFFFFFFFFFFFFFF) + good[-16:])
save("bin-offset-points-into-trailer.bplist", build([b"\x09"], table=None)[:-33] + b"\xff" + build([b"\x09"])[-32:])
save("bin-ref-out-of-range.bplist", build([b"\xa1\x05"]))
save("bin-array-self-cycle.bplist", build([b"\xa1\x00"]))
save("bin-dict-cycle.bplist", build([b"\xd1\x01\x00", b"\x51k"]))
save("bin-mutual-cycle.bplist", build([b"\xa1\x01", b"\xa1\x00"]))
deep2 = [b"\xa1" + (i + 1).to_bytes(2, "big") for i in range(600)] + [b"\x09"]
save("bin-too-deep.bplist", build(deep2, ref_size=2, offset_size=2))
bomb = [b"\xa2" + bytes([i + 1, i + 1]) for i in range(60)] + [b"\x09"]
save("bin-expansion-bomb.bplist", build(bomb))
save("bin-string-count-past-end.bplist", build([b"\x5f\x13\x7f\xff\xff\xff\xff\xff\xff\xffab"]))
save("bin-array-count-past-end.bplist", build([b"\xaf\x12\x7f\xff\xff\xff"]))
save("bin-bad-length-marker.bplist", build([b"\x5f\x22abc"]))
save("bin-int-size-32.bplist", build([b"\x15" + b"\x00" * 32]))
save("bin-int-truncated.bplist", build([b"\x13\x00\x01"]))
save("bin-real-size-1.bplist", build([b"\x21\x00\x00"]))
save("bin-date-size-2.bplist", build([b"\x32\x00\x00\x00\x00"]))
save("bin-date-nan.bplist", build([b"\x33\x7f\xf8\x00\x00\x00\x00\x00\x00"]))
save("bin-null.bplist", build([b"\x00"]))
save("bin-fill.bplist", build([b"\x0f"]))
save("bin-uid.bplist", build([b"\x80\x01"]))
save("bin-set.bplist", build([b"\xc1\x01", b"\x09"]))
save("bin-unknown-type.bplist", build([b"\x70"]))
save("bin-utf16-lone-surrogate.bplist", build([b"\x61\xd8\x00"]))
save("bin-utf16-truncated.bplist", build([b"\x62\x00\x41"]))
save("bin-dict-key-not-string.bplist", build([b"\xd1\x01\x02", b"\x10\x05", b"\x09"]))
save("bin-object-offset-before-header.bplist", build([b"\x09"])[:-33] + b"\x02" + build([b"\x09"])[-32:])

xml_head = b'<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n'
save("xml-empty.plist", b"")
save("xml-garbage.plist", b"hello, world")
save("xml-truncated.plist", xml_head + b"<dict><key>a</key><string>b")
save("xml-unclosed-dict.plist", xml_head + b"<dict><key>a</key><integer>1</integer>")
save("xml-mismatched-tags.plist", xml_head + b"<dict><key>a</key><string>b</integer></dict></plist>")
save("xml-unknown-element.plist", xml_head + b"<dict><key>a</key><banana/></dict></plist>")
save("xml-too-deep.plist", xml_head + b"<array>" * 5000 + b"</array>" * 5000 + b"</plist>")
save("xml-deep-unclosed.plist", xml_head + b"<array>" * 100000)
save("xml-nul-byte.plist", xml_head + b"<string>a\0b</string></plist>")
save("xml-only-header.plist", xml_head)
save("xml-lt-only.plist", b"<")
save("xml-open-tag-unterminated.plist", xml_head + b"<dict")
save("xml-many-open-dict-no-gt.plist", b"<plist>" + b"<dict " * 20000)
save("xml-bad-base64.plist", xml_head + b"<data>!!!notbase64***</data></plist>")
save("xml-integer-overflow.plist", xml_head + b"<integer>99999999999999999999999</integer></plist>")
save("xml-integer-empty.plist", xml_head + b"<array><integer></integer></array></plist>")
save("xml-integer-text.plist", xml_head + b"<integer>12abc</integer></plist>")
save("xml-real-text.plist", xml_head + b"<real>1,5</real></plist>")
save("xml-date-garbage.plist", xml_head + b"<date>garbage</date></plist>")
save("xml-date-out-of-range.plist", xml_head + b"<date>2001-13-45T99:99:99Z</date></plist>")
save("xml-entity-expansion.plist", b'<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY a "aaaaaaaaaa">'
     b'<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]><plist><string>&b;&b;</string></plist>')
save("xml-bad-char-reference.plist", xml_head + b"<string>&#xD800;&bogus;</string></plist>")
save("xml-unterminated-comment.plist", xml_head + b"<!-- unterminated")
