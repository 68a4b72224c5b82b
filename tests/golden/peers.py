#!/usr/bin/env python3
"""Review of the library's view against the peers: the values of each golden in library/ beside
ffprobe's and exiftool's (and MediaInfo's, where installed) readings of the same file. Prints
one line per value that a peer gives otherwise; the reasons are in README.md.

    peers.py [NAME...]     (default: every golden in library/)
"""
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
FOLDERS = [os.path.join(TOP, "tests", "data", "media"), os.path.join(TOP, "samples")]


def run_json(command):
    done = subprocess.run(command, capture_output=True)
    try:
        return json.loads(done.stdout.decode("utf-8", "replace") or "null")
    except json.JSONDecodeError:
        return None


def close(a, b, tolerance):
    return a is not None and b is not None and abs(float(a) - float(b)) <= tolerance


def review(name, out):
    path = next((os.path.join(f, name) for f in FOLDERS if os.path.exists(os.path.join(f, name))),
                None)
    if path is None:
        return
    with open(os.path.join(HERE, "library", name + ".json"), encoding="utf-8") as f:
        record = json.load(f)
    props = record["properties"]
    movie = {p["key"]: p["value"] for p in props if "track" not in p and p["id"] is None}
    tracks = {}
    for p in props:
        if "track" in p:
            tracks.setdefault(p["track"], {})[p["key"]] = p["value"]
    probe = run_json(["ffprobe", "-v", "error", "-show_format", "-show_streams", "-show_chapters",
                      "-of", "json", path]) or {}
    exif = (run_json(["exiftool", "-j", "-n", "-a", "-G1", path]) or [{}])[0]

    def differs(what, ours, theirs, peer):
        out.append("%s: %s kelmo %r, %s %r" % (name, what, ours, peer, theirs))

    # The movie's duration: exiftool's is the movie header's (or mehd's); ffprobe's the format's.
    ours = movie.get("duration")
    theirs = exif.get("QuickTime:Duration") or None  # 0: no duration
    if (ours is not None or theirs is not None) and not close(ours, theirs, 0.0015):
        differs("duration", ours, theirs, "exiftool")
    fmt = probe.get("format", {}).get("duration")
    if ours is not None and fmt is not None and not close(ours, fmt, 0.0015):
        differs("duration", ours, float(fmt), "ffprobe")
    # Tracks, in file order: ffprobe's streams are the tracks in order.
    streams = probe.get("streams", [])
    for number, track in sorted(tracks.items()):
        stream = streams[number - 1] if number - 1 < len(streams) else {}
        for key, peer_key in (("sample_rate", "sample_rate"), ("channels", "channels"),
                              ("width", "width"), ("height", "height")):
            if key in track and stream.get(peer_key) is not None and \
                    int(stream[peer_key]) != track[key]:
                differs("track %d %s" % (number, key), track[key], int(stream[peer_key]),
                        "ffprobe")
        if "codec" in track and stream.get("codec_tag_string") not in (None, track["codec"]):
            differs("track %d codec" % number, track["codec"], stream["codec_tag_string"],
                    "ffprobe")
        language = stream.get("tags", {}).get("language")
        if language is not None and track.get("language") != language:
            differs("track %d language" % number, track.get("language"), language, "ffprobe")
        media = exif.get("Track%d:MediaDuration" % number)
        if "duration" in track and media is not None and not close(track["duration"], media, 0.0015):
            differs("track %d duration" % number, track["duration"], media, "exiftool")
        rate = stream.get("avg_frame_rate", "0/0")
        if "frame_rate" in track and rate not in ("0/0", None):
            num, den = (int(x) for x in rate.split("/"))
            if den and not close(track["frame_rate"], num / den, 0.01):
                differs("track %d frame_rate" % number, track["frame_rate"], num / den, "ffprobe")
    # The item list's numbers, flags and names against exiftool's ItemList group.
    pairs = {"track_number": ("ItemList:TrackNumber", 0), "track_count": ("ItemList:TrackNumber", 1),
             "disc_number": ("ItemList:DiskNumber", 0), "disc_count": ("ItemList:DiskNumber", 1)}
    for key, (tag, part) in pairs.items():
        value = exif.get(tag)
        theirs = int(str(value).split()[part * 2]) if value is not None and \
            len(str(value).split()) > part * 2 else None
        if theirs == 0:
            theirs = None
        if movie.get(key) != theirs:
            differs(key, movie.get(key), theirs, "exiftool")
    singles = {"tempo": "ItemList:BeatsPerMinute", "album_artist": "ItemList:AlbumArtist",
               "tv_season": "ItemList:TVSeason", "tv_episode": "ItemList:TVEpisode",
               "sort_title": "ItemList:SortName", "sort_artist": "ItemList:SortArtist",
               "sort_album": "ItemList:SortAlbum", "compilation": "ItemList:Compilation",
               "hd_video": "ItemList:HDVideo"}
    for key, tag in singles.items():
        theirs = exif.get(tag)
        ours = movie.get(key)
        if isinstance(ours, bool):
            ours = int(ours)
        if theirs is not None and ours != theirs:
            differs(key, ours, theirs, "exiftool")
    # MediaInfo, where installed: the duration and each audio or video track's rate.
    if shutil.which("mediainfo"):
        info = run_json(["mediainfo", "--Output=JSON", path]) or {}
        kinds = {"Audio": "audio", "Video": "video"}
        seen = {"audio": 0, "video": 0}
        ordered = [t for t in info.get("media", {}).get("track", []) if t.get("@type") in kinds]
        ours_by_kind = {"audio": [], "video": []}
        for number, track in sorted(tracks.items()):
            if track.get("kind") in ours_by_kind:
                ours_by_kind[track["kind"]].append((number, track))
        for peer in ordered:
            kind = kinds[peer["@type"]]
            if seen[kind] >= len(ours_by_kind[kind]):
                continue
            number, track = ours_by_kind[kind][seen[kind]]
            seen[kind] += 1
            if kind == "audio" and "sample_rate" in track and peer.get("SamplingRate") and \
                    int(float(peer["SamplingRate"])) != track["sample_rate"]:
                differs("track %d sample_rate" % number, track["sample_rate"],
                        int(float(peer["SamplingRate"])), "MediaInfo")
            if kind == "video" and "frame_rate" in track and peer.get("FrameRate") and \
                    not close(track["frame_rate"], peer["FrameRate"], 0.01):
                differs("track %d frame_rate" % number, track["frame_rate"],
                        float(peer["FrameRate"]), "MediaInfo")
        general = next((t for t in info.get("media", {}).get("track", [])
                        if t.get("@type") == "General"), {})
        if movie.get("duration") is not None and general.get("Duration") and \
                not close(movie["duration"], general["Duration"], 0.0015):
            differs("duration", movie["duration"], float(general["Duration"]), "MediaInfo")
    pictures = [p for p in props if p["type"] == "picture"]
    # Every cover picture exiftool lists, duplicates included (its JSON keeps one per name).
    listed = subprocess.run(["exiftool", "-a", "-s", "-s", "-CoverArt", path],
                            capture_output=True).stdout.decode("utf-8", "replace")
    covers = sum(1 for line in listed.splitlines() if line.startswith("CoverArt"))
    if len(pictures) != covers:
        differs("pictures", len(pictures), covers, "exiftool")
    location = next((p["value"] for p in props if p["type"] == "location"), None)
    lat = exif.get("Composite:GPSLatitude")
    if (location is None) != (lat is None) or (
            location and not close(location["latitude"], lat, 0.0001)):
        differs("latitude", location and location["latitude"], lat, "exiftool")
    starts = [p.get("start") for p in props if p["key"] == "chapter"]
    peer_starts = [round(float(c["start_time"]), 3) for c in probe.get("chapters", [])]
    if starts and starts != peer_starts[:len(starts)]:
        differs("chapter starts", starts, peer_starts, "ffprobe")


def main(argv):
    for tool in ("ffprobe", "exiftool"):
        if shutil.which(tool) is None:
            print("peers.py: %s is not installed" % tool, file=sys.stderr)
            return 2
    names = argv[1:] or sorted(n[:-len(".json")] for n in os.listdir(os.path.join(HERE, "library")))
    out = []
    for name in names:
        review(name, out)
    print("\n".join(out))
    print("%d files reviewed, %d values given otherwise" % (len(names), len(out)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
