#!/usr/bin/env python3
"""Reads a QuickTime or MPEG-4 file on its own and says which properties kelmo must report.

A reviewer's second reading of the bytes, written apart from the filter: it walks the atom
tree as the filter is meant to (movie header, profile, user data, copyright, item lists,
Keys metadata, 3GPP asset boxes, the profile numbers that the tracks give, the chapter titles,
XMP packets read with Python's own XML parser; every walk bounded by its atom and by the end of
the data), and prints what `kelmo --json` should give for the file. `--tree` prints the atom
tree instead.

    expect.py FILE            the expected JSON object, one line
    expect.py --tree FILE     the atom tree with offsets and sizes
"""
import json
import math
import struct
import sys
import xml.parsers.expat

END_BYTE = -1
MAC_ROMAN = bytes(range(0x80, 0x100)).decode("mac_roman")
MAC_ROMAN = MAC_ROMAN[:0x5B] + "\u20ac" + MAC_ROMAN[0x5C:]  # Apple's current 0xDB

TEXT_ITEM_IDS = {
    "alb": 0xA3, "arg": 0xA4, "ART": 0xA5, "aut": 0xA6, "chp": 0xA7, "cmt": 0xA8,
    "com": 0xA9, "cpy": 0xAA, "day": 0xAB, "des": 0xAC, "dir": 0xAD, "dis": 0xAE,
    **{"ed%d" % n: 0xAF for n in range(1, 10)},
    "enc": 0xB0, "fmt": 0xB1, "gen": 0xB2, "hst": 0xB3, "inf": 0xB4, "irc": 0xB5,
    "lab": 0xB6, "lal": 0xB7, "mak": 0xB8, "mal": 0xB9, "mod": 0xBA, "nam": 0xBB,
    "ope": 0xBC, "phg": 0xBD, "prd": 0xBE, "prf": 0xBF, "prl": 0xC0, "PRD": 0xC1,
    "req": 0xC2, "snm": 0xC3, "src": 0xC4, "swf": 0xC5, "swr": 0xC6, "trk": 0xC7,
    "wrn": 0xC8, "wrt": 0xC9, "url": 0xCA,
    **{k: 0xCF for k in ("ark", "cok", "nak", "prk", "snk", "swk", "key")},
    "too": 0xB0, "grp": 0xE2, "lyr": 0xE4,
}
USER_DATA_TEXT = {b"\xa9" + k.encode(): v for k, v in TEXT_ITEM_IDS.items()}
ITEM_LIST = dict(USER_DATA_TEXT)
ITEM_LIST.update({
    b"cprt": 0xAA, b"desc": 0xAC, b"keyw": 0xCF, b"catg": 0xE3, b"tvnn": 0xE5, b"tvsh": 0xE6,
    b"tven": 0xE7, b"purd": 0xE8, b"ldes": 0xAC, b"sdes": 0xAC, b"purl": 0xCA, b"rldt": 0xAB,
    b"auth": 0xA6, b"gnre": 0xB2,
})
# The type indicators an item-list item takes: UTF-8 text, except where listed here; a genre
# number (0 or 21) is given as the name of its genre.
ITEM_INDICATORS = {b"purl": (1, 15), b"gnre": (0, 21)}
# The ID3v1 genres and Winamp's extensions, as exiftool and mutagen spell them; number n of an
# item-list "gnre" is the name at index n - 1.
GENRE_NAMES = [
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "Alt. Rock", "Bass", "Soul", "Punk",
    "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave",
    "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta Rap", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast-Fusion", "Bebop", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A Cappella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "Synthpop", "Abstract", "Art Rock", "Baroque", "Bhangra",
    "Big Beat", "Breakbeat", "Chillout", "Downtempo", "Dub", "EBM", "Eclectic", "Electro",
    "Electroclash", "Emo", "Experimental", "Garage", "Global", "IDM", "Illbient", "Industro-Goth",
    "Jam Band", "Krautrock", "Leftfield", "Lounge", "Math Rock", "New Romantic", "Nu-Breakz",
    "Post-Punk", "Post-Rock", "Psytrance", "Shoegaze", "Space Rock", "Trop Rock", "World Music",
    "Neoclassical", "Audiobook", "Audio Theatre", "Neue Deutsche Welle", "Podcast", "Indie Rock",
    "G-Funk", "Dubstep", "Garage Rock", "Psybient",
]
# The 3GPP asset boxes of user data: texts in the copyright notice's layout, the year, keywords.
ASSET_TEXT = {b"titl": 0xBB, b"dscp": 0xAC, b"perf": 0xBF, b"auth": 0xA6, b"gnre": 0xB2,
              b"albm": 0xA3}
