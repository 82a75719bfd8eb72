"""Reference for the rescorer's spelling similarity, written from its
description: 1 - d / m over lower-cased user-perceived characters (two
characters equal when canonically equivalent), d the edit distance by
python3-levenshtein and m the longer length; 1 for two empty texts.

Reads {"pairs": [[a, b], ...]} from argv[1]; writes {"similarities": [...]}
to argv[2].
"""
import json
import sys
import unicodedata

import Levenshtein
import numpy as np
import regex


def characters(text, table):
    out = []
    for cluster in regex.findall(r"\X", text.lower()):
        key = unicodedata.normalize("NFC", cluster)
        out.append(table.setdefault(key, chr(0xE000 + len(table))))
    return "".join(out)


def similarity(a, b):
    table = {}
    x, y = characters(a, table), characters(b, table)
    longer = max(len(x), len(y))
    if longer == 0:
        return 1.0
    return float(np.float32(1.0) - np.float32(Levenshtein.distance(x, y)) / np.float32(longer))


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        pairs = json.load(f)["pairs"]
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump({"similarities": [similarity(a, b) for a, b in pairs]}, f)
