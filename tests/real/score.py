#!/usr/bin/env python3
"""Scores the program's transcripts beside the reference's.

    score.py --manifest M --reference R.json --program P.json [--wer-margin POINTS] [--json OUT]

R.json and P.json: {"utterances": [{"id", "tokens", "text", "seconds"}]},
the reference's (reference.py) and the program's. Prints, per voice, on how
many short utterances the program's tokens equal the reference's, the word
error rate of each side against the manifest's texts (both through the same
English normaliser below) and, where "seconds" is given, each side's
real-time factor; then the long passage and the whole set.

Passes (exit 0) when the tokens are equal on at least 90 % of the short
utterances and the program's word error rate over the whole set is at most
the reference's plus one point (POINTS, where a test gives its own reason
for another); exit 1 otherwise, or on a malformed file.
When the manifest or the reference is missing (the hub or PyPI could not be
reached), "skipped: <why>" and exit 77, except with CI=true, where it is a
failure. --json writes the figures for a benchmark to read.

Standard library only.
"""

import argparse
import json
import re
import sys
import unicodedata
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import realcommon as rc  # noqa: E402

TOKENS_EQUAL_AT_LEAST = 0.90
WER_MARGIN_POINTS = 1.0

# --- the English normaliser -------------------------------------------------
# Both sides and the texts go through it, so what it does not settle costs
# both alike. Numbers become words, so "3 eggs", "three eggs", "40%" and
# "forty percent" all read the same; case, punctuation, apostrophes and
# hyphens go.

ONES = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "eleven",
        "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"]
