"""A real-size Parakeet token-and-duration model set with random weights,
and a peer that decodes the same windows with the same greedy loop.

  export FOLDER NAMES.json   writes the preprocessor, encoder, decoder and
                             joint folders and the vocabulary under FOLDER,
                             named as NAMES says (keys preprocessor, encoder,
                             decoder, joint, vocabulary; optional layers)
  bench FOLDER INPUT.json OUTPUT.json
                             INPUT: audio (a float32 .npy of 16 kHz samples),
                             windows ([start, end) sample ranges), threads;
                             OUTPUT: tokens, wall and cpu seconds

Shapes follow the 0.6B model: 128 mel bins from 25 ms windows every 10 ms,
an 8x convolutional subsampling to 80 ms frames, 24 conformer layers of
width 1024 with relative-position attention (8 heads) and 9-tap depthwise
convolutions, a 2-layer LSTM prediction network of 640, and a joint over
8,192 tokens plus blank and 5 durations.
"""

import math
import os
import sys

import numpy as np
import torch
from torch import Tensor, nn
from typing import Dict, Tuple

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "support",
                                "TorchParity"))
import torch_parity  # noqa: E402

SAMPLE_RATE = 16000
N_FFT = 512
HOP = 160
WIN = 400
MELS = 128
HIDDEN = 1024
PRED = 640
VOCAB = 8192
BLANK = 8192
DURATIONS = [0, 1, 2, 3, 4]
WINDOW_SAMPLES = 240000
MAX_SYMBOLS = 10


def mel_filters():
    def hz_to_mel(f):
        return 2595.0 * math.log10(1.0 + f / 700.0)

    def mel_to_hz(m):
        return 700.0 * (10 ** (m / 2595.0) - 1.0)

    bins = N_FFT // 2 + 1
    points = [mel_to_hz(hz_to_mel(0) + (hz_to_mel(SAMPLE_RATE / 2) - hz_to_mel(0)) * i / (MELS + 1))
              for i in range(MELS + 2)]
    freqs = [SAMPLE_RATE / 2 * i / (bins - 1) for i in range(bins)]
    fb = torch.zeros(MELS, bins)
    for m in range(MELS):
        lo, mid, hi = points[m], points[m + 1], points[m + 2]
        for k, f in enumerate(freqs):
            if lo < f <= mid:
                fb[m, k] = (f - lo) / (mid - lo)
            elif mid < f < hi:
                fb[m, k] = (hi - f) / (hi - mid)
    return fb


