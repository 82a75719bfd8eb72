"""Random-weight cache-aware streaming RNN-T sets, and a reference that
streams audio through them as the recognisers are specified to.

  export FOLDER NAMES.json
      writes one model set under FOLDER. NAMES: family ("nemotron" or
      "eou"), size ("test" or "real"), and for Nemotron chunk_mel_frames
      (56, 112 or 224) and decoder_layers (1 or 2).
  stream FOLDER NAMES.json REQUEST.json
      REQUEST: audio (a float32 .npy of 16 kHz samples), fused (a bool, or
      a list of them for one run each, answered as a list),
      for the end-of-utterance set chunk_samples, shift_samples,
      valid_output_len, pre_cache_size and debounce_ms, threads, and
      feed ("chunks": the audio is handed over chunk by chunk and the rest
      at finish, as the test does; "all": only timing matters). Answers
      with one record per decoded chunk (tokens, frames, times in ms, and
      for the end-of-utterance set the utterance ends confirmed in it)
      and the wall and processor seconds of the streaming loop.

The sets follow the models' contract: a cache-aware conformer encoder
(convolutional subsampling, layers of feed-forward, attention over the
carried channel cache, a causal depthwise convolution over the carried
time cache), an LSTM prediction network of 640 units, a joint network and
a fused prediction-plus-joint model from the same weights. The first
encoder channel carries the mean log-mel level of a frame, which the
joint turns into blank (and, for the end-of-utterance set, the
end-of-utterance token) in silence, so that decoding depends on the
audio as a trained model's does.
"""

import json
import math
import os
import sys
from typing import Dict, Tuple


def _blas_threads():
    """BLAS spins a thread per core unless told otherwise, which slows
    single-threaded runs tenfold on a busy machine: it gets the request's
    thread count (one by default), set before numpy and torch load it."""
    threads = 1
    if len(sys.argv) > 4:
        with open(sys.argv[4], encoding="utf-8") as f:
            threads = max(int(json.load(f).get("threads", 1) or 1), 1)
    for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"):
        os.environ.setdefault(name, str(threads))


_blas_threads()

import numpy as np  # noqa: E402
import torch  # noqa: E402
from torch import Tensor, nn

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "support",
                                "TorchParity"))
import torch_parity  # noqa: E402

MELS = 128
PRED = 640
CACHE_FRAMES = 70
TIME_CACHE = 8
NEMOTRON_VOCAB = 1024
NEMOTRON_BLANK = 1024
EOU_TOKEN = 1024
EOU_BLANK = 1026
EOU_OUTPUTS = 1027
# Ids at the end of the vocabulary without a piece in the vocabulary file.
PIECELESS_FROM = 1000


# ---- the models -----------------------------------------------------------


class FeedForward(nn.Module):
    def __init__(self, dim: int, inner: int):
        super().__init__()
        self.norm = nn.LayerNorm(dim)
        self.up = nn.Linear(dim, inner)
        self.down = nn.Linear(inner, dim)

    def forward(self, x: Tensor) -> Tensor:
        return self.down(torch.nn.functional.silu(self.up(self.norm(x))))


class CachedAttention(nn.Module):
    """Attention of the chunk's frames over the carried frames of the layer's
    input (the channel cache) and the chunk itself, causal within the chunk;
    cache frames not yet filled (before cache_len) are masked."""

    def __init__(self, dim: int, heads: int, width: int):
        super().__init__()
        self.heads = heads
        self.width = width
        self.norm = nn.LayerNorm(dim)
        self.query = nn.Linear(dim, heads * width)
        self.key = nn.Linear(dim, heads * width)
        self.value = nn.Linear(dim, heads * width)
        self.out = nn.Linear(heads * width, dim)

    def forward(self, x: Tensor, cache: Tensor, cache_len: int) -> Tuple[Tensor, Tensor]:
        h = self.norm(x)  # [1, T, D]
        t = h.shape[1]
        c = cache.shape[0]
        keys = torch.cat([cache.unsqueeze(0), h], dim=1)  # [1, C + T, D]
        q = self.query(h).view(1, t, self.heads, self.width).transpose(1, 2)
        k = self.key(keys).view(1, c + t, self.heads, self.width).transpose(1, 2)
        v = self.value(keys).view(1, c + t, self.heads, self.width).transpose(1, 2)
        scores = torch.matmul(q, k.transpose(2, 3)) / math.sqrt(float(self.width))
        column = torch.arange(c + t).unsqueeze(0)
        row = torch.arange(t).unsqueeze(1)
        allowed = (column >= c - cache_len) & (column <= c + row)
        scores = scores.masked_fill(~allowed, -1e9)
        attended = torch.matmul(torch.softmax(scores, dim=-1), v).transpose(1, 2).reshape(1, t, -1)
        new_cache = keys[0, t:, :]
        return self.out(attended), new_cache


