"""Reference for CTC decoding and the ARPA bigram model, written from their
description alone.

Reads {"cases": [...]} from the file named by argv[1] and writes
{"results": [...]} to argv[2], one result per case:

  arpa    text (an ARPA file), queries ([word, prev or null]) -> scores
  greedy  logProbs, vocab ({id: piece}), blankId -> text
  beam    logProbs, vocab, arpa (text or null), beamWidth, lmWeight,
          wordBonus, blankId, tokenCandidates -> text

Negative infinity travels as null. Arithmetic is in single precision.
"""
import json
import math
import sys

import numpy as np
import regex

F = np.float32
NEG_INF = F(-np.inf)
LOG10_TO_NAT = F(2.3025851)
UNK = F(-23.026)
MARK = "\u2581"


def floats(row):
    return [NEG_INF if v is None else F(v) for v in row]


def number(field):
    try:
        value = float(field)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


class Arpa:
    def __init__(self, text):
        self.unigrams, self.bigrams = {}, {}
        section = ""
        for raw in text.split("\n"):
            line = raw.strip()
            if not line or line.startswith("\\data\\"):
                continue
            if line == "\\end\\":
                break
            if line.startswith("\\"):
                section = line
                continue
            if line.startswith("ngram "):
                continue
            fields = [f for f in regex.split(r"[ \t]+", line) if f]
            p = number(fields[0])
            if p is None:
                continue
            backoff = lambda i: F(F(number(fields[i]) or 0.0) * LOG10_TO_NAT) if i < len(fields) else F(0)
            if section == "\\1-grams:" and len(fields) >= 2:
                self.unigrams[fields[1]] = (F(F(p) * LOG10_TO_NAT), backoff(2))
            elif section == "\\2-grams:" and len(fields) >= 3:
                self.bigrams.setdefault(fields[1], {})[fields[2]] = (F(F(p) * LOG10_TO_NAT), backoff(3))

    def score(self, word, prev):
        backoff = F(0)
        if prev is not None:
            if word in self.bigrams.get(prev, {}):
                return self.bigrams[prev][word][0]
            if prev in self.unigrams:
                backoff = self.unigrams[prev][1]
        if word in self.unigrams:
            return F(backoff + self.unigrams[word][0])
        return F(backoff + UNK)


def decode_ids(ids, vocab):
    text = "".join(vocab[i] for i in ids if i in vocab).replace(MARK, " ")
    return text.strip(" \t")


def greedy(frames, vocab, blank):
    out, prev = [], -1
    for frame in frames:
        if not frame:
            continue
        k = int(np.argmax(np.array(frame, dtype=F)))
        if k != blank and k != prev:
            out.append(k)
        prev = k
    return decode_ids(out, vocab)


def log_add_exp(a, b):
    if a == NEG_INF:
        return b
    if b == NEG_INF:
        return a
    m = b if a <= b else a
    return F(m + F(np.log(F(np.exp(F(a - m)) + np.exp(F(b - m))))))


class Beam:
    def __init__(self, prefix, p_blank, p_non_blank, lm_score, pieces, prev_word):
        self.prefix, self.p_blank, self.p_non_blank = prefix, p_blank, p_non_blank
        self.lm_score, self.pieces, self.prev_word = lm_score, pieces, prev_word

    def acoustic(self):
        return log_add_exp(self.p_blank, self.p_non_blank)

    def total(self):
        return F(self.acoustic() + self.lm_score)


def beam_search(frames, vocab, lm, width, lm_weight, word_bonus, blank, candidates_per_frame):
    if not frames or not frames[0]:
        return ""
    V = len(frames[0])
    candidates = [c for c in range(V) if c != blank]
    beams = {(): Beam((), F(0), NEG_INF, F(0), [], None)}
    for frame in frames:
        at = lambda i: frame[i] if 0 <= i < len(frame) else NEG_INF
        blank_lp = at(blank)
        kept = sorted(candidates, key=lambda c: -at(c))[:max(0, candidates_per_frame)]
        nxt = {}
        for beam in beams.values():
            A = beam.acoustic()
            if beam.prefix in nxt:
                nxt[beam.prefix].p_blank = log_add_exp(nxt[beam.prefix].p_blank, F(A + blank_lp))
            else:
                nxt[beam.prefix] = Beam(beam.prefix, F(A + blank_lp), NEG_INF, beam.lm_score, list(beam.pieces),
                                        beam.prev_word)
            for c in kept:
                lp = at(c)
                piece = vocab.get(c, "")
                delta, pieces, prev_word = F(0), list(beam.pieces), beam.prev_word
                if lm is not None:
                    if piece.startswith(MARK):
                        word = "".join(beam.pieces)
                        if word:
                            delta = F(F(word_bonus) + F(F(lm_weight) * lm.score(word, beam.prev_word)))
                            prev_word = word
                        rest = "".join(regex.findall(r"\X", piece)[1:])
                        pieces = [rest] if rest else []
                    else:
                        pieces = beam.pieces + [piece]
                extended = beam.prefix + (c,)
                if beam.prefix and c == beam.prefix[-1]:
                    if beam.prefix in nxt:
                        b = nxt[beam.prefix]
                        b.p_non_blank = log_add_exp(b.p_non_blank, F(beam.p_non_blank + lp))
                    else:
                        nxt[beam.prefix] = Beam(beam.prefix, NEG_INF, F(beam.p_non_blank + lp), beam.lm_score,
                                                list(beam.pieces), beam.prev_word)
                    added = F(beam.p_blank + lp)
                else:
                    added = F(A + lp)
                if extended in nxt:
                    nxt[extended].p_non_blank = log_add_exp(nxt[extended].p_non_blank, added)
                else:
                    nxt[extended] = Beam(extended, NEG_INF, added, F(beam.lm_score + delta), pieces, prev_word)
        ranked = sorted(nxt.values(), key=lambda b: -b.total())[:max(0, width)]
        beams = {b.prefix: b for b in ranked}
    if lm is not None:
        for beam in beams.values():
            word = "".join(beam.pieces)
            if word:
                beam.lm_score = F(beam.lm_score + F(F(word_bonus) + F(F(lm_weight) * lm.score(word, beam.prev_word))))
    best = None
    for beam in beams.values():
        if best is None or beam.total() > best.total():
            best = beam
    return decode_ids(best.prefix, vocab) if best else ""


def case(c):
    if c["op"] == "arpa":
        lm = Arpa(c["text"])
        return [float(lm.score(w, p)) for w, p in c["queries"]]
    vocab = {int(k): v for k, v in c["vocab"].items()}
    frames = [floats(r) for r in c["logProbs"]]
    if c["op"] == "greedy":
        return greedy(frames, vocab, c["blankId"])
    lm = Arpa(c["arpa"]) if c["arpa"] is not None else None
    return beam_search(frames, vocab, lm, c["beamWidth"], c["lmWeight"], c["wordBonus"], c["blankId"],
                       c["tokenCandidates"])


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump({"results": [case(c) for c in cases]}, f)
