#!/usr/bin/env bash
# Makes the sample files of this folder, and next to each the output kelmo gives for it
# (NAME.txt by default, NAME.json with --json). Needs ffmpeg, python3 and a built kelmo
# (KELMO=path/to/kelmo, else ../build/cli/kelmo).
set -euo pipefail
cd "$(dirname "$0")"
kelmo=${KELMO:-../build/cli/kelmo}
quiet=(-v error -y)
plain=(-map_metadata -1 -fflags +bitexact -flags +bitexact)

# A QuickTime movie: a tiny picture and tone, with QuickTime text items in UTF-8 records.
ffmpeg "${quiet[@]}" -f lavfi -i "color=c=navy:s=32x32:r=5:d=0.4" \
  -f lavfi -i "sine=f=440:r=8000:d=0.4" -c:v mjpeg -q:v 20 -c:a pcm_u8 -ac 1 "${plain[@]}" \
  -metadata creation_time=2024-05-01T12:34:56Z -metadata title="Harbour at dusk" \
  -metadata artist="Zoë Ström" -metadata comment="Made with ffmpeg for kelmo's samples" \
  -metadata copyright="© 2024 kelmo samples" -metadata date=2024 -f mov sample.mov

# An iTunes-style audio file: item-list values, accented Latin and Japanese among them.
ffmpeg "${quiet[@]}" -f lavfi -i "sine=f=330:r=8000:d=0.3" -c:a aac -b:a 8k -ac 1 "${plain[@]}" \
  -metadata creation_time=2023-11-20T08:00:00Z -metadata title="夜の港" \
  -metadata artist="Zoë Ström" -metadata album="Harbour Songs" -metadata genre="Ambient" \
  -metadata comment="Café au lait" -metadata lyrics=$'first line\nsecond line' \
  -metadata grouping="Samples" -metadata date=2023 -metadata copyright="© 2023 kelmo samples" \
  -metadata description="A short sine tone" -metadata show="Harbour Nights" \
  -metadata network="KLM" -metadata episode_id="S01E02" -f ipod sample.m4a

# A 3GPP file: its user data holds the ISO copyright notice "cprt".
ffmpeg "${quiet[@]}" -f lavfi -i "sine=f=330:r=8000:d=0.3" -c:a aac -b:a 8k -ac 1 "${plain[@]}" \
  -metadata creation_time=2022-02-02T02:02:02Z -metadata title="Tide table" \
  -metadata copyright="© 2022 kelmo samples" -metadata artist="Zoë" -f 3gp sample.3gp

# What ffmpeg does not write: a 64-bit movie header date, a profile atom, Macintosh and
# UTF-16 text records, user data in a track and in its media, a UTF-16 copyright notice.
python3 - <<'PY'
import datetime
import struct

def atom(kind, *parts):
    body = b"".join(parts)
    return struct.pack(">I4s", 8 + len(body), kind) + body

def record(language, text):
    return struct.pack(">HH", len(text), language) + text

seconds = int((datetime.datetime(2021, 7, 4, 10, 20, 30) - datetime.datetime(1904, 1, 1)).total_seconds())
mvhd = atom(b"mvhd", struct.pack(">IQQII", 1 << 24, seconds, seconds, 600, 0), bytes(80))
entry = lambda part, code, value: struct.pack(">I4s4s", 0, part, code) + value
prfl = atom(b"prfl", struct.pack(">II", 0, 4),
            entry(b"    ", b"achc", struct.pack(">I", 2)),
            entry(b"    ", b"mabr", struct.pack(">I", 128000)),
            entry(b"    ", b"mvsz", struct.pack(">HH", 640, 480)),
            entry(b"\x00\x00\x00\x01", b"mabr", struct.pack(">I", 96000)))
title = atom(b"\xa9nam", record(0, "Café".encode("mac_roman")),
             record(0x15C7, b"\xfe\xff" + "Café ☕".encode("utf-16-be")))
unknown = atom(b"XTRA", b"skipped by kelmo")
notice = atom(b"cprt", struct.pack(">IH", 0, 0x15C7), b"\xfe\xff",
              "© 2021 kelmo samples".encode("utf-16-be"), b"\x00\x00")
movie_udta = atom(b"udta", title, unknown, notice)
track_udta = atom(b"udta", atom(b"\xa9inf", record(0x15C7, "track information".encode())))
media_udta = atom(b"udta", atom(b"\xa9cmt", record(0x15C7, "media comment".encode())))
trak = atom(b"trak", atom(b"tkhd", bytes(84)), atom(b"mdia", atom(b"mdhd", bytes(24)), media_udta),
            track_udta)
moov = atom(b"moov", mvhd, prfl, trak, movie_udta)
ftyp = atom(b"ftyp", b"qt  ", struct.pack(">I", 0x20050300), b"qt  ")
open("crafted.mov", "wb").write(ftyp + moov + atom(b"mdat", bytes(64)))
PY

for file in sample.mov sample.m4a sample.3gp crafted.mov; do
  "$kelmo" "$file" > "$file.txt"
  "$kelmo" --json "$file" > "$file.json"
done
