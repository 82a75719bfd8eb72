"""A byte-level BPE tokenizer written from its description, as a reference:
added tokens found first (earliest start; at one start the one with more
characters, then the earlier in the file), the rest cut into pieces by the
pre-tokenizer pattern (python3-regex, the same pattern), each piece's UTF-8
bytes spelled in the 256-character byte alphabet and merged by the textbook
loop (the lowest-ranked adjacent pair, every occurrence left to right,
again), symbols outside the vocabulary as 0.

Usage: lfm3_bpe_reference.py INPUT.json OUTPUT.json
INPUT: {"tokenizer": path, "lines": [text, ...]}; OUTPUT: [[id, ...], ...]
"""
import json
import sys

import regex

DEFAULT = (r"(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+[\r\n]*"
           r"|\s*[\r\n]+|\s+(?!\S)|\s+")


def byte_alphabet():
    printable = list(range(33, 127)) + list(range(161, 173)) + list(range(174, 256))
    table, extra = {}, 256
    for b in range(256):
        if b in printable:
            table[b] = chr(b)
        else:
            table[b] = chr(extra)
            extra += 1
    return table


def main():
    request = json.load(open(sys.argv[1], encoding="utf-8"))
    data = json.load(open(request["tokenizer"], encoding="utf-8"))
    model = data["model"]
    vocab = dict(model["vocab"])
    ranks = {}
    for position, rule in enumerate(model.get("merges") or []):
        key = rule if isinstance(rule, str) else (" ".join(rule) if len(rule) == 2 else None)
        if key is not None:
            ranks[key] = position
    added = []
    for entry in data.get("added_tokens") or []:
        added.append((entry["content"], entry["id"]))
        vocab[entry["content"]] = entry["id"]
    added.sort(key=lambda token: -len(regex.findall(r"\X", token[0])))
    pattern = DEFAULT
    for entry in (data.get("pre_tokenizer") or {}).get("pretokenizers") or []:
        if entry.get("type") == "Split" and isinstance(entry.get("pattern", {}).get("Regex"), str):
            pattern = entry["pattern"]["Regex"]
    compiled = regex.compile(pattern)
    alphabet = byte_alphabet()

    def merge(symbols):
        while len(symbols) > 1:
            best = None
            for i in range(len(symbols) - 1):
                rank = ranks.get(symbols[i] + " " + symbols[i + 1])
                if rank is not None and (best is None or rank < best[0]):
                    best = (rank, symbols[i], symbols[i + 1])
            if best is None:
                break
            _, left, right = best
            merged, i = [], 0
            while i < len(symbols):
                if i + 1 < len(symbols) and symbols[i] == left and symbols[i + 1] == right:
                    merged.append(left + right)
                    i += 2
                else:
                    merged.append(symbols[i])
                    i += 1
            symbols = merged
        return [vocab.get(symbol, 0) for symbol in symbols]

    def ordinary(text, out):
        for match in compiled.finditer(text):
            piece = match.group(0)
            if piece:
                out.extend(merge([alphabet[b] for b in piece.encode("utf-8")]))

    def encode(text):
        out = []
        while text:
            found = None
            for content, token in added:
                at = text.find(content) if content else -1
                if at >= 0 and (found is None or at < found[0]):
                    found = (at, content, token)
            if found is None:
                break
            at, content, token = found
            ordinary(text[:at], out)
            out.append(token)
            text = text[at + len(content):]
        ordinary(text, out)
        return out

    json.dump([encode(line) for line in request["lines"]], open(sys.argv[2], "w", encoding="utf-8"))


main()
