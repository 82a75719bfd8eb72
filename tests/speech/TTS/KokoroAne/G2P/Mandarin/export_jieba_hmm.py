"""Writes jieba's hidden-Markov segmentation tables in our three-file layout
and prints jieba.finalseg.cut of each sentence given, as JSON.

usage: export_jieba_hmm.py FOLDER SENTENCE...
A probability jieba leaves out (its -3.14e100) is written as -3.14e38, the
lowest our single-precision files hold without turning into infinity.
"""

import json
import os
import struct
import sys

import jieba.finalseg as finalseg
from jieba.finalseg import prob_emit, prob_start, prob_trans

STATES = "BMES"
MISSING = -3.14e38


def value(table, key):
    v = table.get(key, MISSING)
    return max(v, MISSING)


def main():
    folder = sys.argv[1]
    with open(os.path.join(folder, "jieba_hmm_start.bin"), "wb") as f:
        f.write(struct.pack("<4f", *[value(prob_start.P, s) for s in STATES]))
    with open(os.path.join(folder, "jieba_hmm_trans.bin"), "wb") as f:
        f.write(struct.pack("<16f", *[value(prob_trans.P[a], b) for a in STATES for b in STATES]))
    chars = set()
    for s in STATES:
        chars.update(prob_emit.P[s].keys())
    with open(os.path.join(folder, "jieba_hmm_emit.bin"), "wb") as f:
        for c in sorted(chars):
            f.write(struct.pack("<I4f", ord(c), *[value(prob_emit.P[s], c) for s in STATES]))
    cuts = []
    for sentence in sys.argv[2:]:
        missing = [c for c in sentence if c not in chars]
        if missing:
            raise SystemExit("no emission entry for " + "".join(missing))
        cuts.append(list(finalseg.cut(sentence)))
    print(json.dumps({"characters": len(chars), "cuts": cuts}, ensure_ascii=False))


main()
