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
import concurrent.futures
import ctypes
import datetime
import os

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

    def __getstate__(self):
        return self.as_dict() | {"error_code": self.error_code}

    def __setstate__(self, state):
        for name in self.__slots__:
            setattr(self, name, state[name])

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


def _property(raw):
    kind = _TYPE_NAMES.get(raw.type, str(raw.type))
    prop = {"id": raw.id, "key": raw.key.decode(), "type": kind}
    if raw.type == _native.TEXT:
        prop["value"] = ctypes.string_at(raw.text, raw.text_size).decode("utf-8", "surrogateescape")
    elif raw.type == _native.INTEGER:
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
    """Reads an opened document, closes it and gives its Document."""
    if not handle:
        raise MemoryError("libkelmo: out of memory opening %r" % (file,))
    try:
        opened = library.error_code(handle) == OK
        properties = []
        if opened:
            library.read(handle)
            while True:
                raw = library.next_property(handle)
                if not raw:
                    break
                properties.append(_property(raw.contents))
        code = library.error_code(handle)
        format_name = library.format_name(handle)
        return Document(
            file=file,
            file_id=library.file_id(handle) if opened else None,
            format=format_name.decode("utf-8", "surrogateescape") if format_name else None,
            properties=properties,
            status=library.status(handle) if opened else None,
            error=library.error_message(handle).decode("utf-8", "surrogateescape") or None,
            error_code=code)
    finally:
        library.close(handle)


def _options(file_id, read_in_pieces):
    return ctypes.byref(_native.Options(file_id, 1 if read_in_pieces else 0))


def read(path, file_id=0, read_in_pieces=False):
    """Opens, identifies and reads the file at `path` (str or os.PathLike).

    file_id nonzero reads the file as that id (1705, 1724, 1725) without identifying it;
    read_in_pieces stops at every break between top-level atoms and reads on, as a host that
    reads a document in pieces does (the properties are the same)."""
    library = load_library()
    given = os.fspath(path)
    handle = library.open(os.fsencode(given), _options(file_id, read_in_pieces))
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

    With jobs > 1 the files are read on that many threads (the library releases the
    interpreter's lock while it reads, and its documents share nothing); a bounded number of
    files are read ahead, so a long or endless iterable is fine."""
    if jobs <= 1:
        for path in paths:
            yield read(path, file_id, read_in_pieces)
        return
    ahead = collections.deque()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        try:
            for path in paths:
                ahead.append(pool.submit(read, path, file_id, read_in_pieces))
                if len(ahead) >= 4 * jobs:
                    yield ahead.popleft().result()
            while ahead:
                yield ahead.popleft().result()
        finally:
            for future in ahead:
                future.cancel()