class CachedConvolution(nn.Module):
    def __init__(self, dim: int):
        super().__init__()
        self.norm = nn.LayerNorm(dim)
        self.pointwise_in = nn.Conv1d(dim, 2 * dim, 1)
        self.depthwise = nn.Conv1d(dim, dim, TIME_CACHE + 1, groups=dim)
        self.after = nn.LayerNorm(dim)
        self.pointwise_out = nn.Conv1d(dim, dim, 1)
        self.carried = TIME_CACHE

    def forward(self, x: Tensor, cache: Tensor) -> Tuple[Tensor, Tensor]:
        h = self.norm(x).transpose(1, 2)  # [1, D, T]
        h = torch.nn.functional.glu(self.pointwise_in(h), dim=1)
        joined = torch.cat([cache.unsqueeze(0), h], dim=2)  # [1, D, 8 + T]
        new_cache = joined[0, :, -self.carried:]
        h = self.depthwise(joined)  # [1, D, T]
        h = torch.nn.functional.silu(self.after(h.transpose(1, 2))).transpose(1, 2)
        return self.pointwise_out(h).transpose(1, 2), new_cache


class Layer(nn.Module):
    def __init__(self, dim: int, inner: int, heads: int, width: int):
        super().__init__()
        self.ff1 = FeedForward(dim, inner)
        self.attention = CachedAttention(dim, heads, width)
        self.conv = CachedConvolution(dim)
        self.ff2 = FeedForward(dim, inner)
        self.norm = nn.LayerNorm(dim)

    def forward(self, x: Tensor, channel: Tensor, time: Tensor, cache_len: int) -> Tuple[Tensor, Tensor, Tensor]:
        x = x + 0.5 * self.ff1(x)
        a, channel = self.attention(x, channel, cache_len)
        x = x + a
        c, time = self.conv(x, time)
        x = x + c
        x = x + 0.5 * self.ff2(x)
        return self.norm(x), channel, time


class Core(nn.Module):
    """Subsampling by STRIDE over a window of KERNEL mel frames, then the
    layers. Caches in the layers-first layout [L, C, D] and [L, D, 8]."""

    def __init__(self, dim: int, layers: int, inner: int, heads: int, width: int, kernel: int, stride: int):
        super().__init__()
        self.subsample = nn.Conv1d(MELS, dim, kernel, stride)
        self.level = nn.AvgPool1d(kernel, stride)
        self.layers = nn.ModuleList([Layer(dim, inner, heads, width) for _ in range(layers)])
        self.dim = dim

    def forward(self, mel: Tensor, channel: Tensor, time: Tensor, cache_len: int) -> Tuple[Tensor, Tensor, Tensor]:
        x = torch.relu(self.subsample(mel)).transpose(1, 2)  # [1, T, D]
        level = self.level(mel.mean(dim=1, keepdim=True))  # [1, 1, T]
        channels = []
        times = []
        i = 0
        for layer in self.layers:
            x, c, t = layer(x, channel[i], time[i], cache_len)
            channels.append(c)
            times.append(t)
            i += 1
        encoded = x.transpose(1, 2)
        encoded = torch.cat([level, encoded[:, 1:, :]], dim=1)
        return encoded.contiguous(), torch.stack(channels), torch.stack(times)


class NemotronEncoder(nn.Module):
    def __init__(self, core: Core, chunk_mel_frames: int, total_mel_frames: int):
        super().__init__()
        self.core = core
        # The subsampling window reaches 8 frames back into the carried mel.
        self.first = total_mel_frames - chunk_mel_frames - 8
        self.cache_frames = CACHE_FRAMES

    def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor,
                cache_len: Tensor) -> Dict[str, Tensor]:
        length = int(cache_len.reshape(-1)[0].item())
        encoded, channel, time = self.core(mel[:, :, self.first:], cache_channel[0], cache_time[0], length)
        frames = encoded.shape[2]
        new_len = torch.clamp(cache_len + frames, max=self.cache_frames)
        return {"encoded": encoded, "cache_channel_out": channel.unsqueeze(0), "cache_time_out": time.unsqueeze(0),
                "cache_len_out": new_len}


