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

# A 3GPP file with every asset box that ffmpeg writes: title, author, performer, genre,
# description, album and recording year beside the copyright notice.
ffmpeg "${quiet[@]}" -f lavfi -i "sine=f=550:r=8000:d=0.3" -c:a aac -b:a 8k -ac 1 "${plain[@]}" \
  -metadata creation_time=2022-03-03T03:03:03Z -metadata title="Ebb and flow" \
  -metadata author="Ana Løvberg" -metadata artist="The Tide Choir" -metadata genre="Field recording" \
  -metadata comment="Waves at the pier" -metadata album="Coastlines" -metadata date=2021 \
  -metadata copyright="© 2022 kelmo samples" -f 3gp sample-assets.3gp

# An MP4 file whose metadata ffmpeg writes as Keys ("mdta"): its own plain key names, an
# Apple one, and keys that name no property (location, album_artist).
ffmpeg "${quiet[@]}" -f lavfi -i "sine=f=660:r=8000:d=0.3" -c:a aac -b:a 8k -ac 1 "${plain[@]}" \
  -metadata creation_time=2025-06-01T09:00:00Z -metadata title="Keys of the harbour" \
  -metadata artist="Zoë Ström" -metadata date=2025 -metadata grouping="Samples" \
  -metadata show="Harbour Nights" -metadata episode_id="S02E01" -metadata network="KLM" \
  -metadata lyrics="one line" -metadata location="+59.9+010.7/" -metadata album_artist="Various" \
  -metadata "com.apple.quicktime.make=kelmo" -movflags use_metadata_tags -f mp4 sample-keys.mp4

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

# An MP4 file with no profile atom, whose tracks give the profile numbers: a QuickTime
# version 2 sound description of six channels with a bit rate box, a version 1 one whose
# stream descriptor sits in a "wave" atom, two video tracks; Keys metadata with a UTF-16
# value; 3GPP keywords and a recording year in the user data.
def tkhd(version, width, height):
    return atom(b"tkhd", struct.pack(">I", version << 24), bytes(84 if version else 72),
                struct.pack(">II", width << 16, height << 16))

def track(handler, header, description=b""):
    hdlr = atom(b"hdlr", struct.pack(">I4s4s", 0, b"\0\0\0\0", handler), bytes(12), b"\0")
    stbl = atom(b"stbl", atom(b"stsd", struct.pack(">II", 0, 1), description), atom(b"stts", bytes(8)))
    minf = atom(b"minf", atom(b"smhd", bytes(8)), stbl)
    return atom(b"trak", header, atom(b"mdia", atom(b"mdhd", bytes(24)), hdlr, minf))

btrt = atom(b"btrt", struct.pack(">III", 0, 2304000, 2304000))
lpcm = atom(b"lpcm", bytes(6), struct.pack(">HHHI", 1, 2, 0, 0),
            struct.pack(">HHhHII", 3, 16, -2, 0, 65536, 72), struct.pack(">d", 48000.0),
            struct.pack(">IIIIII", 6, 0x7F000000, 16, 12, 12, 1), btrt)
config = bytes([0x40, 0x15, 0, 0x18, 0]) + struct.pack(">II", 192000, 128000) + bytes([5, 2, 0x11, 0x90])
descriptor = bytes([3, 3 + 2 + len(config) + 3, 0, 1, 0, 4, len(config)]) + config + bytes([6, 1, 2])
wave = atom(b"wave", atom(b"frma", b"mp4a"), atom(b"esds", bytes(4), descriptor), bytes(8))
mp4a = atom(b"mp4a", bytes(6), struct.pack(">HHHI", 1, 1, 0, 0),
            struct.pack(">HHhHI", 2, 16, -2, 0, 44100 << 16), struct.pack(">IIII", 1024, 0, 0, 2), wave)
keys = [b"com.apple.quicktime.title", b"com.apple.quicktime.software",
        b"com.apple.quicktime.location.ISO6709", b"com.apple.quicktime.creationdate"]
values = [(2, "Ünïcode ☕ title".encode("utf-16-be")), (1, b"kelmo crafter 1.0"),
          (1, b"+59.9+010.7/"), (1, b"2020-01-02T03:04:05+01:00")]
meta = atom(b"meta", atom(b"hdlr", struct.pack(">I4s4s", 0, b"\0\0\0\0", b"mdta"), bytes(12), b"\0"),
            atom(b"keys", struct.pack(">II", 0, len(keys)),
                 b"".join(struct.pack(">I4s", 8 + len(k), b"mdta") + k for k in keys)),
            atom(b"ilst", *[atom(struct.pack(">I", i + 1), atom(b"data", struct.pack(">II", kind, 0), value))
                           for i, (kind, value) in enumerate(values)]))
keyword = lambda text: bytes([len(text)]) + text
kywd = atom(b"kywd", struct.pack(">IHB", 0, 0x15C7, 2), keyword("harbour".encode() + b"\0"),
            keyword(b"\xfe\xff" + "tide".encode("utf-16-be") + b"\0\0"))
yrrc = atom(b"yrrc", struct.pack(">IH", 0, 1999))
seconds = int((datetime.datetime(2020, 1, 2, 3, 4, 5) - datetime.datetime(1904, 1, 1)).total_seconds())
mvhd = atom(b"mvhd", struct.pack(">IIIII", 0, seconds, seconds, 600, 0), bytes(80))
moov = atom(b"moov", mvhd, track(b"soun", tkhd(0, 0, 0), lpcm), track(b"soun", tkhd(0, 0, 0), mp4a),
            track(b"vide", tkhd(1, 1920, 1080)), track(b"vide", tkhd(0, 640, 480)), meta,
            atom(b"udta", kywd, yrrc))
ftyp = atom(b"ftyp", b"mp42", struct.pack(">I", 0), b"mp42isom")
open("crafted.mp4", "wb").write(ftyp + moov + atom(b"mdat", bytes(64)))
PY

for file in sample.mov sample.m4a sample.3gp sample-assets.3gp sample-keys.mp4 crafted.mov crafted.mp4; do
  "$kelmo" "$file" > "$file.txt"
  "$kelmo" --json "$file" > "$file.json"
done
