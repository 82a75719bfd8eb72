"""Reference for the Chatterbox and Chatterbox Nano synthesis parity tests,
written from the engines' equations: the same model.pt files (the prefill,
the decode with its float16 buffers written from the prefill's cache, the
flow and the vocoder) and the walk of one SplitMix64 uniform per token, then
the flow noise, the vocoder's phases and noise from the same generator, the
trim and the raised-cosine fade-in. The multilingual engine guides two rows,
follows the alignment analyzer and samples with the repetition penalty,
temperature, softmax, min-p and top-p; Nano runs one row and samples with
temperature, top-k, top-p and then the penalty, and appends three silence
tokens.

Input JSON: {"engine": "multilingual" (the default) or "nano", "folder":
repository folder, "tables": folder of .npy files, the sizes "hidden",
"layers", "prefill", "context", "vocab", "speech_vocab", "flow_bucket",
"mel_bucket", "channels", "harmonics", and "cases": a list of {"ids": text
ids (framed for the multilingual engine), "temperature", "penalty", "top_p",
"seed", and "cfg", "min_p" (multilingual) or "top_k" (nano)}}. Output JSON:
per case {"tokens": the tokens handed to the flow after the prompt, "steps":
decode steps, "samples": samples}.
"""

import json
import math
import os
import sys

import numpy as np
import torch

# The shared generator, imported from the source tree without leaving
# compiled files in it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support", "python"))
from splitmix64 import SplitMix64  # noqa: E402

PI32 = np.float32(3.1415925)


class Analyzer:
    def __init__(self, start, end, eos):
        self.start, self.end, self.eos = start, end, eos
        self.rows = []
        self.frame = 0
        self.position = 0
        self.complete = False
        self.completed_at = None
        self.tokens = []

    def step(self, logits, align_rows, token):
        s = self.end - self.start
        for row in align_rows:
            chunk = np.zeros(s, dtype=np.float32)
            part = row[self.start:min(len(row), self.end)]
            chunk[:len(part)] = part
            if self.frame + 1 < s:
                chunk[self.frame + 1:] = 0
            self.rows.append(chunk)
        t = len(self.rows)
        last = self.rows[-1]
        cur = int(np.argmax(last)) if s > 0 else 0
        if -3 <= cur - self.position <= 6:
            self.position = cur
        if not self.complete:
            self.complete = self.position >= s - 3
            if self.complete:
                self.completed_at = t
        long_tail = repetition = False
        if self.complete:
            judged = self.rows[self.completed_at:t]
            sums = [np.float32(0)] * 3
            rep = np.float32(0)
            for chunk in judged:
                for c in range(3):
                    k = s - 3 + c
                    if k >= 0:
                        sums[c] = np.float32(sums[c] + chunk[k])
                if s > 5:
                    rep = np.float32(rep + max(np.float32(0), np.max(chunk[:s - 5])))
            long_tail = max(sums) >= 5
            repetition = s > 5 and rep > 5
        if token is not None:
            self.tokens = (self.tokens + [token])[-8:]
        token_repetition = len(self.tokens) >= 3 and self.tokens[-1] == self.tokens[-2]
        if s > 5 and cur < s - 3:
            logits[self.eos] = -32768
        if long_tail or repetition or token_repetition:
            logits[:] = -32768
            logits[self.eos] = 32768
        self.frame += 1


def sequential_sum(x):
    total = np.float32(0)
    for v in x:
        total = np.float32(total + v)
    return total


def walk(weights_, r):
    """The first index at which R, less each positive weight in turn, is 0 or
    below; the last positive one when R outlasts them."""
    last = None
    for i, w in enumerate(weights_):
        if w > 0:
            last = i
            r = np.float32(r - w)
            if r <= 0:
                return i
    return last


