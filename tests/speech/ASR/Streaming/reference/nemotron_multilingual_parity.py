"""A random-weight multilingual Nemotron streaming set in the folder
contract, and the reference outputs of its models.

  export FOLDER NAMES.json
      writes the set under FOLDER. NAMES: size ("test", "small" or "real"), half
      (float16 features instead of float32), chunk_mel_frames (56 or 112),
      batch_k (frames per batched-joint call, 4 by default), logit_scale
      (of the joint's output weights, 8 by default; smaller scores leave a
      vocabulary bias more to decide).
  predict FOLDER NAMES.json REQUEST.json
      REQUEST: outdir, seed, output. Runs every model of the set once on
      seeded random inputs, and the batched joint once on the zero inputs
      the recogniser's warm-up gives it; writes each input and output as
      OUTDIR/<case>.<feature>.npy and lists the cases in OUTPUT.
  load FOLDER NAMES.json REQUEST.json
      times torch.jit.load of every model of the set (the benchmark's peer).
  stream FOLDER NAMES.json REQUEST.json
      REQUEST: audio (a float32 .npy of 16 kHz samples), runs (a list of
      {"models": [names], "speculative": bool}), threads, output. Streams
      the audio through the named models of FOLDER as the multilingual
      recogniser is specified to (whole chunks, then the rest padded with
      zeros): the mel splice with the carried frames, the encoder with its
      caches and the default prompt id, then per chunk either the greedy
      search (at most 10 tokens a frame) in the arrangement the models
      allow, or the speculative-blank search over K frames per batched
      joint call with its drain. A run's terms (a list of {text, weight?,
      aliases?}) bias every step that gives scores, as the recogniser's
      custom vocabulary does, and keep the arg-max model out of the greedy
      search. With mel (a float32 .npy of [chunks, mels,
      frames]) each chunk's features are taken from it instead of being
      computed here, so both sides feed the encoder the same values, and
      mel_error tells how far this loop's own features lie from them.
      Answers per run the non-tag tokens with their start times in ms, the
      count of all tokens, the detected language, the text, the chunks
      decoded, the wall seconds and mel_error (absent without mel).

The set: a cache-aware conformer encoder (from streaming_rnnt_parity) with a
prompt embedding added to its output frames and the joint's encoder
projection applied to them as "encoder_proj"; a prediction network of
LSTM layers of 640 units; and a joint. The fused, arg-max, no-projection and
batched models are built from the same weights, so every arrangement
decodes alike. In silence (a low level in encoder channel 0, which the
projection's first channel copies) blank takes over.

The stream command is the reference recogniser of the parity test.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import streaming_rnnt_parity as rnnt  # noqa: E402  (sets the BLAS threads first)
import nemotron_vocabulary_bias as vocabulary_bias  # noqa: E402

import numpy as np  # noqa: E402
import torch  # noqa: E402
from torch import Tensor, nn  # noqa: E402
from typing import Dict, Tuple  # noqa: E402

torch_parity = rnnt.torch_parity

MELS = 128
PRED = 640
CACHE_FRAMES = 56
TIME_CACHE = 8
LANGUAGES = ["en", "de", "fr", "es", "it", "pt", "ja", "zh"]


def sizes(names):
    """The real size, the test size, or a small encoder for long streams."""
    size = names.get("size")
    real = size == "real"
    vocab = 13087 if real else 1024
    dim, depth, inner, heads, width = {"real": (1024, 24, 4096, 8, 128),
                                       "small": (128, 2, 256, 2, 32)}.get(size, (256, 4, 512, 4, 32))
    return real, vocab, dim, depth, inner, heads, width


class Io(nn.Module):
    """Float features in and out as the folder declares them."""

    def __init__(self, half: bool):
        super().__init__()
        self.fp16 = half

    def inp(self, x: Tensor) -> Tensor:
        return x.float()

    def out(self, x: Tensor) -> Tensor:
        return x.half() if self.fp16 else x.float()


class TaggedPrediction(nn.Module):
    """The prediction network, with output channel 0 marking the stream's
    start (the blank as last token), when the joint favours a language tag:
    the first words of a stream come after a tag, as a trained model's do."""

    def __init__(self, prediction, blank: int):
        super().__init__()
        self.prediction = prediction
        self.blank = blank

    def forward(self, token: Tensor, h: Tensor, c: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
        y, h2, c2 = self.prediction(token, h, c)
        y = y.clone()
        y[:, 0, :] = (token.reshape(-1)[0] == self.blank).float()
        return y, h2, c2


class JointCore(nn.Module):
    def __init__(self, dim: int, outputs: int, blank: int, tag: int, scale: float = 8.0):
        super().__init__()
        self.encoder = nn.Linear(dim, PRED)
        self.decoder = nn.Linear(PRED, PRED)
        self.out = nn.Linear(PRED, outputs)
        with torch.no_grad():
            self.out.weight.mul_(scale)
            # Channel 0 of the projection is the encoder's level channel.
            self.encoder.weight[0].zero_()
            self.encoder.weight[0, 0] = 1.0
            self.encoder.bias[0] = 0.0
        self.blank = blank
        self.tag = tag

    def project(self, frames: Tensor) -> Tensor:
        """[1, D, T] encoder frames to [1, T, 640]."""
        return self.encoder(frames.transpose(1, 2))

    def from_projected(self, proj: Tensor, decoder: Tensor) -> Tensor:
        """proj [1, K, 640], decoder [1, 640, 1] to logits [K, V]."""
        # The prediction network's share kept small, so a token does not
        # repeat itself to the cap of ten in every frame of speech.
        d = 0.25 * self.decoder(decoder[:, :, 0])  # [1, 640]
        logits = self.out(torch.relu(proj[0] + d))  # [K, V]
        # Speech of espeak-ng sits at a level of -11 to -5 here, digital
        # silence at -16.6: words come out of speech, blank out of silence.
        silence = torch.sigmoid((-12.5 - proj[0, :, 0]) * 2.0)  # [K]
        spread = logits.std(dim=1)
        boost = torch.zeros_like(logits)
        boost[:, self.blank] = spread * (4.5 + 10.0 * silence)
        boost[:, self.tag] = spread * 8.0 * decoder[0, 0, 0]
        return logits + boost


class Encoder(Io):
    def __init__(self, core, chunk, total, prompts, dim, joint, half):
        super().__init__(half)
        self.core = core
        self.prompt = nn.Embedding(prompts, dim)
        with torch.no_grad():
            self.prompt.weight.mul_(0.1)
            self.prompt.weight[:, 0] = 0.0  # the level channel stays the level
        self.joint = joint
        self.first = total - chunk - 8
        self.cache_frames = CACHE_FRAMES

    def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, cache_len: Tensor,
                prompt_id: Tensor) -> Dict[str, Tensor]:
        length = int(cache_len.reshape(-1)[0].item())
        encoded, channel, time = self.core(self.inp(mel)[:, :, self.first:], self.inp(cache_channel)[0],
                                           self.inp(cache_time)[0], length)
        encoded = encoded + self.prompt(prompt_id.long().reshape(1)).reshape(1, -1, 1)
        frames = encoded.shape[2]
        return {"encoded": self.out(encoded), "encoder_proj": self.out(self.joint.project(encoded)),
                "cache_channel_out": self.out(channel.unsqueeze(0)), "cache_time_out": self.out(time.unsqueeze(0)),
                "cache_len_out": torch.clamp(cache_len + frames, max=self.cache_frames)}


