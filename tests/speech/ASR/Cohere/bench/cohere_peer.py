"""The peers of the Cohere Transcribe benchmark.

mel AUDIO.npy
    Milliseconds (median of 30) of torchaudio's MelSpectrogram with the
    model's front end (512-point transform, 400-sample window, hop 160, 128
    Slaney bins) on one thread.

export FOLDER
    A random-weight model set of the real decoder's size (1024 wide, 8
    layers of self- and cross-attention and a 4096 feed-forward, 16,384
    scores, 108 cache slots in half precision, cross-attention over 438
    frames of 1280 channels) with a reduced encoder (4 transformer layers of
    1280 over the 438 frames, where the real one has 48 conformer layers).

decode FOLDER AUDIO.npy
    Seconds the reference recogniser (cohere_reference.py's rules, greedy
    with penalty 1.3 and no repeated 3-gram) takes for the audio with
    libtorch's default threads.
"""
import json
import math
import os
import statistics
import sys
import time
from typing import Dict

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(here))

import numpy as np
import torch
import torch.nn.functional as F

WIDTH, LAYERS, HEADS, HEAD, FFN, VOCAB, SLOTS, CHANNELS, FRAMES = 1024, 8, 8, 128, 4096, 16384, 108, 1280, 438


class Encoder(torch.nn.Module):
    def __init__(self):
        super().__init__()
        g = torch.Generator().manual_seed(3)
        self.inp = torch.nn.Parameter(torch.randn(128 * 8, 1280, generator=g) / 32.0)
        self.layers = torch.nn.ModuleList(
            [torch.nn.TransformerEncoderLayer(1280, 16, 5120, batch_first=True) for _ in range(4)])

    def forward(self, input_features: torch.Tensor, feature_length: torch.Tensor) -> Dict[str, torch.Tensor]:
        x = F.pad(input_features[0], (0, 4)).reshape(128, 438, 8).permute(1, 0, 2).reshape(1, 438, 1024)
        x = x @ self.inp
        for layer in self.layers:
            x = layer(x)
        return {"hidden_states": x}


class Decoder(torch.nn.Module):
    def __init__(self):
        super().__init__()
        g = torch.Generator().manual_seed(4)

        def w(*shape, scale):
            return torch.nn.Parameter(torch.randn(*shape, generator=g) * scale)

        s = 1.0 / math.sqrt(WIDTH)
        self.embed = w(VOCAB, WIDTH, scale=1.0)
        self.positions = w(SLOTS, WIDTH, scale=0.5)
        self.qkvo = w(LAYERS, 4, WIDTH, WIDTH, scale=s)
        self.cross_q = w(LAYERS, WIDTH, WIDTH, scale=s)
        self.cross_kv = w(LAYERS, 2, CHANNELS, WIDTH, scale=1.0 / math.sqrt(CHANNELS))
        self.cross_o = w(LAYERS, WIDTH, WIDTH, scale=s)
        self.ffn_in = w(LAYERS, WIDTH, FFN, scale=s)
        self.ffn_out = w(LAYERS, FFN, WIDTH, scale=1.0 / math.sqrt(FFN))
        self.out = w(WIDTH, VOCAB, scale=3.0 * s)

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
        x = (self.embed[int(input_id.reshape(-1)[0])] + self.positions[pos]).unsqueeze(0)
        encoder = encoder_hidden_states[0].float()
        frames = encoder.shape[0]
        cross_mask = cross_attention_mask.float().reshape(1, 1, -1)
        self_mask = attention_mask.float().reshape(1, 1, -1)
        out: Dict[str, torch.Tensor] = {}
        for layer in range(8):
            h = F.layer_norm(x, [1024])
            q = (h @ self.qkvo[layer, 0]).reshape(8, 1, 128)
            key_cache = keys[layer].clone()
            value_cache = values[layer].clone()
            key_cache[0, :, pos, :] = (h @ self.qkvo[layer, 1]).reshape(8, 128).to(key_cache.dtype)
            value_cache[0, :, pos, :] = (h @ self.qkvo[layer, 2]).reshape(8, 128).to(value_cache.dtype)
            a = torch.softmax(q @ key_cache[0].float().transpose(1, 2) / math.sqrt(128.0) + self_mask, dim=-1)
            x = x + (a @ value_cache[0].float()).reshape(1, 1024) @ self.qkvo[layer, 3]
            h = F.layer_norm(x, [1024])
            cq = (h @ self.cross_q[layer]).reshape(8, 1, 128)
            ck = (encoder @ self.cross_kv[layer, 0]).reshape(frames, 8, 128).transpose(0, 1)
            cv = (encoder @ self.cross_kv[layer, 1]).reshape(frames, 8, 128).transpose(0, 1)
            c = torch.softmax(cq @ ck.transpose(1, 2) / math.sqrt(128.0) + cross_mask, dim=-1)
            x = x + (c @ cv).reshape(1, 1024) @ self.cross_o[layer]
            h = F.layer_norm(x, [1024])
            x = x + torch.relu(h @ self.ffn_in[layer]) @ self.ffn_out[layer]
            out["k_cache_" + str(layer) + "_out"] = key_cache
            out["v_cache_" + str(layer) + "_out"] = value_cache
        out["logits"] = (F.layer_norm(x, [1024]) @ self.out).reshape(1, 1, 16384)
        return out