TENS = ["", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"]
SCALES = [(10 ** 12, "trillion"), (10 ** 9, "billion"), (10 ** 6, "million"), (1000, "thousand")]
ORDINAL_ENDINGS = {"one": "first", "two": "second", "three": "third", "five": "fifth", "eight": "eighth",
                   "nine": "ninth", "twelve": "twelfth"}
NUMBER_WORDS = set(ONES) | set(TENS[2:]) | {"hundred"} | {name for _, name in SCALES}
CURRENCIES = {"$": "dollars", "£": "pounds", "€": "euros"}
ABBREVIATIONS = {"dr": "doctor", "mr": "mister", "mrs": "missus", "ms": "miss", "st": "saint", "vs": "versus"}


def cardinal(n: int) -> str:
    if n < 20:
        return ONES[n]
    if n < 100:
        return TENS[n // 10] + ("" if n % 10 == 0 else " " + ONES[n % 10])
    if n < 1000:
        rest = n % 100
        return ONES[n // 100] + " hundred" + ("" if rest == 0 else " " + cardinal(rest))
    for value, name in SCALES:
        if n >= value:
            rest = n % value
            return cardinal(n // value) + " " + name + ("" if rest == 0 else " " + cardinal(rest))
    raise AssertionError(n)


def ordinal(n: int) -> str:
    words = cardinal(n).split()
    last = words[-1]
    if last in ORDINAL_ENDINGS:
        words[-1] = ORDINAL_ENDINGS[last]
    elif last.endswith("y"):
        words[-1] = last[:-1] + "ieth"
    else:
        words[-1] = last + "th"
    return " ".join(words)


def spell_digits(digits: str) -> str:
    # A run too long to be a quantity (a phone or card number) is read digit
    # by digit, as it is said.
    if len(digits) > 15:
        return " ".join(ONES[int(d)] for d in digits)
    return cardinal(int(digits))


def normalise(text: str) -> list:
    text = unicodedata.normalize("NFKC", text).lower()
    text = text.replace("\u2019", "'").replace("\u2018", "'")
    for symbol, name in CURRENCIES.items():
        text = re.sub(re.escape(symbol) + r"\s*(\d[\d,]*(?:\.\d+)?)", r"\1 " + name, text)
        text = text.replace(symbol, " " + name + " ")
    while re.search(r"(\d),(\d{3})(?!\d)", text):
        text = re.sub(r"(\d),(\d{3})(?!\d)", r"\1\2", text)
    text = re.sub(r"(\d)\s*%", r"\1 percent", text).replace("%", " percent ")
    text = text.replace("&", " and ")
    text = re.sub(r"\b(\d+)(?:st|nd|rd|th)\b", lambda m: " " + ordinal(int(m.group(1))) + " ", text)
    text = re.sub(r"(\d+)\.(\d+)", lambda m: m.group(1) + " point " + " ".join(m.group(2)), text)
    text = re.sub(r"\d+", lambda m: " " + spell_digits(m.group(0)) + " ", text)
    text = re.sub(r"\b(" + "|".join(ABBREVIATIONS) + r")\b\.?", lambda m: ABBREVIATIONS[m.group(1)], text)
    text = text.replace("'", "")
    text = re.sub(r"[^\w\s]|_", " ", text)
    words = text.split()
    # "one hundred and five" reads as "one hundred five".
    kept = []
    for i, word in enumerate(words):
        if (word == "and" and kept and kept[-1] in ("hundred", "thousand", "million", "billion")
                and i + 1 < len(words) and words[i + 1] in NUMBER_WORDS):
            continue
        kept.append(word)
    return kept


def edit_distance(reference: list, hypothesis: list) -> int:
    previous = list(range(len(hypothesis) + 1))
    for i, r in enumerate(reference, 1):
        current = [i]
        for j, h in enumerate(hypothesis, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (r != h)))
        previous = current
    return previous[-1]


def word_errors(truth: str, said: str):
    """(edits, words of the truth) after both are normalised."""
    t, s = normalise(truth), normalise(said)
    return edit_distance(t, s), len(t)


def wer(truth: str, said: str) -> float:
    edits, words = word_errors(truth, said)
    return edits / words if words else float(bool(normalise(said)))


# --- the files ----------------------------------------------------------------


def read_results(path: Path, what: str) -> dict:
    data = rc.load_json(path, what)
    utterances = data.get("utterances") if isinstance(data, dict) else None
    if not isinstance(utterances, list):
        rc.fail(f"{what} {path}: no \"utterances\" list")
    results = {}
    for u in utterances:
        if not isinstance(u, dict) or not isinstance(u.get("id"), str):
            rc.fail(f"{what} {path}: an utterance without an id: {u!r}")
        tokens, text = u.get("tokens"), u.get("text")
        if not isinstance(tokens, list) or not all(isinstance(t, int) and not isinstance(t, bool) for t in tokens):
            rc.fail(f"{what} {path}: {u['id']}: \"tokens\" is not a list of integers")
        if not isinstance(text, str):
            rc.fail(f"{what} {path}: {u['id']}: \"text\" is not a string")
        seconds = u.get("seconds")
        if seconds is not None and (not isinstance(seconds, (int, float)) or seconds < 0):
            rc.fail(f"{what} {path}: {u['id']}: \"seconds\" is not a duration")
        if u["id"] in results:
            rc.fail(f"{what} {path}: {u['id']} twice")
        results[u["id"]] = u
    return results


class Tally:
    def __init__(self):
        self.count = 0
        self.equal = 0
        self.words = 0
        self.edits = {"reference": 0, "program": 0}
        self.busy = {"reference": 0.0, "program": 0.0}
        self.timed = {"reference": True, "program": True}
        self.audio = 0.0

    def add(self, truth, seconds, reference, program):
        self.count += 1
        self.equal += program is not None and program["tokens"] == reference["tokens"]
        self.audio += seconds
        for side, result in (("reference", reference), ("program", program)):
            edits, words = word_errors(truth, result["text"] if result else "")
            self.edits[side] += edits
            if result is None or result.get("seconds") is None:
                self.timed[side] = False
            else:
                self.busy[side] += result["seconds"]
        self.words += words

    def wer(self, side) -> float:
        return 100.0 * self.edits[side] / self.words if self.words else 0.0

    def rtf(self, side):
        return self.busy[side] / self.audio if self.timed[side] and self.audio > 0 else None

    def figures(self) -> dict:
        return {"utterances": self.count, "tokens_equal": self.equal, "words": self.words,
                "wer_reference": round(self.wer("reference"), 3), "wer_program": round(self.wer("program"), 3),
                "rtf_reference": self.rtf("reference"), "rtf_program": self.rtf("program")}


def row(name: str, tally: Tally) -> str:
    def rtf(side):
        value = tally.rtf(side)
        return "    -  " if value is None else f"{value:7.3f}"

    share = 100.0 * tally.equal / tally.count if tally.count else 0.0
    return (f"{name:<28} {tally.count:4d} {tally.equal:4d}/{tally.count:<4d}{share:6.1f} % "
            f"{tally.wer('reference'):7.2f} {tally.wer('program'):7.2f}  {rtf('reference')} {rtf('program')}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--manifest", required=True, type=Path)
    parser.add_argument("--reference", required=True, type=Path)
    parser.add_argument("--program", required=True, type=Path)
    parser.add_argument("--json", type=Path, help="write the figures here")
    parser.add_argument("--wer-margin", type=float, default=WER_MARGIN_POINTS,
                        help="points the program's word error rate may stand above the reference's")
    args = parser.parse_args()
    margin = args.wer_margin

    if not args.manifest.is_file():
        rc.skip(f"no sentences at {args.manifest} (tests/real/prepare.py makes them; it needs the hub)")
    if not args.reference.is_file():
        rc.skip(f"no reference result at {args.reference} (tests/real/reference.py makes it; it needs the test venv)")
    manifest = rc.load_json(args.manifest, "manifest")
    utterances = manifest.get("utterances") if isinstance(manifest, dict) else None
    if not isinstance(utterances, list) or not utterances:
        rc.fail(f"manifest {args.manifest}: no utterances")
    reference = read_results(args.reference, "reference")
    program = read_results(args.program, "program result")

    voices, short, long_tally, everything = {}, Tally(), Tally(), Tally()
    missing, unequal = [], []
    for u in utterances:
        ref = reference.get(u["id"])
        if ref is None:
            rc.fail(f"reference {args.reference}: no result for {u['id']}: made from another manifest?")
        got = program.get(u["id"])
        if got is None:
            missing.append(u["id"])
        elif not u["long"] and got["tokens"] != ref["tokens"]:
            unequal.append(u["id"])
        seconds = float(u.get("seconds") or 0.0)
        tallies = [everything, long_tally] if u["long"] else [everything, short,
                                                              voices.setdefault(u["voice"], Tally())]
        for tally in tallies:
            tally.add(u["text"], seconds, ref, got)

    print(f"{'':<28} utts tokens equal      WER % (ref  prog)  RTF (ref   prog)")
    for voice, tally in voices.items():
        print(row(voice, tally))
    print(row("short utterances", short))
    if long_tally.count:
        print(row("long passage", long_tally))
    print(row("all", everything))
    for uid in unequal:
        print(f"  tokens differ on {uid}:\n    reference: {reference[uid]['text']}\n    program:   {program[uid]['text']}")
    if missing:
        print(f"  the program gave no result for {', '.join(missing)}")

    share = short.equal / short.count if short.count else 1.0
    tokens_ok = share >= TOKENS_EQUAL_AT_LEAST
    wer_ok = everything.wer("program") <= everything.wer("reference") + margin + 1e-9
    print(f"tokens equal on {short.equal} of {short.count} short utterances ({100 * share:.1f} %, "
          f"at least {100 * TOKENS_EQUAL_AT_LEAST:.0f} % needed): {'pass' if tokens_ok else 'FAIL'}")
    print(f"word error rate {everything.wer('program'):.2f} % beside the reference's "
          f"{everything.wer('reference'):.2f} % (at most {margin:g} point{'' if margin == 1 else 's'} more): "
          f"{'pass' if wer_ok else 'FAIL'}")
    if args.json:
        rc.write_json(args.json, {"voices": {v: t.figures() for v, t in voices.items()},
                                  "short": short.figures(), "long": long_tally.figures(),
                                  "all": everything.figures(), "pass": tokens_ok and wer_ok})
    return 0 if tokens_ok and wer_ok else 1


if __name__ == "__main__":
    sys.exit(main())
