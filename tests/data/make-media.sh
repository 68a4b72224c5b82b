#!/usr/bin/env bash
# Writes the media files of tests/data/media whose names begin with "kelmo-": small files made
# for this project with the installed tools, each holding the values it is named for. Needs
# ffmpeg (with libopus). Run it from anywhere; review the goldens of files it changes.
set -euo pipefail
cd "$(dirname "$0")/media"
quiet=(-hide_banner -loglevel error -y)
plain=(-map_metadata -1 -fflags +bitexact -flags +bitexact)
surround="pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"

# Channel counts: AAC in each of ffmpeg's modes, mono (the sample entry says 2, the decoder
# configuration 1) and 5.1; Opus, ALAC, AC-3 and E-AC-3 with their own configuration boxes.
for mode in ipod:m4a mp4:mp4 mov:mov; do
  format=${mode%%:*} extension=${mode##*:}
  ffmpeg "${quiet[@]}" -f lavfi -i sine=r=8000:d=0.1 -ac 1 -c:a aac -b:a 8k "${plain[@]}" \
    -f "$format" "kelmo-aac-mono.$extension"
  ffmpeg "${quiet[@]}" -f lavfi -i sine=r=8000:d=0.1 -af "$surround" -c:a aac -b:a 24k \
    "${plain[@]}" -f "$format" "kelmo-aac-51.$extension"
done
ffmpeg "${quiet[@]}" -f lavfi -i sine=r=48000:d=0.1 -af "$surround" -c:a libopus -b:a 32k \
  "${plain[@]}" -f mp4 kelmo-opus-51.mp4
ffmpeg "${quiet[@]}" -f lavfi -i sine=r=8000:d=0.1 -ac 1 -c:a alac "${plain[@]}" -f mov \
  kelmo-alac-mono.mov
ffmpeg "${quiet[@]}" -f lavfi -i sine=r=8000:d=0.05 -af "$surround" -c:a alac "${plain[@]}" \
  -f ipod kelmo-alac-51.m4a
ffmpeg "${quiet[@]}" -f lavfi -i sine=r=32000:d=0.1 -af "$surround" -c:a ac3 -b:a 96k \
  "${plain[@]}" -f mp4 kelmo-ac3-51.mp4
ffmpeg "${quiet[@]}" -f lavfi -i sine=r=32000:d=0.1 -af "$surround" -c:a eac3 -b:a 96k \
  "${plain[@]}" -f mp4 kelmo-eac3-51.mp4