class EouEncoder(nn.Module):
    def __init__(self, core: Core):
        super().__init__()
        self.core = core
        self.cache_frames = CACHE_FRAMES

    def forward(self, audio_signal: Tensor, audio_length: Tensor, pre_cache: Tensor, cache_last_channel: Tensor,
                cache_last_time: Tensor, cache_last_channel_len: Tensor) -> Dict[str, Tensor]:
        length = int(cache_last_channel_len.reshape(-1)[0].item())
        joined = torch.cat([pre_cache[:, :, -4:], audio_signal], dim=2)
        encoded, channel, time = self.core(joined, cache_last_channel[:, 0], cache_last_time[:, 0], length)
        frames = encoded.shape[2]
        keep = pre_cache.shape[2]
        return {"encoded_output": encoded, "new_pre_cache": audio_signal[:, :, -keep:].contiguous(),
                "new_cache_last_channel": channel.unsqueeze(1), "new_cache_last_time": time.unsqueeze(1),
                "new_cache_last_channel_len": torch.clamp(cache_last_channel_len + frames, max=self.cache_frames)}


class Prediction(nn.Module):
    def __init__(self, tokens: int, layers: int):
        super().__init__()
        self.embedding = nn.Embedding(tokens, PRED)
        self.lstm = nn.LSTM(PRED, PRED, layers, batch_first=True)

    def forward(self, token: Tensor, h: Tensor, c: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
        x = self.embedding(token.long().reshape(1, 1))
        y, (h2, c2) = self.lstm(x, (h, c))
        return y.transpose(1, 2).contiguous(), h2, c2


class Joint(nn.Module):
    """Logits over the vocabulary; in silence (a low level in encoder channel
    0) blank, or the end-of-utterance token, takes over."""

    def __init__(self, dim: int, outputs: int, blank: int, eou: int):
        super().__init__()
        self.encoder = nn.Linear(dim, PRED)
        self.decoder = nn.Linear(PRED, PRED)
        self.out = nn.Linear(PRED, outputs)
        with torch.no_grad():
            self.out.weight.mul_(8.0)
        self.blank = blank
        self.eou = eou

    def forward(self, encoder: Tensor, decoder: Tensor) -> Tensor:
        e = encoder[:, :, 0]  # [1, D]
        d = decoder[:, :, 0]  # [1, H]
        logits = self.out(torch.relu(self.encoder(e) + self.decoder(d)))[0]
        silence = torch.sigmoid((-9.0 - e[0, 0]) * 2.0)
        spread = logits.std()
        boost = torch.zeros_like(logits)
        if self.eou >= 0:
            boost[self.eou] = spread * (14.0 * silence - 7.0)
            boost[self.eou + 1] = -100.0 * spread
            boost[self.blank] = spread * (3.3 + 1.0 * silence)
        else:
            boost[self.blank] = spread * (3.3 + 8.0 * silence)
        return logits + boost


class NemotronDecoder(nn.Module):
    def __init__(self, prediction: Prediction):
        super().__init__()
        self.prediction = prediction

    def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
        y, h, c = self.prediction(token, h_in, c_in)
        return {"decoder_out": y, "h_out": h, "c_out": c}


class NemotronJoint(nn.Module):
    def __init__(self, joint: Joint):
        super().__init__()
        self.joint = joint

    def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
        return {"logits": self.joint(encoder, decoder).reshape(1, 1, 1, -1)}


class NemotronFused(nn.Module):
    def __init__(self, prediction: Prediction, joint: Joint):
        super().__init__()
        self.prediction = prediction
        self.joint = joint

    def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor,
                encoder: Tensor) -> Dict[str, Tensor]:
        y, h, c = self.prediction(token, h_in, c_in)
        return {"logits": self.joint(encoder, y[:, :, :1]).reshape(1, 1, 1, -1), "h_out": h, "c_out": c}


class EouDecoder(nn.Module):
    def __init__(self, prediction: Prediction):
        super().__init__()
        self.prediction = prediction

    def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
        y, h, c = self.prediction(targets, h_in, c_in)
        return {"decoder": y, "h_out": h, "c_out": c}


