"""Python peers of ctc_bench, each timed on one core.

  peers.py dp                     the keyword alignment of 100 terms of 5 ids
                                  over 45,000 frames of 1,025 ids, in numpy,
                                  batched over the terms
  peers.py beam INPUT             the reference beam search on INPUT (the
                                  reference script's case format)
  peers.py sentencepiece FOLDER   trains a BPE model on a fixture text, writes
                                  FOLDER/tokenizer.json (its pieces and the
                                  merges that build them) and FOLDER/words.json,
                                  and times encoding those 10,000 words

  peers.py levenshtein PAIRS      times python3-levenshtein's distance over
                                  the pairs of PAIRS (a JSON list), with the
                                  similarity 1 - d / longer length

Each prints one JSON object with its figures.
"""
import json
import os
import random
import sys
import time

import numpy as np

F = np.float32
IMPOSSIBLE = F(-3.4028235e38)
DEAD = F(-1.7014117e38)


def keyword_dp():
    rng = np.random.default_rng(1)
    frames, width, terms, length = 45000, 1025, 100, 5
    logits = rng.standard_normal((frames, width), dtype=F) * F(3)
    log_probs = logits - np.log(np.exp(logits).sum(1, keepdims=True))
    keywords = rng.integers(0, width - 1, size=(terms, length))
    blank = width - 1
    start = time.process_time()
    # States per term: blank k1 blank k2 ... kN blank; all terms at once.
    S = 2 * length + 1
    ids = np.full((terms, S), blank)
    ids[:, 1::2] = keywords
    is_blank = np.zeros(S, dtype=bool)
    is_blank[0::2] = True
    skip_ok = np.zeros((terms, S), dtype=bool)
    skip_ok[:, 3::2] = keywords[:, 1:] != keywords[:, :-1]
    prev = np.full((terms, S), IMPOSSIBLE, dtype=F)
    prev[:, 0] = 0
    best = np.full((terms, frames + 1), IMPOSSIBLE, dtype=F)
    for t in range(frames):
        emission = log_probs[t][ids]
        stay = prev
        advance = np.concatenate([np.full((terms, 1), IMPOSSIBLE, dtype=F), prev[:, :-1]], 1)
        skip = np.where(skip_ok, np.concatenate([np.full((terms, 2), IMPOSSIBLE, dtype=F), prev[:, :-2]], 1),
                        IMPOSSIBLE)
        chosen = np.maximum(np.maximum(stay, advance), skip)
        cur = np.where(chosen <= DEAD, IMPOSSIBLE, emission + chosen).astype(F)
        cur[:, 0] = 0
        best[:, t + 1] = np.maximum(cur[:, -1], cur[:, -2])
        prev = cur
    elapsed = time.process_time() - start
    return {"seconds": elapsed}


def beam(path):
    sys.path.insert(0, os.path.dirname(os.environ["VD_CTC_REFERENCE"]))
    import ctc_decode
    with open(path, encoding="utf-8") as f:
        case = json.load(f)["cases"][0]
    vocab = {int(k): v for k, v in case["vocab"].items()}
    frames = [ctc_decode.floats(r) for r in case["logProbs"]]
    lm = ctc_decode.Arpa(case["arpa"])
    start = time.process_time()
    text = ctc_decode.beam_search(frames, vocab, lm, case["beamWidth"], case["lmWeight"], case["wordBonus"],
                                  case["blankId"], case["tokenCandidates"])
    return {"seconds": time.process_time() - start, "text": text}


def fixture_words(count, seed):
    rnd = random.Random(seed)
    syllables = ["ka", "ber", "ne", "tes", "pos", "gre", "sql", "mon", "go", "dock", "er", "re", "act", "ang",
                 "ul", "ar", "py", "torch", "ten", "sor", "flow", "ser", "vice", "mesh", "ko", "tlin", "ja", "va"]
    return ["".join(rnd.choice(syllables) for _ in range(rnd.randint(1, 4))) for _ in range(count)]


def sentencepiece_peer(folder):
    import sentencepiece as spm
    corpus = os.path.join(folder, "corpus.txt")
    with open(corpus, "w", encoding="utf-8") as f:
        for i in range(4000):
            f.write(" ".join(fixture_words(12, i)) + "\n")
    spm.SentencePieceTrainer.train(input=corpus, model_prefix=os.path.join(folder, "bpe"), model_type="bpe",
                                   vocab_size=1000, character_coverage=1.0, num_threads=1,
                                   minloglevel=2)
    sp = spm.SentencePieceProcessor(model_file=os.path.join(folder, "bpe.model"))
    pieces = [sp.id_to_piece(i) for i in range(sp.get_piece_size())]
    vocab = {p: i for i, p in enumerate(pieces)}
    # The merges that build each piece from two others, in piece order.
    merges = []
    for piece in pieces:
        for cut in range(1, len(piece)):
            if piece[:cut] in vocab and piece[cut:] in vocab:
                merges.append(piece[:cut] + " " + piece[cut:])
                break
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump({"model": {"type": "BPE", "vocab": vocab, "merges": merges}}, f)
    words = fixture_words(10000, 99)
    with open(os.path.join(folder, "words.json"), "w", encoding="utf-8") as f:
        json.dump(words, f)
    start = time.process_time()
    for word in words:
        sp.encode(word)
    return {"seconds": time.process_time() - start}


def levenshtein(path):
    import Levenshtein
    with open(path, encoding="utf-8") as f:
        pairs = json.load(f)
    start = time.process_time()
    total = 0.0
    for a, b in pairs:
        a, b = a.lower(), b.lower()
        longer = max(len(a), len(b))
        total += 1.0 if longer == 0 else 1.0 - Levenshtein.distance(a, b) / longer
    return {"seconds": time.process_time() - start, "pairs": len(pairs)}


if __name__ == "__main__":
    what = sys.argv[1]
    if what == "levenshtein":
        print(json.dumps(levenshtein(sys.argv[2])))
    elif what == "dp":
        print(json.dumps(keyword_dp()))
    elif what == "beam":
        print(json.dumps(beam(sys.argv[2])))
    else:
        print(json.dumps(sentencepiece_peer(sys.argv[2])))
