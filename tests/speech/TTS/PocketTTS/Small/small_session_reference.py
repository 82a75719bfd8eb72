"""Reference for the small-pack session parity test: the same TorchScript
functions of a test pack, driven by the session's rules as written: the
voice and each chunk prefilled from zero in windows, the seeded frame noise
(from flow_lm_reference), the codec's phase cycle and convolution state
carried through one utterance, end of speech after the pack's minimum with
its tail, the frame estimate and the cache's budget, and the fade-in of each
chunk's first frame.

Input JSON: {"pack": folder, "voice": rows of d_model, "chunks": [{"ids": [..],
"frames_after_eos": n, "estimate": n}], "seed": n, "temperature": t}.
Output JSON: {"frames": [[samples], ...], "chunk_frames": [count per chunk]}.
"""

import json
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Pipeline"))
from flow_lm_reference import SeededRNG, frame_noise  # noqa: E402


def fade_ramp(arch):
    if arch.get("fade_in") is not True or not (arch.get("fade_in_ms") or 0) > 0:
        return np.zeros(0, dtype=np.float32)
    n = int(arch["fade_in_ms"] * arch["sample_rate"] / 1000.0)
    length = min(arch["frame_size"], n)
    if length <= 0:
        return np.zeros(0, dtype=np.float32)
    pi = np.frombuffer(np.uint32(0x40490FDA).tobytes(), dtype=np.float32)[0]
    t = np.arange(length, dtype=np.float32) / np.float32(length)
    if arch.get("fade_in_shape") == "cosine":
        return ((np.float32(1) - np.cos(t * pi)) * np.float32(0.5)).astype(np.float32)
    return t


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        request = json.load(f)
    pack = request["pack"]
    with open(os.path.join(pack, "arch.json"), encoding="utf-8") as f:
        arch = json.load(f)
    with open(os.path.join(pack, "pocket_state.json"), encoding="utf-8") as f:
        state = json.load(f)
    d, ldim, frame = arch["d_model"], arch["ldim"], arch["frame_size"]
    length, window = state["kv_cache_len"], state["cond_prefill_t_max"]
    fill = state["mimi_capacity"] // state["mimi_tokens_per_frame"]
    table = np.fromfile(os.path.join(pack, "constants_bin", "text_embed_table.bin"), dtype="<f4").reshape(-1, d)
    bos = np.fromfile(os.path.join(pack, "constants_bin", "bos_emb.bin"), dtype="<f4")
    folder = os.path.join(pack, "pocket_state.mlmodelc")
    prefill = torch.jit.load(os.path.join(folder, "model.pt")).eval()
    step = torch.jit.load(os.path.join(folder, "generate_decode.pt")).eval()
    # One state shared by both functions: the caches are the prefill's.
    caches = [name for name, _ in prefill.named_buffers() if name.startswith(("k_cache", "v_cache"))]
    for name in caches:
        setattr(step, name, getattr(prefill, name))

    def run_prefill(rows, position):
        for start in range(0, len(rows), window):
            n = min(window, len(rows) - start)
            conditioning = torch.zeros(1, window, d)
            conditioning[0, :n] = torch.from_numpy(rows[start:start + n])
            prefill(conditioning, torch.tensor([float(n)]), torch.tensor([float(position)]))
            position += n
        return position

    voice = np.asarray(request["voice"], dtype=np.float32).reshape(-1, d)
    ramp = torch.from_numpy(fade_ramp(arch))
    tail_extra = arch.get("eos_tail_extra")
    tail_extra = 2 if tail_extra is None else tail_extra
    rng = SeededRNG(int(request["seed"]))
    frames, counts = [], []
    with torch.no_grad():
        # One utterance: the codec starts from zero once.
        getattr(step, "mimi_ring").zero_()
        conv = torch.zeros(state["mimi_conv_io"]["conv"])
        codec_frame = 0
        for chunk in request["chunks"]:
            for name in caches:
                getattr(prefill, name).zero_()
            position = run_prefill(voice, 0)
            ids = np.clip(np.asarray(chunk["ids"], dtype=np.int64), 0, len(table) - 1)
            position = run_prefill(table[ids], position)
            budget = max(length - position, 0)
            max_frames = min(budget, chunk["estimate"])
            tail = chunk["frames_after_eos"] + tail_extra
            sequence = torch.from_numpy(bos.copy())
            eos = None
            count = 0
            for k in range(max_frames):
                noise = torch.from_numpy(frame_noise(rng, request["temperature"], ldim)).reshape(1, ldim)
                p = codec_frame if codec_frame < fill else fill + codec_frame % fill
                phase = torch.zeros(1, state["mimi_phases"])
                phase[0, p] = 1.0
                out = step(sequence.reshape(1, 1, ldim), noise, torch.tensor([float(position)]), phase, conv)
                position += 1
                codec_frame += 1
                conv = out["conv_out"]
                logit = float(out["is_eos"].reshape(-1)[0])
                if eos is None and k >= arch["min_frames_before_eos"] and logit > arch["eos_threshold"]:
                    eos = k
                if eos is not None and k >= eos + tail:
                    break
                audio = out["audio"].reshape(-1)[:frame].clone()
                if k == 0 and len(ramp) > 0:
                    n = min(len(ramp), len(audio))
                    audio[:n] *= ramp[:n]
                frames.append([float(v) for v in audio])
                count += 1
                sequence = out["latent_final"].reshape(-1)
            counts.append(count)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump({"frames": frames, "chunk_frames": counts}, f)


if __name__ == "__main__":
    main()
