"""The audio language model's backbone with random weights, for parity.

export FOLDER NAMES: writes a pack of the real shape into FOLDER: two stage
folders (a sliding-window attention layer over a FIFO and a convolution
layer; a convolution layer and a full-attention layer with a key/value
cache, then the final norm), each with decode functions over two spans and prefill functions of
4, 8, 13 and 16 rows sharing the stage's caches; a head reporting top-k
candidates per vocabulary chunk; the manifest, the embedding table; a Core
AI-shaped bundle folder (functions prefill, main and hidden over states
keyCache, valueCache and convStates of flexible length) with the same
weights; and a prompt (ids and audio rows).

reference FOLDER NAMES REQUEST: loads the same modules and runs the whole
sequence without any cache: the last hidden row of the prompt, the greedy
tokens of STEPS decode steps (SUPPRESS never chosen) and the last hidden row
after them.

bench FOLDER NAMES REQUEST: times one decode step's modules driven from
Python (rows, rotary and mask tables, head read-back), as the peer figure.
"""

import json
import math
import os
import sys
import time
from typing import Dict, List

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import torch  # noqa: E402
from torch import Tensor, nn  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "support",
                                "TorchParity"))
import torch_parity  # noqa: E402

H = 2048
VOCAB = 512
HEAD_DIM = 16
HEADS = 2
KV = HEADS * HEAD_DIM
RANK = 32
CACHE = 128
FIFO = 8
WINDOW = 6
KERNEL = 3
CHUNKS = 4
CHUNK_SIZE = VOCAB // CHUNKS
TOPK = 4
ROPE_FULL = (10000.0, 8)
ROPE_SLIDING = (1000.0, 6)
PLACEHOLDER = 100000
PROMPT = 40
# (name, q, span); one-row functions over a short and the whole span.
FUNCTIONS = [("decode_short", 1, 64), ("decode", 1, CACHE), ("prefill4", 4, CACHE), ("prefill8", 8, CACHE),
             ("prefill13", 13, CACHE), ("prefill16", 16, CACHE)]
BLOCKED = -30000.0


def rms(x: Tensor, w: Tensor) -> Tensor:
    return x * torch.rsqrt((x * x).mean(-1, keepdim=True) + 1e-6) * w


def rotate(x: Tensor, cos: Tensor, sin: Tensor) -> Tensor:
    half = x.size(-1) // 2
    turned = torch.cat([-x[..., half:], x[..., :half]], -1)
    return x * cos.unsqueeze(1) + turned * sin.unsqueeze(1)


def inv_freq(theta: float, pairs: int) -> Tensor:
    half = 16 // 2
    base = torch.tensor(theta, dtype=torch.float32)
    out = torch.zeros(half, dtype=torch.float32)
    for i in range(min(half, pairs)):
        out[i] = 1.0 / torch.pow(base, torch.tensor(float(2 * i), dtype=torch.float32) / float(16))
    return out


def tables(freq: Tensor, positions: Tensor):
    """Cosines and sines of every row as the backbone feeds them: computed
    in single precision, rounded to half precision once."""
    angle = positions.float().unsqueeze(1) * freq.unsqueeze(0)
    cos = torch.cos(angle).half().float()
    sin = torch.sin(angle).half().float()
    return torch.cat([cos, cos], -1), torch.cat([sin, sin], -1)


