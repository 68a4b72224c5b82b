"""kelmo: the descriptive metadata of QuickTime and MPEG-4 files (.mov, .mp4, .m4a, .3gp, ...),
read through libkelmo's C interface.

    import kelmo
    document = kelmo.read("movie.mov")
    if document:
        print(document.find("title"))
    for document in kelmo.read_many(paths, jobs=8):
        ...
    for document in kelmo.read_tree(["/media"], jobs=8):   # as `kelmo -j 8 /media` walks it
        ...

A file that cannot be read gives a Document whose `error` says why; nothing here raises for a
problem with a file. An argument of the wrong kind or out of range (a file id of -1, jobs of
1.5, a number where a path belongs) raises kelmo.Error. The library is found inside the package
(as a wheel installs it), through $KELMO_LIBRARY, the place the install rules put it beside
this package, or the system's library search (see load_library).
"""
import collections
import collections.abc
import ctypes
import datetime
import math
import operator
import os
import pickle
import subprocess
import sys
from typing import IO, Any, Deque, Dict, Iterable, Iterator, List, Optional, Tuple, Union, cast

from kelmo import _native
from kelmo._walk import Input, list_files, walk

__all__ = ["Error", "Property", "Document", "read", "read_bytes", "read_many", "read_tree",
           "Input", "walk", "list_files", "load_library", "version", "__version__",
           "OK", "ERROR_OPEN", "ERROR_READ", "ERROR_FORMAT", "ERROR_FILTER", "ERROR_MEMORY",
           "ERROR_ARGUMENT"]

OK = _native.OK
ERROR_OPEN = _native.ERROR_OPEN
ERROR_READ = _native.ERROR_READ
ERROR_FORMAT = _native.ERROR_FORMAT
ERROR_FILTER = _native.ERROR_FILTER
ERROR_MEMORY = _native.ERROR_MEMORY
ERROR_ARGUMENT = _native.ERROR_ARGUMENT

# What the calls take as a path: text, bytes (the system's encoding), or an os.PathLike.
PathArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# A property's value: text, an integer, a UTC date (None when its days give no time a datetime
# can hold); in the library's view also a float (seconds, a number), a flag and the dict of a
# location or a picture.
Value = Union[str, int, float, bool, datetime.datetime, Dict[str, Any], None]

_TYPE_NAMES = {_native.TEXT: "text", _native.DATE: "date", _native.INTEGER: "integer",
               _native.DURATION: "duration", _native.NUMBER: "number", _native.FLAG: "flag",
               _native.LOCATION: "location", _native.PICTURE: "picture"}
_PICTURE_FORMATS = ("unknown", "jpeg", "png", "bmp", "gif")
_EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)


class Error(ValueError, TypeError):
    """An argument of the wrong type or out of range. It is a ValueError and a TypeError, so
    that either of the usual handlers takes it."""


def load_library(path: Optional[PathArgument] = None) -> _native.Library:
    """Loads libkelmo from `path` (for every later read), or finds it: inside the package, as a
    wheel installs it, then $KELMO_LIBRARY, or else the installed place beside the package and
    the system's search for libkelmo.so.1. Raises OSError when none loads."""
    if path is not None:
        return _native.load(os.fsdecode(_path(path, "the library's path")))
    return _native.load()


def version() -> str:
    """The loaded library's version, "1.1.0"."""
    return cast(bytes, load_library().version()).decode()


__version__: str
try:
    # Written by the install rules and the wheel's build, from the CMake project's version.
    from kelmo._version import VERSION as __version__  # type: ignore[import,no-redef]
except ImportError:
    def __getattr__(name: str) -> Any:
        # In the source tree, where nothing was written: the library's own version.
        if name == "__version__":
            return version()
        raise AttributeError("module 'kelmo' has no attribute %r" % name)


