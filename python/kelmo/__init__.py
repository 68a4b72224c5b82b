"""kelmo: the descriptive metadata of QuickTime and MPEG-4 files (.mov, .mp4, .m4a, .3gp, ...),
read through libkelmo's C interface.

    import kelmo
    document = kelmo.read("movie.mov")
    if document:
        print(document.find("title"))
    for document in kelmo.read_many(paths, jobs=8):
        ...

A file that cannot be read gives a Document whose `error` says why; nothing here raises for a
problem with a file. The library is found through $KELMO_LIBRARY, the place the install rules
put it beside this package, or the system's library search (see load_library).
"""
import collections
import ctypes
import datetime
import os
import pickle
import subprocess
import sys

from kelmo import _native

__all__ = ["Document", "read", "read_bytes", "read_many", "load_library", "version",
           "OK", "ERROR_OPEN", "ERROR_READ", "ERROR_FORMAT", "ERROR_FILTER", "ERROR_MEMORY"]

OK = _native.OK
ERROR_OPEN = _native.ERROR_OPEN
ERROR_READ = _native.ERROR_READ
ERROR_FORMAT = _native.ERROR_FORMAT
ERROR_FILTER = _native.ERROR_FILTER
ERROR_MEMORY = _native.ERROR_MEMORY

_TYPE_NAMES = {_native.TEXT: "text", _native.DATE: "date", _native.INTEGER: "integer"}
_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


def load_library(path=None):
    """Loads libkelmo from `path` (for every later read), or finds it: $KELMO_LIBRARY, then the
    installed place beside the package, then the system's search for libkelmo.so.1."""
    return _native.load(path)


def version():
    """The library's version, "1.0.0"."""
    return load_library().version().decode()


class Document:
    """One file as the library read it, with the fields of `kelmo --json`'s records.

    file        the path as given (None for bytes)
    file_id     1705 QuickTime movie, 1724 MPEG-4 file; None when not identified
    format      the format name the filter gave, or None
    properties  dicts in the order the filter emitted them: id, key, type ("text", "date",
                "integer") and value (str, a UTC datetime, int); a date also has "days", the
                filter's days from its base day, and its value is None when they give no time
                a datetime can hold
    status      the filter's status, 0 when read cleanly; None when the file was not read
    error       None when read cleanly, else what went wrong ("not a QuickTime or MPEG-4 file")
    error_code  the library's kelmo_error: OK, ERROR_OPEN, ERROR_READ, ERROR_FORMAT,
                ERROR_FILTER or ERROR_MEMORY
    """

    __slots__ = ("file", "file_id", "format", "properties", "status", "error", "error_code")

    def __init__(self, file, file_id, format, properties, status, error, error_code):
        self.file = file
        self.file_id = file_id
        self.format = format
        self.properties = properties
        self.status = status
        self.error = error
        self.error_code = error_code

    def __bool__(self):
        return self.error_code == OK

    def __repr__(self):
        return "Document(%r, file_id=%r, format=%r, %d properties, status=%r, error=%r)" % (
            self.file, self.file_id, self.format, len(self.properties), self.status, self.error)

    def __reduce__(self):
        # Pickled as its fields, which loads faster than a state to set: read_many's processes
        # and Dask's workers send documents by the thousand.
        return Document, tuple(getattr(self, name) for name in self.__slots__)

    def find(self, key):
        """The value of the first property with this key ("title"), or None."""
        for prop in self.properties:
            if prop["key"] == key:
                return prop["value"]
        return None

    def as_dict(self):
        """The record `kelmo --json` writes for the file, with Python values."""
        return {"file": self.file, "file_id": self.file_id, "format": self.format,
                "properties": self.properties, "status": self.status, "error": self.error}


_KEYS = {}  # the keys' bytes as text: the library gives the same few keys again and again


def _property(raw):
    kind = raw.type
    key = raw.key
    prop = {"id": raw.id, "key": _KEYS.get(key) or _KEYS.setdefault(key, key.decode()),
            "type": _TYPE_NAMES.get(kind, str(kind))}
    if kind == _native.TEXT:
        prop["value"] = ctypes.string_at(raw.text, raw.text_size).decode("utf-8", "surrogateescape")
    elif kind == _native.INTEGER:
        prop["value"] = raw.integer
    else:
        value = None
        if raw.has_time:
            try:
                value = _EPOCH + datetime.timedelta(seconds=raw.unix_seconds)
            except OverflowError:
                pass
        prop["value"] = value
        prop["days"] = raw.days
    return prop


def _finish(library, handle, file):
    """Reads an opened document, closes it and gives its Document. The null handle of an open
    that ran out of memory answers as a document that did (KELMO_ERROR_MEMORY)."""
    try:
        code = library.error_code(handle)
        if code != OK:
            return Document(file, None, None, [], None,
                            library.error_message(handle).decode("utf-8", "surrogateescape"),
                            code)
        code = library.read(handle)
        properties = []
        next_property, at = library.next_property, _native.Property.from_address
        while True:
            address = next_property(handle)
            if not address:
                break
            properties.append(_property(at(address)))
        format_name = library.format_name(handle)
        return Document(
            file, library.file_id(handle),
            format_name.decode("utf-8", "surrogateescape") if format_name else None,
            properties, library.status(handle),
            library.error_message(handle).decode("utf-8", "surrogateescape") if code != OK
            else None,
            code)
    finally:
        library.close(handle)


