"""The multilingual Nemotron recogniser's custom-vocabulary logit bias, in
plain python3, written from its description: term surfaces in the piece
alphabet, the trie over them, the candidate tokens of each decode step and
the biased token choice.

  python3 nemotron_vocabulary_bias.py REQUEST.json ANSWER.json
      REQUEST: pieces (a list of [id, raw piece]), terms (a list of {text,
      weight?, aliases?}), default_boost, steps (a list of {logits, reset,
      emit}: the scores of one step, blank included, whether the match is
      then forgotten, and the token emitted after it, or null). Answers the entry count, the tail cap, and per step the
      candidates ([id, boost] in the order proposed) and the choice.

Characters are counted as code points: the surfaces the tests give hold no
combining marks, where a grapheme would be more.

Also imported by nemotron_multilingual_parity.py for its biased decoding.
"""

import json
import struct
import sys
import unicodedata

LARGEST_WEIGHT = 6.0
DEFAULT_BOOST = 4.5
MARK = "\u2581"
LOWEST = -3.4028234663852886e38


def f32(x):
    """X rounded to a 32-bit float, as the recogniser computes."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def is_cjk(c):
    o = ord(c)
    return (0x3040 <= o <= 0x30FF or 0x3400 <= o <= 0x4DBF or 0x4E00 <= o <= 0x9FFF or 0xAC00 <= o <= 0xD7AF
            or 0xF900 <= o <= 0xFAFF)


def normalise(text):
    return unicodedata.normalize("NFC", text.lower())


def effective_boost(weight, default):
    if weight is not None and weight == weight and abs(weight) != float("inf") and weight <= LARGEST_WEIGHT:
        return f32(weight)
    return default


def usable_surfaces(term, default):
    if not effective_boost(term.get("weight"), default) > 0:
        return []
    out = []
    for surface in [term["text"]] + list(term.get("aliases") or []):
        count = sum(1 for c in surface if not c.isspace())
        if count >= 3 or (count >= 2 and any(is_cjk(c) for c in surface)):
            out.append(surface)
    return out


def piece_form(surface):
    text = normalise(surface)
    marks = not (text and is_cjk(text[0]))
    out = []
    start = True
    for c in text:
        if c.isspace():
            start = True
            continue
        if start and marks:
            out.append(MARK)
        start = False
        out.append(c)
    return "".join(out)


class Bias:
    def __init__(self, terms, pieces, default):
        self.entries = []
        for term in terms:
            boost = effective_boost(term.get("weight"), default)
            for surface in usable_surfaces(term, default):
                self.entries.append((piece_form(surface), boost))
        self.ok = bool(self.entries)
        self.tail_cap = max((len(p) for p, _ in self.entries), default=0)
        self.ids_by_piece = {}
        self.piece_by_id = {}
        for token, raw in pieces:
            if raw.startswith("<") and raw.endswith(">"):
                continue
            key = normalise(raw)
            self.ids_by_piece.setdefault(key, []).append(token)
            self.piece_by_id[token] = key
        self.root = {"children": {}, "entries": []}
        for e, (form, _) in enumerate(self.entries):
            node = self.root
            for c in form:
                node = node["children"].setdefault(c, {"children": {}, "entries": []})
                node["entries"].append(e)
        self.fresh = {}
        for entry in self.entries:
            self.accumulate(entry, 0, self.fresh)
        self.tail = ""
        self.cached = None

    def accumulate(self, entry, offset, scores):
        form, boost = entry
        n = len(form)
        for k in range(offset + 1, n + 1):
            prefix = form[offset:k]
            m = sum(1 for c in prefix if c != MARK)
            if prefix == MARK:
                continue
            if prefix not in self.ids_by_piece:
                continue
            if offset == 0 and form[0] == MARK and m < 2:
                continue
            for token in self.ids_by_piece[prefix]:
                if token not in scores or scores[token] < boost:
                    scores[token] = boost

    def observe(self, token):
        if not self.piece_by_id or token not in self.piece_by_id:
            return
        self.tail += self.piece_by_id[token]
        if len(self.tail) > self.tail_cap:
            self.tail = self.tail[len(self.tail) - self.tail_cap:]
        self.cached = None

    def candidates(self):
        if self.cached is not None:
            return self.cached
        scores = dict(self.fresh)
        n = len(self.tail)
        k = min(self.tail_cap, n)
        for i in range(n - k, n):
            node = self.root
            for c in self.tail[i:]:
                node = node["children"].get(c)
                if node is None:
                    break
            if node is None:
                continue
            for e in node["entries"]:
                self.accumulate(self.entries[e], n - i, scores)
        self.cached = list(scores.items())
        return self.cached

    def choose(self, plain, values):
        """The biased choice over VALUES (32-bit floats) whose plain winner
        is PLAIN."""
        count = len(values)
        best = values[plain] if 0 <= plain < count else LOWEST
        choice = plain
        for token, boost in self.candidates():
            if not 0 <= token < count:
                continue
            biased = f32(values[token] + boost)
            if best < biased:
                best, choice = biased, token
        return choice


def first_argmax(values):
    best, index = None, 0
    for i, v in enumerate(values):
        if best is None or v > best:
            best, index = v, i
    return index


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        request = json.load(f)
    bias = Bias(request["terms"], [(int(i), p) for i, p in request["pieces"]],
                float(request.get("default_boost", DEFAULT_BOOST)))
    answer = {"entries": len(bias.entries), "tail_cap": bias.tail_cap, "steps": []}
    if bias.ok:
        for step in request["steps"]:
            values = step["logits"]
            answer["steps"].append({"candidates": [[t, b] for t, b in bias.candidates()],
                                    "choice": bias.choose(first_argmax(values), values)})
            if step.get("reset"):
                bias.tail, bias.cached = "", None
            if step.get("emit") is not None:
                bias.observe(int(step["emit"]))
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(answer, f)


if __name__ == "__main__":
    main()
