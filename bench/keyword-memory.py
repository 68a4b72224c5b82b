#!/usr/bin/python3
"""Peak memory and time of every interface on files of keywords (3GPP "kywd" boxes of 255
keywords each) of a few sizes: keywords of size 0, which give nothing, and keywords of one byte,
the densest properties a file can hold (one for every two bytes), which a document in memory
keeps only up to its limit. Prints a Markdown table; nothing is kept but the table.

usage: keyword-memory.py KELMO READ_MEMORY LIBRARY PYTHON_DIR OUT_DIR [SIZE_MB...]
  KELMO the command; READ_MEMORY bench/read_memory.cpp built; LIBRARY libkelmo.so.1;
  PYTHON_DIR the package's folder (python/); sizes default to 1 8 64
"""
import os
import struct
import subprocess
import sys
import time


def keywords_file(path, size, keyword):
    """A movie of about `size` bytes of keyword boxes, each of 255 keywords `keyword`."""
    body = struct.pack(">IHB", 0, 0x15C7, 255) + (bytes([len(keyword)]) + keyword) * 255
    box = struct.pack(">I4s", 8 + len(body), b"kywd") + body
    count = max(1, size // len(box))
    udta_size = 8 + count * len(box)
    with open(path, "wb") as out:
        out.write(struct.pack(">I4s4sI", 16, b"ftyp", b"qt  ", 0))
        out.write(struct.pack(">I4s", 8 + udta_size, b"moov"))
        out.write(struct.pack(">I4s", udta_size, b"udta"))
        chunk = box * 256
        for _ in range(count // 256):
            out.write(chunk)
        out.write(box * (count % 256))


def measure(argv, env, scratch):
    """Peak resident set size in KB (/usr/bin/time: the largest of the process and its
    children), wall seconds, and the first of its output."""
    report = os.path.join(scratch, "time.txt")
    start = time.perf_counter()
    child = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + argv,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    out = b""
    while True:
        piece = child.stdout.read(1 << 16)
        if not piece:
            break
        if len(out) < 4096:
            out += piece[:4096]
    child.wait()
    seconds = time.perf_counter() - start
    with open(report) as f:
        peak = int(f.read().split()[-1])
    return peak, seconds, out.decode(errors="replace")


def main():
    if len(sys.argv) < 6:
        raise SystemExit(__doc__)
    kelmo, reader, library, package, out = sys.argv[1:6]
    sizes = [int(s) for s in sys.argv[6:]] or [1, 8, 64]
    env = dict(os.environ, KELMO_LIBRARY=library, PYTHONPATH=package)
    python = sys.executable
    calls = [
        ("kelmo (text)", lambda p: [kelmo, "-q", p]),
        ("kelmo --json", lambda p: [kelmo, "-q", "--json", p]),
        ("kelmo_read", lambda p: [reader, "c", p]),
        ("kelmo::Read", lambda p: [reader, "cpp", p]),
        ("kelmo_read_each", lambda p: [reader, "each", p]),
        ("kelmo_read_stream", lambda p: [reader, "stream", p]),
        ("Python read", lambda p: [python, "-c", "import kelmo,sys; d=kelmo.read(sys.argv[1]); "
                                   "print(len(d.properties), int(d.cut))", p]),
        ("Python read_bytes", lambda p: [python, "-c", "import kelmo,sys; "
                                         "d=kelmo.read_bytes(open(sys.argv[1],'rb').read()); "
                                         "print(len(d.properties), int(d.cut))", p]),
        ("Python read_many, 2 jobs", lambda p: [python, "-c", "import kelmo,sys; "
                                                "d=list(kelmo.read_many([sys.argv[1]]*2, jobs=2))[0]; "
                                                "print(len(d.properties), int(d.cut))", p]),
    ]
    files = []
    for size in sizes:
        for label, keyword in (("empty keywords", b""), ("one-byte keywords", b"k")):
            path = os.path.join(out, "keywords-%s-%dMB.mov" % (keyword.decode() or "empty", size))
            keywords_file(path, size << 20, keyword)
            files.append(("%s, %d MB" % (label, size), path))
    print("| file | " + " | ".join(name for name, _ in calls) + " |")
    print("|---|" + "---:|" * len(calls))
    for label, path in files:
        cells = []
        for name, argv in calls:
            peak, seconds, text = measure(argv(path), env, out)
            words = text.split()
            kept = ""
            if name.startswith("kelmo_read") or name.startswith("kelmo::") or name.startswith("Python"):
                kept = " (%s%s)" % (words[0] if words else "?",
                                    ", cut" if len(words) > 1 and words[1] != "0" else "")
            cells.append("%d KB, %.2f s%s" % (peak, seconds, kept))
        print("| %s | %s |" % (label, " | ".join(cells)))
        os.unlink(path)


if __name__ == "__main__":
    main()
