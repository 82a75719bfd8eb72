"""Reference for CTC keyword spotting, written from its description alone.

Reads {"cases": [...]} from the file named by argv[1] and writes
{"results": [...]} to argv[2], one result per case:

  logSoftmax   rows, temperature, blankId, blankBias -> rows
  mergeChunks  chunks (lists of frames), overlapFrames -> frames
  wordSpot     logProbs, keyword, blankId, minScore, merge
               -> scores, starts, ends (terminal states), detections
  bpe          vocab, merges, added, texts, prepend -> ids per text

Negative infinity travels as null both ways.
"""
import json
import sys
import unicodedata

import numpy as np
import regex

F = np.float32
IMPOSSIBLE = F(-3.4028235e38)
DEAD = F(-1.7014117e38)
NEG_INF = F(-np.inf)
LN2 = F(0.6931472)


def floats(row):
    return [NEG_INF if v is None else F(v) for v in row]


def out(value):
    value = float(value)
    return None if value == float("-inf") else value


def log_softmax(row, temperature):
    x = np.array(row, dtype=F)
    if x.size == 0:
        return x
    if temperature != 1.0:
        x = x / F(temperature)
    m = x.max()
    s = F(np.sum(np.exp(x - m), dtype=F))
    return (x - m) - F(np.log(s))


def case_log_softmax(case):
    rows = []
    for row in case["rows"]:
        r = log_softmax(floats(row), case["temperature"])
        b = case["blankId"]
        if case["blankBias"] != 0 and 0 <= b < r.size:
            r[b] = r[b] - F(case["blankBias"])
        rows.append([out(v) for v in r])
    return rows


def case_merge(case):
    overlap = case["overlapFrames"]
    merged = []
    for index, chunk in enumerate(case["chunks"]):
        frames = [floats(f) for f in chunk]
        if len(frames) == 0:
            continue
        if index == 0:
            merged.extend(frames)
            continue
        k = min(len(frames), min(len(merged), overlap))
        for j in range(k):
            old = merged[len(merged) - k + j]
            new = frames[j]
            if len(old) == 0 or len(new) == 0:
                continue
            width = min(len(old), len(new))
            row = []
            for v in range(width):
                a, b = old[v], new[v]
                m = max(a, b)
                if m == NEG_INF:
                    row.append(NEG_INF)
                else:
                    row.append(F(F(m + F(np.log(F(np.exp(F(a - m)) + np.exp(F(b - m)))))) - LN2))
            merged[len(merged) - k + j] = row
        merged.extend(frames[k:])
    return [[out(v) for v in f] for f in merged]


def terminal_states(log_probs, keyword, blank):
    T, N = len(log_probs), len(keyword)
    scores = [IMPOSSIBLE if N > 0 else F(0)] * (T + 1)
    starts = [0] * (T + 1)
    ends = [0] * (T + 1)
    if N == 0:
        return scores, starts, ends
    symbols = []  # (kind, id)
    for k in keyword:
        symbols.append(("blank", 0))
        symbols.append(("wildcard", 0) if k == -1 else ("token", k))
    symbols.append(("blank", 0))
    S = len(symbols)
    prev_score = [IMPOSSIBLE] * S
    prev_start = [0] * S
    prev_end = [0] * S
    prev_score[0] = F(0)
    for t in range(1, T + 1):
        row = log_probs[t - 1]
        cur_score = [IMPOSSIBLE] * S
        cur_start = [0] * S
        cur_end = [0] * S
        cur_score[0], cur_start[0], cur_end[0] = F(0), t, 0
        for s in range(1, S):
            kind, ident = symbols[s]
            if kind == "token":
                emission = row[ident] if 0 <= ident < len(row) else IMPOSSIBLE
            elif kind == "blank":
                emission = row[blank] if 0 <= blank < len(row) else F(0)
            else:
                emission = F(0)
            stay = prev_score[s]
            advance = prev_score[s - 1]
            allowed = False
            if s >= 2:
                bkind, bid = symbols[s - 2]
                if kind == "token":
                    allowed = not (bkind == "token" and bid == ident)
                elif kind == "wildcard":
                    allowed = bkind != "wildcard"
            skip = prev_score[s - 2] if allowed else IMPOSSIBLE
            if advance > stay:
                frm = s - 2 if advance < skip else s - 1
            else:
                frm = s - 2 if stay < skip else s
            chosen = prev_score[frm]
            if chosen <= DEAD:
                continue
            cur_score[s] = F(emission + chosen)
            if frm == s - 1 and s == 1:
                cur_start[s] = t - 1
            else:
                cur_start[s] = prev_start[frm]
            cur_end[s] = prev_end[frm] if kind == "blank" else t
        last, trailing = S - 2, S - 1
        pick = last if cur_score[trailing] <= cur_score[last] else trailing
        scores[t], starts[t], ends[t] = cur_score[pick], cur_start[pick], cur_end[pick]
        prev_score, prev_start, prev_end = cur_score, cur_start, cur_end
    return scores, starts, ends


