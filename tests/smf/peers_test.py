#!/usr/bin/python3
"""quorvel-smf with programs nobody here wrote: Debian's mido reads what it
exports and writes what it imports, FluidSynth's player renders an export
that sox and a plain WAV reader then measure, and qmf.py (an independent
song file reader and writer) makes and checks the songs. Also the command's
conventions: help, version, one-line errors, exit status, no half-written
output.

    peers_test.py --tool QUORVEL_SMF --qmf QMF_PY [unittest options]
"""

import argparse
import array
import importlib.util
import grp
import math
import os
import pwd
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave
from fractions import Fraction

import mido

TOOL = None
qmf = None
SOUNDFONT = "/usr/share/sounds/sf2/default-GM.sf2"


def run(*args, **kwargs):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=120, **kwargs)


def run_bytes(*args, stdin=None, cwd=None):
    """The command with bytes for standard input and standard output."""
    return subprocess.run([TOOL, *args], input=stdin, capture_output=True, timeout=120, cwd=cwd)


def big_song_bytes(tracks, messages):
    """A song file of tracks x messages (a note on or off each millisecond),
    packed at once rather than through qmf.encode, which takes its time."""
    name, composer = b"Big", b"Song"
    out = bytearray(b"Quorvel Music File" + bytes([1, 0, tracks, 0, len(name), len(composer)]) + name + composer
                    + bytes(qmf.padding_after(len(name), len(composer))))
    for channel in range(tracks):
        records = array.array("I", bytes(8 * messages))
        records[0::2] = array.array("I", range(messages))
        on, off = 0x90 | channel | 60 << 8 | 100 << 16, 0x80 | channel | 60 << 8 | 64 << 16
        records[1::2] = array.array("I", [on, off]) * (messages // 2)
        out += struct.pack("<BBBBI", channel, 0, 127, 0, messages) + records.tobytes()
    return bytes(out)


class FifoReader:
    """Reads a FIFO from before its writer comes until that writer is done
    (an end of file before the first byte is a writer not come yet)."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        self.data = bytearray()
        self.thread = threading.Thread(target=self._read)
        self.thread.start()

    def _read(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                chunk = os.read(self.fd, 65536)
            except BlockingIOError:
                chunk = None
            if chunk:
                self.data += chunk
            elif chunk == b"" and self.data:
                break
            else:
                time.sleep(0.001)
        os.close(self.fd)

    def take(self):
        self.thread.join()
        return bytes(self.data)


def note_on(ch, note, vel):
    return [0x90 | ch, note, vel, 0]


def note_off(ch, note, vel):
    return [0x80 | ch, note, vel, 0]


# A song as the keyboard records it, with the messages the playback also
# sends: notes, a controller, pitch bend, a later Program Change; texts in
# code page 850 ("Überfahrt", "Zoë Müller").
SONG = {
    "name_hex": "9a62657266616872742031",
    "composer_hex": "5a6f89204d81 6c6c6572".replace(" ", ""),
    "tracks": [
        {"channel": 0, "program": 0, "messages": [
            {"time": 0, "bytes": note_on(0, 60, 100)},
            {"time": 250, "bytes": note_off(0, 60, 64)},
            {"time": 250, "bytes": note_on(0, 64, 90)},
            {"time": 501, "bytes": [0xB0, 7, 100, 0]},
            {"time": 777, "bytes": note_off(0, 64, 12)},
        ]},
        {"channel": 3, "program": 41, "messages": [
            {"time": 13, "bytes": note_on(3, 48, 127)},
            {"time": 14, "bytes": [0xE3, 0x00, 0x50, 0]},
            {"time": 3600001, "bytes": [0xC3, 42, 0, 0]},
            {"time": 3600002, "bytes": note_off(3, 48, 0)},
        ]},
        {"channel": 9, "program": 0, "messages": [
            {"time": 100 * i, "bytes": note_on(9, 36 + i % 3, 100)} for i in range(150)
        ]},
    ],
}


class Folder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="smf-peers-")
        self.addCleanup(shutil.rmtree, self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write_song(self, spec, name="song.qmf"):
        with open(self.path(name), "wb") as f:
            f.write(qmf.encode(spec))
        return self.path(name)

    def read_song(self, name):
        with open(self.path(name), "rb") as f:
            return qmf.decode(f.read())

    def check(self, result, status=0):
        self.assertEqual(result.returncode, status, result.stderr)
        return result

    def check_round_trip(self, spec):
        """Export, then import: the same song file, byte for byte."""
        song = self.write_song(spec)
        self.check(run("export", song, self.path("out.mid")))
        self.check(run("import", self.path("out.mid"), self.path("back.qmf")))
        with open(song, "rb") as a, open(self.path("back.qmf"), "rb") as b:
            self.assertEqual(a.read(), b.read())


def absolute(track):
    """A mido track's messages with their absolute times in ticks."""
    now, out = 0, []
    for msg in track:
        now += msg.time
        out.append((now, msg))
    return out


class ExportReadByMido(Folder):
    def test_mido_reads_every_message_at_its_millisecond(self):
        song = self.write_song(SONG)
        self.check(run("export", song, self.path("out.mid")))
        mid = mido.MidiFile(self.path("out.mid"), charset="utf-8")
        self.assertEqual(mid.type, 1)
        self.assertEqual(mid.ticks_per_beat, 500)
        first = [m for m in mid.tracks[0] if m.is_meta]
        self.assertEqual([(m.type, getattr(m, "name", getattr(m, "text", None)), getattr(m, "tempo", None))
                          for m in first if m.type != "end_of_track"],
                         [("track_name", "Überfahrt 1", None), ("copyright", "Zoë Müller", None),
                          ("set_tempo", None, 500000)])
        self.assertEqual(first[-1].type, "end_of_track")
        self.assertEqual(len(mid.tracks), 1 + len(SONG["tracks"]))
        for spec, track in zip(SONG["tracks"], mid.tracks[1:]):
            events = absolute(track)
            self.assertEqual(events[-1][1].type, "end_of_track")
            got = [(t, m.bytes()) for t, m in events[:-1]]
            want = [(0, [0xC0 | spec["channel"], spec["program"]])]
            want += [(m["time"], m["bytes"][:3] if (m["bytes"][0] & 0xF0) not in (0xC0, 0xD0) else m["bytes"][:2])
                     for m in spec["messages"]]
            self.assertEqual(got, want, "channel %d" % spec["channel"])
        # One tick is one millisecond: mido's own clock agrees.
        self.assertAlmostEqual(mid.length, 3600.002, places=3)

    def test_round_trip_gives_the_same_song_file_byte_for_byte(self):
        self.check_round_trip(SONG)


def mido_file(kind, division, tracks):
    mid = mido.MidiFile(type=kind, ticks_per_beat=division)
    for messages in tracks:
        mid.tracks.append(mido.MidiTrack(messages))
    return mid


def exact_ms(mid):
    """Each channel message's time in ms, from the file's tempo map, exactly,
    rounded once (halves up): {channel: [(ms, bytes)]} in file order."""
    tempo = []  # (tick, µs per quarter) from every track
    for track in mid.tracks:
        for tick, msg in absolute(track):
            if msg.type == "set_tempo":
                tempo.append((tick, msg.tempo))
    tempo.sort(key=lambda t: t[0])
    division = mid.ticks_per_beat

    def seconds(tick):
        if division < 0:
            fps = -(division >> 8)
            rate = Fraction(30000, 1001) if fps == 29 else Fraction(fps)
            return Fraction(tick) / (rate * (division & 0xFF))
        us, last_tick, last_tempo = Fraction(0), 0, 500000
        for t, value in tempo:
            if t > tick:
                break
            us += Fraction(t - last_tick) * last_tempo / division
            last_tick, last_tempo = t, value
        return (us + Fraction(tick - last_tick) * last_tempo / division) / 1000000

    out = {}
    for track in mid.tracks:
        for tick, msg in absolute(track):
            if not msg.is_meta and msg.type != "sysex":
                ms = math.floor(seconds(tick) * 1000 + Fraction(1, 2))
                data = msg.bytes()
                if msg.type == "note_on" and msg.velocity == 0:
                    data = [0x80 | msg.channel, msg.note, 64]
                out.setdefault(msg.channel, []).append((ms, data))
    return out


class MidoFilesImported(Folder):
    CASES = {
        "format 0, running status": (0, 96, [[
            mido.MetaMessage("track_name", name="Nocturne"),
            mido.Message("program_change", channel=4, program=11),
            *[m for i in range(40) for m in (
                mido.Message("note_on", channel=4, note=50 + i % 12, velocity=70, time=7),
                mido.Message("note_on", channel=4, note=50 + i % 12, velocity=0, time=41))],
        ]]),
        "format 1, a tempo map, another division": (1, 960, [
            [mido.MetaMessage("set_tempo", tempo=612345), mido.MetaMessage("copyright", text="Ann"),
             mido.MetaMessage("set_tempo", tempo=250000, time=2000),
             mido.MetaMessage("set_tempo", tempo=1000001, time=1333)],
            [mido.Message("program_change", channel=0, program=73)] + [
                mido.Message("note_on", channel=0, note=72, velocity=1 + i, time=97 * i % 500) for i in range(120)],
            [mido.Message("control_change", channel=5, control=10, value=i, time=61) for i in range(100)],
        ]),
        "SMPTE 30 frames of 4 ticks": (1, 0xE204 - 0x10000, [
            [mido.Message("note_on", channel=1, note=60, velocity=5, time=t) for t in (0, 1, 2, 3, 121)],
        ]),
    }

    def test_every_message_at_its_time(self):
        for what, (kind, division, tracks) in self.CASES.items():
            with self.subTest(what):
                mid = mido_file(kind, division, tracks)
                mid.save(self.path("in.mid"))
                self.check(run("import", self.path("in.mid"), self.path("out.qmf")))
                song = {t["channel"]: t for t in self.read_song("out.qmf")["tracks"]}
                want = exact_ms(mid)
                self.assertEqual(sorted(song), sorted(want))
                for channel, messages in want.items():
                    # A Program Change first is the track's program.
                    program = messages.pop(0)[1][1] if messages[0][1][0] & 0xF0 == 0xC0 else 0
                    self.assertEqual(song[channel]["program"], program)
                    got = [(m["time"], m["bytes"][:len(w[1])]) for m, w in zip(song[channel]["messages"], messages)]
                    self.assertEqual(len(song[channel]["messages"]), len(messages))
                    self.assertEqual(got, messages, "channel %d" % channel)

    def test_texts_and_what_is_left_out(self):
        mid = mido_file(1, 480, [
            [mido.MetaMessage("track_name", name="Café"), mido.MetaMessage("copyright", text="Ørjan"),
             mido.MetaMessage("key_signature", key="A"), mido.MetaMessage("text", text="hello")],
            [mido.MetaMessage("track_name", name="Piano"), mido.Message("sysex", data=[1, 2, 3]),
             mido.Message("note_on", note=60, velocity=9, time=480)],
        ])
        mid.save(self.path("in.mid"))
        result = self.check(run("import", self.path("in.mid"), self.path("out.qmf")))
        song = self.read_song("out.qmf")
        # mido writes Latin-1: read as such, then in code page 850.
        self.assertEqual(song["name_hex"], "436166" + "82")
        self.assertEqual(song["composer_hex"], "9d726a616e")
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertIn("in.mid", result.stderr)
        self.assertIn("1 SysEx message and 3 meta events", result.stderr)


class RenderedByFluidSynth(Folder):
    NOTES = [(69, 400), (57, 1400), (76, 2400), (72, 3400)]  # note, onset in ms

    def rendered(self, spec):
        """The song exported and rendered by FluidSynth's player: the WAV
        file, its rate and its first channel's samples."""
        if not os.path.exists(SOUNDFONT):
            self.fail("no SoundFont at %s (timgm6mb-soundfont)" % SOUNDFONT)
        self.check(run("export", self.write_song(spec), self.path("out.mid")))
        wav = self.path("out.wav")
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "1.0", "-r", "44100", "-F", wav, SOUNDFONT,
                        self.path("out.mid")], check=True, capture_output=True, timeout=120)
        with wave.open(wav) as w:
            rate, channels = w.getframerate(), w.getnchannels()
            return wav, rate, array.array("h", w.readframes(w.getnframes()))[::channels]

    def test_each_note_sounds_at_its_pitch_and_time(self):
        messages = []
        for note, at in self.NOTES:
            messages += [{"time": at, "bytes": note_on(0, note, 110)}, {"time": at + 300, "bytes": note_off(0, note, 64)}]
        wav, rate, samples = self.rendered({"name": "Scale", "composer": "Test",
                                            "tracks": [{"channel": 0, "program": 0, "messages": messages}]})
        window = rate // 1000  # one ms
        rms = [math.sqrt(sum(s * s for s in samples[i:i + window]) / window)
               for i in range(0, len(samples) - window, window)]
        quiet = max(rms[:300])
        for note, at in self.NOTES:
            with self.subTest(note=note):
                loud = max(rms[at:at + 100])
                self.assertGreater(loud, 20 * max(quiet, 1), "no note at %d ms" % at)
                onset = next(i for i in range(at - 100, at + 100) if rms[i] > loud / 4)
                self.assertLess(abs(onset - at), 15, "note %d starts at %d ms, not %d" % (note, onset, at))
                self.assertAlmostEqual(self.peak_frequency(wav, at + 50, 200), 440 * 2 ** ((note - 69) / 12),
                                       delta=440 * 2 ** ((note - 69) / 12) * 0.03)

    def test_the_extreme_texts_and_every_channel_play(self):
        tracks = [{"channel": ch, "program": ch * 7, "messages": [
            {"time": 300 + 100 * ch, "bytes": note_on(ch, 60, 110)}, {"time": 300 + 100 * ch, "bytes": [0xE0 | ch, 0, 64]},
            {"time": 2000, "bytes": note_off(ch, 60, 64)}]} for ch in range(16)]
        _, rate, samples = self.rendered(
            {"name_hex": cp850_text(255)[0], "composer_hex": cp850_text(255)[0], "tracks": tracks})
        self.assertGreater(len(samples), 2 * rate)
        loud = lambda a, b: max(abs(x) for x in samples[a * rate // 1000:b * rate // 1000])
        self.assertGreater(loud(300, 1900), 20 * max(loud(0, 250), 1), "nothing sounds")

    def peak_frequency(self, wav, at_ms, length_ms):
        out = subprocess.run(["sox", wav, "-n", "remix", "1", "trim", "%.3f" % (at_ms / 1000), "%.3f" % (length_ms / 1000),
                              "stat", "-freq"], capture_output=True, text=True, timeout=60).stderr
        spectrum = []
        for line in out.splitlines():
            parts = line.split()
            if len(parts) == 2:
                try:
                    spectrum.append((float(parts[1]), float(parts[0])))
                except ValueError:
                    pass
        return max(spectrum)[1]


class CommandLine(Folder):
    def test_help_and_version(self):
        result = self.check(run("--help"))
        self.assertIn("quorvel-smf export SONG.qmf OUT.mid", result.stdout)
        self.assertIn("quorvel-smf import IN.mid OUT.qmf", result.stdout)
        self.assertRegex(self.check(run("--version")).stdout, r"^quorvel-smf \(Quorvel PM Synth\) \d+\.\d+\n$")

    def test_wrong_command_lines_exit_2_with_one_line_and_a_hint(self):
        for args in ([], ["--bogus"], ["convert", "a", "b"], ["export", "only-one.qmf"]):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 2, result.stderr)
                self.assertTrue(lines[0].startswith("quorvel-smf: "))
                self.assertIn("--help", lines[1])

    def test_failures_name_the_file_and_leave_the_output_as_it_was(self):
        os.mkdir(self.path("out"))
        with open(self.path("out/keep.qmf"), "wb") as f:
            f.write(b"old contents")
        with open(self.path("out/keep.mid"), "wb") as f:
            f.write(b"old contents")
        damaged = mido_file(0, 96, [[mido.Message("note_on", note=60, velocity=1)] * 50])
        damaged.save(self.path("cut.mid"))
        with open(self.path("cut.mid"), "r+b") as f:
            f.truncate(os.path.getsize(self.path("cut.mid")) - 7)
        with open(self.path("format2.mid"), "wb") as f:
            f.write(bytes.fromhex("4d546864000000060002000101e0") + bytes.fromhex("4d54726b0000000400ff2f00"))
        with open(self.path("not-a-song.qmf"), "wb") as f:
            f.write(b"Quorvel Music File\x01\x01" + bytes(10))
        song = self.write_song(SONG)
        cases = [
            (("import", self.path("missing.mid"), self.path("out/keep.qmf")), "missing.mid", "No such file"),
            (("import", self.path("cut.mid"), self.path("out/keep.qmf")), "cut.mid", "cut short"),
            (("import", self.path("format2.mid"), self.path("out/keep.qmf")), "format2.mid", "format 2"),
            (("import", self.dir, self.path("out/keep.qmf")), self.dir, "Is a directory"),
            (("export", self.path("not-a-song.qmf"), self.path("out/keep.mid")), "not-a-song.qmf", "not a song file"),
            (("export", song, self.path("no/such/folder/x.mid")), "x.mid", "cannot be written"),
            (("import", self.path("cut.mid"), self.path("out/new.qmf")), "cut.mid", "cut short"),
        ]
        for args, named, reason in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(named + ": ", result.stderr)
                self.assertIn(reason, result.stderr)
                self.assertEqual(sorted(os.listdir(self.path("out"))), ["keep.mid", "keep.qmf"])
                for name in ("keep.mid", "keep.qmf"):
                    with open(self.path("out/" + name), "rb") as f:
                        self.assertEqual(f.read(), b"old contents")

    def test_output_replaces_an_existing_file_keeping_its_permissions(self):
        song = self.write_song(SONG)
        target = self.path("out.mid")
        with open(target, "wb") as f:
            f.write(b"x" * 100000)
        os.chmod(target, 0o640)
        self.check(run("export", song, target))
        self.assertEqual(os.stat(target).st_mode & 0o777, 0o640)
        self.assertEqual(mido.MidiFile(target).type, 1)
        self.assertEqual(sorted(os.listdir(self.dir)), ["out.mid", "song.qmf"])



def cp850_text(length):
    """A text of code page 850 characters that take three bytes in UTF-8
    (box drawing), as hex of the song file and as the exported UTF-8 text."""
    raw = bytes(0xB0 + i % 48 for i in range(length))
    return raw.hex(), raw.decode("cp850")


# A song at the extremes of what the program holds: texts of 255 characters
# that take 765 bytes in UTF-8, gaps of every size up to the longest (from 0
# to the last millisecond of a song), messages of every kind, many at one
# millisecond, and a track out of time order (which a file of another
# program may hold).
EXTREME_TIMES = [0, 0, 1, 2 ** 28 - 2, 2 ** 28 - 1, 2 ** 29 + 3, 2 ** 31, 2 ** 32 - 2, 2 ** 32 - 1]
EXTREME = {
    "name_hex": cp850_text(255)[0],
    "composer_hex": cp850_text(254)[0],
    "tracks": [
        {"channel": 2, "program": 127, "messages": [
            {"time": t, "bytes": [[0x92, 60, 1], [0x82, 60, 127], [0xA2, 61, 5], [0xB2, 7, 0], [0xC2, 3],
                                  [0xD2, 9], [0xE2, 0, 0x7F], [0x92, 0, 0x7F], [0x82, 0x7F, 0]][i]}
            for i, t in enumerate(EXTREME_TIMES)]},
        {"channel": 15, "program": 0, "messages": [
            {"time": 7, "bytes": [0x9F, 40 + i % 40, 1 + i % 126]} for i in range(300)]},
    ],
}


class ExtremeSongs(Folder):
    def test_mido_reads_every_gap_and_the_whole_texts(self):
        song = self.write_song(EXTREME)
        self.check(run("export", song, self.path("out.mid")))
        mid = mido.MidiFile(self.path("out.mid"), charset="utf-8")
        first = {m.type: m for m in mid.tracks[0] if m.is_meta}
        self.assertEqual(first["track_name"].name, cp850_text(255)[1])
        self.assertEqual(first["copyright"].text, cp850_text(254)[1])
        got = [(t, m.bytes()) for t, m in absolute(mid.tracks[1]) if not m.is_meta]
        want = [(0, [0xC2, 127])] + [(m["time"], m["bytes"]) for m in EXTREME["tracks"][0]["messages"]]
        self.assertEqual(got, want)
        self.assertEqual(len([m for m in mid.tracks[2] if not m.is_meta]), 301)

    def test_round_trip_gives_the_same_song_file_byte_for_byte(self):
        self.check_round_trip(EXTREME)

    def test_a_track_out_of_order_is_written_in_order(self):
        spec = {"name": "Shuffled", "composer": "", "tracks": [{"channel": 0, "program": 1, "messages": [
            {"time": t, "bytes": note_on(0, 50 + i, 100)} for i, t in enumerate([30, 10, 20, 10, 0])]}]}
        self.check(run("export", self.write_song(spec), self.path("out.mid")))
        got = [(t, m.note) for t, m in absolute(mido.MidiFile(self.path("out.mid")).tracks[1]) if m.type == "note_on"]
        self.assertEqual(got, [(0, 54), (10, 51), (10, 53), (20, 52), (30, 50)])


class Streams(Folder):
    """Standard input and output, pipes, FIFOs and devices as outputs."""

    def exported(self, song):
        self.check(run("export", song, self.path("ref.mid")))
        with open(self.path("ref.mid"), "rb") as f:
            return f.read()

    def test_dash_is_standard_input_and_output(self):
        with open(self.write_song(SONG), "rb") as f:
            song = f.read()
        out = run_bytes("export", "-", "-", stdin=song)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout, self.exported(self.path("song.qmf")))
        back = run_bytes("import", "-", "-", stdin=out.stdout)
        self.assertEqual(back.returncode, 0, back.stderr)
        self.assertEqual(back.stdout, song)
        self.assertEqual(sorted(os.listdir(self.dir)), ["ref.mid", "song.qmf"])

    def test_standard_output_redirected_to_a_file(self):
        song = self.write_song(SONG)
        with open(self.path("out.mid"), "wb") as f:
            result = subprocess.run([TOOL, "export", song, "-"], stdout=f, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("out.mid"), "rb") as f:
            self.assertEqual(f.read(), self.exported(song))

    def test_dev_stdout_as_a_pipe_and_dev_null(self):
        song = self.write_song(SONG)
        out = run_bytes("export", song, "/dev/stdout")
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout, self.exported(song))
        self.check(run("export", song, self.path("x.mid")))
        back = run_bytes("import", self.path("x.mid"), "/dev/stdout")
        self.assertEqual(back.returncode, 0, back.stderr)
        with open(song, "rb") as f:
            self.assertEqual(back.stdout, f.read())
        self.check(run("export", song, "/dev/null"))
        self.check(run("import", self.path("x.mid"), "/dev/null"))

    def test_a_fifo_with_a_reader_gets_the_whole_file(self):
        song = self.write_song(SONG)
        self.check(run("export", song, self.path("x.mid")))
        os.mkfifo(self.path("fifo"))
        with open(song, "rb") as f:
            song_bytes = f.read()
        for args, expected in ((("export", song), self.exported(song)), (("import", self.path("x.mid")), song_bytes)):
            with self.subTest(args[0]):
                reader = FifoReader(self.path("fifo"))
                result = run(*args, self.path("fifo"))
                data = reader.take()
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(data, expected)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode))

    def test_a_fifo_without_a_reader_fails_at_once(self):
        os.mkfifo(self.path("fifo"))
        started = time.monotonic()
        result = run("export", self.write_song(SONG), self.path("fifo"))
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn("nobody reads it", result.stderr)

    def test_a_dash_named_file_is_made_by_a_path_only(self):
        song = self.write_song(SONG)
        out = run_bytes("export", song, "-", cwd=self.dir)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.check(run("export", song, self.path("-")))
        self.assertEqual(sorted(os.listdir(self.dir)), ["-", "song.qmf"])