class Property(collections.abc.Mapping):  # type: ignore[type-arg]
    """One property, in the order the filter emitted it: immutable, read as attributes
    (`p.key`, `p.value`) or, like the dict of `kelmo --json`'s record, by name (`p["key"]`,
    `p.get("days")`).

    id     the host's property id (0xbb title, 0xab creation date, ...); None for a property
           of the library's view
    key    its name ("title"; "property_<hex id>" for an id without one; in the library's
           view also a name the file gives, "com.apple.iTunes:MusicBrainz Album Id")
    type   "text", "date" or "integer"; in the library's view also "duration", "number",
           "flag", "location" and "picture"
    value  str, int, or a UTC datetime (None for a date whose days give no time a datetime
           can hold); a duration's seconds as a float to the millisecond, a number's float, a
           flag's bool, a location's dict (latitude, longitude, altitude or None, iso6709), a
           picture's dict (format, size, offset: Document.picture gives its bytes)
    days   dates only: the filter's days from its base day, with the fraction of the day; None
           for the other types, whose records have no "days"
    track  the library's view: the track (from 1) a property of a track belongs to, else None
    language  the library's view: a text's three-letter ISO 639-2 code where the file gives
           one, else None
    start  the library's view: a chapter's start time in seconds (to the millisecond), else
           None

    The names of every record come first in _FIELDS; the others are in a record only where they
    are not None. A new field is a name in __slots__ and _FIELDS and a keyword of __init__.
    """

    __slots__ = ("id", "key", "type", "value", "days", "track", "language", "start")
    _FIELDS = ("id", "key", "type", "value", "days", "track", "language", "start")
    _ALWAYS = frozenset(("id", "key", "type", "value"))

    id: Optional[int]
    key: str
    type: str
    value: Value
    days: Optional[float]
    track: Optional[int]
    language: Optional[str]
    start: Optional[float]

    def __init__(self, id: Optional[int], key: str, type: str, value: Value,
                 days: Optional[float] = None, track: Optional[int] = None,
                 language: Optional[str] = None, start: Optional[float] = None) -> None:
        set_field = object.__setattr__
        set_field(self, "id", id)
        set_field(self, "key", key)
        set_field(self, "type", type)
        set_field(self, "value", value)
        set_field(self, "days", days)
        set_field(self, "track", track)
        set_field(self, "language", language)
        set_field(self, "start", start)

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError("a kelmo.Property cannot be changed")

    def __delattr__(self, name: str) -> None:
        raise AttributeError("a kelmo.Property cannot be changed")

    def _names(self) -> List[str]:
        return [name for name in self._FIELDS
                if name in self._ALWAYS or getattr(self, name) is not None]

    def __getitem__(self, name: str) -> Any:
        if name in self._ALWAYS:
            return getattr(self, name)
        if name in self._FIELDS:
            value = getattr(self, name)
            if value is not None:
                return value
        raise KeyError(name)

    def __iter__(self) -> Iterator[str]:
        return iter(self._names())

    def __len__(self) -> int:
        return len(self._names())

    def __eq__(self, other: object) -> bool:
        if isinstance(other, Property):
            return all(getattr(self, name) == getattr(other, name) for name in self._FIELDS)
        if isinstance(other, collections.abc.Mapping):
            return self.as_dict() == dict(other)
        return NotImplemented

    def __hash__(self) -> int:
        # A location's or a picture's value is a dict: hashed by its items.
        return hash(tuple(tuple(sorted(value.items())) if isinstance(value, dict) else value
                          for value in (getattr(self, name) for name in self._FIELDS)))

    def __repr__(self) -> str:
        return "Property(%s)" % ", ".join("%s=%r" % (name, getattr(self, name))
                                          for name in self._names())

    def __reduce__(self) -> Tuple[Any, ...]:
        return Property, tuple(getattr(self, name) for name in self._FIELDS)

    def as_dict(self) -> Dict[str, Any]:
        """The property as `kelmo --json` writes it, with Python values."""
        return {name: getattr(self, name) for name in self._names()}