def word_spot(log_probs, keyword, min_score, merge, blank):
    T, N = len(log_probs), len(keyword)
    if T == 0 or N == 0:
        return []
    scores, starts, ends = terminal_states(log_probs, keyword, blank)
    count = sum(1 for k in keyword if k != -1)
    divisor = F(count if count > 0 else 1)
    v = lambda t: F(scores[t] / divisor)
    if T < N:
        return []
    candidates = []
    for t in range(N, T + 1):
        left = v(t - 1) if t > N else IMPOSSIBLE
        right = v(t + 1) if t < T else IMPOSSIBLE
        if left <= v(t) and right < v(t) and v(t) >= min_score:
            candidates.append((v(t), starts[t], ends[t]))
    if not candidates:
        best, frame = IMPOSSIBLE, 0
        for t in range(N, T + 1):
            if v(t) > best:
                best, frame = v(t), t
        if best >= min_score:
            candidates.append((best, starts[frame], ends[frame]))
    if not merge:
        return candidates
    candidates = sorted(candidates, key=lambda c: c[1])
    merged = []
    for c in candidates:
        if merged and merged[-1][2] >= c[1]:
            last = merged[-1]
            merged[-1] = (max(last[0], c[0]), c[1] if c[0] > last[0] else last[1], max(last[2], c[2]))
        else:
            merged.append(c)
    return merged


def case_word_spot(case):
    log_probs = [floats(r) for r in case["logProbs"]]
    scores, starts, ends = terminal_states(log_probs, case["keyword"], case["blankId"])
    detections = word_spot(log_probs, case["keyword"], F(case["minScore"]), case["merge"], case["blankId"])
    return {
        "scores": [out(s) for s in scores],
        "starts": starts,
        "ends": ends,
        "detections": [[out(d[0]), d[1], d[2]] for d in detections],
    }


def case_bpe(case):
    vocab, added = case["vocab"], case["added"]
    # A rule's rank is its position among all merge lines.
    ranks = {}
    for position, line in enumerate(case["merges"]):
        line = line.lstrip(" ")
        space = line.find(" ")
        if space < 0 or space + 1 == len(line):
            continue
        ranks.setdefault((line[:space], line[space + 1:]), position)
    results = []
    for text in case["texts"]:
        s = unicodedata.normalize("NFKC", text.lower()).replace(" ", "\u2581")
        if case["prepend"]:
            s = "\u2581" + s
        symbols = regex.findall(r"\X", s)
        while len(symbols) >= 2:
            best = None
            for i in range(len(symbols) - 1):
                r = ranks.get((symbols[i], symbols[i + 1]))
                if r is not None and (best is None or r < best[0]):
                    best = (r, symbols[i], symbols[i + 1])
            if best is None:
                break
            rebuilt, i = [], 0
            while i < len(symbols):
                if i + 1 < len(symbols) and symbols[i] == best[1] and symbols[i + 1] == best[2]:
                    rebuilt.append(symbols[i] + symbols[i + 1])
                    i += 2
                else:
                    rebuilt.append(symbols[i])
                    i += 1
            symbols = rebuilt
        ids = []
        for symbol in symbols:
            for table, key in ((added, symbol), (vocab, symbol), (added, "<unk>"), (vocab, "<unk>")):
                if key in table:
                    ids.append(table[key])
                    break
            else:
                ids.append(0)
        results.append(ids)
    return results


OPS = {"logSoftmax": case_log_softmax, "mergeChunks": case_merge, "wordSpot": case_word_spot, "bpe": case_bpe}

if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump({"results": [OPS[c["op"]](c) for c in cases]}, f)