class SavedAsTheProgramSaves(Folder):
    """What the output becomes, and what it keeps, as with the program's
    own save."""

    def test_an_output_that_is_the_input_is_refused_before_anything_is_written(self):
        song = self.write_song(SONG)
        self.check(run("export", song, self.path("x.mid")))
        os.symlink("song.qmf", self.path("link.qmf"))
        os.link(song, self.path("hard.qmf"))
        os.symlink("x.mid", self.path("link.mid"))
        with open(song, "rb") as f:
            song_bytes = f.read()
        with open(self.path("x.mid"), "rb") as f:
            mid_bytes = f.read()
        cases = [("export", song, song), ("export", song, self.path("link.qmf")), ("export", song, self.path("hard.qmf")),
                 ("export", self.path("link.qmf"), song), ("import", self.path("x.mid"), self.path("link.mid")),
                 ("import", self.path("x.mid"), self.path("x.mid"))]
        for args in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn("is the input file", result.stderr)
                with open(song, "rb") as f:
                    self.assertEqual(f.read(), song_bytes)
                with open(self.path("x.mid"), "rb") as f:
                    self.assertEqual(f.read(), mid_bytes)
        # A song piped in and out is no file that could be destroyed.
        out = run_bytes("export", "-", "-", stdin=song_bytes)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout, mid_bytes)

    def test_killed_at_any_moment_leaves_the_old_file_or_the_new_one_and_nothing_else(self):
        with open(self.path("big.qmf"), "wb") as f:
            f.write(big_song_bytes(16, 200000))
        self.check(run("export", self.path("big.qmf"), self.path("new.mid")))
        with open(self.path("new.mid"), "rb") as f:
            new = f.read()
        os.unlink(self.path("new.mid"))
        started = time.monotonic()
        self.check(run("export", self.path("big.qmf"), self.path("out.mid")))
        took = time.monotonic() - started
        outcomes = set()
        # Kills spread over the measured time and past it; on a busy machine
        # a run can take longer than the measured one, so the kills go on
        # later until one comes after the export has ended.
        i = 0
        while i < 12 or True not in outcomes:
            self.assertLess(i, 100, "no kill came after the export had ended")
            with open(self.path("out.mid"), "wb") as f:
                f.write(b"old contents")
            child = subprocess.Popen([TOOL, "export", self.path("big.qmf"), self.path("out.mid")])
            time.sleep(took * i / 10)
            child.send_signal(signal.SIGKILL)
            child.wait()
            self.assertEqual(sorted(os.listdir(self.dir)), ["big.qmf", "out.mid"], "after %d of 10" % i)
            with open(self.path("out.mid"), "rb") as f:
                data = f.read()
            self.assertIn(data, (b"old contents", new), "after %d of 10" % i)
            outcomes.add(data == new)
            i += 1
        self.assertIn(False, outcomes, "no kill met the export before it had replaced the file")

    def test_the_output_keeps_its_links_owner_and_group(self):
        song = self.write_song(SONG)
        with open(self.path("out.mid"), "wb") as f:
            f.write(b"old")
        os.link(self.path("out.mid"), self.path("other.mid"))
        os.symlink("dangling.mid", self.path("link.mid"))
        self.check(run("export", song, self.path("out.mid")))
        self.check(run("export", song, self.path("link.mid")))
        with open(self.path("other.mid"), "rb") as f:
            self.assertEqual(f.read(), self.exported_bytes(song))
        self.assertTrue(os.path.islink(self.path("link.mid")))
        with open(self.path("dangling.mid"), "rb") as f:
            self.assertEqual(f.read(), self.exported_bytes(song))
        if os.geteuid() != 0:
            return
        nobody, audio = pwd.getpwnam("nobody").pw_uid, grp.getgrnam("audio").gr_gid
        os.chown(self.path("other.mid"), nobody, audio)
        os.chmod(self.path("other.mid"), 0o664)
        os.unlink(self.path("out.mid"))
        self.check(run("export", song, self.path("other.mid")))
        st = os.stat(self.path("other.mid"))
        self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (nobody, audio, 0o664))

    def exported_bytes(self, song):
        out = run_bytes("export", song, "-")
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout

def main():
    global TOOL, qmf
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--qmf", required=True)
    args, rest = parser.parse_known_args()
    TOOL = os.path.abspath(args.tool)
    spec = importlib.util.spec_from_file_location("qmf", args.qmf)
    qmf = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(qmf)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
