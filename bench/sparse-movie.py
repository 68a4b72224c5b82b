#!/usr/bin/python3
"""Builds a large movie cheaply: the source's file-type atom, a 64-bit-size mdat whose payload is
a hole in a sparse file, and the source's real moov (sample tables and all) at the end or at the
front. The moov's chunk offsets are spread over the new payload so that they point into it.

usage: sparse-movie.py SOURCE OUT PAYLOAD_BYTES front|end
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts", b"dinf"}
# The start of the real payload is copied, so that the first chunks hold real frames.
REAL_PREFIX = 64 * 1024


def atoms(data, start, end):
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, pos)
        header = 8
        if size == 1:
            size = struct.unpack_from(">Q", data, pos + 8)[0]
            header = 16
        elif size == 0:
            size = end - pos
        if size < header or pos + size > end:
            raise SystemExit(f"malformed atom {kind!r} at {pos}")
        yield kind, pos, header, size
        pos += size


def patch_offsets(moov, at, end, remap):
    for kind, pos, header, size in atoms(moov, at, end):
        body = pos + header
        if kind in CONTAINERS:
            patch_offsets(moov, body, pos + size, remap)
        elif kind in (b"stco", b"co64"):
            count = struct.unpack_from(">I", moov, body + 4)[0]
            width, form = (4, ">I") if kind == b"stco" else (8, ">Q")
            for i in range(count):
                field = body + 8 + i * width
                offset = struct.unpack_from(form, moov, field)[0]
                new = remap(offset)
                if kind == b"stco" and new >= 1 << 32:
                    raise SystemExit("payload too large for 32-bit chunk offsets")
                struct.pack_into(form, moov, field, new)


def main():
    if len(sys.argv) != 5 or sys.argv[4] not in ("front", "end"):
        raise SystemExit(__doc__)
    source, out, payload, placement = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    with open(source, "rb") as f:
        data = f.read()
    top = {kind: (pos, header, size) for kind, pos, header, size in atoms(data, 0, len(data))}
    for need in (b"ftyp", b"moov", b"mdat"):
        if need not in top:
            raise SystemExit(f"{source}: no {need.decode()} atom")
    ftyp = data[top[b"ftyp"][0]:top[b"ftyp"][0] + top[b"ftyp"][2]]
    moov = bytearray(data[top[b"moov"][0]:top[b"moov"][0] + top[b"moov"][2]])
    mdat_pos, mdat_header, mdat_size = top[b"mdat"]
    old_start, old_size = mdat_pos + mdat_header, mdat_size - mdat_header

    mdat_header_size = 16
    new_start = len(ftyp) + mdat_header_size + (len(moov) if placement == "front" else 0)
    patch_offsets(moov, 8, len(moov),
                  lambda offset: new_start + (offset - old_start) * payload // old_size)

    with open(out, "wb") as f:
        f.write(ftyp)
        if placement == "front":
            f.write(moov)
        f.write(struct.pack(">I4sQ", 1, b"mdat", mdat_header_size + payload))
        f.write(data[old_start:old_start + min(REAL_PREFIX, old_size, payload)])
        f.seek(new_start + payload)
        if placement == "end":
            f.write(moov)
        f.truncate()


if __name__ == "__main__":
    main()
