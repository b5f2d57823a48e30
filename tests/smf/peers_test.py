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
import math
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import wave
from fractions import Fraction

import mido

TOOL = None
qmf = None
SOUNDFONT = "/usr/share/sounds/sf2/default-GM.sf2"


def run(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=120)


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
        song = self.write_song(SONG)
        self.check(run("export", song, self.path("out.mid")))
        self.check(run("import", self.path("out.mid"), self.path("back.qmf")))
        with open(song, "rb") as a, open(self.path("back.qmf"), "rb") as b:
            self.assertEqual(a.read(), b.read())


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

    def test_each_note_sounds_at_its_pitch_and_time(self):
        if not os.path.exists(SOUNDFONT):
            self.fail("no SoundFont at %s (timgm6mb-soundfont)" % SOUNDFONT)
        messages = []
        for note, at in self.NOTES:
            messages += [{"time": at, "bytes": note_on(0, note, 110)}, {"time": at + 300, "bytes": note_off(0, note, 64)}]
        song = self.write_song({"name": "Scale", "composer": "Test",
                                "tracks": [{"channel": 0, "program": 0, "messages": messages}]})
        self.check(run("export", song, self.path("out.mid")))
        wav = self.path("out.wav")
        subprocess.run(["fluidsynth", "-ni", "-q", "-g", "1.0", "-r", "44100", "-F", wav, SOUNDFONT,
                        self.path("out.mid")], check=True, capture_output=True, timeout=120)
        with wave.open(wav) as w:
            rate, channels = w.getframerate(), w.getnchannels()
            samples = array.array("h", w.readframes(w.getnframes()))[::channels]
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
            (("import", self.dir, self.path("out/keep.qmf")), self.dir, "not a regular file"),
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


def main():
    global TOOL, qmf
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--qmf", required=True)
    args, rest = parser.parse_known_args()
    TOOL = args.tool
    spec = importlib.util.spec_from_file_location("qmf", args.qmf)
    qmf = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(qmf)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
