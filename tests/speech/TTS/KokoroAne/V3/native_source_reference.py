# The fast vocoder's harmonic source and its spectrum, in numpy, from the
# same formulas: reads {"params", "f0", "waveform"} as JSON and writes
# {"waveform", "spectrum"} (the spectrum of the given waveform).
import json
import sys

import numpy as np

f32 = np.float32


def waveform(p, f0):
    f0 = np.asarray(f0, dtype=f32)
    n = f0.size
    samples = 300 * n
    acc = np.full(samples, f32(p["linear_bias"]), dtype=f32)
    m = np.arange(samples, dtype=f32)
    g = (m + f32(0.5)) * f32(0.0033333334) - f32(0.5)
    g = np.maximum(np.minimum(g, f32(n - 1)), f32(0))
    i = g.astype(np.int64)
    j = np.minimum(i + 1, n - 1)
    u = g - i.astype(f32)
    voiced = (f0 > f32(10)).astype(f32)
    noise = (voiced * f32(0.003) + (f32(1) - voiced) * f32(0.033333335)) * f32(0.01)
    for k in range(1, 10):
        inc = (f0 * f32(k)) / f32(24000)
        total = np.zeros(n, dtype=f32)
        for _ in range(300):
            total = total + inc
        running = np.cumsum((total / f32(300)).astype(np.float64))
        phase = (running.astype(f32) * f32(6.283185)) * f32(300)
        ph = (f32(1) - u) * phase[i] + u * phase[j]
        s = np.sin(ph).astype(f32)
        w = f32(p["linear_weights"][k - 1])
        b = np.repeat(noise, 300)
        v = np.repeat(voiced, 300)
        acc = acc + w * (b + v * (s * f32(0.1)))
    return np.tanh(acc)


def spectrum(p, x):
    x = np.asarray(x, dtype=f32)
    padded = np.concatenate([np.full(10, x[0], f32), x, np.full(10, x[-1], f32)])
    frames = x.size // 5 + 1
    idx = 5 * np.arange(frames)[None, :] + np.arange(20)[:, None]
    fr = padded[idx]
    basis = np.concatenate([np.asarray(p["real_basis"], f32), np.asarray(p["imag_basis"], f32)]).reshape(22, 20)
    s = basis @ fr
    re = s[:11]
    im = s[11:].copy()
    im[0] = 0
    im[10] = 0
    mag = np.sqrt(re * re + im * im + f32(1e-14))
    return np.concatenate([mag, np.arctan2(im, re)])


def main():
    with open(sys.argv[1]) as f:
        data = json.load(f)
    p = data["params"]
    out = {
        "waveform": waveform(p, data["f0"]).astype(float).tolist(),
        "spectrum": spectrum(p, data["waveform"]).astype(float).ravel().tolist(),
    }
    with open(sys.argv[2], "w") as f:
        json.dump(out, f)


if __name__ == "__main__":
    main()
