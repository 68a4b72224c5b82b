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

# An audiobook with chapters, as ffmpeg writes them for iPods: a Nero list "chpl" in the
# movie's user data and a QuickTime chapter track (a text track that the sound track's
# "tref"/"chap" names) with the same titles.
cat > chapters.ffmeta <<'META'
;FFMETADATA1
[CHAPTER]
TIMEBASE=1/1000
START=0
END=100
title=Prologue
[CHAPTER]
TIMEBASE=1/1000
START=100
END=200
title=Café at the pier
[CHAPTER]
TIMEBASE=1/1000
START=200
END=300
title=夜の港
[CHAPTER]
TIMEBASE=1/1000
START=300
END=400
title=Epilogue
META
ffmpeg "${quiet[@]}" -f lavfi -i "sine=f=440:r=8000:d=0.4" -i chapters.ffmeta -map 0 \
  -map_chapters 1 -map_metadata 1 -fflags +bitexact -flags +bitexact -c:a aac -b:a 8k -ac 1 \
  -metadata title="Harbour chapters" \
  -f ipod sample-chapters.m4b
rm chapters.ffmeta

# XMP that exiftool writes: in a top-level "uuid" box of an MP4 file, and as "XMP_" in the user
# data of a QuickTime movie after ffmpeg's own items. A title in two languages, two creators,
# two keywords, text with markup characters, and every other name that gives a property.
xmp=(-XMP-dc:Title="Harbour & <Lights>" -XMP-dc:Title-fr="Port et lumières"
  -XMP-dc:Creator="Zoë Ström" -XMP-dc:Creator="Ana Løvberg" -XMP-dc:Subject=harbour
  -XMP-dc:Subject=tide -XMP-dc:Description="Boats at night" -XMP-dc:Rights="© 2026 kelmo samples"
  -XMP-xmp:CreatorTool="kelmo samples" -XMP-xmp:CreateDate="2026:01:02 03:04:05+01:00"
  -XMP-photoshop:DateCreated=2026:01:01 -XMP-tiff:Make=kelmo -XMP-tiff:Model="Sample One"
  -XMP-xmpDM:Artist="The Tide Choir" -XMP-xmpDM:Album=Coastlines -XMP-xmpDM:Genre="Field recording"
  -XMP-xmpDM:Composer="Ana Løvberg" -XMP-xmpDM:Director="Zoë Ström" -XMP-xmpDM:LogComment="take 3")
ffmpeg "${quiet[@]}" -f lavfi -i "sine=f=440:r=8000:d=0.3" -c:a aac -b:a 8k -ac 1 "${plain[@]}" \
  -metadata creation_time=2026-01-02T02:04:05Z -f mp4 sample-xmp.mp4
ffmpeg "${quiet[@]}" -f lavfi -i "sine=f=440:r=8000:d=0.3" -c:a pcm_u8 -ac 1 "${plain[@]}" \
  -metadata creation_time=2026-01-02T02:04:05Z -metadata title="Harbour at night" -f mov sample-xmp.mov
exiftool -q -overwrite_original "${xmp[@]}" sample-xmp.mp4 sample-xmp.mov

# What the library's view adds: a cover picture, track and disc numbers, the iTunes flags and
# media type, TV season and episode, the album artist and a 3GPP location, as ffmpeg writes
# them; then sort names, tempo and rating, as exiftool writes them.
ffmpeg "${quiet[@]}" -f lavfi -i "sine=f=440:r=8000:d=0.5" -f lavfi -i "color=c=red:s=16x16:d=0.1" \
  -map 0 -map 1 -c:a aac -b:a 8k -ac 1 -c:v mjpeg -frames:v 1 -disposition:v attached_pic \
  "${plain[@]}" -metadata creation_time=2024-08-08T08:08:08Z -metadata title="Library sample" \
  -metadata artist="Zoë Ström" -metadata album_artist="Various Artists" -metadata track=3/12 \
  -metadata disc=1/2 -metadata compilation=1 -metadata gapless_playback=1 -metadata media_type=1 \
  -metadata season_number=2 -metadata episode_sort=5 -metadata hd_video=1 \
  -metadata location="+59.9139+010.7522+012.000/" -f ipod sample-library.m4a
exiftool -q -overwrite_original -ItemList:SortName="Sample, Library" -ItemList:SortArtist="Ström, Zoë" \
  -ItemList:SortAlbum="Harbour" -ItemList:BeatsPerMinute=96 -ItemList:Rating=Explicit \
  sample-library.m4a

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

# Chapters that ffmpeg does not write: a chapter track placed before the track that names it,
# whose "tref" first names a track that is not there; titles in UTF-16 after a mark, followed
# by an "encd" atom, in two chunks of which one lies after the movie, found through "co64";
# and a Nero list of other titles, which the chapter track's stand in for.
def full(kind, version, *parts):
    return atom(kind, struct.pack(">I", version << 24), *parts)

