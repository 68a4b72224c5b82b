#!/usr/bin/env python3
"""Tests of the Python package kelmo: its documents against `kelmo --json` of the same files,
read_many's order, bytes in memory, files that cannot be read, and the installed package.

    package_test.py KELMO BUILD_DIR [unittest options]

Needs $KELMO_LIBRARY (the built libkelmo) and the package on $PYTHONPATH, as ctest sets them.
"""
import itertools
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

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
                     "paths, file_id, pieces = pickle.load(sys.stdin.buffer)\n"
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

    def test_installed_package_finds_the_installed_library(self):
        prefix = os.path.join(self.scratch.name, "prefix")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        environment = {name: value for name, value in os.environ.items()
                       if name not in ("KELMO_LIBRARY", "PYTHONPATH", "LD_LIBRARY_PATH",
                                       "KELMO_PYTHON_DIR")}
        environment["PYTHONPATH"] = os.path.join(prefix, os.environ["KELMO_PYTHON_DIR"])
        sample = os.path.join(SAMPLES, "sample.mov")
        shown = subprocess.run(
            [sys.executable, "-c",
             "import json, sys, kelmo\n"
             "print(kelmo.__file__)\n"
             "print(kelmo.load_library().path)\n"
             "print(json.dumps(kelmo.read(sys.argv[1]).as_dict(), default=str))\n", sample],
            env=environment, cwd=self.scratch.name, check=True, capture_output=True, text=True)
        package, library, document = shown.stdout.splitlines()
        self.assertTrue(package.startswith(prefix + os.sep), package)
        self.assertTrue(library.startswith(prefix + os.sep), library)
        self.assertEqual(json.loads(document),
                         json.loads(json.dumps(kelmo.read(sample).as_dict(), default=str)))


if __name__ == "__main__":
    KELMO, BUILD = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:])