class Decoder(Io):
    def __init__(self, prediction, half):
        super().__init__(half)
        self.prediction = prediction

    def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Dict[str, Tensor]:
        y, h, c = self.prediction(token, self.inp(h_in), self.inp(c_in))
        return {"decoder_out": self.out(y), "h_out": self.out(h), "c_out": self.out(c)}


class Joint(Io):
    def __init__(self, joint, half):
        super().__init__(half)
        self.joint = joint

    def forward(self, encoder: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
        proj = self.joint.project(self.inp(encoder))
        return {"logits": self.out(self.joint.from_projected(proj, self.inp(decoder)).reshape(1, 1, 1, -1))}


class Fused(Io):
    """decoder_joint (logits), decoder_joint_argmax (token_id) or
    decoder_joint_noencproj (fed "encoder_proj")."""

    def __init__(self, prediction, joint, half, argmax: bool):
        super().__init__(half)
        self.prediction = prediction
        self.joint = joint
        self.argmax = argmax

    def step(self, token: Tensor, h_in: Tensor, c_in: Tensor, proj: Tensor) -> Dict[str, Tensor]:
        y, h, c = self.prediction(token, self.inp(h_in), self.inp(c_in))
        logits = self.joint.from_projected(proj, y[:, :, :1])
        if self.argmax:
            return {"token_id": torch.argmax(logits.reshape(-1)).reshape(1).int(), "h_out": self.out(h),
                    "c_out": self.out(c)}
        return {"logits": self.out(logits.reshape(1, 1, 1, -1)), "h_out": self.out(h), "c_out": self.out(c)}


class FusedFrame(Fused):
    def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor,
                encoder: Tensor) -> Dict[str, Tensor]:
        return self.step(token, h_in, c_in, self.joint.project(self.inp(encoder)))


