#!/usr/bin/env bash
# Makes the benchmark corpus with ffmpeg: COUNT small tagged files (about 40 KB each: .mov with
# user-data text items, .mp4 and .m4a with item lists, moov at the front and at the end) and
# four large sparse files (a 64-bit-size mdat of 200 MiB or 2 GiB + 64 MiB, with a real moov of
# about 4 MB at the end or at the front). Sparse files take almost no disk space.
#
# usage: bench/make-corpus.sh [--count N] [--force] [OUT]   (OUT defaults to bench/corpus)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
count=2000
force=0
out=$here/corpus
while [ $# -gt 0 ]; do
  case $1 in
    --count) count=$2; shift 2 ;;
    --force) force=1; shift ;;
    -h|--help) sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) out=$1; shift ;;
  esac
done
command -v ffmpeg >/dev/null || { echo "make-corpus: ffmpeg is needed" >&2; exit 1; }
python=/usr/bin/python3
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

stamp=$out/.complete-$count
if [ -e "$stamp" ] && [ "$force" = 0 ]; then
  echo "corpus in $out is complete (--force remakes it)"
  exit 0
fi
rm -rf "$out/small" "$out/large" "$out/base" "$out"/.complete-*
mkdir -p "$out/small" "$out/large" "$out/base"
base=$out/base

echo "making the base media"
video=(-f lavfi -i "testsrc2=size=80x60:rate=12" -f lavfi -i "sine=frequency=440:sample_rate=22050")
ff "${video[@]}" -t 3.6 -c:v mpeg4 -q:v 2 -c:a aac -b:a 32k -shortest "$base/base.mov"
ff "${video[@]}" -t 3.6 -c:v libx264 -preset veryfast -crf 8 -c:a aac -b:a 32k -shortest \
  "$base/base.mp4"
ff -f lavfi -i "sine=frequency=660:sample_rate=44100" -t 2.5 -c:a aac -b:a 128k "$base/base.m4a"

# Each small file: a base remuxed without copying its metadata, with its own tags. The .mov
# muxer writes them as QuickTime text items in moov/udta, the .mp4 and .m4a muxers as an item
# list in moov/udta/meta/ilst. Even numbers get the moov at the front.
make_small() {
  local i=$1 kinds=(mov mp4 m4a) artists=("Ana Díaz" "The Quiet Ones" "Ørjan Ås" "M. Müller"
        "Zoë & the Café Band" "Nobody")
  local ext=${kinds[$((i % 3))]}
  local name
  name=$(printf '%04d' "$i")
  local flags=()
  [ $((i / 3 % 2)) = 0 ] && flags=(-movflags +faststart)
  ffmpeg -nostdin -hide_banner -loglevel error -y -i "$BASE/base.$ext" -c copy -map_metadata -1 \
    -metadata title="Take $i" -metadata artist="${artists[$((i % 6))]}" \
    -metadata album="Album $((i / 12))" -metadata date="$((1990 + i % 35))" \
    -metadata comment="Benchmark file $i of the corpus" -metadata genre="Genre $((i % 9))" \
    -metadata composer="Composer $((i % 17))" -metadata copyright="(c) $((1990 + i % 35)) Bench" \
    -metadata description="A short description of file $i" \
    "${flags[@]}" "$SMALL/$name.$ext"
}
export -f make_small
export BASE=$base SMALL=$out/small

echo "making $count small files"
seq 0 $((count - 1)) | xargs -P "$(nproc)" -I{} bash -c 'make_small {}'

echo "making the long source for the large files"
ff -f lavfi -i "testsrc=size=32x32:rate=240" -f lavfi -i "sine=frequency=440:sample_rate=8000" \
  -t 10 -c:v mpeg4 -g 240 -q:v 20 -c:a aac -b:a 8k "$base/clip.mp4"
# Looping the clip by remuxing gives an hour of 240 frames a second: a moov of about 4 MB.
ff -stream_loop 359 -i "$base/clip.mp4" -c copy -metadata title="Long benchmark movie" \
  -metadata artist="Bench" -metadata comment="Sparse payload" "$base/long.mp4"

mib=$((1024 * 1024))
for size in 200M:$((200 * mib)) 2G:$((2048 * mib + 64 * mib)); do
  label=${size%%:*}
  bytes=${size#*:}
  for placement in end front; do
    "$python" "$here/sparse-movie.py" "$base/long.mp4" \
      "$out/large/moov-$placement-$label.mp4" "$bytes" "$placement"
  done
done

touch "$stamp"
du -sh --apparent-size "$out/small" "$out/large"
du -sh "$out/large"