class Document:
    """One file as the library read it, with the fields of `kelmo --json`'s records; immutable.

    file        the path as given (None for bytes)
    file_id     1705 QuickTime movie, 1724 MPEG-4 file; None when not identified
    format      the format name the filter gave, or None
    properties  the Property records, in the order the filter emitted them
    status      the filter's status, 0 when read cleanly; None when the file was not read
    error       None when read cleanly, else what went wrong ("not a QuickTime or MPEG-4 file")
    error_code  the library's kelmo_error: OK, ERROR_OPEN, ERROR_READ, ERROR_FORMAT,
                ERROR_FILTER, ERROR_MEMORY or ERROR_ARGUMENT
    cut         True when the properties stop at the library's limit for a document in memory
                (100 000 properties, 64 MB of text), which no real file reaches; the record of
                as_dict then has "cut": true
    """

    __slots__ = ("file", "file_id", "format", "properties", "status", "error", "error_code",
                 "cut")

    file: Optional[str]
    file_id: Optional[int]
    format: Optional[str]
    properties: Tuple[Property, ...]
    status: Optional[int]
    error: Optional[str]
    error_code: int
    cut: bool

    def __init__(self, file: Optional[str], file_id: Optional[int], format: Optional[str],
                 properties: Iterable[Property], status: Optional[int], error: Optional[str],
                 error_code: int, cut: bool = False) -> None:
        set_field = object.__setattr__
        set_field(self, "file", file)
        set_field(self, "file_id", file_id)
        set_field(self, "format", format)
        set_field(self, "properties", tuple(properties))
        set_field(self, "status", status)
        set_field(self, "error", error)
        set_field(self, "error_code", error_code)
        set_field(self, "cut", cut)

    def __setattr__(self, name: str, value: Any) -> None:
        raise AttributeError("a kelmo.Document cannot be changed")

    def __delattr__(self, name: str) -> None:
        raise AttributeError("a kelmo.Document cannot be changed")

    def __bool__(self) -> bool:
        return self.error_code == OK

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Document):
            return NotImplemented
        return all(getattr(self, name) == getattr(other, name) for name in self.__slots__)

    def __hash__(self) -> int:
        return hash(tuple(getattr(self, name) for name in self.__slots__))

    def __repr__(self) -> str:
        return "Document(%r, file_id=%r, format=%r, %d properties, status=%r, error=%r)" % (
            self.file, self.file_id, self.format, len(self.properties), self.status, self.error)

    def __reduce__(self) -> Tuple[Any, ...]:
        # Pickled as its fields, which loads faster than a state to set: read_many's processes
        # and Dask's workers send documents by the thousand.
        return Document, tuple(getattr(self, name) for name in self.__slots__)

    def pictures(self) -> List[Property]:
        """The picture properties of the library's view, in order: picture(i) gives the i-th's
        bytes."""
        return [prop for prop in self.properties if prop.type == "picture"]

    def picture(self, index: int = 0, data: Optional[bytes] = None) -> bytes:
        """The bytes of picture number `index` (0 the first), read where the filter found them:
        from the file, or from `data`, the bytes a read_bytes document was read from. Raises
        IndexError for no such picture and OSError when its bytes cannot be read whole."""
        value = cast(Dict[str, int], self.pictures()[index].value)
        offset, size = value["offset"], value["size"]
        if data is not None:
            found = bytes(memoryview(data)[offset:offset + size])
        elif self.file is None:
            raise OSError("a document read from bytes needs them to give its pictures")
        else:
            with open(self.file, "rb") as f:
                f.seek(offset)
                found = f.read(size)
        if len(found) != size:
            raise OSError("the picture's %d bytes at %d cannot be read whole" % (size, offset))
        return found

    def find(self, key: str) -> Value:
        """The value of the first property with this key ("title"), or None."""
        for prop in self.properties:
            if prop.key == key:
                return prop.value
        return None

    def as_dict(self) -> Dict[str, Any]:
        """The record `kelmo --json` writes for the file, with Python values (the properties as
        dicts)."""
        record = {"file": self.file, "file_id": self.file_id, "format": self.format,
                  "properties": [prop.as_dict() for prop in self.properties],
                  "status": self.status, "error": self.error}
        if self.cut:
            record["cut"] = True
        return record


# Arguments, checked before anything is read; each gives kelmo.Error naming what is wrong.

def _kind(value: object) -> str:
    return type(value).__name__


def _path(value: object, what: str = "a path") -> Union[str, bytes]:
    if isinstance(value, (str, bytes, os.PathLike)):
        try:
            return os.fspath(value)
        except TypeError:  # an os.PathLike whose __fspath__ gives something else
            pass
    raise Error("%s must be a str, bytes or os.PathLike, not %s" % (what, _kind(value)))