class FusedProjected(Fused):
    def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor,
                encoder_proj: Tensor) -> Dict[str, Tensor]:
        return self.step(token, h_in, c_in, self.inp(encoder_proj))


class Batched(Io):
    def __init__(self, joint, half):
        super().__init__(half)
        self.joint = joint

    def forward(self, encoder_proj: Tensor, decoder: Tensor) -> Dict[str, Tensor]:
        logits = self.joint.from_projected(self.inp(encoder_proj), self.inp(decoder))  # [K, V]
        return {"logits": self.out(logits.reshape(1, logits.shape[0], 1, -1))}


def models(folder, names):
    """Name -> (module, inputs, outputs) of the set, with its metadata."""
    real, vocab, dim, depth, inner, heads, width = sizes(names)
    half = bool(names.get("half", False))
    chunk = int(names.get("chunk_mel_frames", 56))
    total = chunk + 9
    k = int(names.get("batch_k", 4))
    layers = 2
    frames = chunk // 8
    torch_parity.seed(61)
    core = rnnt.Core(dim, depth, inner, heads, width, 16, 8)
    prediction = TaggedPrediction(rnnt.Prediction(vocab + 1, layers), vocab)
    # The stream starts with the tag of German, the second language.
    joint = JointCore(dim, vocab + 1, vocab, vocab - len(LANGUAGES) + 1, float(names.get("logit_scale", 8.0)))
    prompts = len(LANGUAGES) + 2
    if half:
        # The weights a float16 export carries.
        with torch.no_grad():
            for module in (core, prediction, joint):
                for p in module.parameters():
                    p.copy_(p.half().float())
    f = "float16" if half else "float32"
    i = "int32"
    state = [("h_in", f, [layers, 1, PRED]), ("c_in", f, [layers, 1, PRED])]
    state_out = [("h_out", f, [layers, 1, PRED]), ("c_out", f, [layers, 1, PRED])]
    token = [("token", i, [1, 1]), ("token_length", i, [1])]
    out = {
        "encoder": (Encoder(core, chunk, total, prompts, dim, joint, half),
                    [("mel", f, [1, MELS, total]), ("mel_length", i, [1]),
                     ("cache_channel", f, [1, depth, CACHE_FRAMES, dim]),
                     ("cache_time", f, [1, depth, dim, TIME_CACHE]), ("cache_len", i, [1]), ("prompt_id", i, [1])],
                    [("encoded", f, [1, dim, frames]), ("encoder_proj", f, [1, frames, PRED]),
                     ("cache_channel_out", f, [1, depth, CACHE_FRAMES, dim]),
                     ("cache_time_out", f, [1, depth, dim, TIME_CACHE]), ("cache_len_out", i, [1])]),
        "decoder": (Decoder(prediction, half), token + state, [("decoder_out", f, [1, PRED, 1])] + state_out),
        "joint": (Joint(joint, half), [("encoder", f, [1, dim, 1]), ("decoder", f, [1, PRED, 1])],
                  [("logits", f, [1, 1, 1, vocab + 1])]),
        "decoder_joint": (FusedFrame(prediction, joint, half, False), token + state + [("encoder", f, [1, dim, 1])],
                          [("logits", f, [1, 1, 1, vocab + 1])] + state_out),
        "decoder_joint_argmax": (FusedFrame(prediction, joint, half, True),
                                 token + state + [("encoder", f, [1, dim, 1])],
                                 [("token_id", i, [1])] + state_out),
        "decoder_joint_noencproj": (FusedProjected(prediction, joint, half, False),
                                    token + state + [("encoder_proj", f, [1, 1, PRED])],
                                    [("logits", f, [1, 1, 1, vocab + 1])] + state_out),
        "joint_noencproj_batched": (Batched(joint, half), [("encoder_proj", f, [1, k, PRED]),
                                                          ("decoder", f, [1, PRED, 1])],
                                    [("logits", f, [1, k, 1, vocab + 1])]),
    }
    tags = list(range(vocab - len(LANGUAGES), vocab))
    metadata = {
        "sample_rate": 16000, "mel_features": MELS, "chunk_mel_frames": chunk, "chunk_ms": chunk * 10,
        "pre_encode_cache": 9, "total_mel_frames": total, "vocab_size": vocab, "blank_idx": vocab,
        "encoder_dim": dim, "decoder_hidden": PRED, "decoder_layers": layers,
        "cache_channel_shape": [1, depth, CACHE_FRAMES, dim], "cache_time_shape": [1, depth, dim, TIME_CACHE],
        "num_prompts": prompts, "default_prompt_id": prompts - 1,
        "prompt_dictionary": dict([(code, n) for n, code in enumerate(LANGUAGES)] + [("auto", prompts - 1)]),
        "lang_tag_token_ids": tags,
    }
    pieces = rnnt.pieces(vocab)
    for n, code in zip(tags, LANGUAGES):
        pieces[str(n)] = "<" + code + ">"
    return out, metadata, pieces


