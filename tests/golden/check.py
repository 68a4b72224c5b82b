#!/usr/bin/env python3
"""Golden test: kelmo's --json --host output (the host's view) for every real file in
tests/data/media and every sample in samples/ must equal the reviewed expectation, and that
expectation must agree with expect.py's own reading of the file's bytes.

    check.py KELMO
"""
import json
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import expect  # noqa: E402


def kelmo_json(kelmo, folder, name, view=("--host",)):
    run = subprocess.run([kelmo, "--json", *view, name], cwd=folder, capture_output=True)
    lines = run.stdout.decode("utf-8").splitlines()
    if len(lines) != 1:
        raise AssertionError("%s: expected one JSON line, got %r" % (name, run.stdout))
    status = json.loads(lines[0]).get("status", 0)
    if run.returncode != (0 if status == 0 else 1):
        raise AssertionError("%s: exit status %d" % (name, run.returncode))
    return json.loads(lines[0])


def compare(name, what, got, want, failures):
    if got != want:
        failures.append("%s: %s differs\n  got:  %s\n  want: %s" % (
            name, what, json.dumps(got, ensure_ascii=False), json.dumps(want, ensure_ascii=False)))


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    kelmo = os.path.abspath(argv[1])
    failures = []
    checked = 0

    media = os.path.join(TOP, "tests", "data", "media")
    names = sorted(n for n in os.listdir(media) if n != "README.md")
    goldens = sorted(n[:-len(".json")] for n in os.listdir(HERE) if n.endswith(".json"))
    if names != goldens:
        failures.append("golden files and media files differ: only media %s, only golden %s" % (
            sorted(set(names) - set(goldens)), sorted(set(goldens) - set(names))))
    for name in names:
        golden_path = os.path.join(HERE, name + ".json")
        if not os.path.exists(golden_path):
            continue
        with open(golden_path, encoding="utf-8") as f:
            golden = json.load(f)
        compare(name, "kelmo output", kelmo_json(kelmo, media, name), golden, failures)
        compare(name, "golden against the bytes",
                expect.expect(os.path.join(media, name), display=name), golden, failures)
        checked += 1

    # The samples carry their outputs beside them: NAME.json and the default NAME.txt.
    samples = os.path.join(TOP, "samples")
    for name in sorted(n[:-len(".json")] for n in os.listdir(samples) if n.endswith(".json")):
        with open(os.path.join(samples, name + ".json"), encoding="utf-8") as f:
            golden = json.loads(f.read())
        compare(name, "kelmo output", kelmo_json(kelmo, samples, name), golden, failures)
        compare(name, "sample output against the bytes",
                expect.expect(os.path.join(samples, name), display=name), golden, failures)
        text = subprocess.run([kelmo, "--host", name], cwd=samples, capture_output=True).stdout
        with open(os.path.join(samples, name + ".txt"), "rb") as f:
            if text != f.read():
                failures.append("%s: default output differs from %s.txt:\n%s" % (
                    name, name, text.decode("utf-8", "replace")))
        checked += 1

    # The library's view of every file: its reviewed record in library/NAME.json.
    library = os.path.join(HERE, "library")
    for folder, name in [(media, n) for n in names] + [
            (samples, n[:-len(".json")]) for n in sorted(os.listdir(samples)) if n.endswith(".json")]:
        path = os.path.join(library, name + ".json")
        if not os.path.exists(path):
            failures.append("%s: no golden of the library's view (library/%s.json)" % (name, name))
            continue
        with open(path, encoding="utf-8") as f:
            golden = json.loads(f.read())
        compare(name, "library view", kelmo_json(kelmo, folder, name, view=()), golden, failures)
        checked += 1

    for failure in failures:
        print(failure)
    print("%d files checked, %d failures" % (checked, len(failures)))
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
