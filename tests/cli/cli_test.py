#!/usr/bin/env python3
"""Tests of the kelmo command: runs the built binary on small files and checks what it writes
and how it exits.

    cli_test.py KELMO [unittest options]
"""
import csv
import datetime
import io
import json
import os
import pty
import re
import resource
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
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


# Runs argv[1:] with its output thrown away and prints its peak resident size in kilobytes;
# with KELMO_FILE_LIMIT set, under that limit of open files.
PEAK_OF_CHILD = """
import os, resource, sys
pid = os.fork()
if pid == 0:
    if "KELMO_FILE_LIMIT" in os.environ:
        limit = int(os.environ["KELMO_FILE_LIMIT"])
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 1)
    os.execv(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
print(usage.ru_maxrss)
sys.exit(os.waitstatus_to_exitcode(status))
"""


def error_record(path, reason):
    """The JSON record of a file that was not read: the keys of every record, null where
    nothing was read."""
    return {"file": path, "file_id": None, "format": None, "properties": [], "status": None,
            "error": reason}


def waits_having_read(pid):
    """Whether the process has read something and now sleeps (true when the system does not
    say)."""
    try:
        with open("/proc/%d/io" % pid) as f:
            read = any(line.startswith("rchar:") and int(line.split()[1]) > 0 for line in f)
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return True
    return read and state == "S"