def sample(logits, generated, temperature, penalty, min_p, top_p, rng):
    l = logits.astype(np.float32)
    if penalty != 1:
        for t in sorted(set(generated)):
            if 0 <= t < len(l):
                l[t] = l[t] / penalty if l[t] >= 0 else l[t] * penalty
    if temperature != 1:
        l = l * np.float32(np.float32(1) / max(temperature, np.float32(0.000001)))
    l = np.exp(l - np.max(l)).astype(np.float32)
    l = l / sequential_sum(l)
    if min_p > 0:
        l[l < min_p * max(np.float32(0), np.max(l))] = 0
        l = l / sequential_sum(l)
    if top_p < 1:
        order = sorted(range(len(l)), key=lambda i: (-l[i], i))
        running = np.float32(0)
        keep = len(order)
        for j, i in enumerate(order):
            running = np.float32(running + l[i])
            if running >= top_p:
                keep = j + 1
                break
        for i in order[keep:]:
            l[i] = 0
        l = l / running
    return walk(l, np.float32(rng.uniform()))


def weights(l):
    m = np.max(l)
    if m == -np.inf:
        return np.zeros_like(l)
    with np.errstate(invalid="ignore"):
        return np.where(l == -np.inf, np.float32(0), np.exp(l - m)).astype(np.float32)


def sample_nano(logits, generated, temperature, top_k, top_p, penalty, rng):
    l = logits.astype(np.float32).copy()
    if temperature > 0 and temperature != 1:
        l = (l * np.float32(np.float32(1) / temperature)).astype(np.float32)
    l[np.isnan(l)] = -np.inf
    if 1 <= top_k < len(l):
        threshold = np.sort(l)[::-1][top_k - 1]
        l[l < threshold] = -np.inf
    if top_p < 1:
        p = weights(l)
        z = sequential_sum(p)
        order = sorted(range(len(l)), key=lambda i: (-p[i], i))
        running = np.float32(0)
        for j, i in enumerate(order):
            running = np.float32(running + np.float32(p[i] / z))
            if running >= top_p:
                for k in order[j + 1:]:
                    l[k] = -np.inf
                break
    if penalty != 1:
        for t in sorted(set(generated)):
            if 0 <= t < len(l) and np.isfinite(l[t]):
                l[t] = l[t] / penalty if l[t] >= 0 else l[t] * penalty
    p = weights(l)
    return walk(p, np.float32(sequential_sum(p) * np.float32(rng.uniform())))


def main():
    shared = json.load(open(sys.argv[1]))
    torch.set_num_threads(1)
    results = []
    engine = synthesize_nano if shared.get("engine") == "nano" else synthesize
    for case in shared["cases"]:
        request = dict(shared)
        request.update(case)
        results.append(engine(request))
    json.dump(results, open(sys.argv[2], "w"))


def sizes(request):
    return tuple(request[k] for k in ["hidden", "layers", "prefill", "context", "vocab", "speech_vocab"])


def load_tables(request, names):
    return {name: np.load(os.path.join(request["tables"], name + ".npy")) for name in names}


def seed_decode(decode, out, layers):
    per_layer = out["kv_k"].reshape(layers, -1)
    values_per_layer = out["kv_v"].reshape(layers, -1)
    for i in range(layers):
        key = getattr(decode, "kv_k_%d" % i)
        key.copy_(per_layer[i].reshape(key.shape).half())
        value = getattr(decode, "kv_v_%d" % i)
        value.copy_(values_per_layer[i].reshape(value.shape).half())


