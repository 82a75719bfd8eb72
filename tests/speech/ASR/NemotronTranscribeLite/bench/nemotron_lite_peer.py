"""The peer of the Nemotron Transcribe Lite benchmark.

export FOLDER
    A random-weight model set in the repository's layout: an encoder that
    stacks 8 mel frames, widens them to 1280 channels and runs 4 transformer
    layers over its 600 frames (the published one is a deeper conformer), a
    CTC head of the real size (1280 channels to two steps of 23,863 scores,
    greedy), 23,862 pieces, a Hann window and a Slaney filter bank.

decode FOLDER AUDIO.npy
    Seconds the recogniser's rules take in Python with libtorch's default
    threads: the features with the set's tables, per-bin normalisation,
    48 s encoder windows, 600-frame CTC-head windows, greedy words.
"""
import json
import math
import os
import sys
import time
from typing import Dict

import numpy as np
import torch
import torch.nn.functional as F


class Encoder(torch.nn.Module):
    def __init__(self):
        super().__init__()
        g = torch.Generator().manual_seed(8)
        self.inp = torch.nn.Parameter(torch.randn(1024, 1280, generator=g) / 32.0)
        self.layers = torch.nn.ModuleList(
            [torch.nn.TransformerEncoderLayer(1280, 16, 5120, batch_first=True) for _ in range(4)])

    def forward(self, mel: torch.Tensor, enc_len: torch.Tensor) -> Dict[str, torch.Tensor]:
        x = mel[0].reshape(128, 600, 8).permute(1, 0, 2).reshape(1, 600, 1024) @ self.inp
        for layer in self.layers:
            x = layer(x)
        return {"states": x.transpose(1, 2)}


class Head(torch.nn.Module):
    def __init__(self):
        super().__init__()
        g = torch.Generator().manual_seed(9)
        self.proj = torch.nn.Parameter(torch.randn(1280, 2 * 23863, generator=g) / math.sqrt(1280.0))

    def forward(self, states: torch.Tensor, enc_len: torch.Tensor) -> Dict[str, torch.Tensor]:
        scores = (states[0].t() @ self.proj).reshape(600, 2, 23863)
        return {"token_ids": scores.argmax(2).reshape(1, 1200).int()}


def slaney_bank():
    import torchaudio
    return torchaudio.functional.melscale_fbanks(257, 0.0, 8000.0, 128, 16000, "slaney", "slaney").numpy().T


def write_model(module, folder, metadata):
    os.makedirs(folder, exist_ok=True)
    torch.jit.script(module.eval()).save(os.path.join(folder, "model.pt"))
    with open(os.path.join(folder, "metadata.json"), "w") as f:
        json.dump(metadata, f)


def export(root):
    write_model(Encoder(), os.path.join(root, "coreml/lite_encoder_w48.mlmodelc"), {
        "inputs": [{"name": "mel", "dataType": "float32", "shape": [1, 128, 4800]},
                   {"name": "enc_len", "dataType": "int32", "shape": [1]}],
        "outputs": [{"name": "states", "dataType": "float16"}]})
    write_model(Head(), os.path.join(root, "coreml/lite_ctc_head_w48.mlmodelc"), {
        "inputs": [{"name": "states", "dataType": "float32", "shape": [1, 1280, 600]},
                   {"name": "enc_len", "dataType": "int32", "shape": [1]}],
        "outputs": [{"name": "token_ids", "dataType": "int32"}]})
    os.makedirs(os.path.join(root, "assets"), exist_ok=True)
    rng = np.random.default_rng(2)
    pieces = ["<unk>"] + [("\u2581" if rng.random() < 0.5 else "") + "p%d" % i for i in range(1, 23862)]
    with open(os.path.join(root, "assets/vocab.json"), "w") as f:
        json.dump(pieces, f)
    window = (0.5 * (1 - np.cos(2 * np.pi * np.arange(400) / 399))).astype("<f4")
    window.tofile(os.path.join(root, "assets/mel_window.bin"))
    slaney_bank().astype("<f4").tofile(os.path.join(root, "assets/mel_filterbank.bin"))


def decode(root, audio_file):
    audio = np.load(audio_file).astype(np.float32)
    encoder = torch.jit.load(os.path.join(root, "coreml/lite_encoder_w48.mlmodelc/model.pt"))
    head = torch.jit.load(os.path.join(root, "coreml/lite_ctc_head_w48.mlmodelc/model.pt"))
    with open(os.path.join(root, "assets/vocab.json")) as f:
        pieces = json.load(f)
    window = np.fromfile(os.path.join(root, "assets/mel_window.bin"), dtype="<f4")
    bank = np.fromfile(os.path.join(root, "assets/mel_filterbank.bin"), dtype="<f4").reshape(128, 257)

    start = time.perf_counter()
    c = len(audio) // 160
    y = audio.copy()
    y[1:] = audio[1:] - 0.97 * audio[:-1]
    padded = np.concatenate([np.zeros(256, np.float32), y, np.zeros(256, np.float32)])
    frame = np.zeros(512, np.float32)
    frame[56:456] = window
    index = np.arange(512)[None, :] + 160 * np.arange(c + 1)[:, None]
    index = np.minimum(index, len(padded) - 1)
    power = np.abs(np.fft.rfft(padded[index] * frame, axis=1)) ** 2
    mel = np.log(power @ bank.T + 2.0 ** -24)  # frames x 128
    mean = mel[:c].mean(0)
    std = np.sqrt(((mel[:c] - mean) ** 2).sum(0) / (c - 1)) + 1e-5
    features = np.zeros((128, c + 1), np.float32)
    features[:, :c] = ((mel[:c] - mean) / std).T

    n = (c + 7) // 8
    states = np.zeros((1280, n), np.float32)
    with torch.inference_mode():
        for s in range(0, c, 4000):
            e = min(s + 4000, c)
            cs, ce = max(0, s - 400), min(c, e + 400)
            x = torch.zeros(1, 128, 4800)
            x[0, :, :ce - cs] = torch.from_numpy(features[:, cs:ce])
            out = encoder(x, torch.tensor([(ce - cs + 7) // 8], dtype=torch.int32))["states"]
            first, last, offset = (s + 7) // 8, (e + 7) // 8, (s - cs) // 8
            states[:, first:last] = out[0, :, offset:offset + last - first].float().numpy()
        ids = np.full(2 * n, 23862)
        for s in range(0, n, 500):
            e = min(s + 500, n)
            cs, ce = max(0, s - 50), min(n, e + 50)
            x = torch.zeros(1, 1280, 600)
            x[0, :, :ce - cs] = torch.from_numpy(states[:, cs:ce])
            out = head(x, torch.tensor([ce - cs], dtype=torch.int32))["token_ids"][0].numpy()
            ids[2 * s:2 * e] = out[2 * (s - cs):2 * (s - cs) + 2 * (e - s)]
    words, previous = [], -1
    for i, t in enumerate(ids):
        t = int(t)
        skip = t == previous or t == 23862 or t < 0 or t >= len(pieces)
        previous = t
        if skip or pieces[t].startswith("<"):
            continue
        if pieces[t].startswith("\u2581") or not words:
            words.append([i * 0.04, pieces[t].lstrip("\u2581")])
        else:
            words[-1][1] += pieces[t]
    words = [w for w in words if w[1]]
    print(time.perf_counter() - start, len(words))


if __name__ == "__main__":
    {"export": export, "decode": decode}[sys.argv[1]](*sys.argv[2:])
