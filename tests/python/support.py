"""What the Python package's tests share: the command's records and the package's documents
in the same JSON form."""
import datetime
import json
import os
import struct
import subprocess

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def command_records(kelmo, arguments):
    """The records `kelmo --json ARGUMENTS...` writes, one per file."""
    done = subprocess.run([kelmo, "--json"] + arguments, capture_output=True)
    if done.returncode not in (0, 1):
        raise AssertionError("kelmo exited with %d: %s" % (done.returncode, done.stderr.decode()))
    return [json.loads(line) for line in done.stdout.decode().splitlines()]


def json_value(value):
    """A property value as the command writes it: a date as 'YYYY-MM-DDThh:mm:ssZ'."""
    if isinstance(value, datetime.datetime):
        if value.utcoffset() != datetime.timedelta(0):
            raise AssertionError("a date not in UTC: %r" % (value,))
        return "%04d-%02d-%02dT%02d:%02d:%02dZ" % (value.year, value.month, value.day,
                                                    value.hour, value.minute, value.second)
    return value


def json_document(document):
    """A document dict (Document.as_dict) with its values as the command writes them."""
    properties = [{**prop, "value": json_value(prop["value"])} for prop in document["properties"]]
    return {**document, "properties": properties}


def write_failing_file(path):
    """A file whose second top-level atom has a negative 64-bit size: the filter fails on it
    with status 9."""
    with open(path, "wb") as out:
        out.write(struct.pack(">I4s4sI", 16, b"ftyp", b"isom", 0))
        out.write(struct.pack(">I4sQ", 1, b"free", 0x8000000000000005) + bytes(8))
    return path
