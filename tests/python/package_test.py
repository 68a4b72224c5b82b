#!/usr/bin/env python3
"""Tests of the Python package kelmo: its documents against `kelmo --json` of the same files,
read_many's order, bytes in memory, files that cannot be read, the property and document
records, the arguments that raise kelmo.Error, read_tree's walk, and the installed package.

    package_test.py KELMO BUILD_DIR [unittest options]

Needs $KELMO_LIBRARY (the built libkelmo) and the package on $PYTHONPATH, as ctest sets them.
"""
import datetime
import itertools
import json
import os
import pathlib
import pickle
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

import kelmo
from support import TOP, command_records, json_document, write_failing_file

KELMO = None
BUILD = None
MEDIA = os.path.join(TOP, "tests", "data", "media")
SAMPLES = os.path.join(TOP, "samples")


def every_file():
    """Every file of the test media and the samples, media or not, as the command is given them."""
    return [os.path.join(folder, name)
            for folder in (MEDIA, SAMPLES) for name in sorted(os.listdir(folder))]


class BadFiles:
    """Files that cannot be read, each with the kelmo_error it gives."""

    def __init__(self, directory):
        empty = os.path.join(directory, "empty.mp4")
        open(empty, "wb").close()
        negative = write_failing_file(os.path.join(directory, "negative-size.mp4"))
        self.cases = [
            (os.path.join(directory, "missing.mov"), kelmo.ERROR_OPEN),
            (directory, kelmo.ERROR_OPEN),
            (negative + "\0.mov", kelmo.ERROR_OPEN),
            (empty, kelmo.ERROR_FORMAT),
            (os.path.join(MEDIA, "README.md"), kelmo.ERROR_FORMAT),
            (negative, kelmo.ERROR_FILTER),
        ]