class Preprocessor(nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("window", torch.hann_window(WIN))
        self.register_buffer("filters", mel_filters())
        self.n_fft = N_FFT
        self.hop = HOP
        self.win = WIN

    def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
        x = audio_signal[0]
        spec = torch.stft(x, self.n_fft, self.hop, self.win, self.window, center=True, return_complex=True)
        power = spec.real * spec.real + spec.imag * spec.imag
        mel = torch.log(torch.matmul(self.filters, power) + 5.96e-8)
        mean = mel.mean(dim=1, keepdim=True)
        std = mel.std(dim=1, keepdim=True) + 1e-5
        mel = ((mel - mean) / std).unsqueeze(0)
        length = torch.div(audio_length, self.hop, rounding_mode="floor") + 1
        return {"mel": mel, "mel_length": length.int()}


class FeedForward(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = nn.LayerNorm(HIDDEN)
        self.up = nn.Linear(HIDDEN, 4 * HIDDEN)
        self.down = nn.Linear(4 * HIDDEN, HIDDEN)

    def forward(self, x: Tensor) -> Tensor:
        return self.down(torch.nn.functional.silu(self.up(self.norm(x))))


class RelativeAttention(nn.Module):
    def __init__(self, heads: int = 8):
        super().__init__()
        self.heads = heads
        self.hidden = HIDDEN
        self.width = HIDDEN // heads
        self.norm = nn.LayerNorm(HIDDEN)
        self.query = nn.Linear(HIDDEN, HIDDEN)
        self.key = nn.Linear(HIDDEN, HIDDEN)
        self.value = nn.Linear(HIDDEN, HIDDEN)
        self.position = nn.Linear(HIDDEN, HIDDEN, bias=False)
        self.out = nn.Linear(HIDDEN, HIDDEN)
        self.bias_u = nn.Parameter(torch.randn(heads, self.width) * 0.02)
        self.bias_v = nn.Parameter(torch.randn(heads, self.width) * 0.02)

    def forward(self, x: Tensor, positions: Tensor) -> Tensor:
        b, t, _ = x.shape
        h = self.norm(x)
        q = self.query(h).view(b, t, self.heads, self.width)
        k = self.key(h).view(b, t, self.heads, self.width).transpose(1, 2)
        v = self.value(h).view(b, t, self.heads, self.width).transpose(1, 2)
        p = self.position(positions).view(1, -1, self.heads, self.width).transpose(1, 2)
        content = torch.matmul((q + self.bias_u).transpose(1, 2), k.transpose(2, 3))
        relative = torch.matmul((q + self.bias_v).transpose(1, 2), p.transpose(2, 3))
        # Shift the relative scores so that column j is the score of key j.
        relative = torch.nn.functional.pad(relative, [1, 0])
        relative = relative.view(b, self.heads, -1, t)[:, :, 1:].reshape(b, self.heads, t, -1)[:, :, :, :t]
        scores = (content + relative) / math.sqrt(self.width)
        attended = torch.matmul(torch.softmax(scores, dim=-1), v).transpose(1, 2).reshape(b, t, self.hidden)
        return self.out(attended)


class Convolution(nn.Module):
    def __init__(self):
        super().__init__()
        self.norm = nn.LayerNorm(HIDDEN)
        self.pointwise_in = nn.Conv1d(HIDDEN, 2 * HIDDEN, 1)
        self.depthwise = nn.Conv1d(HIDDEN, HIDDEN, 9, padding=4, groups=HIDDEN)
        self.batch_norm = nn.BatchNorm1d(HIDDEN)
        self.pointwise_out = nn.Conv1d(HIDDEN, HIDDEN, 1)

    def forward(self, x: Tensor) -> Tensor:
        h = self.norm(x).transpose(1, 2)
        h = torch.nn.functional.glu(self.pointwise_in(h), dim=1)
        h = torch.nn.functional.silu(self.batch_norm(self.depthwise(h)))
        return self.pointwise_out(h).transpose(1, 2)


class ConformerLayer(nn.Module):
    def __init__(self):
        super().__init__()
        self.ff1 = FeedForward()
        self.attention = RelativeAttention()
        self.conv = Convolution()
        self.ff2 = FeedForward()
        self.norm = nn.LayerNorm(HIDDEN)

    def forward(self, x: Tensor, positions: Tensor) -> Tensor:
        x = x + 0.5 * self.ff1(x)
        x = x + self.attention(x, positions)
        x = x + self.conv(x)
        x = x + 0.5 * self.ff2(x)
        return self.norm(x)


class Encoder(nn.Module):
    def __init__(self, layers: int):
        super().__init__()
        c = 256
        self.subsampling = nn.Sequential(
            nn.Conv2d(1, c, 3, 2, 1), nn.ReLU(),
            nn.Conv2d(c, c, 3, 2, 1, groups=c), nn.Conv2d(c, c, 1), nn.ReLU(),
            nn.Conv2d(c, c, 3, 2, 1, groups=c), nn.Conv2d(c, c, 1), nn.ReLU())
        self.project = nn.Linear(c * (MELS // 8), HIDDEN)
        self.layers = nn.ModuleList([ConformerLayer() for _ in range(layers)])
        self.hidden = HIDDEN

    def forward(self, mel: Tensor, mel_length: Tensor) -> Dict[str, Tensor]:
        x = self.subsampling(mel.unsqueeze(1))  # [1, c, mels/8, T/8]
        b, c, f, t = x.shape
        x = self.project(x.permute(0, 3, 1, 2).reshape(b, t, c * f))
        offsets = torch.arange(t - 1, -t, -1, dtype=torch.float32).unsqueeze(1)
        rates = torch.exp(torch.arange(0, self.hidden, 2, dtype=torch.float32) * (-math.log(10000.0) / self.hidden))
        positions = torch.zeros(2 * t - 1, self.hidden)
        positions[:, 0::2] = torch.sin(offsets * rates)
        positions[:, 1::2] = torch.cos(offsets * rates)
        positions = positions.unsqueeze(0)
        for layer in self.layers:
            x = layer(x, positions)
        length = mel_length
        for _ in range(3):
            length = torch.div(length - 1, 2, rounding_mode="floor") + 1
        return {"encoder": x.transpose(1, 2).contiguous(), "encoder_length": length.int()}


class Decoder(nn.Module):
    def __init__(self):
        super().__init__()
        self.embedding = nn.Embedding(VOCAB + 1, PRED, padding_idx=BLANK)
        self.lstm = nn.LSTM(PRED, PRED, 2, batch_first=True)

    def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
        out, (h, c) = self.lstm(self.embedding(targets.long()), (h_in, c_in))
        return {"decoder": out.transpose(1, 2), "h_out": h, "c_out": c}


class Joint(nn.Module):
    def __init__(self):
        super().__init__()
        self.encoder_side = nn.Linear(HIDDEN, PRED)
        self.decoder_side = nn.Linear(PRED, PRED)
        self.out = nn.Linear(PRED, VOCAB + 1 + len(DURATIONS))
        self.classes = VOCAB + 1

    def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
        h = torch.relu(self.encoder_side(encoder_step[:, :, 0]) + self.decoder_side(decoder_step[:, :, 0]))
        logits = self.out(h)[0]
        tokens = torch.softmax(logits[: self.classes], dim=0)
        probability, token = tokens.max(dim=0)
        duration = logits[self.classes:].argmax()
        return {"token_id": token.reshape(1, 1, 1).int(), "token_prob": probability.reshape(1, 1, 1),
                "duration": duration.reshape(1, 1, 1).int()}


def export(folder, names):
    torch_parity.seed(37)
    layers = int(names.get("layers", 24))
    torch_parity.save_folder(Preprocessor(), os.path.join(folder, names["preprocessor"]),
                             [("audio_signal", "float32", [1, -1]), ("audio_length", "int32", [1])])
    encoder = Encoder(layers)
    torch_parity.save_folder(encoder, os.path.join(folder, names["encoder"]),
                             [("mel", "float32", [1, MELS, -1]), ("mel_length", "int32", [1])])
    decoder = Decoder()
    torch_parity.save_folder(decoder, os.path.join(folder, names["decoder"]),
                             [("targets", "int32", [1, 1]), ("target_length", "int32", [1]),
                              ("h_in", "float32", [2, 1, PRED]), ("c_in", "float32", [2, 1, PRED])])
    joint = Joint()
    # Random weights would emit a token at nearly every frame (blank is one
    # class of 8,193); raise blank against the best token on the frames of
    # a noise window, so that the greedy loop mixes blanks and tokens.
    with torch.no_grad():
        preprocessor = Preprocessor().eval()  # no weights: any instance is the saved one
        features = preprocessor(0.1 * torch.randn(1, WINDOW_SAMPLES), torch.tensor([WINDOW_SAMPLES]))
        frames = encoder.eval()(features["mel"], features["mel_length"])["encoder"][0].t()
        state = torch.zeros(2, 1, PRED)
        predicted = decoder(torch.tensor([[BLANK]]), torch.ones(1), state, state)["decoder"][:, :, 0]
        h = torch.relu(joint.encoder_side(frames) + joint.decoder_side(predicted))
        logits = joint.out(h)
        best = logits[:, :VOCAB].max(dim=1).values - logits[:, BLANK]
        joint.out.bias[BLANK] += float(torch.quantile(best, 0.2))
    torch_parity.save_folder(joint, os.path.join(folder, names["joint"]),
                             [("encoder_step", "float32", [1, HIDDEN, 1]), ("decoder_step", "float32", [1, PRED, 1])])
    pieces = ["\u2581w%d" % i if i % 3 == 0 else "p%d" % i for i in range(VOCAB)]
    torch_parity.write_json(os.path.join(folder, names["vocabulary"]), pieces)


def bench(folder, names, request):
    torch_parity.set_threads(int(request.get("threads", 0)))
    pre = torch_parity.load(os.path.join(folder, names["preprocessor"]))
    enc = torch_parity.load(os.path.join(folder, names["encoder"]))
    dec = torch_parity.load(os.path.join(folder, names["decoder"]))
    joint = torch_parity.load(os.path.join(folder, names["joint"]))
    audio = torch.from_numpy(np.load(request["audio"]).astype(np.float32))
    h = torch.zeros(2, 1, PRED)
    c = torch.zeros(2, 1, PRED)
    emitted = 0
    with torch.no_grad(), torch_parity.Stopwatch() as watch:
        last = torch.full((1, 1), BLANK, dtype=torch.int32)
        one = torch.ones(1, dtype=torch.int32)
        step = dec(last, one, h, c)
        for start, end in request["windows"]:
            window = torch.zeros(1, WINDOW_SAMPLES)
            window[0, : end - start] = audio[start:end]
            features = pre(window, torch.tensor([WINDOW_SAMPLES], dtype=torch.int32))
            encoded = enc(features["mel"], features["mel_length"])
            frames_out = encoded["encoder"]
            frames = min(frames_out.shape[2], (end - start + 1279) // 1280)
            t = 0
            symbols = 0
            while t < frames:
                answer = joint(frames_out[:, :, t:t + 1], step["decoder"])
                token = int(answer["token_id"].item())
                duration = DURATIONS[int(answer["duration"].item())]
                if token != BLANK:
                    emitted += 1
                    symbols += 1
                    step = dec(torch.tensor([[token]], dtype=torch.int32), one, step["h_out"], step["c_out"])
                if token == BLANK or duration > 0 or symbols >= MAX_SYMBOLS:
                    t += max(duration, 1)
                    symbols = 0
    torch_parity.write_json(request["output"], {"tokens": emitted, "wall": watch.wall, "cpu": watch.cpu})


def main():
    command, folder = sys.argv[1], sys.argv[2]
    names = torch_parity.read_json(sys.argv[3])
    if command == "export":
        export(folder, names)
    elif command == "bench":
        request = torch_parity.read_json(sys.argv[4])
        bench(folder, names, request)
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