def export(folder, names):
    out, metadata, pieces = models(folder, names)
    for name, (module, inputs, outputs) in out.items():
        path = os.path.join(folder, name + ".mlmodelc")
        torch_parity.save_folder(module, path, inputs)
        declared = torch_parity.read_json(os.path.join(path, "metadata.json"))
        declared["outputs"] = [{"name": n, "dataType": d, "shape": s} for (n, d, s) in outputs]
        torch_parity.write_json(os.path.join(path, "metadata.json"), declared)
    torch_parity.write_json(os.path.join(folder, "metadata.json"), metadata)
    torch_parity.write_json(os.path.join(folder, "tokenizer.json"), pieces)


def random_input(generator, dtype, shape, name, vocab):
    if dtype == "int32":
        limits = {"token": vocab + 1, "prompt_id": len(LANGUAGES) + 2, "cache_len": CACHE_FRAMES}
        if name in limits:
            return torch.randint(1 if name == "cache_len" else 0, limits[name], shape, generator=generator,
                                 dtype=torch.int32)
        return torch.ones(shape, dtype=torch.int32)
    x = torch.randn(shape, generator=generator)
    if name == "mel":
        x = x * 2.0 - 4.0
    return x.half() if dtype == "float16" else x


def save(outdir, case, feature, tensor):
    value = tensor.detach().numpy()
    np.save(os.path.join(outdir, case + "." + feature + ".npy"), np.ascontiguousarray(value))