# Keys metadata names (namespace "mdta"): Apple's, with or without its prefix, and ffmpeg's.
APPLE_PREFIX = b"com.apple.quicktime."
APPLE_KEYS = {
    b"title": 0xBB, b"artist": 0xA5, b"author": 0xA6, b"album": 0xA3, b"comment": 0xA8,
    b"composer": 0xA9, b"copyright": 0xAA, b"creationdate": 0xAB, b"description": 0xAC,
    b"director": 0xAD, b"genre": 0xB2, b"information": 0xB4, b"keywords": 0xCF, b"make": 0xB8,
    b"model": 0xBA, b"performer": 0xBF, b"producer": 0xBE, b"software": 0xC6, b"year": 0xAB,
}
PLAIN_KEYS = {
    b"encoder": 0xB0, b"creation_time": 0xAB, b"date": 0xAB, b"grouping": 0xE2, b"lyrics": 0xE4,
    b"network": 0xE5, b"show": 0xE6, b"episode_id": 0xE7, b"com.android.manufacturer": 0xB8,
    b"com.android.model": 0xBA,
}
KEY_NAMES = dict(PLAIN_KEYS)
KEY_NAMES.update(APPLE_KEYS)
KEY_NAMES.update({APPLE_PREFIX + name: pid for name, pid in APPLE_KEYS.items()})
KEYS = {
    0xA3: "album", 0xA4: "arranger", 0xA5: "artist", 0xA6: "author", 0xA7: "chapter",
    0xA8: "comment", 0xA9: "composer", 0xAA: "copyright", 0xAB: "creation_date",
    0xAC: "description", 0xAD: "director", 0xAE: "disclaimer", 0xAF: "edit_description",
    0xB0: "encoder", 0xB1: "format", 0xB2: "genre", 0xB3: "host_computer",
    0xB4: "information", 0xB5: "irc", 0xB6: "record_label", 0xB7: "record_label_url",
    0xB8: "make", 0xB9: "maker_url", 0xBA: "model", 0xBB: "title", 0xBC: "original_artist",
    0xBD: "recording_copyright", 0xBE: "producer", 0xBF: "performers", 0xC0: "performer_url",
    0xC1: "product", 0xC2: "requirements", 0xC3: "subtitle", 0xC4: "source_credits",
    0xC5: "songwriter", 0xC6: "software", 0xC7: "track", 0xC8: "warning", 0xC9: "writer",
    0xCA: "url", 0xCB: "max_video_width", 0xCC: "max_video_height", 0xCF: "keywords",
    0xE0: "audio_channels", 0xE1: "max_audio_bit_rate", 0xE2: "grouping", 0xE3: "category",
    0xE4: "lyrics", 0xE5: "tv_network", 0xE6: "tv_show", 0xE7: "tv_episode_id",
    0xE8: "purchase_date",
}
# The codec configurations that give a channel count, and the sample entry each belongs to.
CHANNEL_BOXES = {b"esds": b"mp4a", b"dOps": b"Opus", b"alac": b"alac", b"dac3": b"ac-3",
                 b"dec3": b"ec-3"}
# XMP: the packet's identifier in a top-level "uuid" box, and its properties by namespace URI
# and local name: (property id, whether each item of a Seq or Bag is one property).
XMP_UUID = bytes.fromhex("BE7ACFCB97A942E89C71999491E3AFAC")
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace "
XML_LANG = XML_NAMESPACE + "lang"
DC = "http://purl.org/dc/elements/1.1/"
XMP_BASIC = "http://ns.adobe.com/xap/1.0/"
XMP_DM = "http://ns.adobe.com/xmp/1.0/DynamicMedia/"
XMP_PROPERTIES = {
    DC + " title": (0xBB, False), DC + " creator": (0xA6, True),
    DC + " description": (0xAC, False), DC + " rights": (0xAA, False),
    DC + " subject": (0xCF, True),
    XMP_BASIC + " CreatorTool": (0xC6, False), XMP_BASIC + " CreateDate": (0xAB, False),
    "http://ns.adobe.com/photoshop/1.0/ DateCreated": (0xAB, False),
    "http://ns.adobe.com/tiff/1.0/ Make": (0xB8, False),
    "http://ns.adobe.com/tiff/1.0/ Model": (0xBA, False),
    XMP_DM + " artist": (0xA5, False), XMP_DM + " album": (0xA3, False),
    XMP_DM + " genre": (0xB2, False), XMP_DM + " composer": (0xA9, False),
    XMP_DM + " director": (0xAD, False), XMP_DM + " logComment": (0xA8, False),
}
FORMAT_NAMES = {1705: "Quicktime File", 1724: "MPEG-4 File", 1725: "MPEG-7 File"}
QUICKTIME_FIRST = (b"moov", b"mdat", b"wide", b"free", b"skip", b"pnot")
MASK64 = (1 << 64) - 1


def signed64(value):
    value &= MASK64
    return value - (1 << 64) if value >> 63 else value


class Failure(Exception):
    def __init__(self, status):
        super().__init__(status)
        self.status = status


class Reader:
    """Bytes by position; past the end of the data a byte reads as -1 and the position stays."""

    def __init__(self, data):
        self.data = data
        self.length = len(data)
        self.pos = 0

    def byte(self):
        if 0 <= self.pos < self.length:
            self.pos += 1
            return self.data[self.pos - 1]
        return END_BYTE

    def word(self):
        return (self.byte() * 256 + self.byte()) % 0x10000

    def dword(self):
        total = 0
        for place in (1 << 24, 1 << 16, 1 << 8, 1):
            total += self.byte() * place
        return total % (1 << 32)

    def seek(self, target):
        """Absolute seek: a negative target is refused by the host, the position moves anyway."""
        self.pos = target
        return 0 if target >= 0 else 0xFFFF

    def wholly_before_end(self, count):
        return 0 <= self.pos and self.pos + count <= self.length

    def header(self):
        start = self.pos
        size = self.dword()
        kind = self.dword()
        status = 0
        if size == 1:
            size = self.dword() << 32 | self.dword()
            # An end before the start, or past the largest position, would walk backwards.
            if size == 0 or start + size >= 1 << 63:
                size, status = 0, 9
        return status, kind.to_bytes(4, "big"), size, signed64(start + size)


