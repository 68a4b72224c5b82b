"""A reading process of read_many: takes pickled batches of paths on its standard input and
gives each batch's Documents, pickled, on its standard output, until its input ends.

    python3 -m kelmo._worker [LIBRARY]
"""
import pickle
import sys

import kelmo


def main() -> None:
    if len(sys.argv) > 1:
        kelmo.load_library(sys.argv[1])
    requests, replies = sys.stdin.buffer, sys.stdout.buffer
    while True:
        try:
            paths, file_id, read_in_pieces, host = pickle.load(requests)
        except EOFError:
            return
        documents = [kelmo.read(path, file_id, read_in_pieces, host) for path in paths]
        try:
            pickle.dump(documents, replies, protocol=pickle.HIGHEST_PROTOCOL)
            replies.flush()
        except BrokenPipeError:
            return  # the reader stopped taking documents


if __name__ == "__main__":
    main()