class EouJointDecision(nn.Module):
    def __init__(self, joint: Joint):
        super().__init__()
        self.joint = joint

    def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Dict[str, Tensor]:
        return {"token_id": torch.argmax(self.joint(encoder_step, decoder_step)).reshape(1).int()}


class EouFused(nn.Module):
    def __init__(self, prediction: Prediction, joint: Joint):
        super().__init__()
        self.prediction = prediction
        self.joint = joint

    def forward(self, targets: Tensor, h_in: Tensor, c_in: Tensor, encoder_step: Tensor) -> Dict[str, Tensor]:
        y, h, c = self.prediction(targets, h_in, c_in)
        token = torch.argmax(self.joint(encoder_step, y[:, :, :1])).reshape(1).int()
        return {"token_id": token, "h_out": h, "c_out": c}


def pieces(count):
    """Unique pieces, about every third starting a word; the last ids have none."""
    out = {}
    for i in range(min(count, PIECELESS_FROM)):
        out[str(i)] = ("\u2581" if i % 3 == 0 else "") + "p" + str(i)
    return out


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f)


def export_nemotron(folder, names):
    real = names.get("size") == "real"
    chunk = int(names.get("chunk_mel_frames", 56))
    total = chunk + 9
    layers = int(names.get("decoder_layers", 2))
    dim, depth, inner, heads, width = (1024, 24, 4096, 8, 128) if real else (256, 4, 512, 4, 32)
    torch_parity.seed(38)
    core = Core(dim, depth, inner, heads, width, 16, 8)
    prediction = Prediction(NEMOTRON_VOCAB + 1, layers)
    joint = Joint(dim, NEMOTRON_VOCAB + 1, NEMOTRON_BLANK, -1)
    f, i = "float32", "int32"
    torch_parity.save_folder(NemotronEncoder(core, chunk, total), os.path.join(folder, "encoder", "encoder_int8.mlmodelc"),
                             [("mel", f, [1, MELS, total]), ("mel_length", i, [1]),
                              ("cache_channel", f, [1, depth, CACHE_FRAMES, dim]),
                              ("cache_time", f, [1, depth, dim, TIME_CACHE]), ("cache_len", i, [1])])
    state = [("h_in", f, [layers, 1, PRED]), ("c_in", f, [layers, 1, PRED])]
    torch_parity.save_folder(NemotronDecoder(prediction), os.path.join(folder, "decoder.mlmodelc"),
                             [("token", i, [1, 1]), ("token_length", i, [1])] + state)
    torch_parity.save_folder(NemotronJoint(joint), os.path.join(folder, "joint.mlmodelc"),
                             [("encoder", f, [1, dim, 1]), ("decoder", f, [1, PRED, 1])])
    if names.get("fused", True):
        torch_parity.save_folder(NemotronFused(prediction, joint), os.path.join(folder, "decoder_joint.mlmodelc"),
                                 [("token", i, [1, 1]), ("token_length", i, [1])] + state +
                                 [("encoder", f, [1, dim, 1])])
    write_json(os.path.join(folder, "tokenizer.json"), pieces(NEMOTRON_VOCAB))
    write_json(os.path.join(folder, "metadata.json"), {
        "sample_rate": 16000, "mel_features": MELS, "chunk_mel_frames": chunk, "chunk_ms": chunk * 10,
        "pre_encode_cache": 9, "total_mel_frames": total, "vocab_size": NEMOTRON_VOCAB, "blank_idx": NEMOTRON_BLANK,
        "encoder_dim": dim, "decoder_hidden": PRED, "decoder_layers": layers,
        "cache_channel_shape": [1, depth, CACHE_FRAMES, dim], "cache_time_shape": [1, depth, dim, TIME_CACHE]})