def synthesize_nano(request):
    folder = request["folder"]
    tables = load_tables(request, ["text_emb", "speech_emb", "cond", "prompt_tokens", "prompt_feat", "embedding"])
    d, layers, window, context, vocab, speech_vocab = sizes(request)
    start, stop = speech_vocab, speech_vocab + 1
    ids = request["ids"]
    cond = tables["cond"]
    c, n = cond.shape[0], len(ids)
    length = c + n + 1

    embeds = np.zeros((1, window, d), dtype=np.float32)
    embeds[0, :c] = cond
    for j, i in enumerate(ids):
        embeds[0, c + j] = tables["text_emb"][i]
    embeds[0, c + n] = tables["speech_emb"][start]
    load = lambda name: torch.jit.load(os.path.join(folder, name, "model.pt"))
    prefill = load("T3Nano-Prefill-T512-M1536-fp16.mlmodelc")
    decode = load("T3Nano-Decode-M1536-fp16-stateful.mlmodelc")
    with torch.no_grad():
        out = prefill(torch.from_numpy(embeds), torch.tensor([length], dtype=torch.int32))
        seed_decode(decode, out, layers)
        logits = out["logits"].reshape(-1).numpy().astype(np.float32)[:vocab]
        rng = SplitMix64(request["seed"])
        p = len(tables["prompt_tokens"])
        budget = max(0, request["flow_bucket"] - p - 3)
        sampled, tokens, steps = [], [], 0
        for step in range(min(context - 1 - length, 1000)):
            token = sample_nano(logits, sampled or [start], np.float32(request["temperature"]), request["top_k"],
                                np.float32(request["top_p"]), np.float32(request["penalty"]), rng)
            sampled.append(token)
            steps = step + 1
            if token == stop:
                break
            if token < speech_vocab:
                tokens.append(token)
            assert len(tokens) <= budget
            step_in = torch.from_numpy(tables["speech_emb"][token].reshape(1, 1, d).astype(np.float32))
            out = decode(step_in, torch.tensor([length + step], dtype=torch.int32))
            logits = out["logits"].reshape(-1).numpy().astype(np.float32)[:vocab]
        tokens += [4299] * 3
        audio = speak(request, tables, tokens, rng, load, "FlowMean-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc")
    return {"tokens": tokens, "steps": steps, "samples": [float(x) for x in audio]}


def speak(request, tables, tokens, rng, load, flow_name, vocoder_name):
    """The flow and the vocoder over the prompt and TOKENS, noise from RNG."""
    p = len(tables["prompt_tokens"])
    total = p + len(tokens)
    channels, mel_bucket, bucket = request["channels"], request["mel_bucket"], request["flow_bucket"]
    flow_tokens = np.zeros((1, bucket), dtype=np.int32)
    flow_tokens[0, :p] = tables["prompt_tokens"]
    flow_tokens[0, p:total] = tokens
    feat = np.zeros((1, mel_bucket, channels), dtype=np.float32)
    feat[0, :2 * p] = tables["prompt_feat"]
    z = np.zeros((1, channels, mel_bucket), dtype=np.float32)
    for ch in range(channels):
        for f in range(2 * total):
            z[0, ch, f] = rng.gaussian()
    mel = load(flow_name)(
        torch.from_numpy(flow_tokens), torch.tensor([total], dtype=torch.int32),
        torch.tensor([p], dtype=torch.int32), torch.from_numpy(feat),
        torch.from_numpy(tables["embedding"].reshape(1, -1).astype(np.float32)), torch.from_numpy(z))["mel"]
    mel = mel.reshape(channels, mel_bucket).numpy()
    frames = 2 * len(tokens)
    vocoder_mel = np.zeros((1, channels, mel_bucket), dtype=np.float32)
    vocoder_mel[0, :, :frames] = mel[:, 2 * p:2 * p + frames]
    harmonics = request["harmonics"]
    phases = np.zeros((1, harmonics, 1), dtype=np.float32)
    for h in range(1, harmonics):
        u = np.float32(rng.uniform())
        phases[0, h, 0] = np.float32(np.float32(u + u) * PI32 - PI32)
    noise = rng.gaussians(harmonics * mel_bucket * 480)
    audio = load(vocoder_name)(
        torch.from_numpy(vocoder_mel), torch.from_numpy(phases),
        torch.from_numpy(noise.reshape(1, harmonics, -1)))["audio"].reshape(-1).numpy().astype(np.float32)
    audio = audio[:frames * 480]
    audio[:480] = 0
    for i in range(480):
        if 480 + i < len(audio):
            ramp = np.float32((np.cos(np.float32(np.float32(i) * PI32 / np.float32(-479)) + PI32) + np.float32(1))
                              * np.float32(0.5))
            audio[480 + i] = np.float32(audio[480 + i] * ramp)
    return audio


