#!/usr/bin/env python3
"""The scorer of the real-weights tests: its word error rates, and when it
passes, fails and skips."""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import score  # noqa: E402

# (what was said, what came back, word error rate)
WER_CASES = [
    ("the cat sat down", "the cat sat down", 0.0),
    ("the cat sat down", "the dog sat down", 0.25),
    ("the cat sat down", "the cat sat", 0.25),
    ("the cat sat down", "the black cat sat down", 0.25),
    ("the cat sat down", "", 1.0),
    ("the cat sat down", "down sat cat the", 1.0),
    ("one two three", "one two three four five six", 1.0),
    ("Turn LEFT, then right!", "turn left then right", 0.0),
    ("Is it late? Or on time?", "is it late or on time", 0.0),
    ("Don't forget: it's mine.", "Dont forget its mine", 0.0),
    ("hand-carved spoons", "hand carved spoons", 0.0),
    ("The invoice comes to 1,200 dollars.", "The invoice comes to $1,200.", 0.0),
    ("Forty percent of them", "40% of them", 0.0),
    ("three eggs and 2 cups", "3 eggs and two cups", 0.0),
    ("about 6,000 visitors", "about six thousand visitors", 0.0),
    ("one hundred and five", "105", 0.0),
    ("the 15th of March", "the fifteenth of march", 0.0),
    ("the 21st and 22nd", "the twenty first and twenty second", 0.0),
    ("at 7:30", "at seven thirty", 0.0),
    ("3.5 miles", "three point five miles", 0.0),
    ("Doctor Okafor", "Dr. Okafor", 0.0),
    # a number counts as the words it is read as
    ("1,200 dollars", "£1,200", 0.2),
    ("born in 1952", "born in 1953", 1 / 8),
    ("\u201cQuoted\u201d words\u2019 ends", "quoted words ends", 0.0),
    ("", "", 0.0),
]


class WordErrorRate(unittest.TestCase):
    def test_cases(self):
        for truth, said, expected in WER_CASES:
            with self.subTest(truth=truth, said=said):
                self.assertAlmostEqual(score.wer(truth, said), expected, places=6)

    def test_numbers_read_as_words(self):
        for n, words in [(0, "zero"), (19, "nineteen"), (40, "forty"), (101, "one hundred one"),
                         (1952, "one thousand nine hundred fifty two"), (2000000, "two million")]:
            with self.subTest(n=n):
                self.assertEqual(score.cardinal(n), words)


def utterance(uid, voice, text, long=False, seconds=2.0):
    return {"id": uid, "voice": voice, "text": text, "wav": f"wav/{uid}.wav", "seconds": seconds, "long": long}


def result(uid, tokens, text, seconds=0.5):
    return {"id": uid, "tokens": tokens, "text": text, "seconds": seconds}