def predict(folder, names, request):
    out, metadata, _ = models(folder, names)
    vocab = metadata["vocab_size"]
    generator = torch.Generator().manual_seed(int(request.get("seed", 7)))
    outdir = request["outdir"]
    cases = []
    for name, (_, inputs, outputs) in out.items():
        module = torch_parity.load(os.path.join(folder, name + ".mlmodelc"))
        args = [random_input(generator, d, s, n, vocab) for (n, d, s) in inputs]
        if name == "encoder":
            args[1] = torch.full([1], metadata["total_mel_frames"], dtype=torch.int32)
        result = module(*args)
        for (n, _, _), a in zip(inputs, args):
            save(outdir, name, n, a)
        for key, value in result.items():
            save(outdir, name, key, value)
        cases.append({"case": name, "model": name, "inputs": [n for (n, _, _) in inputs], "outputs": list(result)})
    # What warm-up gives the batched joint: zeros.
    name = "joint_noencproj_batched"
    _, inputs, _ = out[name]
    module = torch_parity.load(os.path.join(folder, name + ".mlmodelc"))
    dtype = torch.float16 if names.get("half") else torch.float32
    args = [torch.zeros(s, dtype=dtype) for (_, _, s) in inputs]
    result = module(*args)
    for (n, _, _), a in zip(inputs, args):
        save(outdir, "warmup", n, a)
    save(outdir, "warmup", "logits", result["logits"])
    cases.append({"case": "warmup", "model": name, "inputs": [n for (n, _, _) in inputs], "outputs": ["logits"]})
    torch_parity.write_json(request["output"], {"cases": cases})


def load_times(folder, request):
    torch_parity.set_threads(request.get("threads", 0))
    rounds = []
    for _ in range(int(request.get("rounds", 3))):
        with torch_parity.Stopwatch() as watch:
            for entry in sorted(os.listdir(folder)):
                if entry.endswith(".mlmodelc"):
                    torch_parity.load(os.path.join(folder, entry))
        rounds.append(watch.wall)
    torch_parity.write_json(request["output"], {"seconds": min(rounds)})


# ---- the reference streaming loop ---------------------------------------------

LOWEST = float(np.finfo(np.float32).min)
LOADED = {}


def loaded(folder, name):
    """A model of FOLDER, loaded once for every run of a request."""
    key = (folder, name)
    if key not in LOADED:
        LOADED[key] = torch_parity.load(os.path.join(folder, name + ".mlmodelc"))
    return LOADED[key]


def first_argmax(values):
    flat = values.reshape(-1).float().numpy()
    return int(np.argmax(flat)) if flat.size else -1


