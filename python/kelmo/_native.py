"""The C interface of libkelmo (kelmo/kelmo_c.h) through ctypes, and where the library is found."""
import ctypes
import importlib
import os
import threading
from typing import Any, Dict, List, Optional, Tuple, Union

ENVIRONMENT = "KELMO_LIBRARY"
SONAME = "libkelmo.so.1"

# kelmo_error
OK, ERROR_OPEN, ERROR_READ, ERROR_FORMAT, ERROR_FILTER, ERROR_MEMORY, ERROR_ARGUMENT = range(7)
# kelmo_type
TEXT, DATE, INTEGER, DURATION, NUMBER, FLAG, LOCATION, PICTURE = range(8)


class Property(ctypes.Structure):
    _fields_ = [
        ("id", ctypes.c_uint32),
        ("key", ctypes.c_char_p),
        ("label", ctypes.c_char_p),
        ("type", ctypes.c_int),
        ("text", ctypes.c_void_p),
        ("text_size", ctypes.c_size_t),
        ("integer", ctypes.c_uint64),
        ("days", ctypes.c_double),
        ("base_julian_day", ctypes.c_uint32),
        ("has_time", ctypes.c_int),
        ("unix_seconds", ctypes.c_int64),
        ("continues", ctypes.c_int),
        # Since 1.1.0: the library's view.
        ("track", ctypes.c_uint32),
        ("language", ctypes.c_char * 4),
        ("number", ctypes.c_double),
        ("latitude", ctypes.c_double),
        ("longitude", ctypes.c_double),
        ("altitude", ctypes.c_double),
        ("has_altitude", ctypes.c_int),
        ("picture_format", ctypes.c_int),
        ("picture_offset", ctypes.c_uint64),
        ("picture_index", ctypes.c_size_t),
        ("has_start", ctypes.c_int),
        ("start", ctypes.c_double),
    ]


class Options(ctypes.Structure):
    # The reserved words stay zero: room for the options of later versions.
    _fields_ = [("file_id", ctypes.c_uint16), ("read_in_pieces", ctypes.c_int),
                ("max_properties", ctypes.c_uint32), ("max_text_bytes", ctypes.c_uint32),
                ("host_view", ctypes.c_uint32), ("reserved", ctypes.c_uint32 * 5)]


# kelmo_walk_fn: a path, its error or NULL, the context.
WALK_FN = ctypes.CFUNCTYPE(None, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_void_p)

_document = ctypes.c_void_p
_SIGNATURES: Dict[str, Tuple[Any, List[Any]]] = {
    "kelmo_open": (_document, [ctypes.c_char_p, ctypes.POINTER(Options)]),
    "kelmo_open_memory": (_document, [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(Options)]),
    "kelmo_read": (ctypes.c_int, [_document]),
    "kelmo_cut": (ctypes.c_int, [_document]),
    "kelmo_next_property": (ctypes.c_void_p, [_document]),  # a kelmo_property's address
    "kelmo_error_code": (ctypes.c_int, [_document]),
    "kelmo_error_message": (ctypes.c_char_p, [_document]),
    "kelmo_file_id": (ctypes.c_uint16, [_document]),
    "kelmo_format_name": (ctypes.c_char_p, [_document]),
    "kelmo_status": (ctypes.c_int32, [_document]),
    "kelmo_close": (None, [_document]),
    "kelmo_version": (ctypes.c_char_p, []),
    "kelmo_walk": (ctypes.c_int, [ctypes.POINTER(ctypes.c_char_p), ctypes.c_size_t, WALK_FN,
                                  ctypes.c_void_p]),
}


class Library:
    """libkelmo, loaded, with the argument and result types of its C interface set: each
    function of kelmo_c.h is an attribute named without its "kelmo_" prefix."""

    path: str
    dll: ctypes.CDLL
    open: Any
    open_memory: Any
    read: Any
    cut: Any
    next_property: Any
    error_code: Any
    error_message: Any
    file_id: Any
    format_name: Any
    status: Any
    close: Any
    version: Any
    walk: Any

    def __init__(self, path: str) -> None:
        self.path = path
        self.dll = ctypes.CDLL(path)
        for name, (result, arguments) in _SIGNATURES.items():
            function = getattr(self.dll, name)
            function.restype = result
            function.argtypes = arguments
            setattr(self, name[len("kelmo_"):], function)


_PACKAGE = os.path.dirname(os.path.abspath(__file__))


def _bundled_path() -> Optional[str]:
    """The library a wheel carries inside the package, when this package came from one."""
    path = os.path.join(_PACKAGE, SONAME)
    return path if os.path.exists(path) else None


def _installed_path() -> Optional[str]:
    """The library the install rules put beside this package, when it was installed by them."""
    try:
        location = importlib.import_module("kelmo._location")
    except ImportError:
        return None
    return os.path.normpath(os.path.join(_PACKAGE, str(location.LIBRARY)))


def candidates() -> List[str]:
    """Where the library is looked for, in order: inside the package (as a wheel installs it),
    then $KELMO_LIBRARY, or else the installed place next to the package and the system's
    library search by soname."""
    found = []
    bundled = _bundled_path()
    if bundled is not None:
        found.append(bundled)
    given = os.environ.get(ENVIRONMENT)
    if given:
        return found + [given]
    installed = _installed_path()
    if installed is not None and os.path.exists(installed):
        found.append(installed)
    found.append(SONAME)
    return found


_lock = threading.Lock()
_library: Optional[Library] = None


def loaded_path() -> Optional[str]:
    """The path the library was loaded from, None before it is loaded."""
    return _library.path if _library is not None else None


def load(path: Union[str, "os.PathLike[str]", None] = None) -> Library:
    """Loads libkelmo from `path`, or from the first place of candidates() that has it; later
    reads use it. Raises OSError when none loads."""
    global _library
    with _lock:
        if path is None and _library is not None:
            return _library
        tried = []
        for place in [os.fspath(path)] if path is not None else candidates():
            try:
                _library = Library(place)
                return _library
            except OSError as error:
                tried.append(f"{place}: {error}")
        raise OSError("libkelmo cannot be loaded (set %s to its path): %s"
                      % (ENVIRONMENT, "; ".join(tried)))
