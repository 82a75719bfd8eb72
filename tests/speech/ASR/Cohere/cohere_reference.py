"""A Cohere Transcribe reference for the parity tests.

export FOLDER
    Writes a random-weight, Cohere-shaped model set: FOLDER/shared holds the
    encoder ("cohere_encoder.mlmodelc": 3500 feature frames pooled to 438
    hidden frames) and a 16,384-piece vocab.json; FOLDER/<version>-<type>
    holds a cache-external decoder (8 layers, self-attention of 8 heads of
    128 over N = 108 cache slots, cross-attention over the 438 frames, 16,384
    scores) for the versions v3, v2 and v1, with float16 and float32 caches.
    The weights are the same in every export.

decode FOLDER
    Transcribes FOLDER/audio.npy (16 kHz) with every export, by the
    recogniser's rules written out here: the features, windows of 35 s
    every 30 s, the 10-token prompt, greedy decoding with a repetition
    penalty of 1.3 and no repeated 3-gram, and the joining of the windows'
    tokens. Writes FOLDER/<export>/window_<k>.npy, merged.npy and text.txt.
"""
import json
import math
import os
import sys
from typing import Dict

if __name__ == "__main__":
    # One thread for every library: their pools only wait on each other
    # here. (The benchmark's peer imports this file and keeps its threads.)
    os.environ["OPENBLAS_NUM_THREADS"] = "1"
    os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np
import torch
import torch.nn.functional as F

VOCAB, SLOTS, LAYERS, HEADS, HEAD = 16384, 108, 8, 8, 128
WIDTH = HEADS * HEAD
RANK = 16
ENCODER_CHANNELS = 16
CROSS = 64  # cross-attention: 8 heads of 8 channels
FRAMES, ENCODER_FRAMES = 3500, 438
EXPORTS = [(v, t) for v in ("v3", "v2", "v1") for t in ("float16", "float32")]
DECODER_FOLDER = {"v3": "cohere_decoder_cache_external_v3.mlmodelc",
                  "v2": "cohere_decoder_cache_external_v2.mlmodelc",
                  "v1": "cohere_decoder_cache_external.mlmodelc"}


class Encoder(torch.nn.Module):
    def __init__(self):
        super().__init__()
        g = torch.Generator().manual_seed(11)
        self.proj = torch.nn.Parameter(torch.randn(128, ENCODER_CHANNELS, generator=g) * 0.5)

    def forward(self, input_features: torch.Tensor, feature_length: torch.Tensor) -> Dict[str, torch.Tensor]:
        x = F.pad(input_features[0], (0, 4)).reshape(128, 438, 8).mean(2).t()
        return {"hidden_states": torch.tanh(x @ self.proj).unsqueeze(0)}


def _weights(*shape, scale, generator):
    return torch.nn.Parameter(torch.randn(*shape, generator=generator) * scale)