def _whole_number(value: object, name: str, low: int, high: Optional[int]) -> int:
    # bool is an int to Python, but True is no file id nor a number of processes.
    if not isinstance(value, bool):
        try:
            number = operator.index(cast(Any, value))
        except TypeError:
            pass
        else:
            if number >= low and (high is None or number <= high):
                return number
            raise Error("%s must be %s, not %d" % (
                name, "from %d to %d" % (low, high) if high is not None else "%d or more" % low,
                number))
    raise Error("%s must be an integer, not %s %r" % (name, _kind(value), value))


def _file_id(value: object) -> int:
    return _whole_number(value, "file_id", 0, 0xFFFF)


def _jobs(value: object) -> int:
    return _whole_number(value, "jobs", 1, None)


def _bytes(data: object) -> bytes:
    if isinstance(data, bytes):
        return data
    # Text has no bytes of its own, and bytes(5) would be five zero bytes.
    if not isinstance(data, (str, int)):
        try:
            return bytes(memoryview(cast(Any, data)))
        except TypeError:
            pass
    raise Error("data must be bytes, bytearray or another buffer, not %s" % _kind(data))


def _path_list(paths: object, what: str) -> Iterable[object]:
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise Error("%s must be an iterable of paths, not one path (%r); put it in a list"
                    % (what, paths))
    if not isinstance(paths, collections.abc.Iterable):
        raise Error("%s must be an iterable of paths, not %s" % (what, _kind(paths)))
    return paths


_KEYS: Dict[bytes, str] = {}  # the keys' bytes as text: the library gives the same few again


def _milliseconds(seconds: float) -> Optional[float]:
    """Seconds to the millisecond, rounded as the command rounds them."""
    return math.floor(seconds * 1000.0 + 0.5) / 1000 if math.isfinite(seconds) else None


def _library_value(raw: _native.Property, kind: int) -> Any:
    """The value of a property of the library's view, as `kelmo --json` writes it."""
    if kind == _native.DURATION:
        return _milliseconds(raw.number)
    if kind == _native.NUMBER:
        return raw.number if math.isfinite(raw.number) else None
    if kind == _native.FLAG:
        return raw.integer != 0
    if kind == _native.LOCATION:
        return {"latitude": raw.latitude, "longitude": raw.longitude,
                "altitude": raw.altitude if raw.has_altitude else None,
                "iso6709": ctypes.string_at(raw.text, raw.text_size).decode("utf-8",
                                                                            "surrogateescape")}
    fmt = raw.picture_format
    return {"format": _PICTURE_FORMATS[fmt] if 0 <= fmt < len(_PICTURE_FORMATS) else "unknown",
            "size": raw.integer, "offset": raw.picture_offset}


def _property(raw: _native.Property) -> Property:
    kind = raw.type
    key = raw.key
    name = _KEYS.get(key) or _KEYS.setdefault(key, key.decode("utf-8", "surrogateescape"))
    type_name = _TYPE_NAMES.get(kind, str(kind))
    if raw.id == 0 or raw.track or raw.language or raw.has_start:
        # The library's view: its values, and a track or a language on any property.
        value: Value = None
        days = None
        if kind == _native.TEXT:
            value = ctypes.string_at(raw.text, raw.text_size).decode("utf-8", "surrogateescape")
        elif kind == _native.INTEGER:
            value = raw.integer
        elif kind == _native.DATE:
            value = _date(raw)
            days = raw.days
        else:
            value = _library_value(raw, kind)
        return Property(raw.id or None, name, type_name, value, days, raw.track or None,
                        raw.language.decode("ascii", "replace") if raw.language else None,
                        _milliseconds(raw.start) if raw.has_start else None)
    if kind == _native.TEXT:
        return Property(raw.id, name, type_name,
                        ctypes.string_at(raw.text, raw.text_size).decode("utf-8",
                                                                         "surrogateescape"))
    if kind == _native.INTEGER:
        return Property(raw.id, name, type_name, raw.integer)
    return Property(raw.id, name, type_name, _date(raw), raw.days)


def _date(raw: _native.Property) -> Optional[datetime.datetime]:
    if raw.has_time:
        try:
            return _EPOCH + datetime.timedelta(seconds=raw.unix_seconds)
        except OverflowError:
            pass
    return None


def _text(value: Optional[bytes]) -> Optional[str]:
    return value.decode("utf-8", "surrogateescape") if value is not None else None


