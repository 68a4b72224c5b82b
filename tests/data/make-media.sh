#!/usr/bin/env bash
# Writes the media files of tests/data/media whose names begin with "kelmo-": small files made
# for this project with the installed tools, each holding the values it is named for. Needs
# ffmpeg (with libopus), exiftool, and a python3 with mutagen (PYTHON=..., else python3). Run it
# from anywhere; review the goldens of the files it changes.
set -euo pipefail
cd "$(dirname "$0")/media"
quiet=(-hide_banner -loglevel error -y)
plain=(-map_metadata -1 -fflags +bitexact -flags +bitexact)
python=${PYTHON:-python3}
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

# Item-list items written by mutagen: two artists, a genre number, long and store
# descriptions, a podcast URL, a release date, an author. mutagen writes no "gnre" of its own,
# so the script gives it one that renders the genre number through mutagen's data atoms.
ffmpeg "${quiet[@]}" -f lavfi -i sine=r=8000:d=0.1 -ac 1 -c:a aac -b:a 8k "${plain[@]}" \
  -f ipod kelmo-items.m4a
"$python" - kelmo-items.m4a <<'PY'
import struct
import sys
from mutagen.mp4 import MP4, MP4Tags, AtomDataType

def render_genre(self, key, value):
    numbers = [struct.pack(">H", number) for number in value]
    return self._MP4Tags__render_data(key, 0, AtomDataType.IMPLICIT, numbers)

atoms = MP4Tags._MP4Tags__atoms
atoms[b"gnre"] = (atoms[b"gnre"][0], render_genre)
f = MP4(sys.argv[1])
f["\xa9nam"] = ["Tide tables"]
f["\xa9ART"] = ["Ana Løvberg", "The Tide Choir"]
f["gnre"] = [27]
f["auth"] = ["Zoë Ström"]
f["rldt"] = ["2024-05-01"]
f["sdes"] = ["Harbour at night"]
f["purl"] = ["https://example.org/podcast"]
f["ldes"] = ["A long description of the harbour at night"]
f.save(padding=lambda info: 0)
PY

# User-data text items of a QuickTime movie: ffmpeg writes the keywords as "\xA9key",
# exiftool adds "\xA9grp", "\xA9lyr" and "\xA9too".
ffmpeg "${quiet[@]}" -f lavfi -i sine=r=8000:d=0.1 -ac 1 -c:a aac -b:a 8k "${plain[@]}" \
  -metadata title="Keywords" -metadata keywords="harbour, tide" -f mov kelmo-udta-items.mov
exiftool -q -overwrite_original -UserData:Grouping="Samples" -UserData:Lyrics="one line" \
  -UserData:Encoder="kelmo writer" kelmo-udta-items.mov

# Keys metadata as Android's camera writes it: exiftool knows com.android.version, and is
# taught the manufacturer and model keys by a configuration of user-defined tags.
config=$(mktemp)
trap 'rm -f "$config"' EXIT
cat >"$config" <<'PL'
%Image::ExifTool::UserDefined = (
    'Image::ExifTool::QuickTime::Keys' => {
        'com.android.manufacturer' => { Name => 'AndroidManufacturer' },
        'com.android.model' => { Name => 'AndroidModel' },
    },
);
1;
PL
ffmpeg "${quiet[@]}" -f lavfi -i sine=r=8000:d=0.1 -ac 1 -c:a aac -b:a 8k "${plain[@]}" \
  -f mp4 kelmo-android-keys.mp4
exiftool -config "$config" -q -overwrite_original -Keys:AndroidManufacturer=Google \
  -Keys:AndroidModel="Pixel 7" -Keys:AndroidVersion=14 kelmo-android-keys.mp4

# Locations: ffmpeg writes "\xA9xyz" in QuickTime's mode and a 3GPP "loci" box in MPEG-4's;
# exiftool adds Apple's Keys location and place name to the second.
ffmpeg "${quiet[@]}" -f lavfi -i sine=r=8000:d=0.1 -ac 1 -c:a aac -b:a 8k "${plain[@]}" \
  -metadata location=+48.8577+002.2950+035.000/ -f mov kelmo-location.mov
ffmpeg "${quiet[@]}" -f lavfi -i sine=r=8000:d=0.1 -ac 1 -c:a aac -b:a 8k "${plain[@]}" \
  -metadata location=-33.8568+151.2153/ -f mp4 kelmo-location.mp4
exiftool -q -overwrite_original -Keys:GPSCoordinates="-33.8568, 151.2153, 12.5" \
  -Keys:LocationName="Sydney Opera House" kelmo-location.mp4
# Pictures in the item list, written by exiftool from 2x2 images ffmpeg makes: a GIF, which
# exiftool gives the data type 1 (so its format is known by its signature), and a BMP (27).
pictures=$(mktemp -d)
trap 'rm -f "$config"; rm -rf "$pictures"' EXIT
for format in gif bmp; do
  ffmpeg "${quiet[@]}" -f lavfi -i color=c=red:s=2x2 -frames:v 1 "${plain[@]}" \
    "$pictures/cover.$format"
  ffmpeg "${quiet[@]}" -f lavfi -i sine=r=8000:d=0.1 -ac 1 -c:a aac -b:a 8k "${plain[@]}" \
    -f ipod "kelmo-covr-$format.m4a"
  exiftool -q -overwrite_original "-CoverArt<=$pictures/cover.$format" "kelmo-covr-$format.m4a"
done
