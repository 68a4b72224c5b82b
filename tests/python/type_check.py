#!/usr/bin/env python3
"""The Python package's type hints checked by mypy --strict, with the settings of
pyproject.toml, as a program of a user's would see them through py.typed.

    type_check.py CACHE_DIR

Exits with 77 (skipped) when mypy is not installed (Debian's mypy).
"""
import os
import sys

try:
    from mypy import api
except ImportError:
    print("skipped: mypy is not installed")
    sys.exit(77)

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# A caller's use of the package: the records' types are what the package says they are.
CALLER = '''
import datetime
from typing import List, Optional
import kelmo

document: kelmo.Document = kelmo.read("movie.mov", file_id=1724)
title: kelmo.Value = document.find("title")
keys: List[str] = [p.key for p in document.properties]
days: Optional[float] = document.properties[0].days
dates = [p.value for p in kelmo.read_tree(["/media"], jobs=2).__next__().properties
         if isinstance(p.value, datetime.datetime)]
version: str = kelmo.__version__
try:
    kelmo.read_bytes(b"", file_id=3)
except kelmo.Error as error:
    message: str = str(error)
'''


def main():
    caller = os.path.join(sys.argv[1], "caller.py")
    os.makedirs(sys.argv[1], exist_ok=True)
    with open(caller, "w", encoding="utf-8") as out:
        out.write(CALLER)
    os.environ["MYPYPATH"] = os.path.join(TOP, "python")
    out, err, status = api.run(["--strict", "--config-file", os.path.join(TOP, "pyproject.toml"),
                                "--cache-dir", os.path.join(sys.argv[1], "cache"),
                                os.path.join(TOP, "python", "kelmo"), caller])
    sys.stdout.write(out)
    sys.stderr.write(err)
    return status


if __name__ == "__main__":
    sys.exit(main())