class MultilingualStream:
    """The multilingual recogniser's chunk pipeline and decode paths."""

    def __init__(self, folder, names, models, speculative, terms=None):
        self.meta = torch_parity.read_json(os.path.join(folder, "metadata.json"))
        self.pieces = torch_parity.read_json(os.path.join(folder, "tokenizer.json"))
        self.half = bool(names.get("half", False))
        self.m = {name: loaded(folder, name) for name in models}
        m = self.meta
        self.blank = m["blank_idx"]
        self.tags = set(m["lang_tag_token_ids"])
        self.k = int(names.get("batch_k", 4))
        rnnt.start_nemotron_stream(self, m)
        self.prompt = torch.tensor([m["default_prompt_id"]], dtype=torch.int32)
        self.chunks = 0
        self.ids = []
        self.timed = []
        self.times_ms = []
        self.language = None
        self.speculative = speculative and "joint_noencproj_batched" in self.m and "decoder" in self.m
        self.bias = None
        if terms:
            pieces = sorted((int(i), p) for i, p in self.pieces.items() if 0 <= int(i) < m["vocab_size"])
            bias = vocabulary_bias.Bias(terms, pieces, vocabulary_bias.DEFAULT_BOOST)
            self.bias = bias if bias.ok else None

    def feed(self, x):
        """A float input as the folder declares it."""
        return x.half() if self.half else x.float()

    def piece(self, token):
        return self.pieces.get(str(token))

    def record(self, token, frame):
        if self.bias is not None:
            self.bias.observe(token)
        self.ids.append(token)
        if token in self.tags:
            p = self.piece(token)
            if self.language is None and p is not None:
                self.language = p[1:-1] if len(p) > 1 and p.startswith("<") and p.endswith(">") else p
            return
        self.timed.append(token)
        self.times_ms.append(int(round((self.base + frame) * 0.08 * 1000)))

    def route(self, proj_step):
        if "decoder_joint_noencproj" in self.m and proj_step is not None:
            return "decoder_joint_noencproj"
        if "decoder_joint_argmax" in self.m and self.bias is None:
            return "decoder_joint_argmax"
        if "decoder_joint" in self.m:
            return "decoder_joint"
        if "decoder" in self.m and "joint" in self.m:
            return "bare"
        return "decoder_joint_argmax"

    def choose(self, logits):
        """The token of a step's scores: the first arg-max, then the bias."""
        values = logits.reshape(-1).float().tolist()
        plain = first_argmax(logits)
        return plain if self.bias is None else self.bias.choose(plain, values)

    def step(self, route, step, proj_step):
        """(token, h_out, c_out) of one decoder step."""
        ctx = torch.tensor([[self.last]], dtype=torch.int32)
        length = torch.ones(1, dtype=torch.int32)
        h, c = self.feed(self.h), self.feed(self.c)
        if route == "decoder_joint_noencproj":
            r = self.m[route](ctx, length, h, c, self.feed(proj_step))
            return self.choose(r["logits"]), r["h_out"], r["c_out"]
        if route == "decoder_joint_argmax":
            r = self.m[route](ctx, length, h, c, self.feed(step))
            return int(r["token_id"].reshape(-1)[0]), r["h_out"], r["c_out"]
        if route == "decoder_joint":
            r = self.m[route](ctx, length, h, c, self.feed(step))
            return self.choose(r["logits"]), r["h_out"], r["c_out"]
        d = self.m["decoder"](ctx, length, h, c)
        logits = self.m["joint"](self.feed(step), self.feed(d["decoder_out"][:, :, :1].float()))["logits"]
        return self.choose(logits), d["h_out"], d["c_out"]

    def greedy(self, encoded, proj):
        for t in range(encoded.shape[2]):
            step = encoded[:, :, t:t + 1].float()
            proj_step = None
            if proj is not None and "decoder_joint_noencproj" in self.m:
                proj_step = proj[:, t:t + 1, :].float()
            for _ in range(10):
                token, h, c = self.step(self.route(proj_step), step, proj_step)
                if token == self.blank:
                    break
                self.record(token, t)
                self.last, self.h, self.c = token, h, c

    def window_choice(self, row):
        values = row.float().numpy()
        if values.size == 0:
            return self.blank
        k = int(np.argmax(values))
        plain = k if values[k] > LOWEST else self.blank
        return plain if self.bias is None else self.bias.choose(plain, values.tolist())

    def speculative_decode(self, encoded, proj):
        n = encoded.shape[2]
        if n < 1:
            return
        t, width = 0, min(n, self.k)
        length = torch.ones(1, dtype=torch.int32)
        while True:
            ctx = torch.tensor([[self.last]], dtype=torch.int32)
            d = self.m["decoder"](ctx, length, self.feed(self.h), self.feed(self.c))
            batch = torch.zeros(1, self.k, PRED)
            batch[0, :width] = proj[0, t:t + width, :].float()
            logits = self.m["joint_noencproj_batched"](self.feed(batch),
                                                      self.feed(d["decoder_out"][:, :, :1].float()))["logits"]
            hit = None
            for i in range(width):
                token = self.window_choice(logits[0, i, 0, :])
                if token != self.blank:
                    hit = (i, token)
                    break
            if hit is None:
                t += width
                if t >= n:
                    return
                width = min(n - t, self.k)
                continue
            f = t + hit[0]
            self.record(hit[1], f)
            self.last, self.h, self.c = hit[1], d["h_out"], d["c_out"]
            step = encoded[:, :, f:f + 1].float()
            proj_step = proj[:, f:f + 1, :].float() if "decoder_joint_noencproj" in self.m else None
            for _ in range(9):
                token, h, c = self.step(self.route(proj_step), step, proj_step)
                if token == self.blank:
                    break
                self.record(token, f)
                self.last, self.h, self.c = token, h, c
            t = f + 1
            if t >= n:
                return
            width = min(n - t, self.k)

    def chunk(self, samples, mel=None):
        x = rnnt.spliced_mel(self, samples, mel)
        total = torch.tensor([self.meta["total_mel_frames"]], dtype=torch.int32)
        out = self.m["encoder"](self.feed(x), total, self.feed(self.channel), self.feed(self.time), self.cache_len,
                                self.prompt)
        self.channel, self.time = out["cache_channel_out"], out["cache_time_out"]
        self.cache_len = out["cache_len_out"]
        encoded, proj = out["encoded"], out.get("encoder_proj")
        if self.speculative and proj is not None:
            self.speculative_decode(encoded, proj)
        else:
            self.greedy(encoded, proj)
        self.base += encoded.shape[2]
        self.chunks += 1

    def text(self):
        parts = [self.piece(i) or "" for i in self.ids if i not in self.tags]
        joined = "".join(parts).replace("\u2581", " ").strip(" \t")
        while "  " in joined:
            joined = joined.replace("  ", " ")
        return joined

    def run(self, audio, features=None):
        for i, samples in enumerate(chunks_of(audio, self.chunk_samples)):
            self.chunk(samples, None if features is None else features[i:i + 1])