def export_eou(folder, names):
    real = names.get("size") == "real"
    # The recogniser's cache shapes are fixed: 17 layers of 512 channels.
    dim, depth = 512, 17
    inner, heads, width = (2048, 8, 64) if real else (256, 1, 64)
    torch_parity.seed(37)
    core = Core(dim, depth, inner, heads, width, 8, 4)
    prediction = Prediction(EOU_OUTPUTS, 1)
    joint = Joint(dim, EOU_OUTPUTS, EOU_BLANK, EOU_TOKEN)
    f, i = "float32", "int32"
    torch_parity.save_folder(EouEncoder(core), os.path.join(folder, "streaming_encoder.mlmodelc"),
                             [("audio_signal", f, [1, MELS, -1]), ("audio_length", i, [1]),
                              ("pre_cache", f, [1, MELS, -1]), ("cache_last_channel", f, [depth, 1, CACHE_FRAMES, dim]),
                              ("cache_last_time", f, [depth, 1, dim, TIME_CACHE]),
                              ("cache_last_channel_len", i, [1])])
    state = [("h_in", f, [1, 1, PRED]), ("c_in", f, [1, 1, PRED])]
    torch_parity.save_folder(EouDecoder(prediction), os.path.join(folder, "decoder.mlmodelc"),
                             [("targets", i, [1, 1]), ("target_length", i, [1])] + state)
    torch_parity.save_folder(EouJointDecision(joint), os.path.join(folder, "joint_decision.mlmodelc"),
                             [("encoder_step", f, [1, dim, 1]), ("decoder_step", f, [1, PRED, 1])])
    torch_parity.save_folder(EouFused(prediction, joint), os.path.join(folder, "decoder_joint_decision_fused.mlmodelc"),
                             [("targets", i, [1, 1])] + state + [("encoder_step", f, [1, dim, 1])])
    write_json(os.path.join(folder, "vocab.json"), pieces(EOU_TOKEN))


# ---- the reference streaming loops ------------------------------------------


def slaney_bank():
    """The Slaney mel bank over 0-8 kHz for a 512-point transform, in double
    precision."""
    def to_mel(f):
        return 15.0 + math.log(f / 1000.0) / (math.log(6.4) / 27.0) if f >= 1000.0 else f / (200.0 / 3.0)

    def to_hz(m):
        return 1000.0 * math.exp((m - 15.0) * (math.log(6.4) / 27.0)) if m >= 15.0 else m * (200.0 / 3.0)

    top = to_mel(8000.0)
    hz = [to_hz(top * i / (MELS + 1)) for i in range(MELS + 2)]
    bank = np.zeros((MELS, 257))
    for m in range(MELS):
        left, centre, right = hz[m], hz[m + 1], hz[m + 2]
        for k in range(257):
            f = 16000.0 * k / 512
            if left <= f < centre:
                bank[m, k] = (f - left) / (centre - left)
            elif centre <= f <= right:
                bank[m, k] = (right - f) / (right - centre)
        bank[m] *= 2.0 / (right - left)
    return torch.from_numpy(bank)


BANK = None
WINDOW = torch.hann_window(400, periodic=False, dtype=torch.float64)


def log_mel(samples):
    """[1, 128, frames] float32: pre-emphasis 0.97 from silence, half an FFT
    of zeros each side, the symmetric Hann window of 400 centred in each
    512-point transform every 160 samples, power, Slaney bank, log(x + 2^-24)."""
    global BANK
    if BANK is None:
        BANK = slaney_bank()
    audio = torch.from_numpy(np.asarray(samples, dtype=np.float32)).double()
    emphasised = torch.cat([audio[:1], audio[1:] - 0.97 * audio[:-1]])
    frames = (audio.numel() + 512 - 400) // 160 + 1
    padded = torch.nn.functional.pad(emphasised, (256, 256 + 112))
    spectrum = torch.stft(padded, n_fft=512, hop_length=160, win_length=400, window=WINDOW, center=False,
                          return_complex=True)
    power = spectrum[:, :frames].abs() ** 2
    return torch.log(BANK @ power + 2.0 ** -24).float().unsqueeze(0)


def argmax_first(values):
    flat = values.reshape(-1).numpy()
    return int(np.argmax(flat))


def start_nemotron_stream(stream, m):
    """The state a Nemotron stream starts from after a reset, set on STREAM."""
    stream.chunk_samples = m["chunk_mel_frames"] * 160
    stream.channel = torch.zeros(m["cache_channel_shape"])
    stream.time = torch.zeros(m["cache_time_shape"])
    stream.cache_len = torch.ones(1, dtype=torch.int32)
    stream.mel_cache = None
    layers, hidden = m["decoder_layers"], m["decoder_hidden"]
    stream.h = torch.zeros(layers, 1, hidden)
    stream.c = torch.zeros(layers, 1, hidden)
    stream.last = m["blank_idx"]
    stream.base = 0


