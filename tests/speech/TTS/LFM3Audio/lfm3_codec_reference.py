"""Reference of the audio language model's speech-output arithmetic, in numpy.

Reads a JSON request (first argument) and writes a JSON answer (second).

"partition": for each {"values", "k"}, the k-th largest value by
numpy.partition (k below 2 is the largest, k above the count the smallest).

"draw": for SEED and FRAMES frames, each frame's codebook order and the
codes flat logits give (the Gumbel arg-max over the 2016 audio codes of
each codebook): the SplitMix64 draws, the Fisher-Yates order, two 24-bit
uniforms a draw, -ln(-ln u) in 32-bit floats, rounded to half floats.

"stream": the whole audio of the tiny test codec for FRAMES (12 codes each)
decoded in model calls of CALLS frames: the frames' latent values, the tiny
codec's hidden rows (half the latents repeated, the row's blocked mask
entries, the rows decoded before the call), the codec head read from HEAD
(projection, exp magnitude and phase), numpy.fft.irfft of each spectral row
times the window, and the overlap-add at a hop of 320 normalised by the
summed squared window, less the first and the last 480 samples.
"""

import json
import sys

import numpy as np

LEVELS = (8, 7, 6, 6)
BASES = (1, 8, 56, 336)


def latents(code):
    out = []
    for level, base in zip(LEVELS, BASES):
        digit = (code // base) % level
        half = level // 2
        out.append(np.float32(digit - half) / np.float32(half))
    return out


def stream(request):
    head = np.fromfile(request["head"], dtype="<f4").astype(np.float64)
    weight = head[:1282 * 512].reshape(1282, 512)
    bias = head[1282 * 512:1282 * 512 + 1282]
    window = head[1282 * 512 + 1282:]
    frames = request["frames"]
    rows = []
    decoded = 0
    at = 0
    for count in request["calls"]:
        t = 6 * count
        w = min(decoded, 29)
        for i in range(count):
            lat = []
            for code in frames[at + i]:
                lat.extend(latents(code))
            lat = np.array(lat, dtype=np.float16).astype(np.float64)
            for q in range(6):
                j = 6 * i + q
                row = np.tile(lat, 11)[:512] * 0.5
                allowed = 0
                for c in range(29 + t):
                    p = w - 29 + c if c < 29 else w + (c - 29)
                    if 0 <= p <= w + j and p > w + j - 30:
                        allowed += 1
                row[510] = (29 + t) - allowed
                row[511] = decoded
                rows.append(row.astype(np.float16).astype(np.float64))
        decoded += t
        at += count
    hidden = np.array(rows)
    projected = hidden @ weight.T + bias
    magnitude = np.exp(projected[:, :641])
    phase = projected[:, 641:]
    spectrum = magnitude * np.cos(phase) + 1j * magnitude * np.sin(phase)
    pieces = np.fft.irfft(spectrum, n=1280, axis=1) * window
    length = (len(pieces) - 1) * 320 + 1280
    audio = np.zeros(length)
    envelope = np.zeros(length)
    for r, piece in enumerate(pieces):
        audio[320 * r:320 * r + 1280] += piece
        envelope[320 * r:320 * r + 1280] += window * window
    return (audio / envelope)[480:length - 480].tolist()


MASK = (1 << 64) - 1


def draw(request):
    state = request["seed"] & MASK

    def next_value():
        nonlocal state
        state = (state + 0x9E3779B97F4A7C15) & MASK
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    frames = []
    for _ in range(request["frames"]):
        order = list(range(12))
        for k in range(11, 0, -1):
            j = next_value() % (k + 1)
            order[k], order[j] = order[j], order[k]
        high = np.empty(12102, dtype=np.float32)
        low = np.empty(12102, dtype=np.float32)
        for i in range(12102):
            z = next_value()
            high[i] = np.float32(z >> 40)
            low[i] = np.float32((z >> 16) & 0xFFFFFF)
        uniforms = np.empty(24204, dtype=np.float32)
        uniforms[0::2] = (high + np.float32(0.5)) * np.float32(2.0 ** -24)
        uniforms[1::2] = (low + np.float32(0.5)) * np.float32(2.0 ** -24)
        noise = (-np.log(-np.log(uniforms))).astype(np.float16).astype(np.float32).reshape(12, 2017)
        codes = [int(np.argmax(noise[n, :2016])) for n in range(12)]
        frames.append({"order": order, "codes": codes})
    return frames


def main():
    with open(sys.argv[1]) as f:
        request = json.load(f)
    if request["command"] == "partition":
        answers = []
        for case in request["cases"]:
            # JSON has no infinities: null stands for negative infinity.
            values = np.array([-np.inf if v is None else v for v in case["values"]], dtype=np.float32)
            k = case["k"]
            n = len(values)
            t = 0 if k < 2 else min(n, k) - 1
            value = float(-np.partition(-values, t)[t])
            answers.append(None if np.isinf(value) else value)
        answer = answers
    elif request["command"] == "draw":
        answer = draw(request)
    else:
        answer = stream(request)
    with open(sys.argv[2], "w") as f:
        json.dump(answer, f)


if __name__ == "__main__":
    main()
