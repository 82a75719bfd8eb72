"""The audio language model's speech output with random weights, for parity.

export FOLDER NAMES: writes into FOLDER a speech pack of the published
shape: the depth decoder "coreml/DepthDecoder-fp16.mlmodelc" with functions
depth_in (h to 12 slot bases of 1024) and depth_pass (12 slots to 12 x 2017
logits, one projection per codebook), the slot tables and the codebook
embedding at their real sizes (random half floats), and a stand-in backbone
(backbone.npy, a 2048 x 2048 matrix: the next hidden state is
tanh(W x row), in 64-bit floats rounded to half floats; h0.npy the prompt's
hidden state).

reference FOLDER NAMES REQUEST: for each of SEEDS, runs the synthesis loop from the Parts'
equations on the same files: SplitMix64 draws (order and Gumbel noise),
three depth passes of four codebooks (slots = bases + table rows in half
floats), the presence penalty over earlier frames, top-k by partition and
the Gumbel arg-max, the codebook embedding, until the frame limit or an
end-of-audio frame; then the audio of the plain tiny codec through
lfm3_codec_reference.stream. Answers one {"frames": [[12 codes]...],
"ended": bool, "samples": [...]} per seed.
"""

import os
import sys

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import torch  # noqa: E402
from torch import Tensor, nn  # noqa: E402
from typing import Dict  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "support", "TorchParity"))
sys.path.insert(0, HERE)
import torch_parity  # noqa: E402
import lfm3_codec_reference  # noqa: E402

CODEBOOKS = 12
ENTRIES = 2017
SLOT = 1024
HIDDEN = 2048
RANK = 48


class DepthIn(nn.Module):
    def __init__(self):
        super().__init__()
        self.w = nn.Parameter(torch.randn(CODEBOOKS * SLOT, HIDDEN) * (1.0 / HIDDEN ** 0.5))
        self.b = nn.Parameter(torch.randn(CODEBOOKS * SLOT) * 0.1)

    def forward(self, h: Tensor) -> Dict[str, Tensor]:
        x = h.float().reshape(-1)
        return {"din": (torch.mv(self.w, x) + self.b).reshape(12, 1024)}


class DepthPass(nn.Module):
    def __init__(self):
        super().__init__()
        self.a = nn.Parameter(torch.randn(CODEBOOKS, SLOT, RANK) * (1.0 / SLOT ** 0.5))
        self.b = nn.Parameter(torch.randn(CODEBOOKS, RANK, ENTRIES) * 1.5)

    def forward(self, slots: Tensor) -> Dict[str, Tensor]:
        x = torch.tanh(torch.bmm(slots.float().unsqueeze(1), self.a))
        return {"logits": torch.bmm(x, self.b).reshape(12, 2017)}


def feature(name, shape):
    return {"name": name, "dataType": "float16", "shape": shape}


def export(folder):
    torch_parity.seed(41)
    depth = os.path.join(folder, "coreml", "DepthDecoder-fp16.mlmodelc")
    os.makedirs(depth, exist_ok=True)
    for name, module in (("depth_in", DepthIn()), ("depth_pass", DepthPass())):
        module = module.eval()
        for p in module.parameters():
            p.requires_grad_(False)
        torch.jit.script(module).save(os.path.join(depth, name + ".pt"))
    functions = {
        "depth_in": {"file": "depth_in.pt", "inputs": [feature("h", [1, HIDDEN])],
                     "outputs": [feature("din", [CODEBOOKS, SLOT])]},
        "depth_pass": {"file": "depth_pass.pt", "inputs": [feature("slots", [CODEBOOKS, SLOT])],
                       "outputs": [feature("logits", [CODEBOOKS, ENTRIES])]},
    }
    torch_parity.write_json(os.path.join(depth, "metadata.json"), {"functions": functions})
    rng = np.random.default_rng(5)
    assets = os.path.join(folder, "assets")
    os.makedirs(assets, exist_ok=True)
    (rng.standard_normal((CODEBOOKS * ENTRIES + 1, SLOT), dtype=np.float32) * 0.5).astype("<f2").tofile(
        os.path.join(assets, "depth_tables.f16.bin"))
    (rng.standard_normal((CODEBOOKS * ENTRIES, HIDDEN), dtype=np.float32) * 0.3).astype("<f2").tofile(
        os.path.join(assets, "codebook_embedding.f16.bin"))
    np.save(os.path.join(folder, "backbone.npy"),
            (rng.standard_normal((HIDDEN, HIDDEN)) * (1.5 / HIDDEN ** 0.5)).astype(np.float32))
    np.save(os.path.join(folder, "h0.npy"), rng.standard_normal(HIDDEN).astype(np.float16))