def spliced_mel(stream, samples, mel=None):
    """The encoder's mel input of a chunk: STREAM's carried frames from
    column 0, the chunk's from column pre_encode_cache, zeros elsewhere;
    the chunk's own last frames are carried on. MEL, when given, is the
    chunk's features as computed elsewhere, used in place of log_mel."""
    m = stream.meta
    if mel is None:
        mel = log_mel(samples)
    total, pre = m["total_mel_frames"], m["pre_encode_cache"]
    x = torch.zeros(1, m["mel_features"], total)
    if stream.mel_cache is not None:
        x[:, :, :stream.mel_cache.shape[2]] = stream.mel_cache
    n = min(total - pre, mel.shape[2])
    x[:, :, pre:pre + n] = mel[:, :, :n]
    stream.mel_cache = mel[:, :, mel.shape[2] - min(mel.shape[2], pre):]
    return x


class NemotronStream:
    """The English recogniser's chunk pipeline."""

    def __init__(self, folder, fused):
        self.meta = torch_parity.read_json(os.path.join(folder, "metadata.json"))
        self.encoder = torch_parity.load(os.path.join(folder, "encoder", "encoder_int8.mlmodelc"))
        self.decoder = torch_parity.load(os.path.join(folder, "decoder.mlmodelc"))
        self.joint = torch_parity.load(os.path.join(folder, "joint.mlmodelc"))
        self.fused = torch_parity.load(os.path.join(folder, "decoder_joint.mlmodelc")) if fused else None
        start_nemotron_stream(self, self.meta)

    def chunk(self, samples):
        m = self.meta
        x = spliced_mel(self, samples)
        out = self.encoder(x, torch.tensor([m["total_mel_frames"]], dtype=torch.int32), self.channel, self.time,
                           self.cache_len)
        self.channel, self.time, self.cache_len = out["cache_channel_out"], out["cache_time_out"], out["cache_len_out"]
        encoded = out["encoded"]
        frames = encoded.shape[2]
        token, h, c = self.last, self.h, self.c
        tokens, at = [], []
        length = torch.ones(1, dtype=torch.int32)
        for t in range(frames):
            step = encoded[:, :, t:t + 1].contiguous()
            emitted = 0
            while True:
                ctx = torch.tensor([[token]], dtype=torch.int32)
                if self.fused is not None:
                    r = self.fused(ctx, length, h, c, step)
                    logits, nh, nc = r["logits"], r["h_out"], r["c_out"]
                else:
                    d = self.decoder(ctx, length, h, c)
                    logits = self.joint(step, d["decoder_out"][:, :, :1].contiguous())["logits"]
                    nh, nc = d["h_out"], d["c_out"]
                k = argmax_first(logits)
                if k == m["blank_idx"]:
                    break
                tokens.append(k)
                at.append(self.base + t)
                token, h, c = k, nh, nc
                emitted += 1
                if emitted == 10:
                    break
        self.base += frames
        self.last, self.h, self.c = token, h, c
        return {"tokens": tokens, "frames": at, "times_ms": [f * 80 for f in at]}

    def run(self, audio, feed):
        records = []
        size = self.chunk_samples
        whole = len(audio) // size
        for i in range(whole):
            records.append(self.chunk(audio[i * size:(i + 1) * size]))
        rest = audio[whole * size:]
        if len(rest) and feed == "chunks":
            records.append(self.chunk(np.concatenate([rest, np.zeros(size - len(rest), np.float32)])))
        return records