def _finish(library: _native.Library, handle: Optional[int], file: Optional[str]) -> Document:
    """Reads an opened document, closes it and gives its Document. The null handle of an open
    that ran out of memory answers as a document that did (KELMO_ERROR_MEMORY)."""
    try:
        code = library.error_code(handle)
        if code != OK:
            return Document(file, None, None, (), None, _text(library.error_message(handle)),
                            code)
        code = library.read(handle)
        properties = []
        next_property, at = library.next_property, _native.Property.from_address
        while True:
            address = next_property(handle)
            if not address:
                break
            properties.append(_property(at(address)))
        return Document(file, library.file_id(handle), _text(library.format_name(handle)),
                        properties, library.status(handle),
                        _text(library.error_message(handle)) if code != OK else None, code,
                        library.cut(handle) != 0)
    finally:
        library.close(handle)


def _options(file_id: int, read_in_pieces: bool, host: bool = False) -> Any:
    if not file_id and not read_in_pieces and not host:
        return None  # the library's defaults
    return ctypes.byref(_native.Options(file_id, 1 if read_in_pieces else 0, 0, 0,
                                        1 if host else 0))


def _read(library: _native.Library, given: Union[str, bytes], options: Any) -> Document:
    encoded = os.fsencode(given)
    if b"\0" in encoded:
        # The C interface would take the path only up to it, which names another file.
        return Document(os.fsdecode(given), None, None, (), None, "embedded null byte",
                        ERROR_OPEN)
    return _finish(library, library.open(encoded, options), os.fsdecode(given))


def read(path: PathArgument, file_id: int = 0, read_in_pieces: bool = False,
         host: bool = False) -> Document:
    """Opens, identifies and reads the file at `path` (str, bytes or os.PathLike).

    file_id nonzero (up to 65535) reads the file as that id (1705, 1724, 1725) without
    identifying it; read_in_pieces stops at every break between top-level atoms and reads on,
    as a host that reads a document in pieces does (the properties are the same); host gives
    the host's view, exactly what a host that loads the filter receives, without the
    library's properties. Raises kelmo.Error for arguments of the wrong kind or out of
    range."""
    given = _path(path)
    options = _options(_file_id(file_id), read_in_pieces, bool(host))
    return _read(load_library(), given, options)


def read_bytes(data: Union[bytes, bytearray, memoryview], file_id: int = 0,
               read_in_pieces: bool = False, host: bool = False) -> Document:
    """The same over bytes in memory (bytes, bytearray, memoryview or another buffer); the
    Document's file is None (its pictures come with Document.picture(i, data))."""
    content = _bytes(data)
    options = _options(_file_id(file_id), read_in_pieces, bool(host))
    library = load_library()
    handle = library.open_memory(content, len(content), options)
    # `content` stays referenced here until the document is closed.
    return _finish(library, handle, None)


def read_many(paths: Iterable[PathArgument], jobs: int = 1, file_id: int = 0,
              read_in_pieces: bool = False, host: bool = False) -> Iterator[Document]:
    """Reads every path of the iterable and yields their Documents in the order of `paths`.

    With jobs > 1 the files are read by that many processes of this interpreter, started as
    they are needed and given batches of paths (threads would gain nothing: the interpreter's
    work per file is most of it). Only a few batches a process are read ahead, so a long or
    endless iterable is fine. A process that dies gives a Document with an error for every
    file it held, and the others are read on. The arguments are checked at the call (a path
    of the wrong type when it is reached); each fault raises kelmo.Error. host is read's."""
    return _read_many(_path_list(paths, "paths"), _jobs(jobs), _file_id(file_id),
                      read_in_pieces, bool(host))


def _read_many(paths: Iterable[object], jobs: int, file_id: int,
               read_in_pieces: bool, host: bool = False) -> Iterator[Document]:
    if jobs == 1:
        library, options = load_library(), _options(file_id, read_in_pieces, host)
        for path in paths:
            yield _read(library, _path(path), options)
        return
    pool = _Readers(jobs, file_id, read_in_pieces, host)
    try:
        for batch in _batches(paths):
            yield from pool.send(batch)
        yield from pool.drain()
    finally:
        pool.close()