class Mlp(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = nn.Parameter(1.0 + 0.1 * torch.randn(2048))
        self.w1 = nn.Parameter(torch.randn(32, 2048) / math.sqrt(2048))
        self.w2 = nn.Parameter(torch.randn(2048, 32) / math.sqrt(32) * 0.5)

    def forward(self, h: Tensor) -> Tensor:
        return h + torch.nn.functional.silu(rms(h, self.norm) @ self.w1.t()) @ self.w2.t()


class Conv(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = nn.Parameter(1.0 + 0.1 * torch.randn(2048))
        self.kernel = nn.Parameter(torch.randn(2048, 3) * 0.5)
        self.down = nn.Parameter(torch.randn(32, 2048) / math.sqrt(2048))
        self.up = nn.Parameter(torch.randn(2048, 32) / math.sqrt(32) * 0.5)

    def mix(self, h: Tensor, seq: Tensor) -> Tensor:
        q = h.size(0)
        k = self.kernel
        out = seq[0:q] * k[:, 0] + seq[1:q + 1] * k[:, 1] + seq[2:q + 2] * k[:, 2]
        return h + (out @ self.down.t()) @ self.up.t()

    def inputs(self, h: Tensor) -> Tensor:
        # The carried inputs are kept in half precision.
        return rms(h, self.norm).half().float()

    def step(self, h: Tensor, state: Tensor) -> Tensor:
        seq = torch.cat([state.float(), self.inputs(h)], 0)
        state.copy_(seq[seq.size(0) - (2):].half())
        return self.mix(h, seq)

    def full(self, h: Tensor) -> Tensor:
        seq = torch.cat([torch.zeros(2, 2048), self.inputs(h)], 0)
        return self.mix(h, seq)


class Attention(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = nn.Parameter(1.0 + 0.1 * torch.randn(2048))
        self.wq = nn.Parameter(torch.randn(32, 2048) / math.sqrt(2048) * 0.5)
        self.wk = nn.Parameter(torch.randn(32, 2048) / math.sqrt(2048) * 0.5)
        self.wv = nn.Parameter(torch.randn(32, 2048) / math.sqrt(2048))
        self.wo = nn.Parameter(torch.randn(2048, 32) / math.sqrt(32) * 0.5)

    def project(self, h: Tensor, cos: Tensor, sin: Tensor):
        x = rms(h, self.norm)
        q = rotate((x @ self.wq.t()).view(-1, 2, 16), cos, sin)
        # Keys and values live in a half-precision cache.
        k = rotate((x @ self.wk.t()).view(-1, 2, 16), cos, sin).half().float()
        v = (x @ self.wv.t()).view(-1, 2, 16).half().float()
        return q, k, v

    def attend(self, h: Tensor, q: Tensor, keys: Tensor, values: Tensor, mask: Tensor) -> Tensor:
        scores = torch.einsum("qhd,khd->hqk", q, keys) / math.sqrt(16) + mask.unsqueeze(0)
        weights = torch.softmax(scores, -1)
        out = torch.einsum("hqk,khd->qhd", weights, values).reshape(-1, 32)
        return h + out @ self.wo.t()


def causal(n: int, window: int, first: int = 0) -> Tensor:
    """Rows FIRST … N - 1 of the causal mask over N positions."""
    i = torch.arange(first, n).unsqueeze(1)
    j = torch.arange(n).unsqueeze(0)
    ok = (j <= i) & (j > i - window)
    return torch.where(ok, torch.tensor(0.0), torch.tensor(-30000.0))


class StageFull(nn.Module):
    """Stage A: convolution, then full attention over the cache."""

    def __init__(self):
        super().__init__()
        self.conv = Conv()
        self.mlp0 = Mlp()
        self.attn = Attention()
        self.mlp1 = Mlp()
        self.final = nn.Parameter(0.25 + 0.02 * torch.randn(2048))
        self.register_buffer("freq", inv_freq(*ROPE_FULL))

    def forward(self, x: Tensor, cos_g: Tensor, sin_g: Tensor, mask_g: Tensor, write_pos: Tensor,
                k_cache: Tensor, v_cache: Tensor, conv_state: Tensor) -> Dict[str, Tensor]:
        h = x.float()[0]
        rows = h.size(0)
        h = self.mlp0(self.conv.step(h, conv_state[0]))
        q, k, v = self.attn.project(h, cos_g.float()[0], sin_g.float()[0])
        pos = int(write_pos[0])
        k_cache[0, pos:pos + rows] = k.reshape(rows, 32).half()
        v_cache[0, pos:pos + rows] = v.reshape(rows, 32).half()
        span = mask_g.size(3)
        keys = k_cache[0, :span].float().view(span, 2, 16)
        values = v_cache[0, :span].float().view(span, 2, 16)
        h = self.mlp1(self.attn.attend(h, q, keys, values, mask_g.float()[0, 0]))
        return {"h": rms(h, self.final).unsqueeze(0).half()}

    @torch.jit.export
    def full(self, x: Tensor) -> Tensor:
        h = x.float()
        n = h.size(0)
        cos, sin = tables(self.freq, torch.arange(n))
        h = self.mlp0(self.conv.full(h))
        q, k, v = self.attn.project(h, cos, sin)
        h = self.mlp1(self.attn.attend(h, q, k, v, causal(n, 1 << 30)))
        return rms(h, self.final).half()

    def cached(self, h: Tensor, positions: Tensor, keys: Tensor, values: Tensor, conv: Tensor) -> Tensor:
        """The bundle's form: keys and values by position."""
        rows = h.size(0)
        offset = positions.size(0) - rows
        cos, sin = tables(self.freq, positions[offset:])
        h = self.mlp0(self.conv.step(h, conv))
        q, k, v = self.attn.project(h, cos, sin)
        keys[offset:offset + rows] = k.reshape(rows, 32).half()
        values[offset:offset + rows] = v.reshape(rows, 32).half()
        total = offset + rows
        mask = causal(total, 1 << 30, offset)
        kk = keys[:total].float().view(total, 2, 16)
        vv = values[:total].float().view(total, 2, 16)
        return rms(self.mlp1(self.attn.attend(h, q, kk, vv, mask)), self.final)


class StageSliding(nn.Module):
    """Stage B: sliding-window attention over a 8, then convolution and
    the final norm."""

    def __init__(self):
        super().__init__()
        self.attn = Attention()
        self.mlp0 = Mlp()
        self.conv = Conv()
        self.mlp1 = Mlp()
        self.register_buffer("freq", inv_freq(*ROPE_SLIDING))

    def forward(self, x: Tensor, cos_s: Tensor, sin_s: Tensor, mask_s: Tensor, k_fifo: Tensor, v_fifo: Tensor,
                conv_state: Tensor) -> Dict[str, Tensor]:
        h = x.float()[0]
        rows = h.size(0)
        q, k, v = self.attn.project(h, cos_s.float()[0], sin_s.float()[0])
        keys = torch.cat([k_fifo[0].float(), k.reshape(rows, 32)], 0)
        values = torch.cat([v_fifo[0].float(), v.reshape(rows, 32)], 0)
        total = keys.size(0)
        k_fifo[0].copy_(keys[total - 8:].half())
        v_fifo[0].copy_(values[total - 8:].half())
        h = self.attn.attend(h, q, keys.view(total, 2, 16), values.view(total, 2, 16),
                             mask_s.float()[0, 0])
        h = self.mlp1(self.conv.step(self.mlp0(h), conv_state[0]))
        return {"h": h.unsqueeze(0).half()}

    @torch.jit.export
    def full(self, x: Tensor) -> Tensor:
        h = x.float()
        n = h.size(0)
        cos, sin = tables(self.freq, torch.arange(n))
        q, k, v = self.attn.project(h, cos, sin)
        h = self.attn.attend(h, q, k, v, causal(n, 6))
        h = self.mlp1(self.conv.full(self.mlp0(h)))
        return h.half()

    def cached(self, h: Tensor, positions: Tensor, keys: Tensor, values: Tensor, conv: Tensor) -> Tensor:
        rows = h.size(0)
        offset = positions.size(0) - rows
        cos, sin = tables(self.freq, positions[offset:])
        q, k, v = self.attn.project(h, cos, sin)
        keys[offset:offset + rows] = k.reshape(rows, 32).half()
        values[offset:offset + rows] = v.reshape(rows, 32).half()
        total = offset + rows
        mask = causal(total, 6, offset)
        kk = keys[:total].float().view(total, 2, 16)
        vv = values[:total].float().view(total, 2, 16)
        h = self.attn.attend(h, q, kk, vv, mask)
        return self.mlp1(self.conv.step(self.mlp0(h), conv))


class Head(nn.Module):
    def __init__(self):
        super().__init__()
        self.w = nn.Parameter(torch.randn(512, 2048) * 0.5)

    def forward(self, h: Tensor, rp: Tensor) -> Dict[str, Tensor]:
        logits = h.float().reshape(-1) @ self.w.t() - rp.float().reshape(-1)
        values, indices = logits.view(4, 128).topk(4, -1)
        return {"topk_v": values.unsqueeze(0).half(), "topk_i": indices.unsqueeze(0).int()}

    @torch.jit.export
    def logits(self, h: Tensor) -> Tensor:
        return h.float().reshape(-1) @ self.w.t()


class Bundle(nn.Module):
    """Both stages and the head behind one set of states, fed positions."""

    def __init__(self, a: StageSliding, b: StageFull, head: Head, mode: int):
        super().__init__()
        self.a = a
        self.b = b
        self.head = head
        self.mode = mode

    def forward(self, inputs_embeds: Tensor, position_ids: Tensor, keyCache: Tensor, valueCache: Tensor,
                convStates: Tensor) -> Dict[str, Tensor]:
        positions = position_ids[0]
        h = inputs_embeds.float()[0]
        h = self.a.cached(h, positions, keyCache[0], valueCache[0], convStates[0]).half().float()
        h = self.b.cached(h, positions, keyCache[1], valueCache[1], convStates[1]).half()
        logits = h.float() @ self.head.w.t()
        return {"logits": logits.unsqueeze(0).half(), "hidden": h.unsqueeze(0)}


def feature(name, dtype, shape):
    return {"name": name, "dataType": dtype, "shape": list(shape)}


def script(module, path):
    module = module.eval()
    for parameter in module.parameters():
        parameter.requires_grad_(False)
    torch.jit.script(module).save(path)


def write_stage(folder, module, full):
    os.makedirs(folder, exist_ok=True)
    script(module, os.path.join(folder, "model.pt"))
    functions = {}
    for name, q, span in FUNCTIONS:
        if full:
            inputs = [feature("x", "float16", [1, q, H]), feature("cos_g", "float16", [1, q, HEAD_DIM]),
                      feature("sin_g", "float16", [1, q, HEAD_DIM]), feature("mask_g", "float16", [1, 1, q, span]),
                      feature("write_pos", "int32", [1])]
        else:
            inputs = [feature("x", "float16", [1, q, H]), feature("cos_s", "float16", [1, q, HEAD_DIM]),
                      feature("sin_s", "float16", [1, q, HEAD_DIM]),
                      feature("mask_s", "float16", [1, 1, q, FIFO + q])]
        functions[name] = {"file": "model.pt", "inputs": inputs, "outputs": [feature("h", "float16", [1, q, H])]}
    if full:
        states = [feature("k_cache", "float16", [1, CACHE, KV]), feature("v_cache", "float16", [1, CACHE, KV]),
                  feature("conv_state", "float16", [1, KERNEL - 1, H])]
    else:
        states = [feature("k_fifo", "float16", [1, FIFO, KV]), feature("v_fifo", "float16", [1, FIFO, KV]),
                  feature("conv_state", "float16", [1, KERNEL - 1, H])]
    with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as f:
        json.dump({"functions": functions, "defaultFunction": "decode", "states": states}, f)


def manifest():
    functions = [{"name": name, "q": q, "span": span, "role": "decode" if q == 1 else "prefill"}
                 for name, q, span in FUNCTIONS]
    return {
        "hidden_size": H, "vocab_size": VOCAB, "head_dim": HEAD_DIM, "cache_len": CACHE, "fifo_len": FIFO,
        "sliding_window": WINDOW,
        "rope": {"full": {"theta": ROPE_FULL[0], "pairs": ROPE_FULL[1]},
                 "sliding": {"theta": ROPE_SLIDING[0], "pairs": ROPE_SLIDING[1]}},
        "embedding": {"file": "embed_tokens.f16.bin", "shape": [VOCAB, H]},
        "stages": [{"package": "LFM3-A-C4160-int8b32.mlpackage", "functions": functions},
                   {"package": "LFM3-B-C4160-int8b32.mlpackage", "functions": functions}],
        "prefill": {"buckets": [16, 13], "pad_first": True},
        "topk": {"k": TOPK, "chunks": CHUNKS, "chunk_size": CHUNK_SIZE},
        "head": {"package": "LFM3-Head-int8b32.mlpackage"},
    }


def export(folder):
    torch_parity.seed(41)
    a, b, head = StageSliding(), StageFull(), Head()
    coreml = os.path.join(folder, "coreml")
    write_stage(os.path.join(coreml, "LFM3-A-C4160-int8b32.mlmodelc"), a, False)
    write_stage(os.path.join(coreml, "LFM3-B-C4160-int8b32.mlmodelc"), b, True)
    head_folder = os.path.join(coreml, "LFM3-Head-int8b32.mlmodelc")
    os.makedirs(head_folder, exist_ok=True)
    script(head, os.path.join(head_folder, "model.pt"))
    with open(os.path.join(head_folder, "metadata.json"), "w", encoding="utf-8") as f:
        json.dump({"inputs": [feature("h", "float16", [1, 1, H]), feature("rp", "float16", [1, 1, VOCAB])],
                   "outputs": [feature("topk_v", "float16", [1, CHUNKS, TOPK]),
                               feature("topk_i", "int32", [1, CHUNKS, TOPK])]}, f)
    assets = os.path.join(folder, "assets")
    os.makedirs(assets, exist_ok=True)
    with open(os.path.join(assets, "config.json"), "w", encoding="utf-8") as f:
        json.dump(manifest(), f)
    embedding = (torch.randn(VOCAB, H)).half()
    embedding.numpy().astype("<f2").tofile(os.path.join(assets, "embed_tokens.f16.bin"))

    bundle = os.path.join(folder, "bundle")
    os.makedirs(bundle, exist_ok=True)
    # One module serves the three functions, in the file the bundle's file
    # list names.
    script(Bundle(a, b, head, 0), os.path.join(bundle, "main.mlirb"))
    inputs = [feature("inputs_embeds", "float16", [1, -1, H]), feature("position_ids", "int32", [1, -1])]
    states = [feature("keyCache", "float16", [2, -1, KV]), feature("valueCache", "float16", [2, -1, KV]),
              feature("convStates", "float16", [2, KERNEL - 1, H])]
    outputs = {"prefill": [feature("hidden", "float16", [1, -1, H])],
               "main": [feature("logits", "float16", [1, -1, VOCAB])],
               "hidden": [feature("hidden", "float16", [1, -1, H])]}
    functions = {name: {"file": "main.mlirb", "outputs": outputs[name]} for name in ("prefill", "main", "hidden")}
    with open(os.path.join(bundle, "metadata.json"), "w", encoding="utf-8") as f:
        json.dump({"functions": functions, "defaultFunction": "main", "inputs": inputs, "states": states}, f)

    # A prompt of ids with audio rows spliced in at the placeholders.
    generator = torch.Generator().manual_seed(7)
    ids = torch.randint(0, VOCAB, (PROMPT,), generator=generator).tolist()
    audio_at = [3, 4, 5, 6, 7, 8, 20, 21, 22, 23]
    for i in audio_at:
        ids[i] = PLACEHOLDER
    audio = torch.randn(len(audio_at), H, generator=generator).half()
    audio.numpy().astype("<f2").tofile(os.path.join(folder, "audio.f16.bin"))
    with open(os.path.join(folder, "prompt.json"), "w", encoding="utf-8") as f:
        json.dump({"ids": ids, "placeholder": PLACEHOLDER, "audioRows": len(audio_at)}, f)


def rows_of(folder, ids):
    embedding = torch.from_numpy(np.fromfile(os.path.join(folder, "assets", "embed_tokens.f16.bin"),
                                             dtype="<f2").reshape(VOCAB, H).copy())
    with open(os.path.join(folder, "prompt.json"), encoding="utf-8") as f:
        prompt = json.load(f)
    audio = torch.from_numpy(np.fromfile(os.path.join(folder, "audio.f16.bin"), dtype="<f2").reshape(-1, H).copy())
    rows = []
    cursor = 0
    for token in ids:
        if token == prompt["placeholder"]:
            rows.append(audio[cursor])
            cursor += 1
        else:
            rows.append(embedding[token])
    return torch.stack(rows), embedding


def reference(folder, request):
    coreml = os.path.join(folder, "coreml")
    a = torch.jit.load(os.path.join(coreml, "LFM3-A-C4160-int8b32.mlmodelc", "model.pt"))
    b = torch.jit.load(os.path.join(coreml, "LFM3-B-C4160-int8b32.mlmodelc", "model.pt"))
    head = torch.jit.load(os.path.join(coreml, "LFM3-Head-int8b32.mlmodelc", "model.pt"))
    with open(os.path.join(folder, "prompt.json"), encoding="utf-8") as f:
        prompt = json.load(f)
    rows, embedding = rows_of(folder, prompt["ids"])
    suppress = set(request.get("suppress", []))

    def last_hidden(x):
        return b.full(a.full(x.half()))[-1]

    with torch.no_grad():
        hidden_prompt = last_hidden(rows)
        tokens = []
        x = rows
        for _ in range(int(request.get("steps", 20)) + 1):
            logits = head.logits(last_hidden(x))
            for s in suppress:
                logits[s] = -float("inf")
            token = int(torch.argmax(logits))
            tokens.append(token)
            x = torch.cat([x, embedding[token].unsqueeze(0)], 0)
        hidden_end = last_hidden(x)
    torch_parity.write_json(request["output"], {
        "promptHidden": hidden_prompt.float().tolist(),
        "tokens": tokens,
        "endHidden": hidden_end.float().tolist(),
    })


def bench(folder, request):
    """One decode step's work outside the modules, driven from Python: the
    row, the rotary and mask tables, the two stage calls and the head's
    read-back. The modules' own time is measured apart and taken off."""
    coreml = os.path.join(folder, "coreml")
    a = torch.jit.load(os.path.join(coreml, "LFM3-A-C4160-int8b32.mlmodelc", "model.pt"))
    b = torch.jit.load(os.path.join(coreml, "LFM3-B-C4160-int8b32.mlmodelc", "model.pt"))
    head = torch.jit.load(os.path.join(coreml, "LFM3-Head-int8b32.mlmodelc", "model.pt"))
    embedding = torch.from_numpy(np.fromfile(os.path.join(folder, "assets", "embed_tokens.f16.bin"),
                                             dtype="<f2").reshape(VOCAB, H).copy())
    k_cache = torch.zeros(1, CACHE, KV).half()
    v_cache = torch.zeros(1, CACHE, KV).half()
    conv_a = torch.zeros(1, KERNEL - 1, H).half()
    k_fifo = torch.zeros(1, FIFO, KV).half()
    v_fifo = torch.zeros(1, FIFO, KV).half()
    conv_b = torch.zeros(1, KERNEL - 1, H).half()
    full_freq = inv_freq(*ROPE_FULL)
    sliding_freq = inv_freq(*ROPE_SLIDING)
    rp = torch.zeros(1, 1, VOCAB).half()
    steps = int(request.get("steps", 50))
    total = 0.0
    model = 0.0
    token = 1
    with torch.no_grad():
        for step in range(steps):
            slot = step % (CACHE - 1)
            t0 = time.perf_counter()
            x = embedding[token].view(1, 1, H)
            position = torch.tensor([slot])
            cos_g, sin_g = tables(full_freq, position)
            cos_s, sin_s = tables(sliding_freq, position)
            mask_g = torch.full((1, 1, 1, CACHE), BLOCKED)
            mask_g[0, 0, 0, :slot + 1] = 0.0
            cols = torch.arange(FIFO + 1) + slot - FIFO
            mask_s = torch.where((cols >= 0) & (cols > slot - WINDOW), torch.tensor(0.0),
                                 torch.tensor(BLOCKED)).view(1, 1, 1, FIFO + 1)
            write = torch.tensor([slot], dtype=torch.int32)
            t1 = time.perf_counter()
            h = a(x, cos_s.half().unsqueeze(0), sin_s.half().unsqueeze(0), mask_s.half(), k_fifo, v_fifo,
                  conv_a)["h"]
            h = b(h, cos_g.half().unsqueeze(0), sin_g.half().unsqueeze(0), mask_g.half(), write, k_cache, v_cache,
                  conv_b)["h"]
            out = head(h, rp)
            t2 = time.perf_counter()
            values = out["topk_v"].float().reshape(-1)
            indices = out["topk_i"].reshape(-1)
            best = int(torch.argmax(values))
            token = int((best // TOPK) * CHUNK_SIZE + int(indices[best]))
            t3 = time.perf_counter()
            total += t3 - t0
            model += t2 - t1
    torch_parity.write_json(request["output"], {"outsideSeconds": (total - model) / steps,
                                                "stepSeconds": total / steps})


def main():
    command, folder = sys.argv[1], sys.argv[2]
    if command == "export":
        export(folder)
        return
    request = torch_parity.read_json(sys.argv[4])
    torch.set_num_threads(1)
    if command == "reference":
        reference(folder, request)
    elif command == "bench":
        bench(folder, request)
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