class Decoder(torch.nn.Module):
    def __init__(self):
        super().__init__()
        g = torch.Generator().manual_seed(7)
        low = 1.0 / math.sqrt(RANK)
        wide = 1.0 / math.sqrt(WIDTH)
        self.embed = _weights(VOCAB, RANK, scale=1.0, generator=g)
        self.embed_up = _weights(RANK, WIDTH, scale=low, generator=g)
        self.positions = _weights(SLOTS, WIDTH, scale=0.5, generator=g)
        self.down = _weights(LAYERS, 5, WIDTH, RANK, scale=wide, generator=g)  # q, k, v, o, ffn
        self.up = _weights(LAYERS, 5, RANK, WIDTH, scale=low, generator=g)
        self.cross_q = _weights(LAYERS, WIDTH, CROSS, scale=wide * 4, generator=g)
        self.cross_k = _weights(LAYERS, ENCODER_CHANNELS, CROSS, scale=1.0, generator=g)
        self.cross_v = _weights(LAYERS, ENCODER_CHANNELS, CROSS, scale=1.0, generator=g)
        self.cross_o = _weights(LAYERS, CROSS, WIDTH, scale=1.0 / math.sqrt(CROSS), generator=g)
        self.out_down = _weights(WIDTH, RANK, scale=wide, generator=g)
        self.out_up = _weights(RANK, VOCAB, scale=3.0 / math.sqrt(RANK), generator=g)

    def project(self, x: torch.Tensor, layer: int, which: int) -> torch.Tensor:
        return (x @ self.down[layer, which]) @ self.up[layer, which]

    def forward(self, input_id: torch.Tensor, position_id: torch.Tensor, encoder_hidden_states: torch.Tensor,
                cross_attention_mask: torch.Tensor, attention_mask: torch.Tensor,
                k_cache_0: torch.Tensor, k_cache_1: torch.Tensor, k_cache_2: torch.Tensor, k_cache_3: torch.Tensor,
                k_cache_4: torch.Tensor, k_cache_5: torch.Tensor, k_cache_6: torch.Tensor, k_cache_7: torch.Tensor,
                v_cache_0: torch.Tensor, v_cache_1: torch.Tensor, v_cache_2: torch.Tensor, v_cache_3: torch.Tensor,
                v_cache_4: torch.Tensor, v_cache_5: torch.Tensor, v_cache_6: torch.Tensor, v_cache_7: torch.Tensor
                ) -> Dict[str, torch.Tensor]:
        keys = [k_cache_0, k_cache_1, k_cache_2, k_cache_3, k_cache_4, k_cache_5, k_cache_6, k_cache_7]
        values = [v_cache_0, v_cache_1, v_cache_2, v_cache_3, v_cache_4, v_cache_5, v_cache_6, v_cache_7]
        pos = int(position_id.reshape(-1)[0])
        token = int(input_id.reshape(-1)[0])
        x = (self.embed[token] @ self.embed_up + self.positions[pos]).unsqueeze(0)
        encoder = encoder_hidden_states[0].float()
        frames = encoder.shape[0]
        cross_mask = cross_attention_mask.float().reshape(1, 1, -1)
        self_mask = attention_mask.float().reshape(1, 1, -1)
        seen = self_mask.shape[2]
        out: Dict[str, torch.Tensor] = {}
        for layer in range(8):
            h = F.layer_norm(x, [1024])
            q = self.project(h, layer, 0).reshape(8, 1, 128)
            key_cache = keys[layer].clone()
            value_cache = values[layer].clone()
            key_cache[0, :, pos, :] = self.project(h, layer, 1).reshape(8, 128).to(key_cache.dtype)
            value_cache[0, :, pos, :] = self.project(h, layer, 2).reshape(8, 128).to(value_cache.dtype)
            k = key_cache[0, :, :seen, :].float()
            v = value_cache[0, :, :seen, :].float()
            attention = torch.softmax(q @ k.transpose(1, 2) / math.sqrt(128) + self_mask, dim=-1)
            x = x + self.project((attention @ v).reshape(1, 1024), layer, 3)

            h = F.layer_norm(x, [1024])
            cq = (h @ self.cross_q[layer]).reshape(8, 1, 8)
            ck = (encoder @ self.cross_k[layer]).reshape(frames, 8, 8).transpose(0, 1)
            cv = (encoder @ self.cross_v[layer]).reshape(frames, 8, 8).transpose(0, 1)
            weights = torch.softmax(cq @ ck.transpose(1, 2) / math.sqrt(8.0) + cross_mask, dim=-1)
            x = x + (weights @ cv).reshape(1, 64) @ self.cross_o[layer]

            h = F.layer_norm(x, [1024])
            x = x + torch.relu(h @ self.down[layer, 4]) @ self.up[layer, 4]
            out["k_cache_" + str(layer) + "_out"] = key_cache
            out["v_cache_" + str(layer) + "_out"] = value_cache
        out["logits"] = ((F.layer_norm(x, [1024]) @ self.out_down) @ self.out_up).reshape(1, 1, 16384)
        return out


def vocabulary():
    rng = np.random.default_rng(5)
    letters = "abcdefghijklmnopqrstuvwxyzéüß"
    pieces = {0: "<unk>", 1: "<|nospeech|>", 2: "<pad>", 3: "<|endoftext|>", 4: "<|startoftranscript|>"}
    for i in range(5, 256):
        pieces[i] = "<|tag%d|>" % i
    for b in range(256):
        pieces[256 + b] = "<0x%02X>" % b
    for i in range(512, VOCAB):
        word = "".join(rng.choice(list(letters), size=int(rng.integers(1, 6))))
        pieces[i] = ("\u2581" + word) if rng.random() < 0.6 else word
    pieces[13764] = "\u2581"
    return pieces


def write_model(module, folder, metadata):
    os.makedirs(folder, exist_ok=True)
    torch.jit.script(module).save(os.path.join(folder, "model.pt"))
    with open(os.path.join(folder, "metadata.json"), "w") as f:
        json.dump(metadata, f)


