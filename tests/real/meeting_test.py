#!/usr/bin/env python3
"""The real-weights meeting's own rules: the two tracks it lays out, and how
its scorer tells lost, doubled and misplaced words, on any python3."""

import json
import subprocess
import sys
import tempfile
import unittest
import wave
from array import array
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import meeting  # noqa: E402


def write(path: Path, seconds: float, level: int = 8000) -> None:
    """A sentence file as prepare.py leaves them: 0.3 s of silence either
    side of SECONDS of sound."""
    pad = [0] * int(0.3 * meeting.RATE)
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(meeting.RATE)
        w.writeframes(array("h", pad + [level] * int(seconds * meeting.RATE) + pad).tobytes())


class BuildTest(unittest.TestCase):
    def test_the_voices_take_turns_on_their_own_tracks_and_overlap_where_planned(self):
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)
            (tmp / "wav").mkdir()
            utterances = []
            for track, number, _ in meeting.PLAN:
                uid = f"{meeting.VOICE[track]}-{number:02d}"
                write(tmp / "wav" / f"{uid}.wav", 2.0)
                utterances.append({"id": uid, "text": f"sentence {uid}", "wav": f"wav/{uid}.wav", "long": False})
            (tmp / "manifest.json").write_text(json.dumps({"utterances": utterances}))
            subprocess.run([sys.executable, str(HERE / "meeting.py"), "build", "--manifest", str(tmp / "manifest.json"),
                            "--out", str(tmp / "out")], check=True, capture_output=True)
            plan = json.loads((tmp / "out" / "plan.json").read_text())
            lengths = set()
            for name in ("mic", "system"):
                rate, samples = meeting.read_wav(tmp / "out" / f"{name}.wav")
                self.assertEqual(rate, meeting.RATE)
                lengths.add(len(samples))
                # Each sentence lies on its own track where the plan says,
                # its padding trimmed.
                for said in plan["said"]:
                    if said["track"] == name:
                        self.assertNotEqual(samples[int((said["start"] + said["end"]) / 2 * rate)], 0, said)
                # The pause after the first sentence is quiet on both.
                self.assertEqual(samples[int((plan["said"][0]["end"] + meeting.PLAN[1][2] / 2) * rate)], 0)
            self.assertEqual(len(lengths), 1, "both tracks last as long")
            said = plan["said"]
            for before, after, (_, _, pause) in zip(said, said[1:], meeting.PLAN[1:]):
                self.assertAlmostEqual(after["start"] - max(s["end"] for s in said[:said.index(after)]), pause,
                                       delta=0.01)
            self.assertAlmostEqual(said[0]["end"] - said[0]["start"], 2.0, delta=0.01)
            self.assertTrue(any(p < 0 for _, _, p in meeting.PLAN), "the voices talk over each other somewhere")


class ScoringTest(unittest.TestCase):
    def test_lost_words(self):
        cases = [
            ("Turn left at the light.", "turn left at the light", []),
            ("Turn left at the light.", "and the museum is on your right", ["turn", "left", "at", "light"]),
            ("the museum is on your right", "ms on your right", ["the", "museum", "is"]),
            ("send 250 copies", "send two hundred and fifty copies", []),
        ]
        for truth, heard, lost in cases:
            with self.subTest(truth=truth, heard=heard):
                self.assertEqual(meeting.lost_words(truth, heard), lost)

    def test_doubled_runs_across_neighbouring_segments(self):
        def seg(text):
            return {"text": text, "startMs": 0, "endMs": 1, "speakerKey": "mic"}

        self.assertEqual(meeting.doubled([seg("the museum is on your right"), seg("is on your right today")]),
                         ["is on your right"])
        self.assertEqual(meeting.doubled([seg("the museum"), seg("is on your right")]), [])
        self.assertEqual(meeting.doubled([seg("on the left"), seg("on the road")]), [])

    def test_each_stored_track_is_placed_against_the_plan(self):
        plan = {"said": [{"track": "mic", "start": 1.0}, {"track": "system", "start": 3.0}]}
        with tempfile.TemporaryDirectory() as tmp:
            tmp = Path(tmp)

            def track(name, at):
                # A stored track: 48 kHz, quiet but for a sound from AT on.
                with wave.open(str(tmp / name), "wb") as w:
                    w.setnchannels(1)
                    w.setsampwidth(2)
                    w.setframerate(48000)
                    w.writeframes(array("h", [0] * int(at * 48000) + [8000] * 48000).tobytes())
                return str(tmp / name)

            # The call's voice 1.2 s late on its track, as a microphone that
            # lost its first second leaves it.
            offsets = meeting.track_offsets(plan, {"micTrack": track("mic.wav", 1.5),
                                                   "systemTrack": track("system.wav", 4.7)})
        self.assertAlmostEqual(offsets["mic"], 0.5, delta=0.03)
        self.assertAlmostEqual(offsets["system"], 1.7, delta=0.03)

    def test_tracks_of_speaker_keys(self):
        for key, track in [("mic", "mic"), ("room_2", "mic"), ("s1", "system"), ("final_S1", "system"),
                           ("final_S3", "system")]:
            self.assertEqual(meeting.track_of(key), track, key)


if __name__ == "__main__":
    unittest.main()