def title(text, utf16=False, extra=b""):
    body = b"\xfe\xff" + text.encode("utf-16-be") if utf16 else text.encode()
    return struct.pack(">H", len(body)) + body + extra

def tkhd_id(track_id):
    return full(b"tkhd", 0, struct.pack(">III", 0, 0, track_id), bytes(72))

def mdhd(scale):
    return full(b"mdhd", 0, struct.pack(">IIII", 0, 0, scale, 0), bytes(4))

def handler(kind):
    return atom(b"hdlr", struct.pack(">I4s4s", 0, b"mhlr", kind), bytes(12), b"\0")

def text_track(track_id, scale, samples, chunk_offsets, runs, durations, wide=True):
    entry = atom(b"text", bytes(6), struct.pack(">H", 1), bytes(43))
    stbl = atom(b"stbl", full(b"stsd", 0, struct.pack(">I", 1), entry),
                full(b"stts", 0, struct.pack(">I", len(durations)),
                     b"".join(struct.pack(">II", n, d) for n, d in durations)),
                full(b"stsc", 0, struct.pack(">I", len(runs)),
                     b"".join(struct.pack(">III", f, n, 1) for f, n in runs)),
                full(b"stsz", 0, struct.pack(">II", 0, len(samples)),
                     b"".join(struct.pack(">I", len(s)) for s in samples)),
                full(b"co64" if wide else b"stco", 0, struct.pack(">I", len(chunk_offsets)),
                     b"".join(struct.pack(">Q" if wide else ">I", o) for o in chunk_offsets)))
    minf = atom(b"minf", atom(b"gmhd", bytes(8)), stbl)
    return atom(b"trak", tkhd_id(track_id), atom(b"mdia", mdhd(scale), handler(b"text"), minf))

def sound_track(track_id, chapters):
    tref = atom(b"tref", atom(b"chap", b"".join(struct.pack(">I", t) for t in chapters)))
    entry = atom(b"mp4a", bytes(6), struct.pack(">HHHIHHHHI", 1, 0, 0, 0, 1, 16, 0, 0, 8000 << 16),
                 atom(b"btrt", struct.pack(">III", 0, 8000, 8000)))
    empty = [full(kind, 0, bytes(8 if kind == b"stsz" else 4)) for kind in (b"stts", b"stsc", b"stsz", b"stco")]
    stbl = atom(b"stbl", full(b"stsd", 0, struct.pack(">I", 1), entry), *empty)
    return atom(b"trak", tkhd_id(track_id), tref,
                atom(b"mdia", mdhd(8000), handler(b"soun"), atom(b"minf", stbl)))

def nero(version, entries):
    body = struct.pack(">I", 0) if version == 1 else b""
    body += bytes([len(entries)])
    for start, text in entries:
        raw = text.encode()
        body += struct.pack(">QB", start, len(raw)) + raw
    return full(b"chpl", version, body)

encd = atom(b"encd", struct.pack(">I", 0x100))
samples = [title("Überfahrt ☕", utf16=True, extra=encd), title("Second leg"),
           title("Ankunft", utf16=True, extra=encd)]
ftyp = atom(b"ftyp", b"qt  ", struct.pack(">I", 0x20050300), b"qt  ")
first = atom(b"mdat", samples[0] + samples[1])
def movie(later_at):
    return atom(b"moov", mvhd,
                text_track(3, 600, samples, [len(ftyp) + 8, later_at], [(1, 2), (2, 1)],
                           [(1, 600), (2, 1200)]),
                sound_track(1, [7, 3]),
                atom(b"udta", nero(0, [(20000000, "Nero second"), (0, "Nero first")])))
moov = movie(0)
later_at = len(ftyp) + len(first) + len(moov) + 8
moov = movie(later_at)
open("crafted-chapters.mov", "wb").write(ftyp + first + moov + atom(b"mdat", samples[2]))

# A Nero list alone, as an ISO file holds it: version 1, starts out of order (the titles go out
# by start time), a zero-length title, and a last entry whose title runs past the box; the
# sound track's reference names a sound track, which is no chapter track.
chpl = nero(1, [(30000000, "Drei"), (10000000, "Eins"), (20000000, ""), (20000000, "Zwei, später")])
cut = atom(b"chpl", chpl[8:] + struct.pack(">QB", 40000000, 200) + b"past the box")
moov = atom(b"moov", mvhd, sound_track(1, [2]), sound_track(2, []), atom(b"udta", cut))
ftyp = atom(b"ftyp", b"M4B ", struct.pack(">I", 0), b"M4B isom")
open("crafted-chapters.m4b", "wb").write(ftyp + moov + atom(b"mdat", bytes(16)))
PY

