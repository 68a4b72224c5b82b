#!/usr/bin/env bash
# Chapters: bytes read and time on an audiobook with many chapters, kelmo beside ffprobe
# (-show_chapters) and mutagen (MP4(...).chapters). Makes bench/out/audiobook-N.m4b with
# ffmpeg (N chapters of two seconds each of mono AAC, `-f ipod`: a Nero list and a chapter
# track with the same titles; ffmpeg's list holds the first 255), checks that the three give
# the same titles (mutagen, which reads the list alone, the first 255), then prints one
# table row per reader: bytes and reads from the file (strace), and the median time of ROUNDS
# interleaved rounds (rounds.py). Beside them: the file's size, the titles' bytes (the chapter
# track's samples) and the chapter track's and the Nero list's tables.
#
# usage: bench/chapters.sh [--chapters N] [--rounds N] [KELMO]   (1000, 15, build-release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
chapters=1000
rounds=15
kelmo=
while [ $# -gt 0 ]; do
  case $1 in
    --chapters) chapters=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) kelmo=$1; shift ;;
  esac
done
python=/usr/bin/python3
out=$here/out
mkdir -p "$out"
if [ -z "$kelmo" ]; then
  cmake -S "$root" -B "$root/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build-release" --target kelmo_cli >/dev/null
  kelmo=$root/build-release/cli/kelmo
fi
book=$out/audiobook-$chapters.m4b
if [ ! -e "$book" ]; then
  $python - "$chapters" >"$out/audiobook.ffmeta" <<'PY'
import sys
print(";FFMETADATA1\ntitle=A long audiobook")
for n in range(int(sys.argv[1])):
    print("[CHAPTER]\nTIMEBASE=1/1000\nSTART=%d\nEND=%d\ntitle=Chapter %d: Überfahrt %s"
          % (n * 2000, n * 2000 + 2000, n + 1, "☕" * (n % 4)))
PY
  ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=220:r=8000:d=$((chapters * 2))" \
    -i "$out/audiobook.ffmeta" -map 0 -map_metadata 1 -map_chapters 1 -c:a aac -b:a 8k -ac 1 \
    -f ipod "$book"
  rm "$out/audiobook.ffmeta"
fi

cat >"$out/mutagen-chapters.py" <<'PY'
import sys
from mutagen.mp4 import MP4
for chapter in MP4(sys.argv[1]).chapters:
    print(chapter.title)
PY
names=(kelmo ffprobe mutagen)
command_of() {  # the reader's command, without the file
  case $1 in
    kelmo) printf '%q ' "$kelmo" -q -k chapter ;;
    ffprobe) printf '%q ' "$(command -v ffprobe)" -v quiet -show_chapters -of json ;;
    mutagen) printf '%q ' "$python" "$out/mutagen-chapters.py" ;;
  esac
}

# The same titles from all three.
$python - "$kelmo" "$book" <<'PY'
import json, subprocess, sys
from mutagen.mp4 import MP4
kelmo, book = sys.argv[1:]
ours = [p["value"] for p in json.loads(subprocess.run([kelmo, "--json", book], capture_output=True,
        check=True).stdout)["properties"] if p["id"] == 0xA7]
probe = [c["tags"]["title"] for c in json.loads(subprocess.run(
    ["ffprobe", "-v", "quiet", "-show_chapters", "-of", "json", book], capture_output=True,
    check=True).stdout)["chapters"]]
# mutagen reads the Nero list alone, which holds the first 255 (its count is 8 bits wide).
theirs = [c.title for c in MP4(book).chapters]
if ours != probe or theirs != ours[:255]:
    sys.exit("the readers give different titles: kelmo %d, ffprobe %d, mutagen %d"
             % (len(ours), len(probe), len(theirs)))
print("%d titles from kelmo and ffprobe, the same; mutagen the first %d of them"
      % (len(ours), len(theirs)), file=sys.stderr)
PY

# What the chapters take in the file: the titles (the chapter track's samples) and the tables.
sizes=$($python - "$book" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
def children(start, end):
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if size < 8:
            return
        yield kind, pos + 8, pos + size
        pos += size
def find(start, end, path):
    for kind, body, stop in children(start, end):
        if kind == path[0]:
            return (body, stop) if len(path) == 1 else find(body, stop, path[1:])
moov = find(0, len(data), [b"moov"])
titles = tables = nero = 0
for kind, body, stop in children(*moov):
    if kind == b"udta":
        nero = sum(e - b + 8 for k, b, e in children(body, stop) if k == b"chpl")
    if kind != b"trak":
        continue
    hdlr = find(body, stop, [b"mdia", b"hdlr"])
    if data[hdlr[0] + 8:hdlr[0] + 12] != b"text":
        continue
    stbl = find(body, stop, [b"mdia", b"minf", b"stbl"])
    for table, tbody, tend in children(*stbl):
        if table in (b"stts", b"stsc", b"stsz", b"stco", b"co64"):
            tables += tend - tbody + 8
        if table == b"stsz":
            one, count = struct.unpack(">II", data[tbody + 4:tbody + 12])
            titles = one * count if one else sum(
                struct.unpack(">%dI" % count, data[tbody + 12:tbody + 12 + 4 * count]))
print(len(data), titles, tables, nero)
PY
)
read -r size titles tables nero <<<"$sizes"
echo "| File | Size | Titles (samples) | Chapter track's tables | Nero list |"
echo "|---|---:|---:|---:|---:|"
echo "| $(basename "$book") | $size | $titles | $tables | $nero |"
echo

rounds_args=()
echo "| Reader | Bytes read (reads) | Median time |"
echo "|---|---:|---:|"
rm -f "$out/chapters-bytes.tmp"
for name in "${names[@]}"; do
  read -r -a argv <<<"$(command_of "$name")"
  rm -f "$out"/strace-chapters.*
  strace -ff -y -s 0 -e trace=openat,read,pread64,readv,preadv,preadv2,lseek \
    -o "$out/strace-chapters" "${argv[@]}" "$book" >/dev/null 2>&1 || true
  bytes=$($python "$here/strace-bytes.py" "$out/strace-chapters" "$book" | cut -f2,3)
  rm -f "$out"/strace-chapters.*
  rounds_args+=("$name=$(command_of "$name")$(printf '%q' "$book")")
  printf '%s\t%s\n' "$name" "$bytes" >>"$out/chapters-bytes.tmp"
done
$python "$here/rounds.py" --rounds "$rounds" "$out/chapters-time.json" "${rounds_args[@]}" >/dev/null
while IFS=$'\t' read -r name bytes reads; do
  median=$($python -c 'import json,sys; print("%.1f ms" % (1000 * json.load(open(sys.argv[1]))[sys.argv[2]]["median"]))' \
    "$out/chapters-time.json" "$name")
  echo "| $name | $bytes ($reads) | $median |"
done <"$out/chapters-bytes.tmp"
rm -f "$out/chapters-bytes.tmp" "$out/mutagen-chapters.py"