def half(x):
    return np.asarray(x, dtype=np.float32).astype(np.float16)


def reference(folder, request):
    depth = os.path.join(folder, "coreml", "DepthDecoder-fp16.mlmodelc")
    depth_in = torch.jit.load(os.path.join(depth, "depth_in.pt")).eval()
    depth_pass = torch.jit.load(os.path.join(depth, "depth_pass.pt")).eval()
    tables = np.fromfile(os.path.join(folder, "assets", "depth_tables.f16.bin"), dtype="<f2").reshape(-1, SLOT)
    codebook = np.fromfile(os.path.join(folder, "assets", "codebook_embedding.f16.bin"), dtype="<f2").reshape(-1, HIDDEN)
    weight = np.load(os.path.join(folder, "backbone.npy")).astype(np.float64)
    hidden = np.load(os.path.join(folder, "h0.npy"))
    draws = lfm3_codec_reference.draw_frames(request["seed"], request["maxFrames"])
    temperature, top_k, penalty = np.float32(1.0), 128, np.float32(1.1)
    counts = np.zeros(CODEBOOKS * ENTRIES, dtype=np.int64)
    frames = []
    ended = False
    with torch.no_grad():
        for f in range(request["maxFrames"]):
            order, noise = draws[f]
            base = half(depth_in(torch.from_numpy(hidden.reshape(1, HIDDEN)))["din"].numpy())
            codes = [0] * CODEBOOKS
            decided = [False] * CODEBOOKS
            for p in range(3):
                slots = np.empty((CODEBOOKS, SLOT), dtype=np.float16)
                for i in range(CODEBOOKS):
                    row = i * ENTRIES + codes[i] if decided[i] else CODEBOOKS * ENTRIES
                    slots[i] = half(base[i].astype(np.float32) + tables[row].astype(np.float32))
                logits = half(depth_pass(torch.from_numpy(slots))["logits"].numpy()).astype(np.float32)
                for n in order[4 * p:4 * p + 4]:
                    x = logits[n].copy()
                    seen = counts[n * ENTRIES:(n + 1) * ENTRIES] >= 1
                    x = np.where(seen, np.where(x >= 0, x / penalty, x * penalty), x).astype(np.float32)
                    row = (np.float32(1.0) / temperature * x).astype(np.float32)
                    row[~np.isfinite(row)] = -np.inf
                    threshold = -np.partition(-row, top_k - 1)[top_k - 1]
                    score = row + noise[n * ENTRIES:(n + 1) * ENTRIES].astype(np.float32)
                    score[~(row >= threshold)] = -np.inf
                    codes[n] = int(np.argmax(score)) if np.isfinite(score).any() else 0
                    decided[n] = True
            if 2016 in codes:
                ended = True
                break
            frames.append(codes)
            for i, c in enumerate(codes):
                counts[i * ENTRIES + c] += 1
            if len(frames) >= request["maxFrames"]:
                break
            embedded = np.zeros(HIDDEN, dtype=np.float32)
            for i, c in enumerate(codes):
                embedded += codebook[i * ENTRIES + c].astype(np.float32)
            row = half(embedded).astype(np.float64)
            hidden = half(np.tanh(weight @ row))
    samples = []
    if frames:
        samples = lfm3_codec_reference.stream({"head": request["head"], "frames": frames,
                                               "calls": [1] * len(frames), "plain": True})
    return {"frames": frames, "ended": ended, "samples": samples}


def main():
    command, folder = sys.argv[1], sys.argv[2]
    if command == "export":
        export(folder)
    else:
        request = torch_parity.read_json(sys.argv[4])
        answers = [reference(folder, dict(request, seed=seed)) for seed in request["seeds"]]
        torch_parity.write_json(request["output"], answers)


if __name__ == "__main__":
    main()
