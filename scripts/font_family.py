#!/usr/bin/env python3
"""Copies an OpenType/TrueType font, renaming its family (name ID 1).

  font_family.py IN OUT OLD_FAMILY NEW_FAMILY

Typst knows a font by its family name; Debian's EB Garamond calls itself
"EB Garamond 12", while layouts and the book settings name "EB Garamond".
The rebuilt name table goes to the end of the file; everything else stays.
"""
import struct
import sys


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def encode(platform, text):
    return text.encode("utf-16-be") if platform in (0, 3) else text.encode("mac_roman")


def decode(platform, raw):
    return raw.decode("utf-16-be") if platform in (0, 3) else raw.decode("mac_roman")


def main(src, dst, old, new):
    font = bytearray(open(src, "rb").read())
    num_tables = struct.unpack(">H", font[4:6])[0]
    for i in range(num_tables):
        entry = 12 + 16 * i
        tag, _, offset, length = struct.unpack(">4sIII", font[entry:entry + 16])
        if tag != b"name":
            continue
        table = bytes(font[offset:offset + length])
        fmt, count, storage = struct.unpack(">HHH", table[:6])
        if fmt != 0:
            sys.exit("name table format %d is not handled" % fmt)
        records, strings, renamed = [], b"", 0
        for j in range(count):
            pid, eid, lid, nid, slen, soff = struct.unpack(">6H", table[6 + 12 * j:18 + 12 * j])
            raw = table[storage + soff:storage + soff + slen]
            if nid == 1 and decode(pid, raw) == old:
                raw = encode(pid, new)
                renamed += 1
            records.append(struct.pack(">6H", pid, eid, lid, nid, len(raw), len(strings)))
            strings += raw
        if renamed == 0:
            sys.exit("%s: no family named %r" % (src, old))
        new_table = struct.pack(">HHH", 0, count, 6 + 12 * count) + b"".join(records) + strings
        font += b"\0" * (-len(font) % 4)
        new_offset = len(font)
        font += new_table
        struct.pack_into(">4sIII", font, entry, tag, checksum(new_table), new_offset, len(new_table))
        open(dst, "wb").write(font)
        return
    sys.exit("%s: no name table" % src)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
