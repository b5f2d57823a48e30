#!/usr/bin/env python3
"""Reads and writes Quorvel song files (*.qmf) on its own, for checking the
program's reader and writer against a second implementation of the format.

    qmf.py write SPEC.json OUT.qmf   write the song described by SPEC.json
    qmf.py read IN.qmf               print the song as JSON, or refuse it

A song (as written from JSON and as printed by read):

    {"name": "Song", "composer": "Someone",
     "tracks": [{"channel": 0, "program": 5,
                 "messages": [{"time": 0, "bytes": [144, 60, 100, 0]}, ...]},
                ...]}

Texts are bytes in the file; "name"/"composer" are them decoded as UTF-8
(Latin-1 when they are not UTF-8), "name_hex"/"composer_hex" the bytes
themselves. On writing, "name_hex" wins over "name". A message's "bytes" are
the four bytes of the packed message as they stand in the file, status byte
first; fewer than four are padded with zeros, and "message" (the 32-bit
value) may be given instead.

The reader is strict: besides what the program itself refuses (short header,
foreign identification, version other than 1.0) it refuses every file that a
correct writer cannot produce: more than 16 tracks, a channel above 15 or
twice, channels out of ascending order, texts, padding, track headers or
records cut short, bytes after the last track, and times that go back within
a track. Exit status: 0 done, 1 refused, 2 bad command line or spec.
"""

import json
import struct
import sys

IDENT = b"Quorvel Music File"
HEADER = struct.Struct("<18sBBBBBB")     # identification, version, counts
TRACK_HEADER = struct.Struct("<BBBBI")   # channel, program, volume, reserved, count
RECORD = struct.Struct("<II")            # time in ms, packed message
NUM_CHANNELS = 16
MAX_TEXT = 255


class Refused(Exception):
    """The file is not a valid song file; the message says why."""


def padding_after(name_len, composer_len):
    r = (name_len + composer_len) % 4
    return 0 if r == 0 else 4 - r


def pack_message(message):
    if "message" in message:
        value = int(message["message"])
        if not 0 <= value <= 0xFFFFFFFF:
            raise ValueError("message %r does not fit 32 bits" % value)
        return value
    data = [int(b) for b in message["bytes"]]
    if len(data) > 4 or any(not 0 <= b <= 255 for b in data):
        raise ValueError("bytes %r are not up to four byte values" % data)
    return int.from_bytes(bytes(data + [0] * (4 - len(data))), "little")


def text_bytes(spec, key):
    if key + "_hex" in spec:
        raw = bytes.fromhex(spec[key + "_hex"])
    else:
        raw = spec.get(key, "").encode("utf-8")
    if len(raw) > MAX_TEXT:
        raise ValueError("%s is %d bytes, more than %d" % (key, len(raw), MAX_TEXT))
    return raw


def encode(spec):
    """The file bytes of a song given as a dict (see the module's text).

    "num_tracks", "version" and per track "volume"/"reserved" may be given to
    make files that the format does not allow, for testing readers."""
    name = text_bytes(spec, "name")
    composer = text_bytes(spec, "composer")
    tracks = spec.get("tracks", [])
    major, minor = spec.get("version", [1, 0])
    out = bytearray(HEADER.pack(IDENT, major, minor,
                                spec.get("num_tracks", len(tracks)), 0,
                                len(name), len(composer)))
    out += name + composer + bytes(padding_after(len(name), len(composer)))
    for track in tracks:
        messages = track.get("messages", [])
        out += TRACK_HEADER.pack(track["channel"], track.get("program", 0),
                                 track.get("volume", 127), track.get("reserved", 0),
                                 len(messages))
        for message in messages:
            out += RECORD.pack(int(message["time"]), pack_message(message))
    return bytes(out)


def decode_text(raw):
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.decode("latin-1")


class Cursor:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, count, what):
        if self.pos + count > len(self.data):
            raise Refused("%s: %d bytes needed at offset %d, the file has %d"
                          % (what, count, self.pos, len(self.data)))
        chunk = self.data[self.pos:self.pos + count]
        self.pos += count
        return chunk