def children_of(pid):
    """The processes whose parent is pid, in the order they were started."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append((int(fields[19]), int(entry)))
    return [child for _, child in sorted(found)]


def days_between(first, second):
    return second.toordinal() - first.toordinal()


class KelmoCase(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kelmo-cli-")

    def tearDown(self):
        # rm, not shutil.rmtree, which stops at Python's recursion limit in a deep tree.
        subprocess.run(["rm", "-rf", self.folder], check=True)

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def run_kelmo(self, *args, cwd=None, stdin=None):
        run = subprocess.run([KELMO, *args], capture_output=True, cwd=cwd or self.folder,
                             input=stdin, timeout=120)
        return run.returncode, run.stdout, run.stderr.decode("utf-8", "replace")

    def peak_kilobytes(self, *args, env=None):
        # A child's peak counts what its parent held when it forked, so the command is started
        # from a small interpreter of its own, not from this one.
        # Under AddressSanitizer, freed memory waits in a quarantine and stays resident; the
        # peak is taken without it (other builds ignore the variable).
        sanitizer = os.environ.get("ASAN_OPTIONS", "")
        env = dict(env or {}, ASAN_OPTIONS=sanitizer + (":" if sanitizer else "") +
                   "quarantine_size_mb=0")
        code, out, err = self.run_kelmo_under(PEAK_OF_CHILD, "-q", *args, env=env)
        self.assertEqual(code, 0, err)
        return int(out)

    def run_kelmo_under(self, script, *args, env=None):
        run = subprocess.run([sys.executable, "-S", "-c", script, KELMO, *args],
                             cwd=self.folder, capture_output=True, timeout=300,
                             env=dict(os.environ, **(env or {})))
        return run.returncode, run.stdout, run.stderr.decode("utf-8", "replace")

    def json_lines(self, *args, cwd=None, stdin=None):
        code, out, err = self.run_kelmo("--json", *args, cwd=cwd, stdin=stdin)
        text = out.decode("utf-8")  # must be UTF-8 whatever the file held
        self.assertTrue(text.endswith("\n") or text == "", text)
        # JSON keeps U+2028 and the like raw: only a line feed ends a record.
        return code, [json.loads(line) for line in text.split("\n")[:-1]], err

    def one_document(self, data, *args):
        self.write("one.mp4", data)
        code, docs, err = self.json_lines(*args, "one.mp4")
        self.assertEqual(len(docs), 1, err)
        return code, docs[0], err


class Usage(KelmoCase):
    def test_help_is_one_page_of_every_option_format_and_key(self):
        code, out, err = self.run_kelmo("--help")
        self.assertEqual(code, 0, err)
        text = out.decode("utf-8")
        for word in ("--json", "--trace", "-s ", "-k KEY", "-q ", "-j N", "--resume",
                     "--buffer-kb N", "--file-id N", "--stats", "--version", "'-'",
                     "YYYY-MM-DD hh:mm:ss UTC", "YYYY-MM-DDThh:mm:ssZ", "Exit status",
                     "title", "creation_date", "audio_channels", "max_video_width",
                     "copyright", "tv_episode_id", "purchase_date", "kelmo(1)"):
            self.assertIn(word, text)
        # What --resume promises, in a sentence that may wrap.
        flat = " ".join(text.split())
        self.assertIn("a file read without a failure prints the same", flat)
        self.assertIn("goes on with the next top-level atom, as a host's would", flat)
        # For people: the host's routine and entry names and option numbers are left to the
        # manual page, and the whole fits a screen of a terminal 80 columns wide.
        for term in ("SOEmitChar", "SOAbortFilter", "VwGetData", "VwSetData", "option 112",
                     "status 9"):
            self.assertNotIn(term, text)
        self.assertLessEqual(len(text.splitlines()), 50)
        self.assertLess(max(len(line) for line in text.splitlines()), 80)

    def test_manual_page_tells_every_option_key_and_record_key(self):
        with open(os.path.join(TOP, "docs", "kelmo.1"), encoding="utf-8") as f:
            page = f.read().replace("\\-", "-").replace("\\fR", "").replace("\\fI", "")
        code, out, err = self.run_kelmo("--help")
        help_text = out.decode()
        options = re.findall(r"^  (-[-\w]+)", help_text, re.M)
        keys = help_text.split("Keys:")[1].split("\n\n")[0].split()
        self.assertGreater(len(keys), 40)
        for word in options + [".B " + key for key in keys] + [
                ".B " + k for k in ("file", "file_id", "format", "properties", "status", "error",
                                    "id", "key", "type", "value", "days")] + [
                "SOEmitChar", "SOOpenTag", "SOFieldValue", "SOAbortFilter", "EXIT STATUS"]:
            self.assertIn(word, page)
        code, out, err = self.run_kelmo("--version")
        self.assertIn('"%s"' % out.decode().strip(), page)  # the version in the page's title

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


class Completion(KelmoCase):
    def complete(self, *words):
        script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kelmo; '
                  'printf "%s\\n" "${COMPREPLY[@]}"')
        run = subprocess.run(["bash", "-c", script, "_",
                              os.path.join(TOP, "cli", "kelmo.bash"), KELMO, *words],
                             cwd=self.folder, capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        return [line for line in run.stdout.decode().split("\n") if line]

    def test_bash_completes_options_keys_ids_and_files(self):
        self.write("movies/a.mov", b"")
        self.write("music.m4a", b"")
        code, out, _ = self.run_kelmo("--help")
        keys = out.decode().split("Keys:")[1].split("\n\n")[0].split()
        cases = [
            (["--"], ["--json", "--csv", "--trace", "--resume", "--buffer-kb", "--file-id",
                      "--host", "--stats", "--help", "--version"]),
            (["--c"], ["--csv"]),
            (["-"], ["--json", "--csv", "--trace", "-s", "-k", "-q", "-j", "--resume",
                     "--buffer-kb", "--file-id", "--host", "--stats", "-h", "--help",
                     "--version"]),
            (["-k", ""], keys),
            (["-k", "tv_"], ["tv_network", "tv_show", "tv_episode_id", "tv_season",
                             "tv_episode"]),
            (["-s", "-k", "title,max_v"], ["title,max_video_width", "title,max_video_height"]),
            (["--file-id", "172"], ["1724", "1725"]),
            (["--file-id=17"], ["--file-id=1705", "--file-id=1724", "--file-id=1725"]),
            (["--file-id", "=", ""], ["1705", "1724", "1725"]),
            (["-j", ""], []),
            (["mu"], ["music.m4a"]),
            (["--json", "mov"], ["movies"]),
        ]
        for words, expected in cases:
            with self.subTest(words):
                self.assertEqual(self.complete(*words), expected)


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
                self.assertEqual((doc["file_id"], doc["format"], doc["status"], doc["error"]),
                                 (file_id, format_name, 0, None))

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
                self.assertEqual(docs, [error_record("x.bin", "not a QuickTime or MPEG-4 file")])

    def test_file_id_option_overrides_identification(self):
        self.write("notes.txt", b"not a movie at all")
        code, docs, err = self.json_lines("--file-id", "1725", "notes.txt")
        self.assertEqual(code, 0, err)
        self.assertEqual(docs[0]["file_id"], 1725)
        self.assertEqual(docs[0]["format"], "MPEG-7 File")
        self.assertEqual(docs[0]["status"], 0)

    def test_an_id_the_filter_refuses_is_a_failure_with_no_format(self):
        self.write("a.mov", movie(mvhd(86400)))
        code, docs, err = self.json_lines("--file-id", "1706", "a.mov")
        self.assertEqual(code, 1)
        self.assertEqual(docs, [{"file": "a.mov", "file_id": 1706, "format": None, "status": 9,
                                 "properties": [], "error": "unhandled file id (status 9)"}])
        self.assertEqual("kelmo: a.mov: unhandled file id (status 9)\n", err)
        code, out, _ = self.run_kelmo("--file-id", "1706", "a.mov")
        self.assertEqual(out, b"a.mov: (no format name)\n")

    def test_a_missing_file(self):
        code, out, err = self.run_kelmo("missing.mov")
        self.assertEqual(code, 1)
        self.assertEqual(out, b"")
        self.assertEqual(err, "kelmo: missing.mov: No such file or directory\n")
        code, docs, _ = self.json_lines("missing.mov")
        self.assertEqual(docs, [error_record("missing.mov", "No such file or directory")])
        # Files are opened relative to their directory: a missing one, or a missing directory,
        # says so as a whole path does, and the files beside it are still read.
        self.write("sub/a.mov", movie(mvhd(86400)))
        self.write("sub/b.mov", movie(mvhd(86400)))
        names = ["sub/a.mov", "sub/missing.mov", "sub/b.mov", "gone/a.mov", "sub/a.mov",
                 "sub/a.mov/x.mov", "./sub/b.mov", os.path.join(self.folder, "sub", "b.mov")]
        code, docs, err = self.json_lines(*names)
        self.assertEqual(code, 1)
        self.assertEqual([d["file"] for d in docs], names)
        self.assertEqual([d["error"] for d in docs], [
            None, "No such file or directory", None, "No such file or directory", None,
            "Not a directory", None, None])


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
        # Names alike for their first eight bytes and more, one a beginning of another.
        names = ["take-00012.mp4", "take-0001.mp4", "take-0001/x.mp4", "take-000.mp4",
                 "take-0001.mp4.mov", "take-0001-.mp4", "take-00011.mp4", "t.mp4"]
        for name in names:
            self.write(os.path.join("alike", name), good)
        code, docs, err = self.json_lines("alike")
        self.assertEqual([doc["file"] for doc in docs], sorted("alike/" + n for n in names))
        # Workers read the walk's list as the command made it, with the files around it.
        self.write("outside.mov", b"not a movie")
        arguments = ["outside.mov", "dir/", "alike", "missing.mov", "dir/a.mov"]
        plain = self.run_kelmo("--json", *arguments)
        self.assertEqual(plain[0], 1)
        for jobs in ("2", "7", "64"):
            with self.subTest(jobs=jobs):
                self.assertEqual(self.run_kelmo("--json", "-j", jobs, *arguments), plain)
        self.assertEqual(self.run_kelmo("--json", "-j", "4", "dir/a.mov"),
                         self.run_kelmo("--json", "dir/a.mov"))

    def test_a_directory_among_files_keeps_argument_order(self):
        good = movie(mvhd(86400))
        self.write("z.mov", good)
        self.write("dir/b.mov", good)
        self.write("dir/a.mov", b"not a movie")
        code, docs, err = self.json_lines("z.mov", "dir", "nothing-here.mov")
        self.assertEqual(code, 1)
        self.assertEqual([d["file"] for d in docs],
                         ["z.mov", "dir/a.mov", "dir/b.mov", "nothing-here.mov"])
        self.assertEqual([d["error"] is not None for d in docs], [False, True, False, True])
        self.assertTrue(err.endswith("4 files read, 2 failed\n"), err)

    def test_many_files_under_a_low_descriptor_limit(self):
        # The files read are closed in groups; an open that finds no descriptor free closes
        # the waiting ones and tries again.
        names = ["many/f%02d.mp4" % i for i in range(40)]
        for i, name in enumerate(names):
            self.write(name, movie(mvhd(86400 * (i + 1))))

        def limited():
            resource.setrlimit(resource.RLIMIT_NOFILE, (10, 10))

        for jobs in ("1", "3"):
            with self.subTest(jobs=jobs):
                run = subprocess.run([KELMO, "--json", "-j", jobs, "many"], cwd=self.folder,
                                     capture_output=True, timeout=120, preexec_fn=limited,
                                     close_fds=True)
                err = run.stderr.decode()
                self.assertEqual(run.returncode, 0, err[-500:])
                docs = [json.loads(line) for line in run.stdout.decode().splitlines()]
                self.assertEqual([d["file"] for d in docs], names)
                self.assertEqual([d["properties"][0]["days"] for d in docs],
                                 [float(i + 1) for i in range(40)])

    def test_trees_thousands_deep_in_little_memory_and_few_descriptors(self):
        depth = 2500
        data = movie(mvhd(86400))
        self.make_tree("shallow", 3, data, {0, 1, 2})
        self.make_tree("deep", depth, data, {10, 1000, depth - 1})
        limit = {"KELMO_FILE_LIMIT": "64"}
        shallow = self.peak_kilobytes("--json", "shallow", env=limit)
        deep = self.peak_kilobytes("--json", "deep", env=limit)
        self.assertLess(deep - shallow, 16 << 10, (shallow, deep))
        code, docs, err = self.json_lines("deep")
        self.assertEqual(code, 0, err[-500:])
        files = [d["file"] for d in docs]
        self.assertEqual(files, sorted(files))
        self.assertEqual([f.count("/") for f in files], [depth, 1001, 11])
        self.assertTrue(all(d["error"] is None for d in docs))
        # Named on the command line, a path longer than the system takes at once.
        bottom = "m%d.mov" % (depth - 1)
        for path in ("deep/" + "d/" * (depth - 1) + bottom,
                     "deep/" + "d//" * (depth - 1) + bottom,
                     os.path.join(self.folder, "deep") + "/" + "d/" * (depth - 1) + bottom):
            with self.subTest(length=len(path)):
                code, docs, err = self.json_lines(path)
                self.assertEqual((code, docs[0]["error"]), (0, None), err[-200:])

    def make_tree(self, name, depth, data, with_files):
        # Built a level at a time from the directory above, as no path could reach the bottom.
        os.mkdir(os.path.join(self.folder, name))
        fd = os.open(os.path.join(self.folder, name), os.O_RDONLY)
        for level in range(depth):
            if level in with_files:
                with open(os.open("m%d.mov" % level, os.O_WRONLY | os.O_CREAT, dir_fd=fd),
                          "wb") as f:
                    f.write(data)
            os.mkdir("d", dir_fd=fd)
            below = os.open("d", os.O_RDONLY, dir_fd=fd)
            os.close(fd)
            fd = below
        os.close(fd)

    def test_fifos_sockets_and_devices_are_refused_without_waiting(self):
        os.mkfifo(os.path.join(self.folder, "fifo.mov"))
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        listener.bind(os.path.join(self.folder, "socket.mov"))
        for name in ("fifo.mov", "socket.mov", "/dev/null", "/dev/zero"):
            with self.subTest(name):
                code, out, err = self.run_kelmo(name)
                self.assertEqual((code, out), (1, b""))
                self.assertEqual(err, "kelmo: %s: not a regular file\n" % name)
                code, docs, _ = self.json_lines(name)
                self.assertEqual(docs, [error_record(name, "not a regular file")])
        # A walk passes them over, as it passes over anything but files.
        self.write("good.mov", movie(mvhd(86400)))
        code, docs, err = self.json_lines(".")
        self.assertEqual((code, [d["file"] for d in docs]), (0, ["./good.mov"]), err)

    def test_an_empty_directory_reads_nothing(self):
        os.makedirs(os.path.join(self.folder, "empty"))
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                code, out, err = self.run_kelmo("-j", jobs, "empty")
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
            "file": "one.mp4", "file_id": 1724, "format": "MPEG-4 File", "status": 0,
            "error": None,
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
        code, out, err = self.run_kelmo("--json", "--host", name)
        self.assertEqual(code, 0, err)
        (line,) = out.decode("utf-8").splitlines()
        doc = json.loads(line)
        self.assertEqual(doc["file"], 'we"ird\nname\ufffd.mov')
        comment, info = doc["properties"]
        # The host's view decodes each three-byte surrogate, and pairs them.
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

    def test_escapes_in_long_texts_at_every_offset(self):
        # Plain texts are tested in words of eight bytes, the last one ending with the text;
        # a byte to escape at any place of a long text, at a word's first or last byte, between
        # words or in the last word, is still escaped.
        plain = "abcdefghijklmnopqrstuvw~ "
        cases = [(b"\x1f", "\\x1f"), (b"\x7f", "\\x7f"), (b"\\", "\\\\"),
                 (b"\xc3\xa9", "\u00e9"), (b"\xc2\x85", "\\x85"), (b"\n", "\\n")]
        items = []
        expected = ""
        for special, shown in cases:
            for offset in range(len(plain) + 1):
                text = plain.encode()[:offset] + special + plain.encode()[offset:]
                items.append(atom(b"\xa9cmt", record(0x15C7, text)))
                expected += "  comment                 %s%s%s\n" % (plain[:offset], shown,
                                                                  plain[offset:])
        self.write("long.mov", movie(user_data(*items)))
        code, out, err = self.run_kelmo("long.mov")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode("utf-8"), "long.mov: MPEG-4 File\n" + expected)

    def test_json_escapes_in_long_texts_at_every_offset(self):
        # JSON texts are passed in words of eight bytes too: a character to escape or of more
        # than one byte at any place of a long text is written as JSON asks.
        plain = "abcdefghijklmnopqrstuvw~ "
        cases = [(b'"', '\\"'), (b"\\", "\\\\"), (b"\x1f", "\\u001f"), (b"\n", "\\n"),
                 (b"\x7f", "\x7f"), (b"\xc3\xa9", "\u00e9"), (b"\xe2\x82\xac", "\u20ac")]
        items = []
        expected = []
        for special, shown in cases:
            for offset in range(len(plain) + 1):
                text = plain.encode()[:offset] + special + plain.encode()[offset:]
                items.append(atom(b"\xa9cmt", record(0x15C7, text)))
                expected.append('{"id":168,"key":"comment","type":"text","value":"%s%s%s"}'
                                % (plain[:offset], shown, plain[offset:]))
        self.write("long.mov", movie(user_data(*items)))
        code, out, err = self.run_kelmo("--json", "--host", "long.mov")
        self.assertEqual(code, 0, err)
        line = out.decode("utf-8")
        self.assertIn('"properties":[' + ",".join(expected) + "]", line)
        self.assertEqual(len(json.loads(line)["properties"]), len(expected))

    def test_invisible_and_bidirectional_characters_are_shown_escaped(self):
        cases = [
            ("arabic letter mark", "\u061c", "\\u061c"),
            ("zero width space", "\u200b", "\\u200b"),
            ("right-to-left mark", "\u200f", "\\u200f"),
            ("line separator", "\u2028", "\\u2028"),
            ("right-to-left override", "\u202e", "\\u202e"),
            ("word joiner", "\u2060", "\\u2060"),
            ("first strong isolate", "\u2068", "\\u2068"),
            ("pop directional isolate", "\u2069", "\\u2069"),
            ("byte order mark", "\ufeff", "\\ufeff"),
            ("the characters around them stay", "\u200a\u2010\u206a\ufefe",
             "\u200a\u2010\u206a\ufefe"),
        ]
        for name, character, shown in cases:
            with self.subTest(name):
                text = ("a" + character + "b").encode()
                path = "x" + character + ".mov"
                self.write(path, movie(user_data(atom(b"\xa9cmt", record(0x15C7, text)))))
                code, out, err = self.run_kelmo(path)
                self.assertEqual(code, 0, err)
                self.assertEqual(out.decode(), "x%s.mov: MPEG-4 File\n  comment%sa%sb\n" % (
                    shown, " " * 17, shown))
                code, out, err = self.run_kelmo("--trace", path)
                self.assertEqual(out.decode().splitlines()[0], "file x%s.mov" % shown)
                code, doc, err = self.one_document(movie(user_data(
                    atom(b"\xa9cmt", record(0x15C7, text)))))
                self.assertEqual(doc["properties"][0]["value"], "a" + character + "b")

    def test_trace_lines(self):
        data = movie(mvhd(86400), user_data(atom(b"\xa9nam", record(0, b"A"))))
        self.write("t.mov", data)
        code, out, err = self.run_kelmo("--trace", "--host", "t.mov")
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
        self.assertEqual(doc["error"], "malformed atom size (status 9)")
        self.assertEqual(err, "kelmo: one.mp4: malformed atom size (status 9)\n")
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

    def test_a_worker_that_dies_fails_the_files_it_held(self):
        # Standard output is not read until a worker is killed, so the command and its workers
        # wait, the workers on full rings, and the killed one dies holding files it had not
        # handed on.
        names = []
        for i in range(200):
            names.append(self.write("f%03d.mp4" % i, movie(
                mvhd(86400 * (i + 1)), user_data(item_list(value(b"\xa9nam", b"t" * 2000))))))
        child = subprocess.Popen([KELMO, "--json", "-j", "2", *names], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        try:
            workers = []
            for _ in range(1000):
                workers = children_of(child.pid)
                if len(workers) == 2:
                    break
                time.sleep(0.005)
            self.assertEqual(len(workers), 2)
            # This one is killed once it has read files and waits for room to hand them on.
            for _ in range(1000):
                if waits_having_read(workers[1]):
                    break
                time.sleep(0.005)
            time.sleep(0.05)
            os.kill(workers[1], signal.SIGKILL)
            out, err = child.communicate(timeout=60)
        finally:
            child.kill()
            child.wait()
        self.assertEqual(child.returncode, 1)
        docs = [json.loads(line) for line in out.decode("utf-8").splitlines()]
        self.assertEqual([d["file"] for d in docs], names)
        reason = "the worker reading it died of signal %d" % signal.SIGKILL
        failed = [i for i, d in enumerate(docs) if d["error"] is not None]
        self.assertGreater(len(failed), 0)
        for i, doc in enumerate(docs):
            if i in failed:
                self.assertEqual(doc, error_record(names[i], reason))
                self.assertIn("kelmo: %s: %s\n" % (names[i], reason), err.decode())
            else:
                self.assertEqual(doc["properties"][0]["days"], float(i + 1))
        # The files after the dead worker's are read by the others and by the one that
        # replaced it.
        self.assertLess(failed[-1], len(names) - 1)
        self.assertTrue(err.decode().endswith("200 files read, %d failed\n" % len(failed)))


class Selection(KelmoCase):
    def setUp(self):
        super().setUp()
        self.write("a.mov", movie(mvhd(86400), user_data(
            atom(b"\xa9nam", record(0, b"One"), record(0, b"Two")),
            atom(b"\xa9ART", record(0, b"Someone\nElse")))))
        self.write("b.mov", movie(user_data(atom(b"\xa9ART", record(0, b"Another")))))

    def test_keys_and_values_only(self):
        heading = "a.mov: MPEG-4 File\n"
        titles = "  title                   One\n  title                   Two\n"
        artist = "  artist                  Someone\\nElse\n"
        cases = [
            ("one key", ["-k", "title", "a.mov"], heading + titles),
            ("keys in emission order, not in the order asked",
             ["-k", "artist,title", "a.mov"], heading + titles + artist),
            ("repeated", ["-k", "artist", "-ktitle", "a.mov"], heading + titles + artist),
            ("a key the file lacks", ["-k", "copyright", "a.mov"], heading),
            ("values only", ["-s", "-k", "title", "a.mov"], "One\nTwo\n"),
            ("values of every file, each named first as exiftool names it",
             ["-s", "a.mov", "b.mov"],
             "======== a.mov\n1904-01-02 00:00:00 UTC\nOne\nTwo\nSomeone\\nElse\n"
             "======== b.mov\nAnother\n"),
            ("values of one key over files", ["-s", "-k", "artist", "a.mov", "b.mov"],
             "======== a.mov\nSomeone\\nElse\n======== b.mov\nAnother\n"),
            ("values of one file named twice", ["-s", "-k", "artist", "b.mov", "b.mov"],
             "======== b.mov\nAnother\n======== b.mov\nAnother\n"),
            ("a key of a number the table lacks", ["-k", "property_1f3", "a.mov"], heading),
            ("flags grouped before -k", ["-sqk", "title", "a.mov"], "One\nTwo\n"),
            ("flags grouped before -k and its key", ["-sktitle", "a.mov"], "One\nTwo\n"),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                code, out, err = self.run_kelmo(*args)
                self.assertEqual(code, 0, err)
                self.assertEqual(out.decode(), expected)

    def test_keys_in_any_case_and_by_other_tools_names(self):
        # The same selection as the keys themselves give.
        cases = [
            (["Title"], ["title"]),
            (["TITLE,Artist"], ["title,artist"]),
            (["CreateDate"], ["creation_date"]),
            (["creation_time,ARTIST"], ["creation_date,artist"]),
            (["-k", "CREATEDATE"], ["-k", "creation_date"]),
        ]
        for given, keys in cases:
            with self.subTest(given):
                if given[0] != "-k":
                    given, keys = ["-k"] + given, ["-k"] + keys
                expected = self.run_kelmo("--json", *keys, "a.mov")
                self.assertEqual(expected[0], 0, expected[2])
                self.assertEqual(self.run_kelmo("--json", *given, "a.mov"), expected)

    def test_values_are_named_by_file_only_when_there_may_be_several(self):
        self.write("dir/a.mov", movie(user_data(atom(b"\xa9nam", record(0, b"Inside")))))
        self.write("x.bin", b"not a movie")
        cases = [
            ("one file", ["a.mov"], "One\nTwo\n", ""),
            ("a directory of one file", ["dir"], "======== dir/a.mov\nInside\n", ""),
            # A file that cannot be opened has no heading; one that opens but is not a movie
            # has one, as exiftool gives an unknown file.
            ("files that fail", ["missing.mov", "x.bin", "a.mov"],
             "======== x.bin\n======== a.mov\nOne\nTwo\n",
             "kelmo: missing.mov: No such file or directory\n"
             "kelmo: x.bin: not a QuickTime or MPEG-4 file\n"),
        ]
        for name, inputs, expected, errors in cases:
            for jobs in ("1", "3"):
                with self.subTest(name, jobs=jobs):
                    code, out, err = self.run_kelmo("-q", "-j", jobs, "-s", "-k", "title",
                                                    *inputs)
                    self.assertEqual(out.decode(), expected)
                    self.assertEqual(err, errors)
                    self.assertEqual(code, 1 if errors else 0)

    def test_keys_in_json_and_trace(self):
        code, docs, err = self.json_lines("-k", "artist,creation_date", "a.mov", "b.mov")
        self.assertEqual(code, 0, err)
        self.assertEqual([[p["key"] for p in d["properties"]] for d in docs],
                         [["creation_date", "artist"], ["artist"]])
        code, out, err = self.run_kelmo("--trace", "--host", "-k", "artist", "b.mov")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode().splitlines(), [
            "file b.mov", "SOOpenTag a0010004 a5 a5", "SOCharSet 30100"] +
            ["SOEmitChar %x" % c for c in b"Another"] + ["SOCloseTag a0010004 a5"])

    def test_unknown_keys_and_values_only_with_another_output_are_usage_errors(self):
        cases = [
            ("unknown key", ["-k", "bogus", "a.mov"], "unknown key 'bogus'"),
            ("empty key after a comma", ["-k", "title,", "a.mov"], "unknown key ''"),
            ("a known id by number", ["-k", "property_bb", "a.mov"], "unknown key"),
            ("key missing", ["a.mov", "-k"], "-k needs a KEY"),
            ("values only as JSON", ["-s", "--json", "a.mov"], "-s cannot be combined"),
            ("values only as a trace", ["--trace", "-s", "a.mov"], "-s cannot be combined"),
            ("a group with an unknown letter", ["-sx", "a.mov"], "unknown option '-sx'"),
            ("a group that ends in a dash", ["-s-", "a.mov"], "unknown option '-s-'"),
            ("a misspelt key", ["-k", "artist,titel", "a.mov"],
             "unknown key 'titel'; the nearest is 'title'"),
            ("a misspelt alias", ["-k", "CreatDate", "a.mov"], "the nearest is 'CreateDate'"),
            ("a misspelt option", ["--jsno", "a.mov"],
             "unknown option '--jsno'; the nearest is '--json'"),
            ("a misspelt option with a value", ["--bufer-kb=4", "a.mov"],
             "the nearest is '--buffer-kb'"),
            ("a value for an option that takes none", ["--stats=1", "a.mov"],
             "--stats takes no value"),
            ("values only as CSV", ["-s", "--csv", "a.mov"], "-s cannot be combined with --csv"),
            ("CSV and JSON", ["--json", "--csv", "a.mov"], "cannot be combined"),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                code, out, err = self.run_kelmo(*args)
                self.assertEqual((code, out), (2, b""))
                self.assertIn(message, err)
                self.assertIn("usage: kelmo", err)


class Csv(KelmoCase):
    def setUp(self):
        super().setUp()
        self.write("a.mov", movie(mvhd(86400), user_data(
            atom(b"\xa9nam", record(0, b"One, with a comma"), record(0, b"Two")),
            atom(b"\xa9ART", record(0, b'Some "one"\nElse')),
            atom(b"\xa9cmt", record(0x15C7, "ﬁ ☕".encode())))))
        self.write("b.mov", movie(user_data(atom(b"\xa9ART", record(0, b"Another")),
                                             atom(b"\xa9mak", record(0, b"Maker")))))
        self.write("x.bin", b"not a movie")

    def rows(self, *args):
        code, out, err = self.run_kelmo("-q", "--csv", *args)
        text = out.decode("utf-8")
        return code, list(csv.reader(io.StringIO(text, newline=""))), text, err

    def test_a_header_of_the_keys_present_and_a_row_per_file(self):
        code, rows, text, err = self.rows("a.mov", "x.bin", "b.mov", "missing.mov")
        self.assertEqual(code, 1)
        self.assertEqual(err, "kelmo: x.bin: not a QuickTime or MPEG-4 file\n"
                              "kelmo: missing.mov: No such file or directory\n")
        # The columns in the order of the keys' table, whatever the files' order.
        self.assertEqual(rows, [
            ["file", "artist", "comment", "creation_date", "make", "title"],
            ["a.mov", 'Some "one"\nElse', "ﬁ ☕", "1904-01-02T00:00:00Z", "",
             "One, with a comma; Two"],
            ["x.bin", "", "", "", "", ""],
            ["b.mov", "Another", "", "", "Maker", ""],
            ["missing.mov", "", "", "", "", ""],
        ])
        # Quotes only where RFC 4180 asks for them.
        self.assertIn('\nb.mov,Another,,,Maker,\n', text)
        self.assertIn(',"Some ""one""\nElse",', text)
        code, rows, _, _ = self.rows("b.mov", "a.mov")
        self.assertEqual(rows[0], ["file", "artist", "comment", "creation_date", "make",
                                   "title"])
        # A path that is not UTF-8 is written with U+FFFD, so that the table is UTF-8.
        os.rename(os.path.join(self.folder, "b.mov"), os.path.join(self.folder, "b\udcff.mov"))
        code, rows, _, _ = self.rows("-k", "make", "b\udcff.mov")
        self.assertEqual(rows, [["file", "make"], ["b\ufffd.mov", "Maker"]])

    def test_keys_given_are_the_columns_in_their_order(self):
        expected = [["file", "title", "make", "property_1f3"],
                    ["a.mov", "One, with a comma; Two", "", ""],
                    ["b.mov", "", "Maker", ""]]
        for jobs in ("1", "2", "8"):
            with self.subTest(jobs=jobs):
                code, rows, _, err = self.rows("-j", jobs, "-k", "Title,make",
                                               "-k", "property_1f3,title", "a.mov", "b.mov")
                self.assertEqual((code, rows), (0, expected), err)
        # The library's own keys are columns like the host's: the movie's duration, one per
        # track too, joined, in seconds.
        track = atom(b"trak", atom(b"mdia", atom(b"mdhd", struct.pack(">IIIII", 0, 0, 0, 1000,
                                                                         1500), bytes(4))))
        self.write("c.mov", movie(atom(b"mvhd", struct.pack(">IIIII", 0, 86400, 0, 1000, 2500),
                                       bytes(80)), track))
        code, rows, _, err = self.rows("-k", "Duration,creation_date", "c.mov", "b.mov")
        self.assertEqual((code, rows), (0, [["file", "duration", "creation_date"],
                                            ["c.mov", "2.500; 1.500", "1904-01-02T00:00:00Z"],
                                            ["b.mov", "", ""]]), err)
        self.assertEqual(self.rows("c.mov")[1][0], ["file", "creation_date", "duration",
                                                    "kind", "language"])
        # No file read still gives the header.
        os.makedirs(os.path.join(self.folder, "empty"))
        self.assertEqual(self.rows("-k", "title", "empty")[1], [["file", "title"]])
        self.assertEqual(self.rows("empty")[1], [["file"]])

    def test_workers_give_the_rows_of_one_thread(self):
        names = []
        for i in range(60):
            names.append(self.write("many/f%02d.mp4" % i, movie(mvhd(86400 * (i + 1)), user_data(
                atom(b"\xa9nam" if i % 3 else b"\xa9ART", record(0, b"v%d" % i))))))
        one = self.rows("many")
        self.assertEqual(one[0], 0, one[3])
        self.assertEqual(len(one[1]), 61)
        self.assertEqual(one[1][0], ["file", "artist", "creation_date", "title"])
        for jobs in ("3", "16"):
            with self.subTest(jobs=jobs):
                self.assertEqual(self.rows("-j", jobs, "many"), one)


class StandardInput(KelmoCase):
    def test_dash_reads_standard_input_as_a_file(self):
        data = movie(mvhd(86400), user_data(atom(b"\xa9nam", record(0, b"Piped"))))
        path = self.write("in.mov", data)
        piped = subprocess.run([KELMO, "--json", "-"], input=data, capture_output=True)
        with open(path, "rb") as f:
            redirected = subprocess.run([KELMO, "--json", "-"], stdin=f, capture_output=True)
        for name, run in (("a pipe", piped), ("a file", redirected)):
            with self.subTest(name):
                self.assertEqual(run.returncode, 0, run.stderr)
                doc = json.loads(run.stdout)
                self.assertEqual((doc["file"], doc["file_id"], doc["error"]), ("-", 1724, None))
                self.assertEqual([p["value"] for p in doc["properties"]],
                                 ["1904-01-02T00:00:00Z", "Piped"])
        code, out, err = self.run_kelmo("-", "--stats", stdin=data)
        self.assertEqual(code, 0, err)
        self.assertTrue(out.startswith(b"-: MPEG-4 File\n  creation date"), out)
        self.assertRegex(err, r"^-: \d+ host calls, \d+ bytes read\n$")

    def test_standard_input_reads_as_the_file_it_carries(self):
        # Piped, or redirected from the file: the same as the file's path gives, "-" for
        # its name; kinds that fail fail the same way.
        kinds = [
            ("a movie", movie(mvhd(86400), user_data(atom(b"\xa9nam", record(0, b"T"))))),
            ("media data first", atom(b"mdat", bytes(3 << 20)) +
             atom(b"moov", mvhd(86400), user_data(atom(b"\xa9ART", record(0, b"A"))))),
            ("an item list", movie(user_data(item_list(value(b"\xa9nam", b"x" * 200000))))),
            ("empty", b""),
            ("shorter than the head", b"\x00\x00\x00\x08mo"),
            ("text", b"plain text, no movie"),
            ("a malformed atom", movie(atom(b"udta", struct.pack(">I4s", 3, b"\xa9nam")))),
        ]
        for name, data in kinds:
            path = self.write("in.mov", data)
            for args in (["--json"], [], ["--trace"], ["--csv"]):
                expected = self.run_kelmo(*args, "in.mov")
                expected = (expected[0], expected[1].replace(b"in.mov", b"-"),
                            expected[2].replace("in.mov", "-"))
                with self.subTest(name, args=args, how="piped"):
                    self.assertEqual(self.run_kelmo(*args, "-", stdin=data), expected)
                with self.subTest(name, args=args, how="redirected"), open(path, "rb") as f:
                    run = subprocess.run([KELMO, *args, "-"], stdin=f, capture_output=True,
                                         cwd=self.folder, timeout=60)
                    self.assertEqual((run.returncode, run.stdout, run.stderr.decode()), expected)

    def test_standard_input_that_is_no_movie(self):
        code, docs, err = self.json_lines("-", stdin=b"plain text")
        self.assertEqual(code, 1)
        self.assertEqual(docs, [error_record("-", "not a QuickTime or MPEG-4 file")])
        self.assertEqual(err, "kelmo: -: not a QuickTime or MPEG-4 file\n")
        # Named twice, it is read once: the second finds it at its end.
        data = movie(mvhd(86400))
        code, docs, err = self.json_lines("-", "-", stdin=data)
        self.assertEqual(code, 1)
        self.assertEqual([d["error"] for d in docs], [None, "not a QuickTime or MPEG-4 file"])


class Diagnostics(KelmoCase):
    def test_quiet_keeps_only_the_errors(self):
        self.write("a.mov", movie(mvhd(86400)))
        for many in (False, True):
            with self.subTest(many=many):
                names = ["a.mov", "missing.mov"] * (15 if many else 1)
                code, out, err = self.run_kelmo("-q", *names)
                self.assertEqual(code, 1)
                self.assertEqual(out.count(b"a.mov: MPEG-4 File\n"), len(names) // 2)
                self.assertEqual(err, "kelmo: missing.mov: No such file or directory\n" *
                                 (len(names) // 2))

    def test_quiet_leaves_out_the_progress_on_a_terminal(self):
        # With many files and a terminal on standard error, a count is shown while they are
        # read; -q leaves it out with the summary.
        self.write("a.mov", movie(mvhd(86400)))
        for args, shown in (([], True), (["-q"], False)):
            with self.subTest(args=args):
                terminal, other_end = pty.openpty()
                with open(os.devnull, "wb") as null:
                    run = subprocess.run([KELMO, *args] + ["a.mov"] * 30, cwd=self.folder,
                                         stdout=null, stderr=other_end, timeout=60)
                os.close(other_end)
                seen = b""
                while True:
                    try:
                        chunk = os.read(terminal, 4096)
                    except OSError:  # the other end closed
                        break
                    if not chunk:
                        break
                    seen += chunk
                os.close(terminal)
                self.assertEqual(run.returncode, 0)
                self.assertEqual(b"30/30 files" in seen, shown, seen)
                self.assertEqual(b"30 files read, 0 failed" in seen, shown, seen)

    def test_version_is_the_projects(self):
        with open(os.path.join(TOP, "CMakeLists.txt")) as f:
            version = re.search(r"project\(kelmo VERSION ([0-9.]+)", f.read()).group(1)
        code, out, err = self.run_kelmo("--version")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode(), "kelmo %s\n" % ".".join(version.split(".")[:3]))

    def test_output_comes_before_the_summary_in_one_file(self):
        self.write("a.mov", movie(mvhd(86400)))
        log = os.path.join(self.folder, "log")
        with open(log, "wb") as f:
            run = subprocess.run([KELMO, "a.mov", "missing.mov", "a.mov"], cwd=self.folder,
                                 stdout=f, stderr=subprocess.STDOUT)
        self.assertEqual(run.returncode, 1)
        with open(log) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "a.mov: MPEG-4 File")
        self.assertEqual(lines[2], "kelmo: missing.mov: No such file or directory")
        self.assertEqual(lines[-1], "3 files read, 1 failed")
        self.assertEqual(len(lines), 7)


class Writing(KelmoCase):
    def test_write_errors_are_errors(self):
        self.write("a.mov", movie(mvhd(86400)))
        ignore = lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)  # noqa: E731
        cases = [
            ("a full device", ["a.mov"], "full", None, "No space left on device"),
            ("the help on a full device", ["--help"], "full", None, "No space left on device"),
            ("a closed output", ["a.mov"], "closed", None, "Bad file descriptor"),
            ("JSON on a closed output", ["--json", "missing.mov"], "closed", None,
             "Bad file descriptor"),
            ("a closed pipe, its signal ignored", ["a.mov"], "pipe", ignore, "Broken pipe"),
        ]
        for name, args, target, before, reason in cases:
            with self.subTest(name):
                run = self.run_to(target, args, before)
                self.assertEqual(run.returncode, 1)
                self.assertTrue(run.stderr.decode().endswith(
                    "kelmo: write error: %s\n" % reason), run.stderr)

    def test_a_closed_pipe_ends_the_command_by_its_signal(self):
        names = []
        for i in range(200):
            names.append(self.write("f%03d.mov" % i, movie(mvhd(86400))))
        run = self.run_to("pipe", names, None)
        self.assertEqual(run.returncode, -signal.SIGPIPE)
        self.assertEqual(run.stderr, b"")

    def run_to(self, target, args, before):
        if target == "full":
            with open("/dev/full", "wb") as out:
                return subprocess.run([KELMO, *args], cwd=self.folder, stdout=out,
                                      stderr=subprocess.PIPE, preexec_fn=before, timeout=60)
        if target == "closed":
            # The shell closes the command's standard output before it starts.
            return subprocess.run(["sh", "-c", 'exec "$0" "$@" >&-', KELMO, *args],
                                  cwd=self.folder, stderr=subprocess.PIPE, timeout=60)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            return subprocess.run([KELMO, *args], cwd=self.folder, stdout=write_end,
                                  stderr=subprocess.PIPE, preexec_fn=before, timeout=60)
        finally:
            os.close(write_end)


class Limits(KelmoCase):
    def test_memory_does_not_grow_with_a_documents_output(self):
        # An item-list title of 16 MB, against the same file with a title of 10 bytes: held
        # whole, the text alone would pass the ceiling.
        size = 16 << 20
        self.write("small.mp4", movie(user_data(item_list(value(b"\xa9nam", b"x" * 10)))))
        with open(os.path.join(self.folder, "big.mp4"), "wb") as f:
            f.write(movie(user_data(item_list(value(b"\xa9nam", b"t" * size)))))
        ceiling_kb = 8 << 10
        cases = [
            ("one file", ["--json"], ["small.mp4"], ["big.mp4"]),
            ("on eight threads", ["-j", "8"], ["small.mp4"] * 3,
             ["small.mp4", "big.mp4", "big.mp4"]),
        ]
        for name, options, small_files, big_files in cases:
            with self.subTest(name):
                small = self.peak_kilobytes(*options, *small_files)
                big = self.peak_kilobytes(*options, *big_files)
                self.assertLess(big - small, ceiling_kb, (small, big))
        code, docs, err = self.json_lines("-j", "8", "big.mp4", "small.mp4")
        self.assertEqual(code, 0, err)
        self.assertEqual([len(d["properties"][0]["value"]) for d in docs], [size, 10])

    def test_csv_keeps_its_rows_out_of_memory(self):
        # Without -k the rows wait for the header in a temporary file: 3000 files of 4 KB of
        # text each (12 MB held whole) take hardly more memory than 30.
        data = movie(mvhd(86400), user_data(atom(b"\xa9nam", record(0, b"t" * 2000)),
                                            atom(b"\xa9cmt", record(0, b"c" * 2000))))
        for i in range(3000):
            self.write("many/f%04d.mp4" % i, data)
        for i in range(30):
            self.write("few/f%04d.mp4" % i, data)
        for args in (["--csv"], ["--csv", "-k", "comment,title"], ["--csv", "-j", "4"]):
            with self.subTest(args=args):
                few = self.peak_kilobytes(*args, "few")
                many = self.peak_kilobytes(*args, "many")
                self.assertLess(many - few, 4 << 10, (few, many))
        code, out, err = self.run_kelmo("-q", "--csv", "many")
        rows = list(csv.reader(io.StringIO(out.decode(), newline="")))
        self.assertEqual((code, len(rows), rows[0]), (0, 3001, ["file", "comment",
                                                                 "creation_date", "title"]))
        self.assertEqual(rows[-1], ["many/f2999.mp4", "c" * 2000, "1904-01-02T00:00:00Z",
                                    "t" * 2000])

    def test_standard_input_of_any_size_in_flat_memory(self):
        # Under a limit of address space far below what they carry: zeros end at once, as
        # their first bytes show, and a movie larger than the limit is read as its path is.
        self.write("a.mov", movie(mvhd(86400)))
        limit_kb = 192 << 10
        if subprocess.run(["sh", "-c", 'ulimit -v %d && exec "$0" --version' % limit_kb,
                           KELMO], capture_output=True).returncode != 0:
            self.skipTest("the command cannot start in %d MB of address space" % (limit_kb >> 10))
        big = os.path.join(self.folder, "big.mov")
        mdat = 256 << 20
        with open(big, "wb") as f:
            f.write(struct.pack(">I4s", 8 + mdat, b"mdat"))
            f.seek(8 + mdat)  # the media data a hole of zeros, on disk as in the pipe
            f.write(atom(b"moov", mvhd(2 * 86400), user_data(
                atom(b"\xa9nam", record(0, b"After the media")))))
        cases = [
            ("zeros", "head -c 1000000000 /dev/zero", ["--json", "-", "a.mov"]),
            ("endless zeros", "cat /dev/zero", ["-"]),
            ("a movie larger than the limit", "cat big.mov", ["--json", "-", "a.mov"]),
        ]
        for name, source, args in cases:
            with self.subTest(name):
                script = 'ulimit -v %d && %s | "$0" "$@"' % (limit_kb, source)
                run = subprocess.run(["sh", "-c", script, KELMO, *args], cwd=self.folder,
                                     capture_output=True, timeout=120)
                err = run.stderr.decode()
                if name == "a movie larger than the limit":
                    code, expected, _ = self.json_lines("big.mov", "a.mov")
                    expected[0]["file"] = "-"
                    self.assertEqual(run.returncode, 0, err)
                    self.assertEqual([json.loads(line) for line in run.stdout.splitlines()],
                                     expected)
                    self.assertEqual(expected[0]["properties"][1]["value"], "After the media")
                    continue
                self.assertEqual(run.returncode, 1)
                self.assertTrue(err.startswith("kelmo: -: not a QuickTime or MPEG-4 file\n"),
                                err)
                if "--json" in args:
                    docs = [json.loads(line) for line in run.stdout.splitlines()]
                    self.assertEqual(docs[0], error_record("-", "not a QuickTime or MPEG-4 file"))
                    self.assertEqual(docs[1]["error"], None)
        # Zeros from the device itself, redirected rather than piped.
        with open("/dev/zero", "rb") as zero:
            run = subprocess.run([KELMO, "-"], stdin=zero, capture_output=True, timeout=60)
        self.assertEqual((run.returncode, run.stderr),
                         (1, b"kelmo: -: not a QuickTime or MPEG-4 file\n"))


class LibraryView(KelmoCase):
    """The library's view beside the host's: what it adds, how each output shows it, --host."""

    def clip(self):
        header = atom(b"mvhd", struct.pack(">IIIII", 0, 86400, 0, 600, 2 * 3600 * 600 + 4527),
                      bytes(80))
        sound = atom(b"mp4a", bytes(6), struct.pack(">HHHIHHHHI", 1, 0, 0, 0, 2, 16, 0, 0,
                                                      44100 << 16))
        media = atom(b"mdia",
                     atom(b"mdhd", struct.pack(">IIIIIHH", 0, 0, 0, 44100, 44100 * 3,
                                               (6 << 10) | (18 << 5) | 1, 0)),
                     atom(b"hdlr", struct.pack(">II4s", 0, 0, b"soun"), bytes(12)),
                     atom(b"minf", atom(b"stbl", atom(b"stsd", struct.pack(">II", 0, 1), sound))))
        self.write("a.mov", movie(header, atom(b"trak", media),
                                  user_data(atom(b"\xa9nam", record(0, b"Hi")))))

    def test_each_output_shows_the_additions_and_host_shows_none(self):
        self.clip()
        code, out, err = self.run_kelmo("a.mov")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.decode(),
                         "a.mov: MPEG-4 File\n"
                         "  creation date           1904-01-02 00:00:00 UTC\n"
                         "  duration                2:00:07.545\n"
                         "  track 1:\n"
                         "    kind                  audio\n"
                         "    codec                 mp4a\n"
                         "    language              fra\n"
                         "    duration              0:00:03.000\n"
                         "    sample rate           44100\n"
                         "    channels              2\n"
                         "  title                   Hi\n"
                         "  audio channels          2\n")
        code, docs, err = self.json_lines("a.mov")
        self.assertEqual(code, 0, err)
        properties = docs[0]["properties"]
        self.assertEqual(properties[1], {"id": None, "key": "duration", "type": "duration",
                                         "value": 7207.545})
        self.assertEqual(properties[5], {"id": None, "key": "duration", "type": "duration",
                                         "value": 3.0, "track": 1})
        self.assertEqual(properties[8], {"id": 187, "key": "title", "type": "text",
                                         "value": "Hi", "language": "eng"})
        code, out, err = self.run_kelmo("--json", "a.mov")
        self.assertIn(b'"value":7207.545}', out)
        # --host: exactly the host's properties and calls, none of the library's.
        code, docs, err = self.json_lines("--host", "a.mov")
        self.assertEqual([(p["id"], p["key"]) for p in docs[0]["properties"]],
                         [(171, "creation_date"), (187, "title"), (224, "audio_channels")])
        self.assertEqual(set(docs[0]["properties"][1]), {"id", "key", "type", "value"})
        code, out, err = self.run_kelmo("--trace", "--host", "a.mov")
        self.assertNotIn(b"Library", out)
        code, out, err = self.run_kelmo("--trace", "a.mov")
        self.assertIn(b"Library", out)

    def test_keys_select_the_librarys_properties(self):
        self.clip()
        code, out, err = self.run_kelmo("-s", "-k", "duration,sample_rate", "a.mov")
        self.assertEqual((code, out.decode()), (0, "2:00:07.545\n0:00:03.000\n44100\n"))
        code, out, err = self.run_kelmo("--host", "-k", "duration", "a.mov")
        self.assertEqual(code, 2)
        self.assertIn("not in the host's view", err)
        code, out, err = self.run_kelmo("-s", "-k", "com.example:none", "a.mov")
        self.assertEqual((code, out), (0, b""))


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