class Verdicts(unittest.TestCase):
    """score.py as the tests run it: its exit status on whole files."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = Path(self.dir.name)
        self.texts = [f"sentence number {w} is here" for w in ("one", "two", "three", "four", "five",
                                                                 "six", "seven", "eight", "nine", "ten")]
        self.manifest = [utterance(f"u{i}", "voice-a" if i < 5 else "voice-b", t) for i, t in enumerate(self.texts)]
        self.manifest.append(utterance("long", "voice-a", " ".join(self.texts), long=True, seconds=40.0))
        self.reference = [result(u["id"], [i, i + 1, i + 2], u["text"]) for i, u in enumerate(self.manifest)]

    def tearDown(self):
        self.dir.cleanup()

    def run_score(self, program, reference=None, env=None, write_reference=True, extra=()):
        paths = {name: self.root / f"{name}.json" for name in ("manifest", "reference", "program")}
        paths["manifest"].write_text(json.dumps({"utterances": self.manifest}))
        if write_reference:
            paths["reference"].write_text(json.dumps({"utterances": reference or self.reference}))
        if isinstance(program, str):
            paths["program"].write_text(program)
        else:
            paths["program"].write_text(json.dumps({"utterances": program}))
        environment = {k: v for k, v in os.environ.items() if k != "CI"}
        environment.update(env or {})
        done = subprocess.run([sys.executable, str(HERE / "score.py"), "--manifest", str(paths["manifest"]),
                               "--reference", str(paths["reference"]), "--program", str(paths["program"]),
                               "--json", str(self.root / "figures.json"), *extra],
                              capture_output=True, text=True, env=environment, timeout=60)
        return done

    def copy(self):
        return json.loads(json.dumps(self.reference))

    def test_the_same_results_pass(self):
        done = self.run_score(self.copy())
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        figures = json.loads((self.root / "figures.json").read_text())
        self.assertEqual(figures["short"]["tokens_equal"], 10)
        self.assertEqual(figures["all"]["wer_program"], 0.0)
        self.assertAlmostEqual(figures["voices"]["voice-a"]["rtf_program"], 2.5 / 10.0)

    def test_one_short_utterance_in_ten_may_differ_but_not_two(self):
        program = self.copy()
        program[0]["tokens"] = [99]
        self.assertEqual(self.run_score(program).returncode, 0)
        program[1]["tokens"] = [99]
        done = self.run_score(program)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("tokens differ on u1", done.stdout)

    def test_the_long_passage_tokens_do_not_count_towards_the_share(self):
        program = self.copy()
        program[-1]["tokens"] = [99]
        program[0]["tokens"] = [99]
        self.assertEqual(self.run_score(program).returncode, 0)

    def test_a_word_error_rate_more_than_a_point_above_the_reference_fails(self):
        # 100 words in all (10 × 5 short, 50 long). One word more wrong on
        # the program's side is one point: still a pass; two are not.
        program = self.copy()
        program[-1]["text"] = program[-1]["text"].replace("one", "won", 1)
        self.assertEqual(self.run_score(program).returncode, 0)
        program[-1]["text"] = program[-1]["text"].replace("two", "too", 1)
        done = self.run_score(program)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("word error rate 2.00 %", done.stdout)

    def test_a_test_may_give_its_own_margin(self):
        # Two words more wrong in 100 are two points: within a margin of 2,
        # three are not.
        program = self.copy()
        program[-1]["text"] = program[-1]["text"].replace("one", "won", 1).replace("two", "too", 1)
        self.assertEqual(self.run_score(program, extra=("--wer-margin", "2")).returncode, 0)
        program[-1]["text"] = program[-1]["text"].replace("four", "for", 1)
        done = self.run_score(program, extra=("--wer-margin", "2"))
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn("word error rate 3.00 % beside the reference's 0.00 % (at most 2 points more): FAIL",
                      done.stdout)

    def test_the_margin_is_beside_the_reference_not_absolute(self):
        reference = self.copy()
        for r in reference:
            r["text"] = r["text"].replace("is here", "was here")
        program = json.loads(json.dumps(reference))
        program[-1]["text"] += " too"
        self.assertEqual(self.run_score(program, reference=reference).returncode, 0)

    def test_a_missing_program_result_counts_against_it(self):
        program = self.copy()[1:]
        program[0]["tokens"] = [99]
        done = self.run_score(program)
        self.assertEqual(done.returncode, 1)
        self.assertIn("no result for u0", done.stdout)

    def test_malformed_program_results_are_errors(self):
        for bad in ["not json", json.dumps({"utterances": [{"id": "u0", "tokens": "1 2", "text": ""}]}),
                    json.dumps({"results": []}), json.dumps({"utterances": [result("u0", [1], "a")] * 2})]:
            with self.subTest(bad=bad):
                done = self.run_score(bad)
                self.assertEqual(done.returncode, 1)
                self.assertIn("program result", done.stderr)

    def test_without_a_reference_it_skips_and_in_ci_fails(self):
        done = self.run_score(self.copy(), write_reference=False)
        self.assertEqual(done.returncode, 77)
        self.assertTrue(done.stdout.startswith("skipped: no reference result"), done.stdout)
        done = self.run_score(self.copy(), write_reference=False, env={"CI": "true"})
        self.assertEqual(done.returncode, 1)


if __name__ == "__main__":
    unittest.main()