# XMP in the forms exiftool does not write: other prefixes for the namespaces, a default
# namespace, a declaration after its use, attributes with references and white space, an
# alternative without a default item, CDATA, comments, a struct holding a title, a packet in
# the movie's user data of an MP4 file, one with another uuid (not read), and one that breaks
# off at an unknown entity after a first value.
python3 - <<'PY'
import struct

def atom(kind, *parts):
    body = b"".join(parts)
    return struct.pack(">I4s", 8 + len(body), kind) + body

XMP_ID = bytes.fromhex("BE7ACFCB97A942E89C71999491E3AFAC")
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
head = ("<?xpacket begin='\ufeff' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><r:RDF xmlns:r='" + RDF + "'>\n")
tail = "</r:RDF></x:xmpmeta>\n" + " " * 200 + "\n<?xpacket end='w'?>"
first = head + (
    "<r:Description r:about='' d:rights='&#169; 2026\tkelmo\r\nsamples' xap:CreatorTool="
    "\"kelmo &quot;crafter&quot;\" xmlns:d='http://purl.org/dc/elements/1.1/'"
    " xmlns:xap='http://ns.adobe.com/xap/1.0/'>\n"
    " <d:title><r:Alt><r:li xml:lang='en'>Harbour</r:li><r:li xml:lang='fr'>Port</r:li>"
    "</r:Alt></d:title>\n"
    " <d:description><r:Alt><r:li xml:lang='en'>first</r:li>"
    "<r:li xml:lang='x-default'>default <![CDATA[<b>bold</b> & co]]> text</r:li></r:Alt>"
    "</d:description>\n"
    " <d:creator><r:Seq><r:li r:parseType='Resource'><d:title>in a struct</d:title></r:li>"
    "<r:li>Zo\u00eb<!-- a comment --> Str\u00f6m</r:li><r:li>&#x41;na &#x1F600;L\u00f8vberg</r:li>"
    "</r:Seq></d:creator>\n"
    " <d:subject><r:Bag><r:li>harbour</r:li><r:li>line one\r\nline two</r:li></r:Bag></d:subject>\n"
    " <xmpMM:History xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/'><r:Seq><r:li"
    " r:parseType='Resource'><d:title>history</d:title></r:li></r:Seq></xmpMM:History>\n"
    "</r:Description>\n"
    "<r:Description><Make xmlns='http://ns.adobe.com/tiff/1.0/'>kelmo</Make>"
    "<Model xmlns='http://ns.adobe.com/tiff/1.0/'>Crafted &lt;One&gt;</Model></r:Description>\n"
    "<r:Description dm:logComment='late declaration' xmlns:dm='http://ns.adobe.com/xmp/1.0/DynamicMedia/'/>\n"
) + tail
second = head + ("<r:Description xmlns:dc='http://example.com/not-dc/' dc:title='not read'"
                 " xmlns:pdf='http://ns.adobe.com/photoshop/1.0/' pdf:DateCreated='2026-01-01'/>\n") + tail
broken = head + ("<r:Description xmlns:t='http://ns.adobe.com/tiff/1.0/'><t:Make>before</t:Make>"
                 "<t:Model>&nbsp;after</t:Model></r:Description>\n") + tail
other = atom(b"uuid", bytes.fromhex("BE7ACFCB97A942E89C71999491E3AFAD"), first.encode())
seconds = 3850000000
mvhd = atom(b"mvhd", struct.pack(">IIIII", 0, seconds, seconds, 600, 0), bytes(80))
moov = atom(b"moov", mvhd, atom(b"udta", atom(b"XMP_", second.encode())))
ftyp = atom(b"ftyp", b"mp42", struct.pack(">I", 0), b"mp42isom")
open("crafted-xmp.mp4", "wb").write(ftyp + atom(b"uuid", XMP_ID, first.encode()) + moov + other +
                                    atom(b"uuid", XMP_ID, broken.encode()) + atom(b"mdat", bytes(16)))
PY

# The host's view beside each file (NAME.txt, NAME.json), the library's view in
# ../tests/golden/library/NAME.json.
for file in sample.mov sample.m4a sample.3gp sample-assets.3gp sample-keys.mp4 sample-chapters.m4b \
  sample-xmp.mp4 sample-xmp.mov sample-library.m4a crafted.mov crafted.mp4 crafted-chapters.mov \
  crafted-chapters.m4b crafted-xmp.mp4; do
  "$kelmo" --host "$file" > "$file.txt"
  "$kelmo" --host --json "$file" > "$file.json"
  "$kelmo" --json "$file" > "../tests/golden/library/$file.json"
done
