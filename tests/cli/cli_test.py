#!/usr/bin/env python3
"""Tests of the kelmo command: runs the built binary on small files and checks what it writes
and how it exits.

    cli_test.py KELMO [unittest options]
"""
import datetime
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MEDIA = os.path.join(TOP, "tests", "data", "media")
SAMPLES = os.path.join(TOP, "samples")
KELMO = None


def atom(kind, *parts):
    body = b"".join(parts)
    return struct.pack(">I4s", 8 + len(body), kind) + body


def record(language, text):
    return struct.pack(">HH", len(text), language) + text


def mvhd(seconds, version=0):
    if version == 1:
        return atom(b"mvhd", struct.pack(">IQ", 1 << 24, seconds), bytes(92))
    return atom(b"mvhd", struct.pack(">II", 0, seconds), bytes(92))


def movie(*children, first=b"ftyp"):
    head = atom(b"ftyp", b"isom", bytes(4)) if first == b"ftyp" else b""
    return head + atom(b"moov", *children)


def user_data(*items):
    return atom(b"udta", *items)


def item_list(*items):
    return atom(b"meta", bytes(4), atom(b"hdlr", bytes(25)), atom(b"ilst", *items))


def value(kind, text):
    return atom(kind, atom(b"data", struct.pack(">II", 1, 0), text))


def days_between(first, second):
    return second.toordinal() - first.toordinal()


class KelmoCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kelmo-cli-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_kelmo(self, *args, cwd=None):
        run = subprocess.run([KELMO, *args], capture_output=True, cwd=cwd or self.folder,
                             timeout=120)
        return run.returncode, run.stdout, run.stderr.decode("utf-8", "replace")

    def json_lines(self, *args, cwd=None):
        code, out, err = self.run_kelmo("--json", *args, cwd=cwd)
        text = out.decode("utf-8")  # must be UTF-8 whatever the file held
        self.assertTrue(text.endswith("\n") or text == "", text)
        return code, [json.loads(line) for line in text.splitlines()], err

    def one_document(self, data, *args):
        self.write("one.mp4", data)
        code, docs, err = self.json_lines(*args, "one.mp4")
        self.assertEqual(len(docs), 1, err)
        return code, docs[0], err


