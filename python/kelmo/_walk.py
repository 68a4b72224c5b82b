"""The files `kelmo ROOT` reads below a root: the directory walk of kelmo.read_tree and
kelmo.dask."""
import os
from typing import List

# The extensions the kelmo command walks directories for, compared without regard to ASCII
# case, after the last dot of a name that does not start with it.
MEDIA_EXTENSIONS = frozenset({b".mov", b".qt", b".mp4", b".m4a", b".m4v", b".m4b", b".m4p",
                              b".3gp", b".3g2", b".mj2", b".f4v"})


def _is_media(name: str) -> bool:
    encoded = os.fsencode(name)
    dot = encoded.rfind(b".")
    return dot > 0 and encoded[dot:].lower() in MEDIA_EXTENSIONS


def _walk(directory: str, found: List[str]) -> None:
    try:
        with os.scandir(directory) as entries:
            for entry in entries:
                # Links to directories are not followed, so a link cycle cannot trap the walk.
                if entry.is_dir(follow_symlinks=False):
                    _walk(entry.path, found)
                elif _is_media(entry.name) and entry.is_file():
                    found.append(entry.path)
    except OSError:
        # Kept as a path, whose document then says that it cannot be read.
        found.append(directory)


def list_files(root: str) -> List[str]:
    """The files `kelmo ROOT` reads: a root that is not a directory as it stands, else the media
    files below it, links to directories not followed, sorted as whole byte strings."""
    if not os.path.isdir(root):
        return [root]
    found: List[str] = []
    _walk(root, found)
    found.sort(key=os.fsencode)
    return found
