"""Pieces of the SAN-M speech models (Paraformer, SenseDadez) for the
python3-torch parity fixtures: the low-frame-rate filter-bank front end and
self-attention layers with a memory block.

The front end turns 16 kHz samples (already scaled to 16-bit range) into
80 log-mel bands from 25 ms windows every 10 ms, stacks 7 of them every
6th frame into 560 values (the first frame repeated 3 times before, the
last one after as needed) and normalises each value with a fixed mean and
scale. Shorter input than one window gives no frame.

A SAN-M layer is a pre-norm multi-head self-attention whose values also
pass through a depthwise convolution over time (the memory block, added to
the attention's output), followed by a pre-norm feed-forward block.
"""

import math

import torch
from torch import Tensor, nn

SAMPLE_RATE = 16000
WINDOW = 400
HOP = 160
FFT = 512
MELS = 80
LFR_M = 7
LFR_N = 6
FEATURES = MELS * LFR_M


def mel_filters():
    def mel(f):
        return 1127.0 * math.log(1.0 + f / 700.0)

    bins = FFT // 2 + 1
    low, high = mel(20.0), mel(SAMPLE_RATE / 2)
    centres = [low + (high - low) * i / (MELS + 1) for i in range(MELS + 2)]
    fb = torch.zeros(MELS, bins)
    for m in range(MELS):
        left, centre, right = centres[m], centres[m + 1], centres[m + 2]
        for k in range(bins):
            f = mel(SAMPLE_RATE / 2 * k / (bins - 1))
            if left < f <= centre:
                fb[m, k] = (f - left) / (centre - left)
            elif centre < f < right:
                fb[m, k] = (right - f) / (right - centre)
    return fb


class LfrFrontEnd(nn.Module):
    """waveform [1, N] -> features [1, T, 560]."""

    def __init__(self):
        super().__init__()
        self.register_buffer("window", torch.hamming_window(WINDOW, periodic=False))
        self.register_buffer("filters", mel_filters())
        # A fixed normalisation, as a trained model's statistics would be.
        generator = torch.Generator().manual_seed(11)
        self.register_buffer("shift", -8.0 - 2.0 * torch.rand(FEATURES, generator=generator))
        self.register_buffer("scale", 0.2 + 0.1 * torch.rand(FEATURES, generator=generator))
        # TorchScript reads no module-level numbers: the sizes become attributes.
        self.window_size = WINDOW
        self.hop = HOP
        self.fft = FFT
        self.mels = MELS
        self.lfr_m = LFR_M
        self.lfr_n = LFR_N
        self.features = FEATURES

    def forward(self, waveform: Tensor) -> Tensor:
        x = waveform[0]
        n = x.size(0)
        if n < self.window_size:
            return torch.zeros(1, 0, self.features)
        frames = 1 + (n - self.window_size) // self.hop
        index = torch.arange(frames).unsqueeze(1) * self.hop + torch.arange(self.window_size).unsqueeze(0)
        w = x[index]
        w = w - w.mean(dim=1, keepdim=True)
        w = torch.cat([w[:, :1] * (1.0 - 0.97), w[:, 1:] - 0.97 * w[:, :-1]], dim=1) * self.window
        spectrum = torch.fft.rfft(w, n=self.fft)
        power = spectrum.real * spectrum.real + spectrum.imag * spectrum.imag
        bands = torch.log(torch.clamp(torch.matmul(power, self.filters.t()), min=1.1920929e-07))
        count = (frames + self.lfr_n - 1) // self.lfr_n
        padded = torch.cat([bands[:1].expand(3, self.mels), bands], 0)
        needed = (count - 1) * self.lfr_n + self.lfr_m
        if needed > padded.size(0):
            padded = torch.cat([padded, padded[-1:].expand(needed - padded.size(0), self.mels)], 0)
        stack = torch.arange(count).unsqueeze(1) * self.lfr_n + torch.arange(self.lfr_m).unsqueeze(0)
        features = padded[stack].reshape(count, self.features)
        return ((features + self.shift) * self.scale).unsqueeze(0)


