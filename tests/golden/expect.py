#!/usr/bin/env python3
"""Reads a QuickTime or MPEG-4 file on its own and says which properties kelmo must report.

A reviewer's second reading of the bytes, written apart from the filter: it walks the atom
tree as the filter is meant to (movie header, profile, user data, copyright, item lists,
every walk bounded by its atom and by the end of the data), and prints what `kelmo --json`
should give for the file. `--tree` prints the atom tree instead.

    expect.py FILE            the expected JSON object, one line
    expect.py --tree FILE     the atom tree with offsets and sizes
"""
import json
import math
import struct
import sys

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
    **{k: 0xCF for k in ("ark", "cok", "nak", "prk", "snk", "swk")},
}
USER_DATA_TEXT = {b"\xa9" + k.encode(): v for k, v in TEXT_ITEM_IDS.items()}
ITEM_LIST = dict(USER_DATA_TEXT)
ITEM_LIST.update({
    b"cprt": 0xAA, b"desc": 0xAC, b"\xa9too": 0xB0, b"keyw": 0xCF, b"\xa9grp": 0xE2,
    b"catg": 0xE3, b"\xa9lyr": 0xE4, b"tvnn": 0xE5, b"tvsh": 0xE6, b"tven": 0xE7,
    b"purd": 0xE8,
})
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
                status = self.container(end, {b"trak": self.trak, b"mvhd": self.mvhd,
                                              b"prfl": self.prfl, b"udta": self.udta})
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

    def trak(self, end):
        return self.container(end, {b"mdia": self.mdia, b"udta": self.udta})

    def mdia(self, end):
        return self.container(end, {b"udta": self.udta})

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
            elif kind == b"meta":
                self.meta(item_end)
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

    def copyright(self, end):
        r = self.r
        r.pos += 6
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
        self.text(0xAA, units, "unicode")
        r.seek(end)

    # Metadata.
    def meta(self, end):
        r = self.r
        body = r.pos
        r.pos = body + 4
        plain = r.dword() == 0x68646C72  # hdlr
        r.pos = body if plain else body + 4
        status = 0
        while status == 0 and self.goes_on(end):
            st, kind, size, child_end = r.header()
            if st or size == 0:
                break
            if kind == b"ilst":
                self.item_list(child_end)
            else:
                status = r.seek(child_end)
        return r.seek(end)

    def item_list(self, end):
        r = self.r
        while self.goes_on(end):
            status, kind, size, item_end = r.header()
            if status or size == 0:
                break
            pid = ITEM_LIST.get(kind)
            if pid is not None and size > 8:
                st, dkind, dsize, data_end = r.header()
                if st == 0 and dkind == b"data" and dsize > 0:
                    indicator = r.dword()
                    r.pos += 4
                    if indicator == 1:
                        self.text(pid, self.utf8_run(lambda: r.pos < data_end, False), "unicode")
            if r.seek(item_end):
                break
        return r.seek(end)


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
        return {"file": shown, "error": "not a QuickTime or MPEG-4 file"}
    doc = Document(data)
    status = doc.read()
    if status >= 0x8000:
        status -= 0x10000
    return {"file": shown, "fileId": fid, "format": FORMAT_NAMES[fid], "status": status,
            "properties": doc.properties}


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