class Document:
    def __init__(self, data):
        self.r = Reader(data)
        self.properties = []
        self.charset = "default"

    def goes_on(self, end):
        return self.r.pos < end and self.r.pos < self.r.length

    # Properties.
    def text(self, pid, units, charset):
        self.properties.append({"id": pid, "key": key(pid), "type": "text",
                                "value": decode(units, charset)})

    def date(self, seconds):
        days = seconds / 86400.0
        self.properties.append({"id": 0xAB, "key": key(0xAB), "type": "date",
                                "value": iso_time(days), "days": days})

    def integer(self, pid, value):
        self.properties.append({"id": pid, "key": key(pid), "type": "integer", "value": value})

    # The read loop and the container walks.
    def read(self):
        r = self.r
        while True:
            status, kind, size, end = r.header()
            if status:
                return status
            if size == 0:
                return 0
            if kind == b"moov":
                status = self.moov(end)
            elif kind == b"uuid":
                body = r.pos
                if self.field(body, 16, end) == XMP_UUID:
                    self.xmp(body + 16, end)
                status = r.seek(end)
            else:
                status = r.seek(end)
            if r.pos >= r.length:
                return status
            if status:
                return status

    def container(self, end, table):
        r = self.r
        while self.goes_on(end):
            status, kind, size, child_end = r.header()
            if status:
                return status
            if size == 0:
                return 9
            handler = table.get(kind)
            status = handler(child_end) if handler else r.seek(child_end)
            if status:
                return status
        return r.seek(end)

    def moov(self, end):
        self.tracks = []
        self.movie_profile = False
        self.chapter_refs = []
        self.chapter_list = None
        body = self.r.pos
        status = self.container(end, {b"trak": self.trak, b"mvhd": self.mvhd, b"prfl": self.prfl,
                                      b"udta": self.movie_udta, b"meta": self.meta})
        if status == 0:
            self.track_numbers(end)
            if end <= self.r.length:
                self.chapters(body, end)
        return status

    def trak(self, end):
        self.tracks.append({"handler": None, "size": (0, 0), "channels": 0, "bit_rates": []})
        status = self.container(end, {b"tkhd": self.tkhd, b"tref": self.tref, b"mdia": self.mdia,
                                      b"udta": self.udta, b"meta": self.meta})
        # The references known when the track's walk ends.
        self.tracks[-1]["refs_known"] = len(self.chapter_refs)
        return status

    # Chapters.
    def movie_udta(self, end):
        self.in_movie_udta = True
        status = self.udta(end)
        self.in_movie_udta = False
        return status

    def tref(self, end):
        for kind, body, child_end in self.children(self.r.pos, end):
            if kind == b"chap":
                for at in range(body, child_end - 3, 4):
                    value = self.field(at, 4, child_end)
                    if value is None:
                        break
                    track = int.from_bytes(value, "big")
                    if track and track not in self.chapter_refs and len(self.chapter_refs) < 16:
                        self.chapter_refs.append(track)
        return self.r.seek(end)

    def chapters(self, body, end):
        """After the movie's walk: the first text track that a "chap" reference names gives
        the titles of its samples; where it gives none, the Nero list of the movie's user data.
        """
        found = 0
        track = self.chapter_track(body, end)
        if track is not None:
            found = self.track_titles(track)
        if found == 0 and self.chapter_list is not None:
            self.nero_titles(*self.chapter_list)

    def versioned(self, body, end, at0, at1):
        head = self.field(body, 4, end)
        if head is None or head[0] > 1:
            return None
        value = self.field(body + (at0 if head[0] == 0 else at1), 4, end)
        return int.from_bytes(value, "big") if value is not None else None

    def chapter_track(self, body, end):
        """The text track whose id comes first among the references. A track is judged by the
        references known at its end; one that none of those names is judged by all of them
        after the movie, the first four such text tracks only."""
        best, early = None, 0
        traks = [t for t in self.children(body, end) if t[0] == b"trak"]
        for index, (_, trak, trak_end) in enumerate(traks):
            info = {"tables": {}}
            for child, child_body, child_end in self.children(trak, trak_end):
                if child == b"tkhd":
                    info["id"] = self.versioned(child_body, child_end, 12, 20)
                elif child == b"mdia":
                    self.chapter_media(child_body, child_end, info)
            if info.get("handler") not in (b"text", b"sbtl") or \
                    info.get("entry") not in (b"text", b"tx3g"):
                continue
            known = self.chapter_refs[:self.tracks[index]["refs_known"]]
            if info.get("id") not in known:
                early += 1
                if early > 4:
                    continue
            rank = self.chapter_refs.index(info["id"]) if info.get("id") in self.chapter_refs \
                else None
            if rank is not None and (best is None or rank < best[0]):
                best = (rank, info)
        return best[1] if best else None

    def chapter_media(self, body, end, info):
        for kind, child, child_end in self.children(body, end):
            if kind == b"mdhd":
                info["scale"] = self.versioned(child, child_end, 12, 20)
            elif kind == b"hdlr":
                info["handler"] = self.field(child + 8, 4, child_end)
            elif kind == b"minf":
                stbl = self.first_child(child, child_end, b"stbl")
                if stbl is None:
                    continue
                # Past the description, the tables are noted only for a track whose handler,
                # met before, says text.
                text_so_far = info.get("handler") in (b"text", b"sbtl")
                for table, table_body, table_end in self.children(*stbl):
                    if table == b"stsd":
                        count = self.field(table_body + 4, 4, table_end)
                        head = self.field(table_body + 8, 8, table_end)
                        if count and int.from_bytes(count, "big") and head and head[:4] != bytes(4):
                            info["entry"] = head[4:]
                        if not text_so_far:
                            break
                    elif table in (b"stts", b"stsc", b"stsz", b"stco", b"co64"):
                        key = b"stco" if table == b"co64" else table
                        if key not in info["tables"]:
                            info["tables"][key] = (table, table_body, table_end)

    def table(self, info, kind, first, width, count_at=4):
        """The raw entries of a sample table that lie within it."""
        found = info["tables"].get(kind)
        if found is None:
            return None
        _, body, end = found
        count = self.field(body + count_at, 4, end)
        if count is None:
            return None
        entries = []
        for index in range(min(int.from_bytes(count, "big"), max(0, (end - body - first) // width))):
            raw = self.field(body + first + index * width, width, end)
            if raw is None:
                break
            entries.append(raw)
        return entries

    def track_titles(self, info):
        sizes_at = info["tables"].get(b"stsz")
        runs = self.table(info, b"stsc", 8, 12)
        wide = info["tables"].get(b"stco", (None,))[0] == b"co64"
        offsets = self.table(info, b"stco", 8, 8 if wide else 4)
        if sizes_at is None or runs is None or offsets is None:
            return 0
        _, body, end = sizes_at
        one = self.field(body + 4, 4, end)
        count = self.field(body + 8, 4, end)
        if one is None or count is None:
            return 0
        one, count = int.from_bytes(one, "big"), int.from_bytes(count, "big")
        if one:
            sizes = [one] * (min(count, self.r.length // one) if one >= 2 else 0)
        else:
            sizes = [int.from_bytes(e, "big") for e in self.table(info, b"stsz", 12, 4, 8)]
        # Start times: each sample's is the durations before it.
        starts, time = [], 0
        durations = []
        for entry in self.table(info, b"stts", 8, 8) or []:
            samples, duration = struct.unpack(">II", entry)
            durations.extend([duration] * min(samples, len(sizes) - len(durations)))
        for index in range(len(sizes)):
            starts.append(time)
            time += durations[index] if index < len(durations) else 0
        # Chunks: runs of chunks with a number of samples each, the last run to the last chunk.
        runs = [struct.unpack(">III", r)[:2] for r in runs]
        places = []
        chunk, run = 0, 0
        per_chunk = 0
        while len(places) < len(sizes):
            chunk += 1
            while run < len(runs) and runs[run][0] <= chunk:
                per_chunk = runs[run][1]
                run += 1
            if chunk > len(offsets):
                break
            if per_chunk == 0:
                if run >= len(runs):
                    break
                chunk = runs[run][0] - 1
                continue
            offset = int.from_bytes(offsets[chunk - 1], "big")
            for _ in range(min(per_chunk, len(sizes) - len(places))):
                places.append(offset)
                offset += sizes[len(places) - 1]
        found, budget = 0, self.r.length
        data = self.r.data
        for index, offset in enumerate(places):
            size = sizes[index]
            if size < 2 or offset + 2 > len(data):
                continue
            length = data[offset] << 8 | data[offset + 1]
            if 2 + length > size:
                continue
            if 2 + length > budget:
                break
            budget -= 2 + length
            if offset + 2 + length > len(data):
                continue
            self.r.pos = offset + 2
            self.text(0xA7, self.unicode_text(length), "unicode")
            found += 1
        return found

    def nero_titles(self, body, end):
        head = self.field(body, 4, end)
        if head is None or head[0] > 1:
            return
        at = body + 4 + (4 if head[0] == 1 else 0)
        count = self.field(at, 1, end)
        at += 1
        entries = []
        for _ in range(count[0] if count else 0):
            entry = self.field(at, 9, end)
            if entry is None or at + 9 + entry[8] > end:
                break
            entries.append((struct.unpack(">Q", entry[:8])[0], at + 9, entry[8]))
            at += 9 + entry[8]
        for _, title, length in sorted(entries, key=lambda e: e[0]):  # stable: file order on ties
            if title + length > self.r.length:
                continue
            self.r.pos = title
            self.text(0xA7, self.utf8_run(lambda: self.r.pos < title + length, False), "unicode")

    def mdia(self, end):
        return self.container(end, {b"hdlr": self.media_handler, b"minf": self.minf,
                                    b"udta": self.udta})

    # The profile numbers from the tracks.
    def field(self, at, width, end):
        """The bytes [at, at + width) when they lie within `end` and the data, else None."""
        if at < 0 or at + width > end or at + width > self.r.length:
            return None
        return self.r.data[at:at + width]

    def tkhd(self, end):
        r = self.r
        body = r.pos
        head = self.field(body, 4, end)
        offset = {0: 76, 1: 88}.get(head[0]) if head else None
        size = self.field(body + offset, 8, end) if offset is not None else None
        if size:
            width, height = struct.unpack(">II", size)
            self.tracks[-1]["size"] = (width >> 16, height >> 16)
        return r.seek(end)

    def media_handler(self, end):
        kind = self.field(self.r.pos + 8, 4, end)
        if kind:
            self.tracks[-1]["handler"] = kind
        return self.r.seek(end)

    def minf(self, end):
        """The first sample description, in minf/stbl/stsd, read as a sound description; it
        counts for a track whose handler says "soun"."""
        stbl = self.first_child(self.r.pos, end, b"stbl")
        if stbl:
            stsd = self.first_child(stbl[0], stbl[1], b"stsd")
            if stsd:
                self.sound_description(stsd[0], stsd[1])
        return self.r.seek(end)

    def children(self, start, end):
        """(type, body, end) of each child atom lying whole (its header at least) in the parent;
        a child's end is bounded by the parent's, a bad size ends the list."""
        data = self.r.data
        pos = start
        while pos + 8 <= min(end, len(data)):
            size, kind = struct.unpack(">I4s", data[pos:pos + 8])
            body = pos + 8
            if size == 1:
                if pos + 16 > min(end, len(data)):
                    return
                size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
                body = pos + 16
            if size == 0:
                return
            child_end = min(pos + size, end)
            yield kind, body, child_end
            pos = child_end

    def first_child(self, start, end, wanted):
        for kind, body, child_end in self.children(start, end):
            if kind == wanted:
                return body, child_end
        return None

    def sound_description(self, body, end):
        track = self.tracks[-1]
        head = self.field(body, 8, end)
        if not head or struct.unpack(">I", head[4:])[0] == 0:
            return
        entries = list(self.children(body + 8, end))
        if not entries:
            return
        _, entry, entry_end = entries[0]
        version = self.field(entry + 8, 2, entry_end)
        if not version:
            return
        # Version: (where the channel count is, its width, where the child atoms begin).
        form = {0: (16, 2, 28), 1: (16, 2, 44), 2: (40, 4, 64)}.get(struct.unpack(">H", version)[0])
        if form is None:
            return
        count = self.field(entry + form[0], form[1], entry_end)
        if count:
            track["channels"] = int.from_bytes(count, "big")
        entry_type = entries[0][0]
        for kind, child, child_end in self.children(entry + form[2], entry_end):
            if kind == b"wave":
                for inner, inner_body, inner_end in self.children(child, child_end):
                    self.bit_rate_atom(inner, inner_body, inner_end)
                    self.channel_box(entry_type, inner, inner_body, inner_end)
            else:
                self.bit_rate_atom(kind, child, child_end)
                self.channel_box(entry_type, kind, child, child_end)

    def channel_box(self, entry_type, kind, body, end):
        """A codec configuration's channel count stands in for the sample entry's, inside its
        own kind of entry, when it gives one."""
        if CHANNEL_BOXES.get(kind) != entry_type:
            return
        channels = None
        if kind == b"esds":
            channels = self.esds_channels(body, end)
        elif kind == b"dOps":
            value = self.field(body + 1, 1, end)
            channels = value[0] if value else None
        elif kind == b"alac":
            value = self.field(body + 13, 1, end)
            channels = value[0] if value else None
        elif kind in (b"dac3", b"dec3"):
            # acmod and lfeon: bits 3-5 and 2 of dac3's first two bytes; bits 1-3 and 0 of the
            # second byte of dec3's first independent substream.
            value = self.field(body, 2, end) if kind == b"dac3" else self.field(body + 3, 1, end)
            if value:
                bits = int.from_bytes(value, "big")
                acmod, lfe = (bits >> 3 & 7, bits >> 2 & 1) if kind == b"dac3" else \
                    (bits >> 1 & 7, bits & 1)
                channels = (2, 1, 2, 3, 3, 4, 4, 5)[acmod] + lfe
        if channels:
            self.tracks[-1]["channels"] = channels

    def esds_channels(self, body, end):
        """The channel configuration of the AudioSpecificConfig of an MPEG-4 audio decoder
        configuration: 1-6 channels as given, 7 gives 8, anything else (or cut) None."""
        es = self.descriptor(body + 4, end)
        if not es or es[0] != 3:
            return None
        config = self.es_child(es[1], es[2], 4)
        if config is None:
            return None
        _, config_body, config_end = config
        oti = self.field(config_body, 1, config_end)
        if not oti or oti[0] != 0x40:
            return None
        pos = config_body + 13
        while pos < config_end:
            inner = self.descriptor(pos, config_end)
            if inner is None:
                return None
            if inner[0] == 5:
                data = self.r.data[inner[1]:min(inner[2], inner[1] + 6, self.r.length)]
                bits = "".join(format(b, "08b") for b in data)
                at = 5
                if len(bits) >= 5 and int(bits[:5], 2) == 31:
                    at += 6
                if len(bits) >= at + 4 and int(bits[at:at + 4], 2) == 15:
                    at += 24
                at += 4
                if len(bits) < at + 4:
                    return None
                return {1: 1, 2: 2, 3: 3, 4: 4, 5: 5, 6: 6, 7: 8}.get(int(bits[at:at + 4], 2))
            pos = inner[2]
        return None

    def es_child(self, body, end, wanted):
        """The first descriptor of tag `wanted` after an ES descriptor's fields."""
        flags = self.field(body + 2, 1, end)
        if not flags:
            return None
        pos = body + 3
        if flags[0] & 0x80:
            pos += 2
        if flags[0] & 0x40:
            length = self.field(pos, 1, end)
            if not length:
                return None
            pos += 1 + length[0]
        if flags[0] & 0x20:
            pos += 2
        while pos < end:
            inner = self.descriptor(pos, end)
            if inner is None:
                return None
            if inner[0] == wanted:
                return inner
            pos = inner[2]
        return None

    def bit_rate_atom(self, kind, body, end):
        rates = self.tracks[-1]["bit_rates"]
        if kind == b"btrt":
            value = self.field(body + 4, 4, end)
            if value:
                rates.append(int.from_bytes(value, "big"))
        elif kind == b"esds":
            es = self.descriptor(body + 4, end)
            if es and es[0] == 3:
                rate = self.decoder_bit_rate(es[1], es[2])
                if rate is not None:
                    rates.append(rate)

    def descriptor(self, at, end):
        """(tag, body, end) of the MPEG-4 descriptor at `at`, its end bounded by `end`."""
        tag = self.field(at, 1, end)
        if not tag:
            return None
        size, pos = 0, at + 1
        for _ in range(4):
            byte = self.field(pos, 1, end)
            if not byte:
                return None
            pos += 1
            size = size << 7 | byte[0] & 0x7F
            if not byte[0] & 0x80:
                break
        return tag[0], pos, min(pos + size, end)

    def decoder_bit_rate(self, body, end):
        flags = self.field(body + 2, 1, end)
        if not flags:
            return None
        pos = body + 3
        if flags[0] & 0x80:
            pos += 2
        if flags[0] & 0x40:
            length = self.field(pos, 1, end)
            if not length:
                return None
            pos += 1 + length[0]
        if flags[0] & 0x20:
            pos += 2
        while pos < end:
            inner = self.descriptor(pos, end)
            if inner is None:
                return None
            if inner[0] == 4:
                value = self.field(inner[1] + 5, 4, inner[2])
                return int.from_bytes(value, "big") if value else None
            pos = inner[2]
        return None

    def track_numbers(self, end):
        """After a moov walked without failure, lying whole in the data, with no profile entry
        of the whole movie: channels, bit rate, and the largest video's size."""
        if self.movie_profile or end > self.r.length:
            return
        sound = [t for t in self.tracks if t["handler"] == b"soun"]
        video = [t for t in self.tracks if t["handler"] == b"vide"]
        channels = max([t["channels"] for t in sound], default=0)
        rate = max([b for t in sound for b in t["bit_rates"]], default=0)
        width, height = 0, 0
        if video:
            # max() keeps the first of equal areas.
            width, height = max((t["size"] for t in video), key=lambda wh: wh[0] * wh[1])
        for pid, value in ((0xE0, channels), (0xE1, rate), (0xCB, width), (0xCC, height)):
            if value:
                self.integer(pid, value)

    def mvhd(self, end):
        r = self.r
        version = r.dword() >> 24
        seconds = None
        if version == 0:
            seconds = r.dword()
        elif version == 1:
            seconds = r.dword() << 32 | r.dword()
        if seconds:
            self.date(seconds)
        return r.seek(end)

    def prfl(self, end):
        r = self.r
        if r.dword() >> 24 == 0:
            count = r.dword()
            while count > 0 and r.pos + 16 <= end and r.wholly_before_end(16):
                count -= 1
                r.pos += 4
                part, code = r.dword(), r.dword()
                if part == 0x20202020:
                    self.movie_profile = True
                if part != 0x20202020:
                    r.pos += 4
                elif code == 0x61636863:  # achc
                    self.integer(0xE0, r.dword())
                elif code == 0x6D616272:  # mabr
                    self.integer(0xE1, r.dword())
                elif code == 0x6D76737A:  # mvsz
                    self.integer(0xCB, r.word())
                    self.integer(0xCC, r.word())
                else:
                    r.pos += 4
        return r.seek(end)

    # User data.
    def udta(self, end):
        r = self.r
        while self.goes_on(end):
            start = r.pos
            size = r.dword()
            kind = r.dword().to_bytes(4, "big")
            if size == 0:
                break
            item_end = start + size
            if kind in USER_DATA_TEXT:
                self.text_item(USER_DATA_TEXT[kind], item_end)
            elif kind == b"cprt":
                self.copyright(item_end)
            elif kind in ASSET_TEXT:
                self.copyright(item_end, ASSET_TEXT[kind])
            elif kind == b"yrrc":
                year = self.field(start + 12, 2, item_end)
                if year:
                    self.text(0xAB, [ord(c) for c in str(int.from_bytes(year, "big"))], "unicode")
            elif kind == b"kywd":
                self.keywords(start + 8, item_end)
            elif kind == b"meta":
                self.meta(item_end)
            elif kind == b"chpl" and getattr(self, "in_movie_udta", False) \
                    and self.chapter_list is None:
                self.chapter_list = (start + 8, item_end)
            elif kind == b"XMP_":
                self.xmp(start + 8, min(item_end, end))
            if r.seek(item_end):
                return 0xFFFF
        return r.seek(end)

    def text_item(self, pid, end):
        r = self.r
        while self.goes_on(end):
            length = r.word()
            language = r.word()
            if language < 0x800:
                units = []
                for _ in range(length):
                    b = r.byte()
                    if b == END_BYTE:
                        break
                    units.append(b)
                self.text(pid, units, "mac")
            else:
                self.text(pid, self.unicode_text(length), "unicode")

    def unicode_text(self, length):
        """A Unicode record of `length` bytes: UTF-16 after FE FF, else UTF-8; drops 0, 0xFFFF
        and surrogates read as UTF-16 units."""
        r = self.r
        units = []
        if r.wholly_before_end(2) and r.data[r.pos:r.pos + 2] == b"\xfe\xff":
            r.pos += 2
            used = 2
            while used < length and r.wholly_before_end(2):
                unit = r.word()
                if 0xD800 <= unit <= 0xDBFF:
                    r.word()
                    used += 4
                    continue
                if not (0xDC00 <= unit <= 0xDFFF or unit in (0, 0xFFFF)):
                    units.append(unit)
                used += 2
            return units
        start = r.pos
        return self.utf8_run(lambda: r.pos - start < length, stop_at_invalid=False)

    def utf8_run(self, more, stop_at_invalid):
        r = self.r
        units = []
        while more():
            lead = r.data[r.pos] if r.wholly_before_end(1) else None
            if lead is None:
                break
            ones = 8 - (lead ^ 0xFF).bit_length()
            taken = {0: 1, 1: 1, 2: 2, 3: 3, 4: 4, 5: 5, 6: 6}.get(ones, 1)
            if not r.wholly_before_end(taken):
                break
            seq = r.data[r.pos:r.pos + taken]
            r.pos += taken
            if ones == 0:
                value = lead
            elif ones == 2:
                value = (lead & 0x1F) << 6 | (seq[1] & 0x3F)
            elif ones == 3:
                value = (lead & 0x0F) << 12 | (seq[1] & 0x3F) << 6 | (seq[2] & 0x3F)
            else:
                value = 0xFFFF
            if value in (0, 0xFFFF):
                if stop_at_invalid:
                    break
                continue
            units.append(value)
        return units

    def keywords(self, body, end):
        count = self.field(body + 6, 1, end)
        pos = body + 7
        for _ in range(count[0] if count else 0):
            size = self.field(pos, 1, end)
            if not size:
                break
            self.r.pos = pos + 1
            self.notice(0xCF, min(pos + 1 + size[0], end))
            pos += 1 + size[0]
            if pos >= end:
                break

    def copyright(self, end, pid=0xAA):
        self.r.pos += 6
        self.notice(pid, end)
        self.r.seek(end)

    def notice(self, pid, end):
        """A string from the reader's position to `end`: UTF-16 after FE FF, else UTF-8, up to
        its first zero or undecodable character."""
        r = self.r
        count = r.pos
        units = []
        if r.wholly_before_end(2) and r.data[r.pos:r.pos + 2] == b"\xfe\xff":
            r.pos += 2
            count += 2
            while count < end and r.wholly_before_end(2):
                unit = r.word()
                if 0xD800 <= unit <= 0xDFFF or unit in (0, 0xFFFF):
                    break
                units.append(unit)
                count += 2
        else:
            start = r.pos
            units = self.utf8_run(lambda: start + (r.pos - start) < end, stop_at_invalid=True)
        self.text(pid, units, "unicode")

    # Metadata.
    def meta(self, end):
        r = self.r
        body = r.pos
        r.pos = body + 4
        plain = r.dword() == 0x68646C72  # hdlr
        r.pos = body if plain else body + 4
        status = 0
        handler = None
        names = {}  # a Keys box's names by 1-based index, as property ids
        while status == 0 and self.goes_on(end):
            st, kind, size, child_end = r.header()
            if st or size == 0:
                break
            if kind == b"ilst":
                self.item_list(child_end, names if handler == b"mdta" else None)
            else:
                if kind == b"hdlr":
                    handler = self.field(r.pos + 8, 4, child_end)
                elif kind == b"keys":
                    names = self.key_names(r.pos, child_end)
                status = r.seek(child_end)
        return r.seek(end)

    def key_names(self, body, end):
        head = self.field(body, 8, end)
        if not head:
            return {}
        count = struct.unpack(">I", head[4:])[0]
        names, pos, index = {}, body + 8, 1
        while index <= count:
            entry = self.field(pos, 8, end)
            if not entry:
                break
            size, space = struct.unpack(">I4s", entry)
            if size < 8 or pos + size > end or pos + size > self.r.length:
                break
            name = self.r.data[pos + 8:pos + size]
            if space == b"mdta" and name in KEY_NAMES:
                names[index] = KEY_NAMES[name]
            pos += size
            index += 1
        return names

    def item_list(self, end, names=None):
        """Items by the item table, or with `names` (a Keys box) by their key's index."""
        r = self.r
        while self.goes_on(end):
            status, kind, size, item_end = r.header()
            if status or size == 0:
                break
            if names is None:
                pid = ITEM_LIST.get(kind)
            else:
                pid = names.get(int.from_bytes(kind, "big"))
            if pid is not None and size > 8:
                accepted = (1, 2) if names is not None else ITEM_INDICATORS.get(kind, (1,))
                self.item_values(pid, kind if names is None else None, accepted, item_end)
            if r.seek(item_end):
                break
        return r.seek(end)

    def item_values(self, pid, kind, accepted, item_end):
        """Each "data" child in turn, within the item, until a child of another type."""
        data = self.r.data
        pos = self.r.pos
        while pos < item_end and pos + 8 <= min(item_end, len(data)):
            size, dkind = struct.unpack(">I4s", data[pos:pos + 8])
            body = pos + 8
            if size == 1:
                if pos + 16 > min(item_end, len(data)):
                    return
                size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
                body = pos + 16
            if dkind != b"data" or size == 0:
                return
            data_end = min(pos + size, item_end)
            head = self.field(body, 4, data_end)
            if head and int.from_bytes(head, "big") in accepted:
                indicator = int.from_bytes(head, "big")
                start = body + 8
                if kind == b"gnre":
                    number = self.field(start, 2, data_end)
                    if number and data_end - start == 2 and \
                            1 <= int.from_bytes(number, "big") <= len(GENRE_NAMES):
                        name = GENRE_NAMES[int.from_bytes(number, "big") - 1]
                        self.text(pid, [ord(c) for c in name], "unicode")
                elif indicator == 2:
                    self.text(pid, self.utf16_units(start, data_end), "unicode")
                else:
                    self.r.pos = start
                    self.text(pid, self.utf8_run(lambda: self.r.pos < data_end, False), "unicode")
            pos = data_end

    def xmp(self, start, end):
        """An XMP packet: the properties of rdf:Description elements in rdf:RDF, as elements or
        attributes; an rdf:Alt gives its x-default item or else its first, a Seq or Bag each
        item where the table says so, else its first. Values count once their element has
        closed; where the XML turns out malformed, those before stay."""
        packet = self.r.data[max(start, 0):min(end, self.r.length)]
        found = []
        stack = []  # the open elements: role, property, text, whether it holds elements
        parser = xml.parsers.expat.ParserCreate(namespace_separator=" ")
        parser.ordered_attributes = True

        def start_element(name, attributes):
            parent = stack[-1] if stack else None
            role = parent["role"] if parent else "outside"
            if parent:
                parent["holds_elements"] = True
            pairs = list(zip(attributes[::2], attributes[1::2]))
            element = {"role": "ignored", "prop": parent["prop"] if parent else None,
                       "pieces": [], "holds_elements": False}
            if role == "outside":
                element["role"] = "rdf" if name == RDF + " RDF" else "outside"
            elif role == "rdf" and name == RDF + " Description":
                element["role"] = "description"
                for attribute, value in pairs:
                    if attribute in XMP_PROPERTIES:
                        found.append((XMP_PROPERTIES[attribute][0], value))
            elif role == "description" and name in XMP_PROPERTIES:
                element.update(role="property", prop=XMP_PROPERTIES[name])
            elif role == "property":
                kinds = {RDF + " Alt": "alt", RDF + " Seq": "seq", RDF + " Bag": "bag"}
                if name in kinds:
                    element.update(role="array", kind=kinds[name], items=0, sent=False,
                                   first=None)
            elif role == "array" and name == RDF + " li":
                element.update(role="item", default=dict(pairs).get(XML_LANG) == "x-default")
            # A resource, a parse type, a node id or a qualifier make a property no text.
            if not all(a.startswith(XML_NAMESPACE) or (a.startswith(RDF + " ") and a not in (
                    RDF + " resource", RDF + " parseType", RDF + " nodeID")) for a, _ in pairs):
                element["holds_elements"] = True
            stack.append(element)

        def characters(data):
            stack[-1]["pieces"].append(data)

        def end_element(name):
            element = stack.pop()
            role = element["role"]
            text = None if element["holds_elements"] else "".join(element["pieces"])
            if role == "property" and text is not None:
                found.append((element["prop"][0], text))
            elif role == "item":
                array = stack[-1]
                if text is not None:
                    if array["kind"] == "alt":
                        if element["default"] and not array["sent"]:
                            found.append((element["prop"][0], text))
                            array["sent"] = True
                        elif array["items"] == 0:
                            array["first"] = text
                    elif element["prop"][1] or array["items"] == 0:
                        found.append((element["prop"][0], text))
                array["items"] += 1
            elif role == "array" and element["kind"] == "alt" and not element["sent"] \
                    and element["first"] is not None:
                found.append((element["prop"][0], element["first"]))

        parser.StartElementHandler = start_element
        parser.EndElementHandler = end_element
        parser.CharacterDataHandler = characters
        try:
            parser.Parse(packet, True)
        except xml.parsers.expat.ExpatError:
            pass
        for pid, value in found:
            # Characters beyond 16 bits cannot be shown, and are dropped.
            self.text(pid, [ord(ch) for ch in value if 0 < ord(ch) <= 0xFFFF], "unicode")

    def utf16_units(self, start, end):
        """Big-endian units without a mark: surrogate pairs, lone low surrogates, 0 and 0xFFFF
        dropped; a unit that begins before the end is read whole."""
        data = self.r.data
        units, pos = [], start
        while pos < end and pos + 2 <= len(data):
            unit = data[pos] << 8 | data[pos + 1]
            pos += 2
            if 0xD800 <= unit <= 0xDBFF:
                pos += 2 if pos < end else 0
            elif not (0xDC00 <= unit <= 0xDFFF or unit in (0, 0xFFFF)):
                units.append(unit)
        return units


def key(pid):
    return KEYS.get(pid, "property_%x" % pid)


def decode(units, charset):
    if charset == "mac":
        return "".join(chr(u) if u < 0x80 else MAC_ROMAN[u - 0x80] for u in units)
    out = []
    i = 0
    while i < len(units):
        u = units[i]
        if 0xD800 <= u <= 0xDBFF and i + 1 < len(units) and 0xDC00 <= units[i + 1] <= 0xDFFF:
            out.append(chr(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00)))
            i += 2
            continue
        out.append("\ufffd" if 0xD800 <= u <= 0xDFFF else chr(u))
        i += 1
    return "".join(out)


def iso_time(days):
    whole = math.floor(days)
    second = round((days - whole) * 86400)
    total = (whole - 24107) * 86400 + second  # 24107 days from 1904-01-01 to 1970-01-01
    day, rest = divmod(total, 86400)
    # Proleptic Gregorian date of a day count from 1970-01-01.
    z = day + 719468
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    y = yoe + era * 400 + (1 if m <= 2 else 0)
    return "%04d-%02d-%02dT%02d:%02d:%02dZ" % (y, m, d, rest // 3600, rest // 60 % 60, rest % 60)


# How kelmo words the statuses a read can end with.
STATUS_WORDS = {-1: "the host refused a seek or a tell", 9: "malformed atom size",
                18: "no reader"}


def file_id(head):
    if head[4:8] == b"ftyp":
        return 1705 if head[8:12] == b"qt  " else 1724
    if head[4:8] in QUICKTIME_FIRST:
        return 1705
    return None


def expect(path, display=None):
    with open(path, "rb") as f:
        data = f.read()
    shown = display if display is not None else path
    fid = file_id(data[:12])
    if fid is None:
        return {"file": shown, "file_id": None, "format": None, "status": None,
                "properties": [], "error": "not a QuickTime or MPEG-4 file"}
    doc = Document(data)
    status = doc.read()
    if status >= 0x8000:
        status -= 0x10000
    error = None
    if status != 0:
        error = "%s (status %d)" % (STATUS_WORDS[status], status) if status in STATUS_WORDS \
            else "unknown status (status %d)" % status
    return {"file": shown, "file_id": fid, "format": FORMAT_NAMES[fid], "status": status,
            "properties": doc.properties, "error": error}


def tree(data, start, end, depth, out):
    containers = {b"moov", b"trak", b"mdia", b"udta", b"ilst", b"minf", b"stbl", b"edts",
                  b"dinf"}
    pos = start
    while pos + 8 <= min(end, len(data)):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        header = 8
        if size == 1 and pos + 16 <= len(data):
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
            header = 16
        elif size == 0:
            size = len(data) - pos
        shown = kind.decode("latin-1")
        out.append("%s%-4s @%d size %d%s" % ("  " * depth, shown, pos, size,
                                              " (past its parent)" if pos + size > end else ""))
        body = pos + header
        if kind in containers:
            tree(data, body, min(pos + size, end), depth + 1, out)
        elif kind == b"meta":
            skip = 0 if data[body + 4:body + 8] == b"hdlr" else 4
            tree(data, body + skip, min(pos + size, end), depth + 1, out)
        elif depth > 0 and len(kind) == 4 and (kind[0] == 0xA9 or kind in ITEM_LIST):
            out.append("%s  %r" % ("  " * depth, data[body:min(pos + size, end, body + 200)]))
        if size < 8:
            break
        pos += size


def main(argv):
    if len(argv) == 3 and argv[1] == "--tree":
        data = open(argv[2], "rb").read()
        lines = []
        tree(data, 0, len(data), 0, lines)
        print("\n".join(lines))
    elif len(argv) == 2:
        print(json.dumps(expect(argv[1]), ensure_ascii=False))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