class Usage(KelmoCase):
    def test_help_documents_every_option_format_and_key(self):
        code, out, err = self.run_kelmo("--help")
        self.assertEqual(code, 0, err)
        text = out.decode("utf-8")
        for word in ("--json", "--trace", "-j N", "--resume", "--buffer-kb N", "--file-id N",
                     "--stats", "JSON Lines", "file PATH", "YYYY-MM-DD hh:mm:ss UTC",
                     "YYYY-MM-DDThh:mm:ssZ", "Exit status", "title", "creation_date",
                     "audio_channels", "max_video_width", "copyright", "tv_episode_id",
                     "purchase_date", "property_<hex>"):
            self.assertIn(word, text)

    def test_usage_errors_exit_2_with_a_short_usage(self):
        cases = [
            ("no input", []),
            ("unknown option", ["--bogus", "x.mp4"]),
            ("jobs zero", ["-j", "0", "x.mp4"]),
            ("jobs not a number", ["-j", "many", "x.mp4"]),
            ("jobs without a number", ["x.mp4", "-j"]),
            ("buffer zero", ["--buffer-kb", "0", "x.mp4"]),
            ("buffer empty after equals", ["--buffer-kb=", "x.mp4"]),
            ("file id too large", ["--file-id", "65536", "x.mp4"]),
            ("file id negative", ["--file-id=-1", "x.mp4"]),
            ("json and trace", ["--json", "--trace", "x.mp4"]),
            ("option with a stray value", ["--json=yes", "x.mp4"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                code, out, err = self.run_kelmo(*args)
                self.assertEqual(code, 2)
                self.assertEqual(out, b"")
                self.assertIn("usage: kelmo", err)
                self.assertTrue(err.startswith("kelmo: "), err)

    def test_attached_numbers_and_the_end_of_options(self):
        path = self.write("-dash.mov", movie(mvhd(86400), first=None))
        code, out, err = self.run_kelmo("-j2", "--buffer-kb=1", "--file-id=1705", "--",
                                        "-dash.mov")
        self.assertEqual(code, 0, err)
        self.assertTrue(out.startswith(b"-dash.mov: Quicktime File\n"), out)
        self.assertTrue(os.path.exists(path))


class Identification(KelmoCase):
    def test_file_id_from_the_first_bytes(self):
        body = atom(b"moov", mvhd(86400))
        cases = [
            ("ftyp qt", atom(b"ftyp", b"qt  ", bytes(4)) + body, 1705, "Quicktime File"),
            ("ftyp isom", atom(b"ftyp", b"isom", bytes(4)) + body, 1724, "MPEG-4 File"),
            ("ftyp M4A", atom(b"ftyp", b"M4A ", bytes(4)) + body, 1724, "MPEG-4 File"),
            ("ftyp qt in the wrong case", atom(b"ftyp", b"QT  ", bytes(4)) + body, 1724,
             "MPEG-4 File"),
            ("moov first", body, 1705, "Quicktime File"),
            ("mdat first", atom(b"mdat", bytes(4)) + body, 1705, "Quicktime File"),
            ("wide first", atom(b"wide") + body, 1705, "Quicktime File"),
            ("free first", atom(b"free") + body, 1705, "Quicktime File"),
            ("skip first", atom(b"skip") + body, 1705, "Quicktime File"),
            ("pnot first", atom(b"pnot", bytes(12)) + body, 1705, "Quicktime File"),
            ("ftyp without a brand", struct.pack(">I4s", 8, b"ftyp"), 1724, "MPEG-4 File"),
        ]
        for name, data, file_id, format_name in cases:
            with self.subTest(name):
                code, doc, err = self.one_document(data)
                self.assertEqual(code, 0, err)
                self.assertEqual((doc["fileId"], doc["format"], doc["status"]),
                                 (file_id, format_name, 0))

    def test_other_files_are_skipped_and_count_as_failed(self):
        cases = [
            ("text", b"just some text, not a movie\n"),
            ("empty", b""),
            ("short", b"\x00\x00\x00\x08mo"),
            ("uuid first", atom(b"uuid", bytes(16)) + atom(b"moov", mvhd(86400))),
            ("moov in capitals", atom(b"MOOV", mvhd(86400))),
        ]
        for name, data in cases:
            with self.subTest(name):
                self.write("x.bin", data)
                code, out, err = self.run_kelmo("x.bin")
                self.assertEqual(code, 1)
                self.assertEqual(out, b"")
                self.assertEqual(err, "kelmo: x.bin: not a QuickTime or MPEG-4 file\n")
                code, docs, _ = self.json_lines("x.bin")
                self.assertEqual(docs, [{"file": "x.bin",
                                         "error": "not a QuickTime or MPEG-4 file"}])

    def test_file_id_option_overrides_identification(self):
        self.write("notes.txt", b"not a movie at all")
        code, docs, err = self.json_lines("--file-id", "1725", "notes.txt")
        self.assertEqual(code, 0, err)
        self.assertEqual(docs[0]["fileId"], 1725)
        self.assertEqual(docs[0]["format"], "MPEG-7 File")
        self.assertEqual(docs[0]["status"], 0)

    def test_an_id_the_filter_refuses_is_a_failure_with_no_format(self):
        self.write("a.mov", movie(mvhd(86400)))
        code, docs, err = self.json_lines("--file-id", "1706", "a.mov")
        self.assertEqual(code, 1)
        self.assertEqual(docs, [{"file": "a.mov", "fileId": 1706, "format": None, "status": 9,
                                 "properties": []}])
        self.assertIn("kelmo: a.mov: the filter reported status 9", err)
        code, out, _ = self.run_kelmo("--file-id", "1706", "a.mov")
        self.assertEqual(out, b"a.mov: (no format name)\n")

    def test_a_missing_file(self):
        code, out, err = self.run_kelmo("missing.mov")
        self.assertEqual(code, 1)
        self.assertEqual(out, b"")
        self.assertEqual(err, "kelmo: missing.mov: No such file or directory\n")
        code, docs, _ = self.json_lines("missing.mov")
        self.assertEqual(docs, [{"file": "missing.mov", "error": "No such file or directory"}])


class Directories(KelmoCase):
    def test_walks_recursively_by_extension_in_sorted_order(self):
        good = movie(mvhd(86400))
        for name in ("b/inner.M4A", "a.mov", "b/deeper/x.Mp4", "c.qt", "d.m4v", "e.m4b",
                     "f.m4p", "g.3gp", "h.3G2", "i.mj2", "j.f4v", "a-b.mp4"):
            self.write(os.path.join("dir", name), good)
        for name in ("notes.txt", "song.mp3", "movie.mov.bak", "mov", "b/.hidden"):
            self.write(os.path.join("dir", name), good)
        code, docs, err = self.json_lines("dir")
        self.assertEqual(code, 0, err)
        files = [doc["file"] for doc in docs]
        expected = ["dir/" + n for n in ("a-b.mp4", "a.mov", "b/deeper/x.Mp4", "b/inner.M4A",
                                         "c.qt", "d.m4v", "e.m4b", "f.m4p", "g.3gp", "h.3G2",
                                         "i.mj2", "j.f4v")]
        self.assertEqual(files, sorted(expected))
        self.assertEqual(files, expected)
        self.assertEqual(err, "12 files read, 0 failed\n")

    def test_a_directory_among_files_keeps_argument_order(self):
        good = movie(mvhd(86400))
        self.write("z.mov", good)
        self.write("dir/b.mov", good)
        self.write("dir/a.mov", b"not a movie")
        code, docs, err = self.json_lines("z.mov", "dir", "nothing-here.mov")
        self.assertEqual(code, 1)
        self.assertEqual([d["file"] for d in docs],
                         ["z.mov", "dir/a.mov", "dir/b.mov", "nothing-here.mov"])
        self.assertEqual([("error" in d) for d in docs], [False, True, False, True])
        self.assertTrue(err.endswith("4 files read, 2 failed\n"), err)

    def test_an_empty_directory_reads_nothing(self):
        os.makedirs(os.path.join(self.folder, "empty"))
        code, out, err = self.run_kelmo("empty")
        self.assertEqual((code, out, err), (0, b"", ""))


class Output(KelmoCase):
    def test_default_output_for_people(self):
        data = movie(mvhd(86400),
                     atom(b"prfl", struct.pack(">II", 0, 1),
                          struct.pack(">I4s4sI", 0, b"    ", b"achc", 6)),
                     user_data(atom(b"\xa9nam", record(0, b"Caf\x8e"),
                                    record(0x15C7, "über\x1b[31m\\".encode()))))
        self.write("a.mov", data)
        code, out, err = self.run_kelmo("a.mov")
        self.assertEqual(code, 0, err)
        self.assertEqual(err, "")
        self.assertEqual(out.decode("utf-8"),
                         "a.mov: MPEG-4 File\n"
                         "  creation date           1904-01-02 00:00:00 UTC\n"
                         "  audio channels          6\n"
                         "  title                   Café\n"
                         "  title                   über\\x1b[31m\\\\\n")

    def test_blank_line_between_files_and_a_summary(self):
        self.write("a.mov", movie(mvhd(86400)))
        self.write("b.mov", movie(user_data(atom(b"\xa9ART", record(0x15C7, b"x\ny")))))
        code, out, err = self.run_kelmo("a.mov", "b.mov", "a.mov")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode(),
                         "a.mov: MPEG-4 File\n  creation date           1904-01-02 00:00:00 UTC\n"
                         "\nb.mov: MPEG-4 File\n  artist                  x\\ny\n"
                         "\na.mov: MPEG-4 File\n  creation date           1904-01-02 00:00:00 UTC\n")
        self.assertEqual(err, "3 files read, 0 failed\n")

    def test_json_fields_and_value_types(self):
        data = movie(mvhd(86400 * 3 + 43200),
                     atom(b"prfl", struct.pack(">II", 0, 2),
                          struct.pack(">I4s4sI", 0, b"    ", b"mabr", 128000),
                          struct.pack(">I4s4sHH", 0, b"    ", b"mvsz", 640, 480)),
                     user_data(atom(b"cprt", struct.pack(">IH", 0, 0), "© me".encode(), b"\0"),
                               item_list(value(b"purd", b"2020-01-01"),
                                         value(b"\xa9nam", "夜の港 é".encode()))))
        code, doc, err = self.one_document(data)
        self.assertEqual(code, 0, err)
        self.assertEqual(doc, {
            "file": "one.mp4", "fileId": 1724, "format": "MPEG-4 File", "status": 0,
            "properties": [
                {"id": 0xab, "key": "creation_date", "type": "date",
                 "value": "1904-01-04T12:00:00Z", "days": 3.5},
                {"id": 0xe1, "key": "max_audio_bit_rate", "type": "integer", "value": 128000},
                {"id": 0xcb, "key": "max_video_width", "type": "integer", "value": 640},
                {"id": 0xcc, "key": "max_video_height", "type": "integer", "value": 480},
                {"id": 0xaa, "key": "copyright", "type": "text", "value": "© me"},
                {"id": 0xe8, "key": "purchase_date", "type": "text", "value": "2020-01-01"},
                {"id": 0xbb, "key": "title", "type": "text", "value": "夜の港 é"},
            ]})

    def test_dates_round_to_the_second_and_keep_long_years(self):
        base = datetime.date(1904, 1, 1)
        year_10000 = days_between(base, datetime.date(9999, 12, 31)) + 1
        cases = [
            ("one day", 86400, 0, "1904-01-02T00:00:00Z"),
            ("largest 32-bit count", 0xFFFFFFFF, 0, "2040-02-06T06:28:15Z"),
            ("a 64-bit count like the 32-bit one", 86400, 1, "1904-01-02T00:00:00Z"),
            ("2^32 seconds in version 1", 1 << 32, 1, "2040-02-06T06:28:16Z"),
            ("the first second of year 10000", year_10000 * 86400, 1, "10000-01-01T00:00:00Z"),
            ("the last second before year 10000", year_10000 * 86400 - 1, 1,
             "9999-12-31T23:59:59Z"),
        ]
        for name, seconds, version, iso in cases:
            with self.subTest(name):
                code, doc, err = self.one_document(movie(mvhd(seconds, version)))
                self.assertEqual(code, 0, err)
                (date,) = doc["properties"]
                self.assertEqual(date["value"], iso)
                self.assertEqual(date["days"], seconds / 86400.0)  # reads back to the double

    def test_largest_64_bit_count_gives_a_year_in_full(self):
        code, doc, err = self.one_document(movie(mvhd((1 << 64) - 1, 1)))
        self.assertEqual(code, 0, err)
        (date,) = doc["properties"]
        self.assertEqual(date["days"], float((1 << 64) - 1) / 86400.0)
        year, rest = date["value"].split("-", 1)
        self.assertGreater(int(year), 584_000_000_000)
        self.assertRegex(rest, r"^\d\d-\d\dT\d\d:\d\d:\d\dZ$")

    def test_json_stays_valid_for_any_text_and_path(self):
        lone_high = b"\xed\xa0\x80"                 # U+D800 as a three-byte sequence
        pair = b"\xed\xa0\xbd\xed\xb8\x80"         # U+D83D U+DE00, one character
        text = b'q"b\\s/' + bytes(range(1, 32)) + b"\x7f" + lone_high + b"|" + pair
        data = movie(user_data(atom(b"\xa9cmt", record(0x15C7, text)),
                               atom(b"\xa9inf", record(0, bytes(range(0x80, 0x100))))))
        name = 'we"ird\nname\xff.mov'.encode("latin-1").decode("utf-8", "surrogateescape")
        self.write(name, data)
        code, out, err = self.run_kelmo("--json", name)
        self.assertEqual(code, 0, err)
        (line,) = out.decode("utf-8").splitlines()
        doc = json.loads(line)
        self.assertEqual(doc["file"], 'we"ird\nname\ufffd.mov')
        comment, info = doc["properties"]
        self.assertEqual(comment["value"],
                         'q"b\\s/' + "".join(map(chr, range(1, 32))) + "\x7f\ufffd|\U0001F600")
        self.assertEqual(info["value"], bytes(range(0x80, 0x100)).decode("mac_roman")
                         .replace("\u00a4", "\u20ac"))
        # Every control character is escaped, so no raw one reaches the line.
        self.assertFalse(any(c < 0x20 for c in out[:-1]))

    def test_default_output_escapes_every_control_character(self):
        data = movie(user_data(atom(b"\xa9cmt", record(0x15C7, b"a\x1b]0;x\x07\tb\rc\xc2\x85"))))
        self.write("e\x1b.mov", data)
        code, out, err = self.run_kelmo("e\x1b.mov")
        self.assertEqual(code, 0, err)
        self.assertEqual(out, b"e\\x1b.mov: MPEG-4 File\n"
                              b"  comment                 a\\x1b]0;x\\x07\\tb\\rc\\x85\n")

    def test_trace_lines(self):
        data = movie(mvhd(86400), user_data(atom(b"\xa9nam", record(0, b"A"))))
        self.write("t.mov", data)
        code, out, err = self.run_kelmo("--trace", "t.mov")
        self.assertEqual(code, 0, err)
        self.assertNotIn(b"\r", out)
        lines = out.decode().split("\n")
        self.assertEqual(lines[-1], "")
        self.assertEqual(lines[:-1], [
            "file t.mov",
            "SOSectionKind 9 0 0", "SOCharSet 80101", "SOSectionInfo 1b 4000 0 0",
            "SOEmitBreak b 0",
            "SOOpenTag a0010004 ab ab", "SOSectionInfo 54 24df61 0 0",
            "SOOpenTag a0100000 0 -",
            "SOEmitCode 124", "SOEmitCode 130", "SOEmitCode 122", "SOEmitCode 130",
            "SOEmitCode 127", "SOEmitChar 20", "SOEmitCode 132", "SOEmitCode 129",
            "SOEmitCode 131", "SOEmitCode 12b", "SOEmitCode 131", "SOEmitCode 12d",
            "SOCloseTag a0100000 0", "SOFieldRef 2 0 0", "SOFieldValue 4 0 0 3ff00000 0",
            "SOCloseTag a0010004 ab",
            "SOOpenTag a0010004 bb bb", "SOCharSet 30100", "SOEmitChar 41",
            "SOCloseTag a0010004 bb",
            "SOEmitBreak 2 0",
        ])

    def test_a_failure_the_filter_reports(self):
        data = movie(mvhd(86400), struct.pack(">I4s", 0, b"junk"), mvhd(172800))
        code, doc, err = self.one_document(data)
        self.assertEqual(code, 1)
        self.assertEqual(doc["status"], 9)
        self.assertEqual([p["days"] for p in doc["properties"]], [1.0])
        self.assertEqual(err, "kelmo: one.mp4: the filter reported status 9\n")
        code, out, _ = self.run_kelmo("--trace", "one.mp4")
        self.assertEqual(code, 1)
        self.assertIn(b"\nSOAbortFilter 9\n", out)


class Batches(KelmoCase):
    def real_files(self):
        names = sorted(n for n in os.listdir(MEDIA) if n != "README.md")
        return [os.path.join(MEDIA, n) for n in names] + [
            os.path.join(SAMPLES, n) for n in sorted(os.listdir(SAMPLES))
            if n.endswith((".mov", ".m4a", ".3gp"))]

    def test_threads_resume_and_buffer_sizes_give_the_same_output(self):
        files = self.real_files() + ["missing.mov", os.path.join(MEDIA, "README.md")] * 3
        for rendering in ([], ["--json"], ["--trace"]):
            with self.subTest(rendering=rendering):
                plain = self.run_kelmo(*rendering, *files)
                self.assertEqual(plain[0], 1)
                self.assertGreater(len(plain[1]), 1000)
                for variant in (["-j", "4"], ["-j", "64"], ["--resume"], ["--buffer-kb", "1"],
                                ["--buffer-kb", "64", "-j", "3", "--resume"]):
                    with self.subTest(variant=variant):
                        self.assertEqual(self.run_kelmo(*variant, *rendering, *files), plain)

    def test_resume_stops_at_every_break(self):
        # Every break is answered "stop" and the read goes on from the state carried across
        # the stop; the host must see the same calls as in one uninterrupted read.
        data = atom(b"ftyp", b"isom", bytes(4)) + atom(b"free") * 50 + atom(
            b"moov", mvhd(86400)) + atom(b"free") * 50
        self.write("many.mp4", data)
        plain = self.run_kelmo("--trace", "many.mp4")
        resumed = self.run_kelmo("--trace", "--resume", "many.mp4")
        self.assertEqual(plain, resumed)
        self.assertEqual(plain[1].count(b"SOEmitBreak b 0\n"), 101)

    def test_buffer_option_reaches_the_filter(self):
        sample = os.path.join(SAMPLES, "sample.mov")
        sizes = {}
        for kilobytes in ("1", "4"):
            code, _, err = self.run_kelmo("--stats", "--buffer-kb", kilobytes, sample)
            self.assertEqual(code, 0, err)
            calls, rest = err.split(": ")[1].split(" host calls, ")
            sizes[kilobytes] = (int(calls), int(rest.split(" ")[0]))
        # With a buffer of 4 KB the filter reads more bytes per fill and fills less often.
        self.assertLess(sizes["4"][0], sizes["1"][0])
        self.assertGreater(sizes["4"][1], sizes["1"][1])

    def test_many_files_on_many_threads_stay_in_argument_order(self):
        names = []
        for i in range(200):
            name = "f%03d.mov" % (199 - i)
            if i % 17 == 0:
                self.write(name, b"not a movie")
            else:
                self.write(name, movie(mvhd(86400 * (i + 1))))
            names.append(name)
        code, docs, err = self.json_lines("-j", "8", *names)
        self.assertEqual(code, 1)
        self.assertEqual([d["file"] for d in docs], names)
        for i, doc in enumerate(docs):
            if i % 17 != 0:
                self.assertEqual(doc["properties"][0]["days"], float(i + 1))
        self.assertTrue(err.endswith("200 files read, 12 failed\n"), err[-200:])


def main():
    global KELMO
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    KELMO = os.path.abspath(sys.argv[1])
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[2:], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