class PackageCase(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)
        self.bad = BadFiles(self.scratch.name)

    def test_documents_are_the_commands_records(self):
        # The command walks a directory that it is given, where the package reads it as a file,
        # and takes no argument with a NUL in it.
        files = every_file() + [path for path, _ in self.bad.cases
                                if "\0" not in path and not os.path.isdir(path)]
        for options, flags in [({}, []),
                               ({"file_id": 1724}, ["--file-id", "1724"]),
                               ({"read_in_pieces": True}, ["--resume"])]:
            expected = command_records(KELMO, flags + files)
            got = [json_document(d.as_dict()) for d in kelmo.read_many(files, jobs=4, **options)]
            self.assertEqual(len(got), len(expected))
            for document, record in zip(got, expected):
                with self.subTest(options=options, file=record["file"]):
                    self.assertEqual(document, record)

    def test_bad_files_give_documents_with_their_error(self):
        for path, code in self.bad.cases:
            with self.subTest(path=path):
                document = kelmo.read(path)
                self.assertFalse(document)
                self.assertEqual(document.error_code, code)
                self.assertTrue(document.error)
        self.assertTrue(kelmo.read(os.path.join(SAMPLES, "sample.mov")))
        with self.assertRaises(OSError):
            kelmo.load_library(os.path.join(self.scratch.name, "libkelmo.so.1"))

    def test_read_many_keeps_the_input_order(self):
        files = every_file() * 6
        random.Random(14).shuffle(files)
        alone = {path: kelmo.read(path).as_dict() for path in set(files)}
        for jobs in (1, 3, 8):
            with self.subTest(jobs=jobs):
                got = [d.as_dict() for d in kelmo.read_many(iter(files), jobs=jobs)]
                self.assertEqual(got, [alone[path] for path in files])
        # Left early, the generator ends its reading processes.
        first = list(itertools.islice(kelmo.read_many(files, jobs=4), 5))
        self.assertEqual([d.file for d in first], files[:5])

    def test_a_reading_process_that_dies_fails_the_files_it_held(self):
        # Each reading process answers one batch and then exits.
        one_batch = ("import os, pickle, sys, kelmo\n"
                     "paths, file_id, pieces, host = pickle.load(sys.stdin.buffer)\n"
                     "pickle.dump([kelmo.read(p) for p in paths], sys.stdout.buffer)\n"
                     "sys.stdout.flush()\n"
                     "os._exit(3)\n")
        start = kelmo._Readers._start
        kelmo._Readers._start = lambda readers: subprocess.Popen(
            [sys.executable, "-c", one_batch], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(setattr, kelmo._Readers, "_start", start)
        files = every_file() * 20
        got = list(kelmo.read_many(files, jobs=2))
        self.assertEqual([d.file for d in got], files)
        failed = [d for d in got if d.error == "the reading process ended (exit status 3)"]
        self.assertTrue(failed)
        for document in failed:
            self.assertEqual(document.error_code, kelmo.ERROR_READ)
        read = [d for d in got if d not in failed]
        self.assertEqual([d.as_dict() for d in read[:64]],
                         [kelmo.read(path).as_dict() for path in files[:64]])

    def test_bytes_read_as_their_file(self):
        for path in every_file():
            with open(path, "rb") as source:
                data = source.read()
            expected = kelmo.read(path).as_dict() | {"file": None}
            with self.subTest(path=path):
                self.assertEqual(kelmo.read_bytes(data).as_dict(), expected)
                self.assertEqual(kelmo.read_bytes(memoryview(bytearray(data))).as_dict(),
                                 expected)

    def test_properties_and_documents_are_immutable_records(self):
        document = kelmo.read(os.path.join(SAMPLES, "sample.mov"))
        record = document.as_dict()
        dates = [p for p in document.properties if p.type == "date"]
        self.assertTrue(dates and len(dates) < len(document.properties))
        for prop, expected in zip(document.properties, record["properties"]):
            with self.subTest(key=prop.key):
                # Attributes, and the mapping of today's dict records, give the same.
                self.assertEqual((prop.id, prop.key, prop.type, prop.value),
                                 (prop["id"], prop["key"], prop["type"], prop["value"]))
                self.assertEqual(dict(prop), expected)
                self.assertEqual(prop, expected)
                self.assertEqual("days" in prop, prop.type == "date")
                self.assertEqual(prop.get("days"), prop.days)
                self.assertEqual(pickle.loads(pickle.dumps(prop)), prop)
                with self.assertRaises(AttributeError):
                    prop.value = "changed"
        self.assertIsInstance(dates[0].value, datetime.datetime)
        self.assertIsInstance(dates[0].days, float)
        with self.assertRaises(KeyError):
            document.properties[0]["label"]
        with self.assertRaises(AttributeError):
            document.file = "other.mov"
        self.assertEqual(document.find("title"), "Harbour at dusk")
        self.assertEqual(pickle.loads(pickle.dumps(document)), document)
        self.assertEqual(len({document, kelmo.read(os.path.join(SAMPLES, "sample.mov"))}), 1)

    def test_the_librarys_view_host_view_and_pictures(self):
        path = os.path.join(MEDIA, "mutagen-has-tags.m4a")
        library, host = kelmo.read(path), kelmo.read(path, host=True)
        # The host's view is the library's without the properties it has no id for, and
        # without their fields: exactly the command's --host records.
        self.assertEqual(json_document(host.as_dict()) | {"file": None},
                         command_records(KELMO, ["--host", path])[0] | {"file": None})
        self.assertTrue(all(p.id is not None and p.track is None for p in host.properties))
        self.assertEqual([p for p in library.properties if p.id is not None and p.track is None],
                         list(host.properties))
        duration = next(p for p in library.properties if p.key == "duration" and not p.track)
        self.assertEqual((duration.id, duration.type, duration.value), (None, "duration", 3.707))
        self.assertEqual({p.track for p in library.properties if p.key == "kind"}, {1})
        # Pictures: their bytes on request, from the file or from the bytes read.
        pictures = library.pictures()
        self.assertEqual([p.value["format"] for p in pictures], ["png", "jpeg"])
        with open(path, "rb") as f:
            data = f.read()
        first = library.picture(0)
        self.assertTrue(first.startswith(b"\x89PNG"))
        self.assertEqual(len(first), pictures[0].value["size"])
        self.assertTrue(library.picture(1).startswith(b"\xff\xd8\xff"))
        from_bytes = kelmo.read_bytes(data)
        self.assertEqual(from_bytes.picture(1, data), library.picture(1))
        with self.assertRaises(OSError):
            from_bytes.picture(0)
        with self.assertRaises(IndexError):
            library.picture(2)
        self.assertEqual(host.pictures(), [])

    def test_the_version_is_the_librarys(self):
        self.assertRegex(kelmo.__version__, r"^\d+\.\d+\.\d+$")
        self.assertEqual(kelmo.__version__, kelmo.version())
        with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as cmake:
            self.assertIn("project(kelmo VERSION %s " % kelmo.__version__, cmake.read())

    def test_bad_arguments_raise_kelmo_error(self):
        sample = os.path.join(SAMPLES, "sample.mov")
        with open(sample, "rb") as source:
            data = source.read()
        calls = [
            ("file_id -1", lambda: kelmo.read(sample, file_id=-1)),
            ("file_id 65536", lambda: kelmo.read(sample, file_id=65536)),
            ("file_id 2**40", lambda: kelmo.read(sample, file_id=2 ** 40)),
            ("file_id '3'", lambda: kelmo.read(sample, file_id="3")),
            ("file_id 1724.0", lambda: kelmo.read_bytes(data, file_id=1724.0)),
            ("file_id True", lambda: kelmo.read(sample, file_id=True)),
            ("read_many file_id -1", lambda: kelmo.read_many([sample], file_id=-1)),
            ("jobs 1.5", lambda: kelmo.read_many([sample], jobs=1.5)),
            ("jobs '2'", lambda: kelmo.read_many([sample], jobs="2")),
            ("jobs 0", lambda: kelmo.read_many([sample], jobs=0)),
            ("jobs -3", lambda: kelmo.read_tree([SAMPLES], jobs=-3)),
            ("path None", lambda: kelmo.read(None)),
            ("path 3", lambda: kelmo.read(3)),
            ("path list", lambda: kelmo.read([sample])),
            ("data str", lambda: kelmo.read_bytes("not bytes")),
            ("data int", lambda: kelmo.read_bytes(5)),
            ("paths one str", lambda: kelmo.read_many(sample)),
            ("paths int", lambda: kelmo.read_many(7)),
            ("paths holding an int", lambda: list(kelmo.read_many([sample, 7]))),
            ("paths holding None, jobs 2", lambda: list(kelmo.read_many([sample, None], 2))),
            ("read_tree paths holding a float", lambda: list(kelmo.read_tree([SAMPLES, 1.0]))),
            ("library path 3", lambda: kelmo.load_library(3)),
        ]
        for name, call in calls:
            with self.subTest(name), self.assertRaises(kelmo.Error) as raised:
                call()
            self.assertIsInstance(raised.exception, ValueError)
            self.assertIsInstance(raised.exception, TypeError)
        # The bounds themselves, and the other kinds of path, are taken.
        self.assertEqual(kelmo.read(sample, file_id=65535).error_code, kelmo.ERROR_FILTER)
        self.assertTrue(kelmo.read(pathlib.Path(sample), file_id=0))
        self.assertTrue(kelmo.read(os.fsencode(sample)))
        self.assertTrue(kelmo.read_bytes(bytearray(data)))

    def test_read_tree_walks_as_the_command(self):
        tree = os.path.join(self.scratch.name, "tree")
        os.makedirs(os.path.join(tree, "Sub", "deeper"))
        sample = os.path.join(SAMPLES, "sample.mov")
        for name in ["Sub/deeper/b.MOV", "Sub/a.m4a", "..mov", ".mov", "c.mov.txt", "d.Qt",
                     "Z.3g2", "\u00e4.mp4"]:
            shutil.copyfile(sample, os.path.join(tree, name))
        os.symlink(os.path.join(tree, "Sub"), os.path.join(tree, "link-to-dir"))
        os.symlink(sample, os.path.join(tree, "link-to-file.mov"))
        roots = [tree, SAMPLES, self.bad.cases[0][0], self.bad.cases[-1][0]]
        expected = command_records(KELMO, roots)
        self.assertGreater(len(expected), 10)
        for jobs in (1, 3):
            with self.subTest(jobs=jobs):
                got = [json_document(d.as_dict()) for d in kelmo.read_tree(roots, jobs=jobs)]
                self.assertEqual(got, expected)
        self.assertEqual([d.file for d in kelmo.read_tree(pathlib.Path(tree))],
                         [r["file"] for r in command_records(KELMO, [tree])])

    def test_a_document_past_the_librarys_limit_is_cut_and_says_so(self):
        # 100 005 keywords of one byte, 255 to a box, then a title: the library keeps 100 000
        # properties of a document; kelmo --json, which streams, gives them all.
        count, boxes = 100005, []
        for start in range(0, count, 255):
            n = min(255, count - start)
            body = struct.pack(">IHB", 0, 0x15C7, n) + b"\x01k" * n
            boxes.append(struct.pack(">I4s", 8 + len(body), b"kywd") + body)
        title = struct.pack(">HH", 3, 0) + b"end"
        udta = b"".join(boxes) + struct.pack(">I4s", 8 + len(title), b"\xa9nam") + title
        moov = struct.pack(">I4s", 8 + len(udta), b"udta") + udta
        data = (struct.pack(">I4s4sI", 16, b"ftyp", b"qt  ", 0)
                + struct.pack(">I4s", 8 + len(moov), b"moov") + moov)
        path = os.path.join(self.scratch.name, "many-keywords.mov")
        with open(path, "wb") as out:
            out.write(data)
        whole = command_records(KELMO, [path])[0]
        self.assertEqual(len(whole["properties"]), count + 1)
        self.assertNotIn("cut", whole)
        for document in [kelmo.read(path), kelmo.read_bytes(data),
                         *kelmo.read_many([path, path], jobs=2)]:
            self.assertTrue(document)
            self.assertTrue(document.cut)
            record = document.as_dict()
            self.assertEqual(record["properties"], whole["properties"][:100000])
            self.assertIs(json.loads(json.dumps(record, default=str))["cut"], True)
        small = kelmo.read(os.path.join(SAMPLES, "sample.mov"))
        self.assertFalse(small.cut)
        self.assertNotIn("cut", small.as_dict())

    def test_walk_gives_the_commands_inputs_and_refuses_what_is_no_path(self):
        tree = os.path.join(self.scratch.name, "walked")
        os.makedirs(os.path.join(tree, "b", "c"))
        for name in ["b/c/x.MP4", "a.mov", "b/.mov", "b/notes.txt", "\u00e4.m4a", "b/c/y.3gp"]:
            with open(os.path.join(tree, name), "wb") as f:
                f.write(b"x")
        os.symlink(os.path.join(tree, "b"), os.path.join(tree, "link-to-dir"))
        missing = os.path.join(self.scratch.name, "missing.mov")
        roots = [missing, tree, os.path.join(SAMPLES, "sample.mov")]
        expected = [r["file"] for r in command_records(KELMO, roots)]
        self.assertEqual([found.path for found in kelmo.walk(roots)], expected)
        self.assertEqual(expected[1:5], [os.path.join(tree, n) for n in
                                         ["a.mov", "b/c/x.MP4", "b/c/y.3gp", "\u00e4.m4a"]])
        self.assertTrue(all(found.error is None for found in kelmo.walk(roots)))
        self.assertEqual(kelmo.walk(pathlib.Path(tree)), kelmo.walk([tree]))
        self.assertEqual(kelmo.list_files(tree), expected[1:5])
        self.assertEqual(kelmo.walk([]), [])
        # A directory the walk could not take is a document with the reason, in its place, as
        # the command's record of it (root can read every directory: the walk's answer is
        # given here).
        sample = os.path.join(SAMPLES, "sample.mov")
        given = [kelmo.Input(sample, None), kelmo.Input(tree + "/b", "Permission denied"),
                 kelmo.Input(sample, None)]
        with unittest.mock.patch.object(kelmo, "walk", lambda paths: given):
            documents = list(kelmo.read_tree([tree], jobs=2))
        self.assertEqual([d.error for d in documents], [None, "Permission denied", None])
        self.assertEqual(json_document(documents[1].as_dict()), {
            "file": tree + "/b", "file_id": None, "format": None, "properties": [],
            "status": None, "error": "Permission denied"})
        self.assertEqual(documents[1].error_code, kelmo.ERROR_OPEN)
        for name, argument in (("a number", 3), ("a list holding a number", [tree, 3]),
                               ("a NUL", ["a\0b"])):
            with self.subTest(name), self.assertRaises(kelmo.Error):
                kelmo.walk(argument)

    def test_a_library_inside_the_package_comes_first(self):
        # As a wheel installs it: the package with the library beside its modules, which is
        # taken before $KELMO_LIBRARY and before the system's search.
        copy = os.path.join(self.scratch.name, "site", "kelmo")
        shutil.copytree(os.path.dirname(kelmo.__file__), copy,
                        ignore=shutil.ignore_patterns("__pycache__"))
        for name in ("libkelmo.so.1", "libpomrix.so.1"):
            shutil.copyfile(os.path.join(BUILD, name), os.path.join(copy, name))
        # $KELMO_LIBRARY names a library that loads, so that the order shows.
        environment = dict(os.environ, PYTHONPATH=os.path.dirname(copy),
                           KELMO_LIBRARY=os.path.join(BUILD, "libkelmo.so.1"))
        shown = subprocess.run(
            [sys.executable, "-c", "import kelmo; print(kelmo.load_library().path)"],
            env=environment, cwd=self.scratch.name, check=True, capture_output=True, text=True)
        self.assertEqual(shown.stdout.strip(), os.path.join(copy, "libkelmo.so.1"))

    def test_installed_package_finds_the_installed_library(self):
        prefix = os.path.join(self.scratch.name, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL, env=dict(os.environ, KELMO_PYTHON=sys.executable))
        # The install rules ask this interpreter where it looks for packages under the prefix.
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("KELMO_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH")}
        places = [folder for folder, _, names in os.walk(prefix)
                  if os.path.basename(folder) == "kelmo" and "__init__.py" in names]
        self.assertEqual(len(places), 1, places)
        self.assertTrue({"py.typed", "_location.py", "_version.py"} <= set(os.listdir(places[0])))
        environment["PYTHONPATH"] = os.path.dirname(places[0])
        sample = os.path.join(SAMPLES, "sample.mov")
        shown = subprocess.run(
            [sys.executable, "-c",
             "import json, sys, kelmo\n"
             "print(kelmo.__file__)\n"
             "print(kelmo.load_library().path)\n"
             "print(kelmo.__version__)\n"
             "print(json.dumps(kelmo.read(sys.argv[1]).as_dict(), default=str))\n", sample],
            env=environment, cwd=self.scratch.name, check=True, capture_output=True, text=True)
        package, library, version, document = shown.stdout.splitlines()
        self.assertEqual(version, kelmo.version())
        self.assertTrue(package.startswith(prefix + os.sep), package)
        self.assertTrue(library.startswith(prefix + os.sep), library)
        self.assertEqual(json.loads(document),
                         json.loads(json.dumps(kelmo.read(sample).as_dict(), default=str)))


if __name__ == "__main__":
    KELMO, BUILD = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
