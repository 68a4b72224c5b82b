#!/usr/bin/env python3
"""Tests of kelmo.dask: read_tree on a local cluster of two worker processes over the test
media, its documents and its property rows against `kelmo --json` of the same roots.

    dask_test.py KELMO [unittest options]

Exits with 77 (skipped) when python3-dask or python3-distributed is not installed.
"""
import logging
import math
import os
import shutil
import sys
import tempfile
import unittest

try:
    from dask.distributed import Client, LocalCluster
except ImportError:
    print("skipped: python3-dask and python3-distributed are not installed")
    sys.exit(77)

import kelmo.dask
import pandas
from support import TOP, command_records, json_document, json_value, write_failing_file

KELMO = None


class ReadTreeCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                   dashboard_address=None, silence_logs=logging.ERROR)
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        # Besides the media folders: a file the filter fails on, a path that is not there, and a
        # tree of names and links the walk takes or leaves as the command does.
        failing = write_failing_file(os.path.join(scratch.name, "negative-size.mp4"))
        tree = os.path.join(scratch.name, "tree")
        os.makedirs(os.path.join(tree, "Sub", "deeper"))
        sample = os.path.join(TOP, "samples", "sample.mov")
        for name in ["Sub/deeper/b.MOV", "Sub/a.m4a", "..mov", ".mov", "c.mov.txt", "d.Qt",
                     "Z.3g2", "ä.mp4"]:
            shutil.copyfile(sample, os.path.join(tree, name))
        os.symlink(os.path.join(tree, "Sub"), os.path.join(tree, "link-to-dir"))
        os.symlink(sample, os.path.join(tree, "link-to-file.mov"))
        self.roots = [os.path.join(TOP, "samples"), os.path.join(TOP, "tests", "data", "media"),
                      failing, os.path.join(scratch.name, "missing.mov"), tree]
        self.expected = command_records(KELMO, self.roots)

    def test_documents_and_rows_are_the_commands(self):
        documents = kelmo.dask.read_tree(self.roots, self.client, partition_size=4)
        self.assertGreater(documents.npartitions, 2)
        got = [json_document(document) for document in documents.compute()]
        self.assertEqual([d["file"] for d in got], [r["file"] for r in self.expected])
        for document, record in zip(got, self.expected):
            with self.subTest(file=record["file"]):
                self.assertEqual(document, record)

        frame = kelmo.dask.property_frame(documents).compute()
        self.assertEqual(list(frame.columns), kelmo.dask.COLUMNS)
        rows = [tuple(None if (isinstance(v, float) and math.isnan(v)) or v is pandas.NA
                      else json_value(v) for v in row)
                for row in frame.itertuples(index=False)]
        # The frame's id column is an integer: 0 for a property of the library's view.
        expected_rows = [(r["file"], r["file_id"], r["format"], r["status"], r["error"], index,
                          p["id"] or 0, p["key"], p["type"], p["value"], p.get("days"),
                          p.get("track"), p.get("language"), p.get("start"))
                         for r in self.expected for index, p in enumerate(r["properties"])]
        self.assertGreater(len(expected_rows), 100)
        self.assertTrue(any(row[11] is not None for row in expected_rows))
        self.assertTrue(any(row[13] is not None for row in expected_rows))
        self.assertEqual(rows, expected_rows)

    def test_workers_that_cannot_load_the_library_fail_the_call(self):
        missing = os.path.join(TOP, "no-such-dir", "libkelmo.so.1")
        with self.assertRaisesRegex(OSError, "libkelmo cannot be loaded"):
            kelmo.dask.read_tree(self.roots, self.client, library=missing)


if __name__ == "__main__":
    KELMO = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:])
