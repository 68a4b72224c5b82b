"""kelmo on a Dask cluster: the media files below a few roots, read in partitions on the
cluster's workers through the kelmo package.

    from dask.distributed import Client
    import kelmo.dask
    client = Client("tcp://scheduler:8786")
    documents = kelmo.dask.read_tree(["/shared/media"], client)   # a bag of document dicts
    frame = kelmo.dask.property_frame(documents)                   # one row per property
    frame[frame.key == "title"].compute()

Every worker needs the kelmo package and libkelmo installed (or $KELMO_LIBRARY set), and the
roots at the same paths.
"""
import os

import dask
import dask.bag
import dask.dataframe
import pandas

import kelmo

__all__ = ["MEDIA_EXTENSIONS", "list_files", "read_partition", "read_tree", "property_frame"]

# The extensions the kelmo command walks directories for, compared without regard to ASCII
# case, after the last dot of a name that does not start with it.
MEDIA_EXTENSIONS = frozenset({b".mov", b".qt", b".mp4", b".m4a", b".m4v", b".m4b", b".m4p",
                              b".3gp", b".3g2", b".mj2", b".f4v"})

# The columns of property_frame, one row per property.
COLUMNS = ["file", "file_id", "format", "status", "error", "index", "id", "key", "type",
           "value", "days"]


def _is_media(name):
    name = os.fsencode(name)
    dot = name.rfind(b".")
    return dot > 0 and name[dot:].lower() in MEDIA_EXTENSIONS


def _walk(directory, found):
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


def list_files(root):
    """The files `kelmo ROOT` reads: a root that is not a directory as it stands, else the media
    files below it, links to directories not followed, sorted as whole byte strings."""
    if not os.path.isdir(root):
        return [root]
    found = []
    _walk(root, found)
    found.sort(key=os.fsencode)
    return found


def read_partition(paths, file_id=0, read_in_pieces=False, jobs=1, library=None):
    """Reads one partition's paths on a worker; gives their documents as dicts, in order."""
    if library is not None:
        kelmo.load_library(library)
    return [document.as_dict()
            for document in kelmo.read_many(paths, jobs, file_id, read_in_pieces)]


# Lists of paths travel between the client and the workers as one byte string, the paths
# joined by NUL (which no path holds): as lists of strings, in the task graph and back from
# the listing, they cost Dask more than the reading.
def _joined(paths):
    return b"\0".join(os.fsencode(path) for path in paths)


def _split(joined):
    return [os.fsdecode(path) for path in joined.split(b"\0")] if joined else []


def _list_joined(root):
    return _joined(list_files(root))


def _read_joined(joined, file_id, read_in_pieces, jobs, library):
    return read_partition(_split(joined), file_id, read_in_pieces, jobs, library)


def _check_worker(library):
    return kelmo.load_library(library).path


def read_tree(roots, client, partition_size=2000, file_id=0, read_in_pieces=False, jobs=1,
              library=None):
    """A Dask bag of the documents of every file below `roots` (a path or a list of them), in
    the order `kelmo ROOTS...` reads them: each a dict with the fields of `kelmo --json`'s
    records (Document.as_dict).

    The roots are listed on the cluster's workers, since they are the ones that must see the
    files (a relative root is taken from a worker's working directory), and the files are split into partitions of `partition_size` paths, each read on a
    worker (by `jobs` processes there). `library` is libkelmo's path on the workers when it is
    not where they find it themselves. The bag is lazy; computing it runs on `client`'s
    cluster when that is the default client, as a new Client is."""
    if isinstance(roots, (str, bytes, os.PathLike)):
        roots = [roots]
    roots = [os.fsdecode(root) for root in roots]
    # Fails here, with the workers' reason, when they cannot load the library.
    client.run(_check_worker, library)
    listed = client.gather(client.map(_list_joined, roots, pure=False))
    paths = [path for joined in listed if joined for path in joined.split(b"\0")]
    parts = [dask.delayed(_read_joined)(b"\0".join(paths[at:at + partition_size]), file_id,
                                        read_in_pieces, jobs, library)
             for at in range(0, len(paths), partition_size)]
    if not parts:
        return dask.bag.from_sequence([], npartitions=1)
    return dask.bag.from_delayed(parts)


def _rows(documents):
    rows = []
    for document in documents:
        for index, prop in enumerate(document["properties"]):
            rows.append((document["file"], document["file_id"], document["format"],
                         document["status"], document["error"], index, prop["id"], prop["key"],
                         prop["type"], prop["value"], prop.get("days", float("nan"))))
    return pandas.DataFrame.from_records(rows, columns=COLUMNS).astype(_DTYPES)


_DTYPES = {"file": object, "file_id": "int64", "format": object, "status": "int64",
           "error": object, "index": "int64", "id": "int64", "key": object, "type": object,
           "value": object, "days": "float64"}


def property_frame(documents):
    """A Dask dataframe of one row per property of a bag of documents (read_tree's), in their
    order: the document's file, file_id, format, status and error, then the property's index
    within its document, id, key, type, value (str, int or a UTC datetime) and days (dates
    only, else NaN). A document without properties gives no row."""
    parts = [dask.delayed(_rows)(part) for part in documents.to_delayed()]
    return dask.dataframe.from_delayed(parts, meta=_rows([]), verify_meta=False)