def export(root):
    shared = os.path.join(root, "shared")
    write_model(Encoder(), os.path.join(shared, "cohere_encoder.mlmodelc"), {"inputs": [
        {"name": "input_features", "dataType": "float32", "shape": [1, 128, FRAMES]},
        {"name": "feature_length", "dataType": "int32", "shape": [1]}]})
    with open(os.path.join(shared, "vocab.json"), "w") as f:
        json.dump({str(k): v for k, v in vocabulary().items()}, f)
    decoder = Decoder()
    for version, kind in EXPORTS:
        mask = [1, 1, 1, -1] if version == "v1" else [1, 1, 1, SLOTS]
        inputs = [{"name": "input_id", "dataType": "int32", "shape": [1, 1]},
                  {"name": "position_id", "dataType": "int32", "shape": [1, 1]},
                  {"name": "encoder_hidden_states", "dataType": "float32",
                   "shape": [1, ENCODER_FRAMES, ENCODER_CHANNELS]},
                  {"name": "cross_attention_mask", "dataType": kind, "shape": [1, 1, 1, ENCODER_FRAMES]},
                  {"name": "attention_mask", "dataType": kind, "shape": mask}]
        outputs = [{"name": "logits", "dataType": kind}]
        for c in ("k", "v"):
            for i in range(LAYERS):
                inputs.append({"name": "%s_cache_%d" % (c, i), "dataType": kind, "shape": [1, HEADS, SLOTS, HEAD]})
                outputs.append({"name": "%s_cache_%d_out" % (c, i), "dataType": kind})
        write_model(decoder, os.path.join(root, version + "-" + kind, DECODER_FOLDER[version]),
                    {"inputs": inputs, "outputs": outputs})


# ---- The recogniser's rules ------------------------------------------------