def decode(data):
    """The song in a file's bytes as a dict; raises Refused for an invalid file."""
    cur = Cursor(data)
    ident, major, minor, num_tracks, reserved, name_len, composer_len = \
        HEADER.unpack(cur.take(HEADER.size, "header"))
    if ident != IDENT:
        raise Refused("identification is %r, not %r" % (ident, IDENT))
    if (major, minor) != (1, 0):
        raise Refused("version %d.%d, only 1.0 is known" % (major, minor))
    if num_tracks > NUM_CHANNELS:
        raise Refused("%d tracks declared, at most %d exist" % (num_tracks, NUM_CHANNELS))
    name = cur.take(name_len, "song name")
    composer = cur.take(composer_len, "composer")
    padding = len(cur.take(padding_after(name_len, composer_len), "padding"))

    tracks = []
    previous_channel = -1
    for index in range(num_tracks):
        channel, program, volume, track_reserved, count = \
            TRACK_HEADER.unpack(cur.take(TRACK_HEADER.size, "header of track block %d" % index))
        if channel >= NUM_CHANNELS:
            raise Refused("track block %d is for channel %d, above %d"
                          % (index, channel, NUM_CHANNELS - 1))
        if channel <= previous_channel:
            raise Refused("track block %d is for channel %d after channel %d: "
                          "blocks stand once each in ascending order"
                          % (index, channel, previous_channel))
        previous_channel = channel
        # Checked before reading the records, so that a huge count is refused
        # without building a list of that size.
        if count > (len(data) - cur.pos) // RECORD.size:
            raise Refused("track block %d (channel %d) declares %d messages, "
                          "the file holds %d more bytes"
                          % (index, channel, count, len(data) - cur.pos))
        messages = []
        last_time = 0
        for n in range(count):
            time, value = RECORD.unpack(cur.take(RECORD.size, "message"))
            if time < last_time:
                raise Refused("channel %d, message %d: time %d before the previous %d"
                              % (channel, n, time, last_time))
            last_time = time
            messages.append({"time": time, "bytes": list(value.to_bytes(4, "little")),
                             "message": value})
        tracks.append({"channel": channel, "program": program, "volume": volume,
                       "reserved": track_reserved, "num_msgs": count,
                       # The program leaves a block without messages empty.
                       "status": "recorded" if count else "empty",
                       "messages": messages})
    if cur.pos != len(data):
        raise Refused("%d bytes follow the last track block" % (len(data) - cur.pos))

    return {"version": [major, minor], "num_tracks": num_tracks, "reserved": reserved,
            "name": decode_text(name), "name_hex": name.hex(),
            "composer": decode_text(composer), "composer_hex": composer.hex(),
            "padding": padding, "size": len(data), "tracks": tracks}


def to_json(song):
    """JSON of a song with one line per message, readable and still diffable."""
    def dumps(value):
        return json.dumps(value)
    lines = ["{"]
    for key, value in song.items():
        if key != "tracks":
            lines.append(" %s: %s," % (dumps(key), dumps(value)))
    lines.append(' "tracks": [')
    for t, track in enumerate(song["tracks"]):
        head = ", ".join("%s: %s" % (dumps(k), dumps(v))
                         for k, v in track.items() if k != "messages")
        body = ",\n".join("    " + dumps(m) for m in track["messages"])
        lines.append("  {%s, \"messages\": [%s%s%s]}%s"
                     % (head, "\n" if body else "", body, "\n  " if body else "",
                        "," if t + 1 < len(song["tracks"]) else ""))
    lines.append(" ]")
    lines.append("}")
    return "\n".join(lines)


def main(argv):
    usage = "usage: qmf.py write SPEC.json OUT.qmf | qmf.py read IN.qmf"
    if len(argv) == 3 and argv[1] == "read":
        try:
            with open(argv[2], "rb") as f:
                data = f.read()
        except OSError as e:
            print("qmf.py: %s" % e, file=sys.stderr)
            return 1
        try:
            song = decode(data)
        except Refused as e:
            print("qmf.py: %s: not a valid song file: %s" % (argv[2], e), file=sys.stderr)
            return 1
        print(to_json(song))
        return 0
    if len(argv) == 4 and argv[1] == "write":
        try:
            with open(argv[2], "r", encoding="utf-8") as f:
                data = encode(json.load(f))
        except (OSError, ValueError, KeyError, TypeError, struct.error) as e:
            print("qmf.py: %s: %s" % (argv[2], e), file=sys.stderr)
            return 2
        try:
            with open(argv[3], "wb") as f:
                f.write(data)
        except OSError as e:
            print("qmf.py: %s" % e, file=sys.stderr)
            return 1
        return 0
    print(usage, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