def chunks_of(audio, size):
    """The chunks a stream decodes: every whole one, then the rest padded
    with zeros."""
    whole = len(audio) // size
    out = [audio[i * size:(i + 1) * size] for i in range(whole)]
    rest = audio[whole * size:]
    if len(rest):
        out.append(np.concatenate([rest, np.zeros(size - len(rest), np.float32)]))
    return out


def mel_error(audio, features, size):
    """The largest difference between this loop's log-mel of each chunk and
    the features given for it."""
    chunks = chunks_of(audio, size)
    if len(chunks) != features.shape[0]:
        raise ValueError("%d chunks of audio, features for %d" % (len(chunks), features.shape[0]))
    worst = 0.0
    for i, samples in enumerate(chunks):
        ours = rnnt.log_mel(samples)
        if tuple(ours.shape[1:]) != tuple(features.shape[1:]):
            raise ValueError("features of shape %s, this loop's %s" % (list(features.shape[1:]), list(ours.shape[1:])))
        worst = max(worst, float((ours - features[i:i + 1]).abs().max()))
    return worst


def stream(folder, names, request):
    torch_parity.set_threads(request.get("threads", 1))
    audio = np.load(request["audio"]).astype(np.float32)
    features = None
    error = None
    if request.get("mel"):
        features = torch.from_numpy(np.load(request["mel"]).astype(np.float32))
        size = torch_parity.read_json(os.path.join(folder, "metadata.json"))["chunk_mel_frames"] * 160
        error = mel_error(audio, features, size)
    runs = []
    for run in request["runs"]:
        s = MultilingualStream(folder, names, run["models"], bool(run.get("speculative", True)), run.get("terms"))
        with torch_parity.Stopwatch() as watch:
            s.run(audio, features)
        record = {"tokens": s.timed, "times_ms": s.times_ms, "count": len(s.ids), "language": s.language,
                  "text": s.text(), "chunks": s.chunks, "wall": watch.wall}
        if error is not None:
            record["mel_error"] = error
        runs.append(record)
    torch_parity.write_json(request["output"], runs)


def main():
    command, folder, names_file = sys.argv[1], sys.argv[2], sys.argv[3]
    names = torch_parity.read_json(names_file)
    with torch.no_grad():
        if command == "export":
            export(folder, names)
            return
        request = torch_parity.read_json(sys.argv[4])
        if command == "predict":
            predict(folder, names, request)
        elif command == "load":
            load_times(folder, request)
        elif command == "stream":
            stream(folder, names, request)


if __name__ == "__main__":
    main()