def _options(file_id, read_in_pieces):
    if not file_id and not read_in_pieces:
        return None  # the library's defaults
    return ctypes.byref(_native.Options(file_id, 1 if read_in_pieces else 0))


def read(path, file_id=0, read_in_pieces=False):
    """Opens, identifies and reads the file at `path` (str or os.PathLike).

    file_id nonzero reads the file as that id (1705, 1724, 1725) without identifying it;
    read_in_pieces stops at every break between top-level atoms and reads on, as a host that
    reads a document in pieces does (the properties are the same)."""
    library = load_library()
    given = os.fspath(path)
    encoded = os.fsencode(given)
    if b"\0" in encoded:
        # The C interface would take the path only up to it, which names another file.
        return Document(os.fsdecode(given), None, None, [], None, "embedded null byte",
                        ERROR_OPEN)
    handle = library.open(encoded, _options(file_id, read_in_pieces))
    return _finish(library, handle, os.fsdecode(given))


def read_bytes(data, file_id=0, read_in_pieces=False):
    """The same over bytes in memory (bytes, bytearray, memoryview); the Document's file is None."""
    library = load_library()
    data = bytes(data)
    handle = library.open_memory(data, len(data), _options(file_id, read_in_pieces))
    # `data` stays referenced here until the document is closed.
    return _finish(library, handle, None)


def read_many(paths, jobs=1, file_id=0, read_in_pieces=False):
    """Reads every path of the iterable and yields their Documents in the order of `paths`.

    With jobs > 1 the files are read by that many processes of this interpreter, started as
    they are needed and given batches of paths (threads would gain nothing: the interpreter's
    work per file is most of it). Only a few batches a process are read ahead, so a long or
    endless iterable is fine. A process that dies gives a Document with an error for every
    file it held, and the others are read on."""
    if jobs <= 1:
        for path in paths:
            yield read(path, file_id, read_in_pieces)
        return
    pool = _Readers(jobs, file_id, read_in_pieces)
    try:
        for batch in _batches(paths):
            yield from pool.send(batch)
        yield from pool.drain()
    finally:
        pool.close()


# A batch is at most this many paths and path bytes, so that the batches a process holds fit
# in its input pipe and a write to it never waits on the process.
_BATCH_PATHS = 64
_BATCH_BYTES = 16384
_AHEAD = 2  # batches a process holds


def _batches(paths):
    batch, size = [], 0
    for path in paths:
        path = os.fsdecode(os.fspath(path))
        batch.append(path)
        size += len(path.encode("utf-8", "surrogateescape"))
        if len(batch) == _BATCH_PATHS or size >= _BATCH_BYTES:
            yield batch
            batch, size = [], 0
    if batch:
        yield batch


class _Readers:
    """Reading processes, given batches in turn; the replies are taken in the order sent."""

    def __init__(self, jobs, file_id, read_in_pieces):
        self.options = (file_id, read_in_pieces)
        self.processes = [None] * jobs
        self.started = []  # every process, closed at the end: a dead one may hold replies
        self.held = collections.deque()  # (process, batch), in the order sent
        self.turn = 0

    def _start(self):
        environment = dict(os.environ)
        package_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        environment["PYTHONPATH"] = os.pathsep.join(
            [package_parent] + ([environment["PYTHONPATH"]] if "PYTHONPATH" in environment
                                else []))
        library = _native.loaded_path()
        command = [sys.executable, "-m", "kelmo._worker"] + ([library] if library else [])
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   env=environment)
        self.started.append(process)
        return process

    def send(self, batch):
        slot = self.turn
        self.turn = (slot + 1) % len(self.processes)
        process = self.processes[slot]
        if process is None or process.poll() is not None:
            process = self.processes[slot] = self._start()
        try:
            pickle.dump((batch,) + self.options, process.stdin, protocol=pickle.HIGHEST_PROTOCOL)
            process.stdin.flush()
        except OSError:
            pass  # the process is gone: taking its reply reports the batch
        self.held.append((process, batch))
        if len(self.held) >= _AHEAD * len(self.processes):
            return self._receive()
        return []

    def drain(self):
        while self.held:
            yield from self._receive()

    def _receive(self):
        process, batch = self.held.popleft()
        try:
            return pickle.load(process.stdout)
        except (EOFError, OSError, pickle.UnpicklingError):
            pass
        # The process died: this batch fails, as will the others it held when their turn
        # comes, and the next batch for its slot starts a new one.
        process.kill()
        code = process.wait()
        reason = "the reading process ended (%s)" % (
            "signal %d" % -code if code < 0 else "exit status %d" % code)
        return [Document(path, None, None, [], None, reason, ERROR_READ) for path in batch]

    def close(self):
        for process in self.started:
            try:
                process.stdin.close()
            except OSError:
                pass  # what a dead process was not given
        for process in self.started:
            process.stdout.close()
            process.wait()
