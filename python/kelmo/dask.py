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
from typing import Any, Dict, Iterable, List, Optional, Union

import dask
import dask.bag
import dask.dataframe
import pandas

import kelmo
from kelmo._walk import list_files

__all__ = ["list_files", "read_partition", "read_tree", "property_frame"]

# The columns of property_frame, one row per property.
COLUMNS = ["file", "file_id", "format", "status", "error", "index", "id", "key", "type",
           "value", "days", "track", "language", "start"]


def read_partition(paths: Iterable[kelmo.PathArgument], file_id: int = 0,
                   read_in_pieces: bool = False, jobs: int = 1,
                   library: Optional[str] = None) -> List[Dict[str, Any]]:
    """Reads one partition's paths on a worker; gives their documents as dicts, in order."""
    if library is not None:
        kelmo.load_library(library)
    return [document.as_dict()
            for document in kelmo.read_many(paths, jobs, file_id, read_in_pieces)]


# Lists of paths travel between the client and the workers as one byte string, the paths
# joined by NUL (which no path holds): as lists of strings, in the task graph and back from
# the listing, they cost Dask more than the reading.
def _joined(paths: Iterable[str]) -> bytes:
    return b"\0".join(os.fsencode(path) for path in paths)


def _split(joined: bytes) -> List[str]:
    return [os.fsdecode(path) for path in joined.split(b"\0")] if joined else []


def _list_joined(root: str) -> bytes:
    return _joined(list_files(root))


def _read_joined(joined: bytes, file_id: int, read_in_pieces: bool, jobs: int,
                 library: Optional[str]) -> List[Dict[str, Any]]:
    return read_partition(_split(joined), file_id, read_in_pieces, jobs, library)


def _check_worker(library: Optional[str]) -> str:
    return kelmo.load_library(library).path


def read_tree(roots: Union[kelmo.PathArgument, Iterable[kelmo.PathArgument]], client: Any,
              partition_size: int = 2000, file_id: int = 0, read_in_pieces: bool = False,
              jobs: int = 1, library: Optional[str] = None) -> dask.bag.Bag:
    """A Dask bag of the documents of every file below `roots` (a path or a list of them), in
    the order `kelmo ROOTS...` reads them: each a dict with the fields of `kelmo --json`'s
    records (Document.as_dict).

    The roots are listed on the cluster's workers, since they are the ones that must see the
    files (a relative root is taken from a worker's working directory), and the files are split
    into partitions of `partition_size` paths, each read on a
    worker (by `jobs` processes there). `library` is libkelmo's path on the workers when it is
    not where they find it themselves. The bag is lazy; computing it runs on `client`'s
    cluster when that is the default client, as a new Client is."""
    # The arguments are checked here, where a fault raises kelmo.Error, not on the workers.
    given = kelmo._path_list([roots] if isinstance(roots, (str, bytes, os.PathLike)) else roots,
                             "roots")
    names = [os.fsdecode(kelmo._path(root)) for root in given]
    partition_size = kelmo._whole_number(partition_size, "partition_size", 1, None)
    file_id = kelmo._file_id(file_id)
    jobs = kelmo._jobs(jobs)
    # Fails here, with the workers' reason, when they cannot load the library.
    client.run(_check_worker, library)
    listed = client.gather(client.map(_list_joined, names, pure=False))
    paths = [path for joined in listed if joined for path in joined.split(b"\0")]
    parts = [dask.delayed(_read_joined)(b"\0".join(paths[at:at + partition_size]), file_id,
                                        read_in_pieces, jobs, library)
             for at in range(0, len(paths), partition_size)]
    if not parts:
        return dask.bag.from_sequence([], npartitions=1)
    return dask.bag.from_delayed(parts)


def _rows(documents: Iterable[Dict[str, Any]]) -> pandas.DataFrame:
    rows = []
    for document in documents:
        for index, prop in enumerate(document["properties"]):
            rows.append((document["file"], document["file_id"], document["format"],
                         document["status"], document["error"], index, prop["id"] or 0,
                         prop["key"],
                         prop["type"], prop["value"], prop.get("days", float("nan")),
                         prop.get("track"), prop.get("language"),
                         prop.get("start", float("nan"))))
    return pandas.DataFrame.from_records(rows, columns=COLUMNS).astype(_DTYPES)


_DTYPES: Dict[str, Any] = {"file": object, "file_id": "int64", "format": object, "status": "int64",
           "error": object, "index": "int64", "id": "int64", "key": object, "type": object,
           "value": object, "days": "float64", "track": "Int64", "language": object,
           "start": "float64"}


def property_frame(documents: dask.bag.Bag) -> dask.dataframe.DataFrame:
    """A Dask dataframe of one row per property of a bag of documents (read_tree's), in their
    order: the document's file, file_id, format, status and error, then the property's index
    within its document, id (0 for a property of the library's view), key, type, value (str,
    int or a UTC datetime, or the library's values as Document gives them) and days (dates
    only, else NaN), then the library's view's track (1-based, NA for the movie's own), language
(three letters, or None) and a chapter's start in seconds (else NaN). A document without
properties gives no row."""
    parts = [dask.delayed(_rows)(part) for part in documents.to_delayed()]
    return dask.dataframe.from_delayed(parts, meta=_rows([]), verify_meta=False)
