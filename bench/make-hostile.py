#!/usr/bin/env python3
"""Makes the hostile files the bounds benchmark reads, each at 4 KB, 64 KB and 1 MB:

  hang-SIZE.mov        moov > udta > text items of one short Macintosh record, the last item
                       claiming 40 bytes where 8 remain: read through a host that measures
                       more than it holds, its record loop once never ended.
  itemlist-SIZE.m4a    moov > udta > meta > ilst > 24-byte items whose "data" atoms claim
                       0xFFFFFFFF bytes: each value once read on through every later item.
  text-mac-SIZE.mov    moov > udta > 12-byte "\xa9nam" items, each one Macintosh record that
                       claims 0xFFFF bytes: each record once read up to 64 KB of later items.
  text-utf8-SIZE.mov   the same with UTF-8 records over the first half of the user data, and
                       0xFC bytes (each the start of a skipped six-byte sequence) after them.

usage: bench/make-hostile.py OUT_DIR
"""
import os
import struct
import sys

SIZES = {"4K": 4 * 1024, "64K": 64 * 1024, "1M": 1024 * 1024}


def atom(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def pad(length):
    """An item of `length` bytes (0, or 8 and more) that every walk skips."""
    return atom(b"free", b"\x00" * (length - 8)) if length else b""


def fill(unit, room):
    """A padding item, then as many units as fit in `room` bytes."""
    count = (room - 8) // len(unit)
    return pad(room - count * len(unit)) + unit * count


def hang(total):
    title = atom(b"\xa9nam", struct.pack(">HH", 4, 0) + b"text")
    # The last item claims 40 bytes; only its 8-byte header is there.
    last = struct.pack(">I", 40) + b"\xa9nam"
    return atom(b"moov", atom(b"udta", fill(title, total - 16 - len(last)) + last))


def item_list(total):
    item = struct.pack(">I", 24) + b"\xa9nam" + struct.pack(">I", 0xFFFFFFFF) + b"data"
    item += struct.pack(">II", 1, 0)
    ilst = atom(b"ilst", fill(item, total - 8 - 8 - 12 - 8))  # moov, udta, meta and its version, ilst
    return atom(b"moov", atom(b"udta", atom(b"meta", b"\x00\x00\x00\x00" + ilst)))


def text_records(total, language, filler):
    item = struct.pack(">I", 12) + b"\xa9nam" + struct.pack(">HH", 0xFFFF, language)
    room = total - 16
    tail = filler * (room // 2) if filler else b""
    return atom(b"moov", atom(b"udta", fill(item, room - len(tail)) + tail))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for label, total in SIZES.items():
        files = {
            f"hang-{label}.mov": hang(total),
            f"itemlist-{label}.m4a": item_list(total),
            f"text-mac-{label}.mov": text_records(total, 0, b""),
            f"text-utf8-{label}.mov": text_records(total, 0x800, b"\xfc"),
        }
        for name, data in files.items():
            assert len(data) == total, (name, len(data))
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