def mel(audio_file):
    import torchaudio
    torch.set_num_threads(1)
    audio = torch.from_numpy(np.load(audio_file).astype(np.float32))
    transform = torchaudio.transforms.MelSpectrogram(16000, n_fft=512, win_length=400, hop_length=160, n_mels=128,
                                                     norm="slaney", mel_scale="slaney", power=2.0)
    transform(audio)
    times = []
    for _ in range(30):
        start = time.perf_counter()
        transform(audio)
        times.append((time.perf_counter() - start) * 1000)
    print(statistics.median(times))


def export(root):
    from cohere_reference import vocabulary, write_model
    os.makedirs(root, exist_ok=True)
    write_model(Encoder().eval(), os.path.join(root, "cohere_encoder.mlmodelc"), {"inputs": [
        {"name": "input_features", "dataType": "float32", "shape": [1, 128, 3500]},
        {"name": "feature_length", "dataType": "int32", "shape": [1]}]})
    with open(os.path.join(root, "vocab.json"), "w") as f:
        json.dump({str(k): v for k, v in vocabulary().items()}, f)
    inputs = [{"name": "input_id", "dataType": "int32", "shape": [1, 1]},
              {"name": "position_id", "dataType": "int32", "shape": [1, 1]},
              {"name": "encoder_hidden_states", "dataType": "float32", "shape": [1, -1, CHANNELS]},
              {"name": "cross_attention_mask", "dataType": "float16", "shape": [1, 1, 1, -1]},
              {"name": "attention_mask", "dataType": "float16", "shape": [1, 1, 1, SLOTS]}]
    outputs = [{"name": "logits", "dataType": "float16"}]
    for c in ("k", "v"):
        for i in range(LAYERS):
            inputs.append({"name": "%s_cache_%d" % (c, i), "dataType": "float16", "shape": [1, HEADS, SLOTS, HEAD]})
            outputs.append({"name": "%s_cache_%d_out" % (c, i), "dataType": "float16"})
    write_model(Decoder(), os.path.join(root, "cohere_decoder_cache_external_v3.mlmodelc"),
                {"inputs": inputs, "outputs": outputs})


def decode(root, audio_file):
    from cohere_reference import decode_window, merge
    audio = np.load(audio_file).astype(np.float32)
    encoder = torch.jit.load(os.path.join(root, "cohere_encoder.mlmodelc", "model.pt"))
    decoder = torch.jit.load(os.path.join(root, "cohere_decoder_cache_external_v3.mlmodelc", "model.pt"))
    start = time.perf_counter()
    merged, k = [], 0
    with torch.inference_mode():
        while True:
            begin = 480000 * k
            end = min(len(audio), begin + 560000)
            merged = merge(merged, decode_window(encoder, decoder, audio[begin:end], "v3", "float16"))
            if begin + 560000 >= len(audio):
                break
            k += 1
    print(time.perf_counter() - start, len(merged))


if __name__ == "__main__":
    {"mel": mel, "export": export, "decode": decode}[sys.argv[1]](*sys.argv[2:])
