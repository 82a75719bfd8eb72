"""Reference for the PocketTTS flow-LM parity test: the same model.pt files,
recomputed from position 0 at every step without any cache, with the seeded
frame noise drawn here from its published definition (SplitMix64 seeding,
xoshiro256**, multiply-and-reject bounded draws, single-precision
Box-Muller with the factor 6.283185).

Input JSON: {"full": folder, "decoder": folder, "conditioning": rows of
1024, "bos": 32 values, "seed": n, "temperature": t, "steps": n}.
Output JSON: {"latents": rows of 32, "eos": values}.
"""

import json
import os
import sys

import numpy as np
import torch

MASK = (1 << 64) - 1


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & MASK


class SeededRNG:
    def __init__(self, seed):
        self.s = []
        for k in range(1, 5):
            z = (seed + k * 0x9E3779B97F4A7C15) & MASK
            z ^= z >> 30
            z = (z * 0xBF58476D1CE4E5B9) & MASK
            z ^= z >> 27
            z = (z * 0x94D049BB133111EB) & MASK
            z ^= z >> 31
            self.s.append(z)

    def next(self):
        s = self.s
        result = (rotl((s[1] * 5) & MASK, 7) * 9) & MASK
        t = (s[1] << 17) & MASK
        s[2] ^= s[0]
        s[3] ^= s[1]
        s[1] ^= s[2]
        s[0] ^= s[3]
        s[2] ^= t
        s[3] = rotl(s[3], 45)
        return result

    def below(self, bound):
        m = (self.next() & 0xFFFFFFFF) * bound
        low = m & 0xFFFFFFFF
        if low < bound:
            threshold = ((1 << 32) - bound) % bound
            while low < threshold:
                m = (self.next() & 0xFFFFFFFF) * bound
                low = m & 0xFFFFFFFF
        return m >> 32


def frame_noise(rng, temperature, count=32):
    f = np.float32
    scale = np.sqrt(f(temperature))
    two_pi = np.frombuffer(np.uint32(0x40C90FDA).tobytes(), dtype=np.float32)[0]
    tiny = np.frombuffer(np.uint32(1).tobytes(), dtype=np.float32)[0]
    unit = f(2.0**-24)
    out = np.zeros(count, dtype=np.float32)
    for i in range(count):
        r1 = rng.below((1 << 24) + 1)
        r2 = rng.below((1 << 24) + 1)
        u1 = f(r1) * unit + tiny
        u2 = f(r2) * unit
        out[i] = scale * (np.sqrt(f(-2.0) * np.log(u1)) * np.cos(two_pi * u2))
    return out


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        request = json.load(f)
    full = torch.jit.load(os.path.join(request["full"], "model.pt")).eval()
    decoder = torch.jit.load(os.path.join(request["decoder"], "model.pt")).eval()
    conditioning = torch.tensor(request["conditioning"], dtype=torch.float32)
    latents = [torch.tensor(request["bos"], dtype=torch.float32)]
    rng = SeededRNG(int(request["seed"]))
    produced, eos = [], []
    # Every step has a longer sequence: no point specialising the script.
    with torch.no_grad(), torch.jit.optimized_execution(False):
        for _ in range(int(request["steps"])):
            out = full(conditioning, torch.stack(latents))
            hidden = out["hidden"][-1].reshape(1, 1024)
            eos.append(float(out["eos"][-1, 0]))
            noise = torch.from_numpy(frame_noise(rng, request["temperature"])).reshape(1, 32)
            latent = decoder(hidden, noise)["latent_final"].reshape(32)
            produced.append([float(v) for v in latent])
            latents.append(latent)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        json.dump({"latents": produced, "eos": eos}, f)


if __name__ == "__main__":
    main()
