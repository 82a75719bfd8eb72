"""SenseDadez's greedy decoding, tags and candidate scores, in numpy.

    sensedadez_reference.py CASES OUTPUT

CASES: {"vocabulary": [piece, ...], "cases": [{"logits": "file.npy" ([1, R, V]),
        "valid": rows}, ...]}
OUTPUT: [{"raw": text, "tags": [...], "text": text, "language": name or null,
          "scores": {"language": [[tag, p], ...], "emotion": [...], "event": [...]}}, ...]

Written from the description of the decoding steps, not from the C++ code
the test compares it with.
"""

import json
import re
import sys

import numpy as np

EMOTIONS = ["HAPPY", "SAD", "ANGRY", "NEUTRAL", "FEARFUL", "DISGUSTED", "SURPRISED", "OTHER", "EMO_UNKNOWN"]
EVENTS = ["Speech", "BGM", "Laughter", "Applause", "Cry", "Sneeze", "Breath", "Cough", "Sing", "Speech_Noise",
          "Event_UNK"]
LANGUAGES = ["zh", "en", "yue", "ja", "ko", "nospeech"]


def candidates(vocabulary):
    table = {}
    for i, piece in enumerate(vocabulary):
        if len(piece) > 4 and piece.startswith("<|") and piece.endswith("|>"):
            table.setdefault(piece[2:-2], i)
    emotion = [(table[n], n) for n in EMOTIONS if n in table]
    event = [(table[n], n) for n in EVENTS if n in table]
    language = sorted([(i, n) for n, i in table.items() if n == n.lower() and "itn" not in n])
    return language, emotion, event


def score(row, cands):
    kept = [(i, n, np.float32(row[i])) for i, n in cands if 0 <= i < len(row) and np.isfinite(row[i])]
    if not kept:
        return []
    m = max(v for _, _, v in kept)
    e = [np.float32(np.exp(np.float32(v - m))) for _, _, v in kept]
    s = np.float32(0)
    for x in e:
        s = np.float32(s + x)
    if not s > 0:
        return []
    out = [(n, float(np.float32(x / s))) for (_, n, _), x in zip(kept, e)]
    return sorted(out, key=lambda t: -t[1])


def decode(logits, valid, vocabulary, cands):
    rows = min(logits.shape[1], valid)
    ids = [int(np.argmax(logits[0, r])) for r in range(rows)]
    emitted, previous = [], -1
    for i in ids:
        if i != 0 and i != previous:
            emitted.append(i)
        previous = i
    raw = "".join(vocabulary[i] for i in emitted if i < len(vocabulary)).replace("\u2581", " ").strip(" \t")
    tags = re.findall(r"<\|([^|]*)\|>", raw)
    text = re.sub(r"<\|[^|]*\|>", "", raw).strip(" \t")
    language = next((t for t in tags if t in LANGUAGES), tags[0] if tags else None)
    scores = {"language": [], "emotion": [], "event": []}
    if logits.shape[1] >= 3:
        scores = {"language": score(logits[0, 0], cands[0]), "emotion": score(logits[0, 1], cands[1]),
                  "event": score(logits[0, 2], cands[2])}
    return {"raw": raw, "tags": tags, "text": text, "language": language, "scores": scores}


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        spec = json.load(f)
    vocabulary = spec["vocabulary"]
    cands = candidates(vocabulary)
    out = [decode(np.load(c["logits"]).astype(np.float32), c["valid"], vocabulary, cands) for c in spec["cases"]]
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()
