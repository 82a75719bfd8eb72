#!/usr/bin/env python3
"""subset.py: which sentences a real-weights test takes, and where the
passage's opening is cut."""

import array
import json
import math
import subprocess
import sys
import tempfile
import unittest
import wave
from pathlib import Path

SUBSET = Path(__file__).resolve().parent / "subset.py"
RATE = 16000


def tone(seconds):
    return [int(8000 * math.sin(2 * math.pi * 220 * i / RATE)) for i in range(int(seconds * RATE))]


def silence(seconds):
    return [0] * int(seconds * RATE)


def write_wav(path, samples):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(array.array("h", samples).tobytes())


class Subset(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.folder = Path(self.dir.name) / "sentences"
        (self.folder / "wav").mkdir(parents=True)
        utterances = []
        for voice in ("a", "b", "c"):
            for k in range(1, 4):
                write_wav(self.folder / "wav" / f"{voice}-{k}.wav", tone(0.1))
                utterances.append({"id": f"{voice}-{k}", "voice": voice, "text": "words", "wav": f"wav/{voice}-{k}.wav",
                                   "seconds": 1.0, "long": False})
        # Speech, a pause too short to cut at, speech, a pause of 400 ms, speech.
        self.passage = tone(1.0) + silence(0.2) + tone(0.5) + silence(0.4) + tone(1.0)
        write_wav(self.folder / "wav" / "long.wav", self.passage)
        utterances.insert(4, {"id": "long", "voice": "a", "text": "many words", "wav": "wav/long.wav",
                              "seconds": 3.1, "long": True})
        self.source = self.folder / "manifest.json"
        self.source.write_text(json.dumps({"utterances": utterances}))
        self.target = Path(self.dir.name) / "taken.json"

    def tearDown(self):
        self.dir.cleanup()

    def run_subset(self, *args):
        return subprocess.run([sys.executable, str(SUBSET), str(self.source), str(self.target), *args],
                              capture_output=True, text=True)

    def taken(self):
        return json.loads(self.target.read_text())["utterances"]

    def test_the_first_sentences_of_each_voice_and_the_whole_passage(self):
        done = self.run_subset("--per-voice", "2", "--name", "some_tests")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([u["id"] for u in self.taken()], ["a-1", "a-2", "b-1", "long", "b-2", "c-1", "c-2"])
        for u in self.taken():
            self.assertTrue(Path(u["wav"]).is_absolute() and Path(u["wav"]).is_file(), u["wav"])
        self.assertIn("some_tests: 7 of the 10 utterances", done.stderr)

    def test_all_takes_every_utterance(self):
        done = self.run_subset("--all", "--per-voice", "1", "--opening-from", "0.5")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(self.taken()), 10)
        self.assertEqual(next(u for u in self.taken() if u["long"])["id"], "long")

    def test_the_opening_is_cut_in_the_first_long_enough_pause(self):
        done = self.run_subset("--per-voice", "1", "--opening-from", "0.5")
        self.assertEqual(done.returncode, 0, done.stderr)
        opening = next(u for u in self.taken() if u["long"])
        self.assertEqual(opening["id"], "long-opening")
        # The 200 ms pause is passed over; the 400 ms one (1.7 s to 2.1 s) is cut in its middle.
        self.assertAlmostEqual(opening["seconds"], 1.9, delta=0.03)
        with wave.open(opening["wav"]) as w:
            cut = array.array("h", w.readframes(w.getnframes()))
        self.assertEqual(list(cut), self.passage[:len(cut)])
        self.assertEqual(len(cut), round(opening["seconds"] * RATE))
        # Kept as it is when it is already whole, for the reference's cache.
        before = Path(opening["wav"]).stat().st_mtime_ns
        self.assertEqual(self.run_subset("--per-voice", "1", "--opening-from", "0.5").returncode, 0)
        self.assertEqual(Path(opening["wav"]).stat().st_mtime_ns, before)

    def test_refusals(self):
        cases = [
            (["--opening-from", "2.5"], "no pause after 2.5 s"),
            (["--per-voice", "0"], "--per-voice must be at least 1"),
        ]
        for args, said in cases:
            with self.subTest(args=args):
                done = self.run_subset(*args)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(said, done.stderr)
                self.assertFalse(self.target.exists())
        self.source.write_text("{")
        done = self.run_subset()
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(f"{self.source}: not a sentence manifest", done.stderr)


if __name__ == "__main__":
    unittest.main()