def features(audio):
    """The normalised log-mel features: [128, frames] and the valid count."""
    import torchaudio
    n_fft, hop, win = 512, 160, 400
    x = audio.astype(np.float64)
    if len(x) >= 2:
        x[1:] = audio[1:].astype(np.float64) - 0.97 * audio[:-1].astype(np.float64)
    padded = np.concatenate([np.zeros(n_fft // 2), x, np.zeros(n_fft // 2)])
    frames = (len(audio) + 2 * (n_fft // 2) - n_fft) // hop + 1
    valid = len(audio) // hop
    window = np.zeros(n_fft)
    window[56:56 + win] = 0.5 * (1 - np.cos(2 * np.pi * np.arange(win) / (win - 1)))
    index = np.arange(n_fft)[None, :] + hop * np.arange(frames)[:, None]
    power = np.abs(np.fft.rfft(padded[index] * window, axis=1)) ** 2
    bank = torchaudio.functional.melscale_fbanks(257, 0.0, 8000.0, 128, 16000, "slaney", "slaney").numpy().T
    mel = np.log(2.0 ** -24 + bank.astype(np.float64) @ power.T)
    if valid > 1:
        mean = mel[:, :valid].mean(axis=1, keepdims=True)
        std = mel[:, :valid].std(axis=1, ddof=1, keepdims=True)
        mel[:, :valid] = (mel[:, :valid] - mean) / (1e-5 + std)
    mel[:, valid:] = 0
    return mel.astype(np.float32), valid


def prompt(language_token=62):
    return [13764, 7, 4, 16, language_token, language_token, 5, 9, 11, 13]


def penalise(scores, history, penalty=np.float32(1.3)):
    for token in set(history):
        if 0 <= token < len(scores):
            scores[token] = scores[token] / penalty if scores[token] >= 0 else scores[token] * penalty


def ban_repeats(scores, history, n=3):
    if len(history) < n - 1:
        return
    context = history[len(history) - (n - 1):]
    for i in range(0, len(history) - n + 1):
        if history[i:i + n - 1] == context:
            token = history[i + n - 1]
            if 0 <= token < len(scores):
                scores[token] = np.float32(-1e9)


def decode_window(encoder, decoder, audio, version, kind):
    mel, valid = features(audio)
    padded = np.zeros((128, FRAMES), dtype=np.float32)
    padded[:, :min(mel.shape[1], FRAMES)] = mel[:, :FRAMES]
    length = min(valid, FRAMES)
    if length < 1:
        raise ValueError("too short")
    hidden = encoder(torch.from_numpy(padded).unsqueeze(0), torch.tensor([length], dtype=torch.int32))["hidden_states"]
    frames = hidden.shape[1]
    open_frames = max(1, min(frames, math.ceil(length * ENCODER_FRAMES / FRAMES)))
    dtype = torch.float16 if kind == "float16" else torch.float32
    cross = torch.zeros(1, 1, 1, frames, dtype=dtype)
    cross[..., open_frames:] = -10000.0
    keys = [torch.zeros(1, HEADS, SLOTS, HEAD, dtype=dtype) for _ in range(LAYERS)]
    values = [torch.zeros(1, HEADS, SLOTS, HEAD, dtype=dtype) for _ in range(LAYERS)]
    start = prompt()
    budget = min(SLOTS, len(start) + (SLOTS - len(start) + 1) - 1)
    history, tokens, token = [], [], start[0]
    for step in range(budget):
        if version == "v1":
            mask = torch.zeros(1, 1, 1, step + 1, dtype=dtype)
        else:
            mask = torch.zeros(1, 1, 1, SLOTS, dtype=dtype)
            mask[..., step + 1:] = -10000.0
        out = decoder(torch.tensor([[token]], dtype=torch.int32), torch.tensor([[step]], dtype=torch.int32),
                      hidden, cross, mask, *keys, *values)
        scores = out["logits"].to(dtype).float().reshape(-1).numpy().copy()
        history.append(token)
        penalise(scores, history)
        ban_repeats(scores, history)
        choice = int(np.argmax(scores))
        if step < len(start) - 1:
            token = start[step + 1]
        else:
            if choice == 3:
                return tokens
            tokens.append(choice)
            token = choice
        keys = [out["k_cache_%d_out" % i] for i in range(LAYERS)]
        values = [out["v_cache_%d_out" % i] for i in range(LAYERS)]
    return tokens


def merge(prefix, suffix, window=48, minimum=4):
    if not prefix:
        return list(suffix)
    if not suffix:
        return list(prefix)
    tail, head = prefix[-window:], suffix[:window]
    best, tail_end, head_end = 0, 0, 0
    runs = [[0] * (len(head) + 1) for _ in range(len(tail) + 1)]
    for i in range(1, len(tail) + 1):
        for j in range(1, len(head) + 1):
            if tail[i - 1] == head[j - 1]:
                runs[i][j] = runs[i - 1][j - 1] + 1
                if runs[i][j] > best or (runs[i][j] == best and i > tail_end):
                    best, tail_end, head_end = runs[i][j], i, j
    after = len(tail) - tail_end
    if best >= minimum and after + head_end <= window:
        return prefix[:len(prefix) - after] + suffix[head_end:]
    return prefix + suffix


def text_of(tokens, pieces):
    out, pending = "", bytearray()
    for t in tokens:
        if t < 5 or t not in pieces or not pieces[t] or pieces[t].startswith("<|"):
            continue
        piece = pieces[t]
        if len(piece) == 6 and piece.startswith("<0x") and piece.endswith(">") and all(
                c in "0123456789abcdefABCDEF" for c in piece[3:5]):
            pending.append(int(piece[3:5], 16))
            continue
        out += pending.decode("utf-8", errors="replace")
        pending = bytearray()
        out += piece
    out += pending.decode("utf-8", errors="replace")
    return out.replace("\u2581", " ").strip(" \t")


def decode_export(root, version, kind):
    audio = np.load(os.path.join(root, "audio.npy")).astype(np.float32)
    shared = os.path.join(root, "shared")
    encoder = torch.jit.load(os.path.join(shared, "cohere_encoder.mlmodelc", "model.pt"))
    with open(os.path.join(shared, "vocab.json")) as f:
        pieces = {int(k): v for k, v in json.load(f).items()}
    folder = os.path.join(root, version + "-" + kind)
    decoder = torch.jit.load(os.path.join(folder, DECODER_FOLDER[version], "model.pt"))
    merged, k = [], 0
    with torch.inference_mode():
        while True:
            begin = 480000 * k
            end = min(len(audio), begin + 560000)
            tokens = decode_window(encoder, decoder, audio[begin:end], version, kind)
            np.save(os.path.join(folder, "window_%d.npy" % k), np.array(tokens, dtype=np.int64))
            merged = merge(merged, tokens)
            if begin + 560000 >= len(audio):
                break
            k += 1
    np.save(os.path.join(folder, "merged.npy"), np.array(merged, dtype=np.int64))
    with open(os.path.join(folder, "text.txt"), "w", encoding="utf-8") as f:
        f.write(text_of(merged, pieces))


def decode(root):
    # The exports are independent: one process each, as far as cores go.
    import multiprocessing
    with multiprocessing.get_context("fork").Pool(min(len(EXPORTS), len(os.sched_getaffinity(0)) or 1)) as pool:
        pool.starmap(decode_export, [(root, version, kind) for version, kind in EXPORTS])


if __name__ == "__main__":
    torch.set_num_threads(1)
    {"export": export, "decode": decode}[sys.argv[1]](sys.argv[2])
