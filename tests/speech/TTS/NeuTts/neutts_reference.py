"""Reference for the NeuTTS synthesis parity test, written from the
engine's equations: the same model.pt files (the prefill over the padded
window, the decode with its float16 buffers written from the prefill's
cache, the codec), the top-k draw with its slots filled in index order and
walked in slot order, one SplitMix64 uniform per drawn token, the end of
speech barred for the first draws, generation up to the cache's last
position, the codes of the speech tokens and the codec's first window of
them.

Input JSON: {"folder": repository folder, the sizes "window", "context",
"layers", "min_new", "codebook", "max_codes", the ids "end" and "speech0",
and "cases": a list of {"ids": prompt ids, "top_k", "temperature",
"seed"}}. Output JSON: per case {"tokens": drawn ids, "samples": samples}.
"""

import json
import os
import sys

import numpy as np
import torch

# The shared generator, imported from the source tree without leaving
# compiled files in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support", "python"))
from splitmix64 import SplitMix64  # noqa: E402


def sample_top_k(scores, k, temperature, excluding, rng):
    slots = min(k, len(scores))
    index = [-1] * slots
    score = [np.float32(-np.inf)] * slots
    m = 0
    for i, s in enumerate(scores):
        if i == excluding or not s > score[m]:
            continue
        index[m], score[m] = i, s
        m = min(range(slots), key=lambda j: (score[j], j))
    top = max(score)
    scale = np.float32(1) / max(np.float32(temperature), np.float32(1e-6))
    weight = [np.exp(np.float32((score[j] - top) * scale)) if index[j] >= 0 else np.float32(0) for j in range(slots)]
    total = np.float32(0)
    for w in weight:
        total = np.float32(total + w)
    if not total > 0:
        return index[0]
    weight = [np.float32(w / total) for w in weight]
    u = np.float32(rng.uniform())
    last = index[0]
    for j in range(slots):
        if index[j] < 0:
            break
        last = index[j]
        u = np.float32(u - weight[j])
        if u <= 0:
            return index[j]
    return last


def synthesize(request):
    folder = request["folder"]
    load = lambda name: torch.jit.load(os.path.join(folder, name, "model.pt"))
    prefill = load("LM-Prefill-T768-M2048-fp16.mlmodelc")
    decode = load("LM-Decode-M2048-fp16-stateful.mlmodelc")
    codec = load("NeuCodec-Decoder-fp16.mlmodelc")
    ids, layers, context = request["ids"], request["layers"], request["context"]
    n = len(ids)
    window = np.zeros((1, request["window"]), dtype=np.int32)
    window[0, :n] = ids
    with torch.no_grad():
        out = prefill(torch.from_numpy(window), torch.tensor([n], dtype=torch.int32))
        keys = out["kv_k"].reshape(layers, -1)
        values = out["kv_v"].reshape(layers, -1)
        for i in range(layers):
            key = getattr(decode, "kv_k_%d" % i)
            key.copy_(keys[i].reshape(key.shape).half())
            value = getattr(decode, "kv_v_%d" % i)
            value.copy_(values[i].reshape(value.shape).half())
        scores = out["logits_last"].reshape(-1).numpy().astype(np.float32)
        rng = SplitMix64(request["seed"])
        drawn = []
        p = n
        while p < context - 1:
            excluding = request["end"] if len(drawn) < request["min_new"] else None
            token = sample_top_k(scores, request["top_k"], request["temperature"], excluding, rng)
            drawn.append(token)
            if token == request["end"]:
                break
            logits = decode(torch.tensor([[token]], dtype=torch.int32), torch.tensor([p], dtype=torch.int32))["logits"]
            scores = logits.reshape(-1).numpy().astype(np.float32)
            p += 1
        codes = [t - request["speech0"] for t in drawn if 0 <= t - request["speech0"] < request["codebook"]]
        codes = codes[:request["max_codes"]]
        audio = codec(torch.tensor([codes], dtype=torch.int32))["audio"].reshape(-1).numpy().astype(np.float32)
    return {"tokens": drawn, "samples": [float(x) for x in audio]}


def main():
    shared = json.load(open(sys.argv[1]))
    torch.set_num_threads(1)
    results = []
    for case in shared["cases"]:
        request = dict(shared)
        request.update(case)
        results.append(synthesize(request))
    json.dump(results, open(sys.argv[2], "w"))


main()