def positions(count: int, width: int) -> Tensor:
    """Sinusoidal positions 1 ... count, [1, count, width]."""
    position = torch.arange(1, count + 1, dtype=torch.float32).unsqueeze(1)
    rates = torch.exp(torch.arange(0, width // 2, dtype=torch.float32) * (-math.log(10000.0) / (width // 2 - 1)))
    angles = position * rates.unsqueeze(0)
    return torch.cat([torch.sin(angles), torch.cos(angles)], dim=1).unsqueeze(0)


class FeedForward(nn.Module):
    def __init__(self, width: int, hidden: int):
        super().__init__()
        self.up = nn.Linear(width, hidden)
        self.down = nn.Linear(hidden, width)

    def forward(self, x: Tensor) -> Tensor:
        return self.down(torch.relu(self.up(x)))


class Memory(nn.Module):
    """Depthwise convolution over time of the valid rows, added to them."""

    def __init__(self, width: int, kernel: int):
        super().__init__()
        self.conv = nn.Conv1d(width, width, kernel, padding=kernel // 2, groups=width, bias=False)

    def forward(self, x: Tensor, mask: Tensor) -> Tensor:
        x = x * mask.unsqueeze(-1)
        return (self.conv(x.transpose(1, 2)).transpose(1, 2) + x) * mask.unsqueeze(-1)


def attend(q: Tensor, k: Tensor, v: Tensor, key_mask: Tensor, heads: int) -> Tensor:
    """Multi-head attention of q [1, Tq, D] over k, v [1, Tk, D]; key_mask [1, Tk] (1 valid)."""
    b, tq, d = q.shape
    tk = k.size(1)
    w = d // heads
    q = q.view(b, tq, heads, w).transpose(1, 2) * (w ** -0.5)
    k = k.view(b, tk, heads, w).transpose(1, 2)
    v = v.view(b, tk, heads, w).transpose(1, 2)
    scores = torch.matmul(q, k.transpose(2, 3))
    scores = scores.masked_fill(key_mask[:, None, None, :] == 0, -10000.0)
    out = torch.matmul(torch.softmax(scores, dim=-1), v)
    return out.transpose(1, 2).reshape(b, tq, d)


class SanmEncoderLayer(nn.Module):
    def __init__(self, width_in: int, width: int = 512, heads: int = 4, hidden: int = 2048, kernel: int = 11):
        super().__init__()
        self.norm1 = nn.LayerNorm(width_in)
        self.qkv = nn.Linear(width_in, 3 * width)
        self.memory = Memory(width, kernel)
        self.out = nn.Linear(width, width)
        self.norm2 = nn.LayerNorm(width)
        self.ffn = FeedForward(width, hidden)
        self.heads = heads
        self.width = width
        self.residual = width_in == width

    def forward(self, x: Tensor, mask: Tensor) -> Tensor:
        q, k, v = self.qkv(self.norm1(x)).split(self.width, dim=-1)
        h = self.out(attend(q, k, v, mask, self.heads)) + self.memory(v, mask)
        x = x + h if self.residual else h
        return x + self.ffn(self.norm2(x))


class SanmEncoder(nn.Module):
    """[1, T, width_in] and the valid length -> [1, T, width]."""

    def __init__(self, layers: int, width_in: int = FEATURES, width: int = 512):
        super().__init__()
        self.layers = nn.ModuleList([SanmEncoderLayer(width_in if i == 0 else width, width) for i in range(layers)])
        self.norm = nn.LayerNorm(width)
        self.scale = math.sqrt(width)

    def forward(self, x: Tensor, length: Tensor) -> Tensor:
        t = x.size(1)
        mask = length_mask(t, length)
        x = x * self.scale + positions(t, x.size(2))
        for layer in self.layers:
            x = layer(x, mask)
        return self.norm(x)


def length_mask(count: int, length: Tensor) -> Tensor:
    return (torch.arange(count).unsqueeze(0) < length.long().reshape(-1, 1)).float()