class EouStream:
    """The end-of-utterance recogniser's chunk loop and debounce."""

    def __init__(self, folder, fused, request):
        self.encoder = torch_parity.load(os.path.join(folder, "streaming_encoder.mlmodelc"))
        self.decoder = torch_parity.load(os.path.join(folder, "decoder.mlmodelc"))
        self.joint = torch_parity.load(os.path.join(folder, "joint_decision.mlmodelc"))
        self.fused = torch_parity.load(os.path.join(folder, "decoder_joint_decision_fused.mlmodelc")) if fused else None
        self.chunk_samples = request["chunk_samples"]
        self.shift = request["shift_samples"]
        self.valid = request["valid_output_len"]
        self.debounce = request["debounce_ms"]
        self.frame_ms = int(math.floor(np.float32(self.shift * 1000) / np.float32(self.valid * 16000) + 0.5))
        self.pre_cache = torch.zeros(1, MELS, request["pre_cache_size"])
        self.channel = torch.zeros(17, 1, CACHE_FRAMES, 512)
        self.time = torch.zeros(17, 1, 512, TIME_CACHE)
        self.cache_len = torch.zeros(1, dtype=torch.int32)
        self.h = torch.zeros(1, 1, PRED)
        self.c = torch.zeros(1, 1, PRED)
        self.last = EOU_BLANK
        self.processed = 0
        self.total = 0
        self.pending = None
        self.confirmed = False

    def step(self, step):
        ctx = torch.tensor([[self.last]], dtype=torch.int32)
        if self.fused is not None:
            r = self.fused(ctx, self.h, self.c, step)
            return int(r["token_id"].reshape(-1)[0]), r["h_out"], r["c_out"]
        d = self.decoder(ctx, torch.ones(1, dtype=torch.int32), self.h, self.c)
        token = self.joint(step, d["decoder"][:, :, -1:].contiguous())["token_id"]
        return int(token.reshape(-1)[0]), d["h_out"], d["c_out"]

    def chunk(self, samples):
        mel = log_mel(samples)
        out = self.encoder(mel, torch.tensor([mel.shape[2]], dtype=torch.int32), self.pre_cache, self.channel,
                           self.time, self.cache_len)
        self.pre_cache = out["new_pre_cache"]
        self.channel, self.time = out["new_cache_last_channel"], out["new_cache_last_time"]
        self.cache_len = out["new_cache_last_channel_len"]
        encoded = out["encoded_output"]
        tokens, frames, eou = [], [], False
        end = min(encoded.shape[2], self.valid)
        for t in range(end):
            step = encoded[:, :, t:t + 1].contiguous()
            for _ in range(2):
                token, h, c = self.step(step)
                if token == EOU_TOKEN:
                    eou = True
                    break
                if token == EOU_BLANK:
                    break
                tokens.append(token)
                frames.append(t)
                self.last, self.h, self.c = token, h, c
            if eou:
                break
        base = self.processed * self.valid
        times = [(base + f) * self.frame_ms for f in frames]
        self.total += self.shift
        ends = []
        if tokens:
            self.pending = None
        elif eou or self.pending is not None:
            start = self.pending if self.pending is not None else self.total
            self.pending = start
            if not self.confirmed and (self.total - start) * 1000 // 16000 >= self.debounce:
                self.confirmed = True
                ends.append(self.total * 1000 // 16000)
        self.processed += 1
        return {"tokens": tokens, "frames": [base + f for f in frames], "times_ms": times, "eou_ms": ends}

    def run(self, audio, feed):
        records = []
        buffer = audio
        while len(buffer) >= self.chunk_samples:
            records.append(self.chunk(buffer[:self.chunk_samples]))
            buffer = buffer[min(self.shift, len(buffer)):]
        if len(buffer) and feed == "chunks":
            padded = np.concatenate([buffer, np.zeros(max(self.chunk_samples - len(buffer), 0), np.float32)])
            records.append(self.chunk(padded[:self.chunk_samples]))
        return records


def main():
    command, folder, names_file = sys.argv[1], sys.argv[2], sys.argv[3]
    names = torch_parity.read_json(names_file)
    family = names.get("family", "nemotron")
    if command == "export":
        with torch.no_grad():
            (export_nemotron if family == "nemotron" else export_eou)(folder, names)
        return
    request = torch_parity.read_json(sys.argv[4])
    torch_parity.set_threads(request.get("threads", 0))
    audio = np.load(request["audio"]).astype(np.float32)
    feed = request.get("feed", "chunks")
    modes = request.get("fused", False)
    runs = []
    with torch.no_grad():
        for fused in (modes if isinstance(modes, list) else [modes]):
            stream = NemotronStream(folder, fused) if family == "nemotron" else EouStream(folder, fused, request)
            with torch_parity.Stopwatch() as watch:
                records = stream.run(audio, feed)
            runs.append({"fused": fused, "chunks": records, "wall": watch.wall, "cpu": watch.cpu})
    torch_parity.write_json(request["output"], runs if isinstance(modes, list) else runs[0])


if __name__ == "__main__":
    main()
