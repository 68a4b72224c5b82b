"""The inputs `kelmo PATH...` reads: the library's directory walk (kelmo_walk), which
kelmo.read_tree and kelmo.dask take their files from. The walk's rules (the extensions, the
order, links, what fails) are the library's alone."""
import ctypes
import os
from typing import Iterable, List, NamedTuple, Optional, Union

from kelmo import _native


class Input(NamedTuple):
    """One input of a walk: a file to read (error None), or a path that gave no file, with the
    reason ("Permission denied")."""

    path: str
    error: Optional[str]


def walk(paths: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]",
                      Iterable[Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]]]
         ) -> List[Input]:
    """The inputs that `kelmo PATHS...` reads, in its order: a path that is not a directory as
    it stands (reading it tells whether it can be read), a directory as the media files below it
    (by extension, in any letter case, sorted by path as whole byte strings, links to
    directories not followed), a directory below it that cannot be read as its path with the
    reason. `paths` is one path or an iterable of them; raises kelmo.Error for anything else."""
    from kelmo import Error, _path, _path_list, load_library

    given = [paths] if isinstance(paths, (str, bytes, os.PathLike)) else _path_list(paths, "paths")
    encoded = [os.fsencode(_path(path)) for path in given]
    if any(b"\0" in path for path in encoded):
        raise Error("a path must not hold a NUL character")
    library = load_library()
    found: List[Input] = []

    def take(path: bytes, error: Optional[bytes], _context: object) -> None:
        found.append(Input(os.fsdecode(path), error.decode("utf-8", "replace")
                           if error is not None else None))

    callback = _native.WALK_FN(take)
    code = library.walk((ctypes.c_char_p * len(encoded))(*encoded), len(encoded), callback, None)
    if code == _native.ERROR_MEMORY:
        raise MemoryError("kelmo_walk ran out of memory")
    if code != 0:
        raise Error("kelmo_walk refused its arguments (error %d)" % code)
    return found


def list_files(root: Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]) -> List[str]:
    """The paths `kelmo ROOT` reads, as walk gives them (a directory that cannot be read among
    them: reading it says why)."""
    return [found.path for found in walk(root)]
