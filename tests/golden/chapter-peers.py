#!/usr/bin/env python3
"""Compares kelmo's chapter titles with ffprobe's and mutagen's readings of the same files.

    chapter-peers.py KELMO FILE...

For each file: the titles kelmo gives (property 0xa7, in order), ffprobe's chapters
(`-show_chapters`, their "title" tags) and mutagen's (`MP4(...).chapters`, the Nero list), and
whether they agree. A reviewer's aid, not a test: the peers need not be installed, and where
they read a file differently the reason goes into README.md.
"""
import json
import subprocess
import sys


def kelmo_titles(kelmo, path):
    run = subprocess.run([kelmo, "--json", path], capture_output=True)
    return [p["value"] for p in json.loads(run.stdout)["properties"] if p["id"] == 0xA7]


def ffprobe_titles(path):
    run = subprocess.run(["ffprobe", "-v", "quiet", "-show_chapters", "-of", "json", path],
                         capture_output=True)
    if run.returncode != 0:
        return None
    return [c.get("tags", {}).get("title", "") for c in json.loads(run.stdout).get("chapters", [])]


def mutagen_titles(path):
    try:
        from mutagen.mp4 import MP4
        chapters = MP4(path).chapters
    except Exception as error:  # mutagen missing, or the file refused
        return None if isinstance(error, ImportError) else "refused: %s" % error
    return [c.title for c in chapters] if chapters is not None else []


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    for path in argv[2:]:
        ours = kelmo_titles(argv[1], path)
        for name, theirs in (("ffprobe", ffprobe_titles(path)), ("mutagen", mutagen_titles(path))):
            verdict = "agrees" if theirs == ours else "differs: %r" % (theirs,)
            print("%s: %d titles; %s %s" % (path, len(ours), name, verdict))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