def synthesize(request):
    folder = request["folder"]
    tables = load_tables(request, ["text_emb", "speech_emb", "text_pos", "speech_pos", "cond", "prompt_tokens",
                                   "prompt_feat", "embedding"])
    d, layers, window, context, vocab, speech_vocab = sizes(request)
    start, stop = speech_vocab, speech_vocab + 1
    ids = request["ids"]
    cond = tables["cond"]
    c, n = cond.shape[0], len(ids)
    length = c + n + 2

    embeds = np.zeros((2, window, d), dtype=np.float32)
    start_row = tables["speech_emb"][start] + tables["speech_pos"][0]
    for b in range(2):
        embeds[b, :c] = cond
        for j, i in enumerate(ids):
            embeds[b, c + j] = tables["text_emb"][i] + tables["text_pos"][j] if b == 0 else tables["text_pos"][j]
        embeds[b, c + n] = start_row
        embeds[b, c + n + 1] = start_row
    load = lambda name: torch.jit.load(os.path.join(folder, name, "model.pt"))
    prefill = load("T3-Prefill-T256-M1024-fp16.mlmodelc")
    decode = load("T3-Decode-M1024-fp16-stateful.mlmodelc")
    with torch.no_grad():
        out = prefill(torch.from_numpy(embeds), torch.tensor([length], dtype=torch.int32))
        seed_decode(decode, out, layers)
        logits = out["logits"].reshape(-1).numpy().astype(np.float32)
        a = out["align_attn"].reshape(-1).numpy().astype(np.float32)
        rows = [np.array([(a[r * context + k] + a[2 * context + r * context + k] + a[4 * context + r * context + k])
                          / np.float32(3) for k in range(length)], dtype=np.float32) for r in range(2)]

        rng = SplitMix64(request["seed"])
        analyzer = Analyzer(c, c + n, stop)
        generated = [start]
        tokens = []
        limit = min(context - 1 - length, 1000)
        cfg = np.float32(request["cfg"])
        steps = 0
        k = 0
        while True:
            cond_l, uncond_l = logits[:vocab], logits[vocab:2 * vocab]
            guided = (cond_l + cfg * (cond_l - uncond_l)).astype(np.float32)
            analyzer.step(guided, rows, generated[-1])
            token = sample(guided, generated, np.float32(request["temperature"]), np.float32(request["penalty"]),
                           np.float32(request["min_p"]), np.float32(request["top_p"]), rng)
            generated.append(token)
            if token == stop:
                steps = k + 1
                break
            if token < speech_vocab:
                tokens.append(token)
            e = tables["speech_emb"][token] + tables["speech_pos"][k + 1]
            step_in = torch.from_numpy(np.stack([e, e]).reshape(2, 1, d).astype(np.float32))
            out = decode(step_in, torch.tensor([length + k], dtype=torch.int32))
            logits = out["logits"].reshape(-1).numpy().astype(np.float32)
            a = out["align_attn"].reshape(-1).numpy().astype(np.float32)
            rows = [np.array([(a[i] + a[context + i] + a[2 * context + i]) / np.float32(3)
                              for i in range(length + k + 1)], dtype=np.float32)]
            if k + 1 >= limit:
                steps = limit
                break
            k += 1

        audio = speak(request, tables, tokens, rng, load, "Flow-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc")
    return {"tokens": tokens, "steps": steps, "samples": [float(x) for x in audio]}


main()
