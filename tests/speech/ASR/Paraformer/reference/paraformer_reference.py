"""Integrate-and-fire and the timestamp derivation, replayed in numpy.

    paraformer_reference.py CASES OUTPUT

CASES is a JSON object with
    "cif": [{"alphas": [...], "rows": [[...], ...]}, ...]
    "timestamps": [{"pieces": [...], "alphas": [...], "audio": "file.npy"}, ...]
OUTPUT gets {"cif": [{"fireFrames": [...], "embeds": [[...], ...]}, ...],
             "timestamps": [[[start, end, text], ...], ...]}.

Weights, envelope values and thresholds are single-precision values,
summed, scaled and compared as such; times are double precision. Written
from the description of the two steps, not from the C++ code the test
compares it with.
"""

import json
import math
import sys

import numpy as np

F = np.float32
WORD_START = "\u2581"


def integrate_and_fire(rows, alphas):
    rows = [np.asarray(r, dtype=F) for r in rows]
    width = len(rows[0]) if rows else 512
    integrate = F(0)
    frame = np.zeros(width, dtype=F)
    embeds, fires = [], []
    for t, row in enumerate(rows):
        a = F(alphas[t])
        if math.isnan(a):
            a = F(0)
        integrate = F(integrate + a)
        if integrate < F(1.0):
            frame = (frame + a * row).astype(F)
            continue
        rest = F(integrate - F(1.0))
        used = F(a - rest)
        frame = (frame + used * row).astype(F)
        embeds.append(frame.tolist())
        fires.append(t)
        frame = (rest * row).astype(F)
        integrate = rest
    integrate = F(integrate + F(0.45))
    if integrate >= F(1.0):
        embeds.append(frame.tolist())
        fires.append(len(rows))
    return {"fireFrames": fires, "embeds": embeds}


def fire_indices(weights, threshold):
    total = F(0)
    out = []
    for i, w in enumerate(weights):
        if not math.isnan(w):
            total = F(total + w)
        if total >= threshold:
            out.append(i)
            total = F(total - F(1.0))
    return out


def envelope(audio, hop=160):
    n = len(audio)
    if hop >= n:
        return []
    out = []
    for k in range(n // hop):
        block = audio[k * hop:(k + 1) * hop].astype(np.float64)
        out.append(F(math.sqrt(float(np.sum(block * block)) / hop)))
    return out


def smooth(values, window):
    n = len(values)
    if not (1 < window < n):
        return list(values)
    half = window // 2
    out = []
    for i in range(n):
        lo, hi = max(0, i - half), min(n - 1, i + half)
        total = F(0)
        for k in range(lo, hi + 1):
            total = F(total + values[k])
        out.append(F(total / F(hi - lo + 1)))
    return out


def percentile(values, q):
    if not values:
        return F(0)
    ordered = sorted(values)
    index = int(F(F(q) * F(len(ordered) - 1)))
    return ordered[min(max(index, 0), len(ordered) - 1)]


def timestamps(pieces, alphas, audio):
    if not pieces:
        return []
    p = len(pieces)
    up = []
    for a in alphas:
        a = F(0) if math.isnan(a) else F(a)
        up += [a, a, a]
    up.append(F(0.45))
    fires = fire_indices(up, F(0.9999))
    if len(fires) != p + 1:
        total = F(0)
        for w in up:
            total = F(total + w)
        scale = F(F(p + 1) / max(total, F(1e-6)))
        up = [F(w * scale) for w in up]
        fires = fire_indices(up, F(0.9999))
    k = len(fires)
    if k < 2:
        return []
    tau = [f * 0.02 for f in fires]
    env = smooth(envelope(audio), 3)
    c = max(F(percentile(env, 0.1) * F(2.5)), F(0.0001)) if env else F(0.0001)
    s = min(k - 1, p)
    if s >= 2:
        spans = [F(tau[i + 1] - tau[i]) for i in range(s - 1)]
        typical = 2.0 * float(percentile(spans, 0.5))
    else:
        typical = float(F(0.6))
    duration = len(audio) / 16000.0
    records = []
    cursor = 0.0
    for i in range(s):
        d = tau[i]
        h = tau[i + 1] - d if i + 1 < s else min(max(typical, 0.4), duration - d)
        end_search = min(d + 1.5 * h + 0.15, duration)
        best = None
        if env and cursor < end_search:
            k0 = max(0, int(cursor / 0.01))
            k1 = min(max(k0, int(end_search / 0.01)), len(env) - 1)
            if k0 < len(env):
                t = int(d / 0.01)
                runs = []
                run_start = None
                for j in range(k0, k1 + 1):
                    if env[j] > c:
                        if run_start is None:
                            run_start = j
                    else:
                        if run_start is not None:
                            runs.append((run_start, j - 1))
                        run_start = None
                if run_start is not None:
                    runs.append((run_start, k1))
                runs = [r for r in runs if r[1] - r[0] + 1 >= 3]
                for r in runs:
                    if best is None or abs(r[0] + r[1] - 2 * t) < abs(best[0] + best[1] - 2 * t):
                        best = r
        if best is not None:
            start, end = best[0] * 0.01, best[1] * 0.01
        else:
            start, end = cursor, min(cursor + max(h, 0.1), duration)
        records.append((pieces[i], start, end))
        cursor = end
    out = []
    i = 0
    while i < len(records):
        text, start, end = records[i]
        while text.endswith("@@"):
            text = text[:-2]
            if i + 1 < len(records):
                i += 1
                following = records[i][0]
                if following.startswith(WORD_START):
                    following = following[1:]
                text += following
                end = records[i][2]
        if text.startswith(WORD_START):
            text = text[1:]
        if text:
            out.append([max(start, 0.0), end, text])
        i += 1
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    result = {"cif": [integrate_and_fire(c["rows"], c["alphas"]) for c in cases.get("cif", [])],
              "timestamps": []}
    for c in cases.get("timestamps", []):
        audio = np.load(c["audio"]).astype(F)
        result["timestamps"].append(timestamps(c["pieces"], c["alphas"], audio))
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump(result, f)


if __name__ == "__main__":
    main()