def read_tree(paths: Union[PathArgument, Iterable[PathArgument]], jobs: int = 1,
              file_id: int = 0, read_in_pieces: bool = False,
              host: bool = False) -> Iterator[Document]:
    """Reads the files `kelmo PATHS...` reads and yields their Documents in its order: a path
    that is a directory is walked for media files as the command walks it (walk), any other
    path is read as it stands; a directory below that cannot be walked gives a Document with
    the reason, as the command's record. `paths` is one path or an iterable of them; jobs,
    file_id, read_in_pieces and host are read_many's."""
    roots = [paths] if isinstance(paths, (str, bytes, os.PathLike)) else _path_list(paths,
                                                                                     "paths")
    return _read_walk(roots, _jobs(jobs), _file_id(file_id), read_in_pieces, bool(host))


def _read_walk(roots: Iterable[object], jobs: int, file_id: int,
               read_in_pieces: bool, host: bool = False) -> Iterator[Document]:
    # The files between two inputs that the walk could not take are read as one run.
    run: List[str] = []
    for found in walk(cast(Any, list(roots))):
        if found.error is None:
            run.append(found.path)
            continue
        yield from _read_many(run, jobs, file_id, read_in_pieces, host)
        run = []
        yield Document(found.path, None, None, (), None, found.error, ERROR_OPEN)
    yield from _read_many(run, jobs, file_id, read_in_pieces, host)


# A batch is at most this many paths and path bytes, so that the batches a process holds fit
# in its input pipe and a write to it never waits on the process.
_BATCH_PATHS = 64
_BATCH_BYTES = 16384
_AHEAD = 2  # batches a process holds


def _batches(paths: Iterable[object]) -> Iterator[List[str]]:
    batch: List[str] = []
    size = 0
    for path in paths:
        text = os.fsdecode(_path(path))
        batch.append(text)
        size += len(text.encode("utf-8", "surrogateescape"))
        if len(batch) == _BATCH_PATHS or size >= _BATCH_BYTES:
            yield batch
            batch, size = [], 0
    if batch:
        yield batch


class _Readers:
    """Reading processes, given batches in turn; the replies are taken in the order sent."""

    def __init__(self, jobs: int, file_id: int, read_in_pieces: bool, host: bool) -> None:
        self.options = (file_id, read_in_pieces, host)
        self.processes: List[Optional["subprocess.Popen[bytes]"]] = [None] * jobs
        # Every process, closed at the end: a dead one may hold replies.
        self.started: List["subprocess.Popen[bytes]"] = []
        self.held: Deque[Tuple["subprocess.Popen[bytes]", List[str]]] = collections.deque()
        self.turn = 0

    def _start(self) -> "subprocess.Popen[bytes]":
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

    def send(self, batch: List[str]) -> List[Document]:
        slot = self.turn
        self.turn = (slot + 1) % len(self.processes)
        process = self.processes[slot]
        if process is None or process.poll() is not None:
            process = self.processes[slot] = self._start()
        try:
            requests = cast(IO[bytes], process.stdin)
            pickle.dump((batch,) + self.options, requests, protocol=pickle.HIGHEST_PROTOCOL)
            requests.flush()
        except OSError:
            pass  # the process is gone: taking its reply reports the batch
        self.held.append((process, batch))
        if len(self.held) >= _AHEAD * len(self.processes):
            return self._receive()
        return []

    def drain(self) -> Iterator[Document]:
        while self.held:
            yield from self._receive()

    def _receive(self) -> List[Document]:
        process, batch = self.held.popleft()
        try:
            return cast(List[Document], pickle.load(cast(IO[bytes], process.stdout)))
        except (EOFError, OSError, pickle.UnpicklingError):
            pass
        # The process died: this batch fails, as will the others it held when their turn
        # comes, and the next batch for its slot starts a new one.
        process.kill()
        code = process.wait()
        reason = "the reading process ended (%s)" % (
            "signal %d" % -code if code < 0 else "exit status %d" % code)
        return [Document(path, None, None, (), None, reason, ERROR_READ) for path in batch]

    def close(self) -> None:
        for process in self.started:
            try:
                cast(IO[bytes], process.stdin).close()
            except OSError:
                pass  # what a dead process was not given
        for process in self.started:
            cast(IO[bytes], process.stdout).close()
            process.wait()

