"""What the converters of FastConformer checkpoints share (tools/parakeet-convert,
tools/canary-convert): the checkpoint's settings and tensors, the log-mel
front end as a program, and the subsampling and conformer layers of the
encoder.

The standard library and numpy only.
"""

import json
import math
import os

import numpy as np

from mlprogram import ConvertError, Program, SafeTensors, mel_filterbank, read_json

WINDOW_SAMPLES = 240000  # the families' fixed 15 s window
LOG_GUARD = 2.0 ** -24
NORMALISE_EPSILON = 1e-5
MASKED = -1e30  # a score no real one comes near: its weight is zero after the softmax


# ---- the checkpoint -------------------------------------------------------------------


class Checkpoint:
    """A transformers checkpoint whose encoder is a FastConformer: its
    config.json (model_type one of KINDS, encoder_config), the feature
    extractor's settings, model.safetensors read a tensor at a time, the
    encoder's tensors under ENCODER_PREFIX. The converter named TOOL is
    recorded in what it writes."""

    def __init__(self, folder, tool, kinds, encoder_prefix="encoder."):
        self.folder = folder
        self.tool = tool
        self.encoder_prefix = encoder_prefix
        self.config = read_json(folder, "config.json")
        if not isinstance(self.config, dict):
            raise ConvertError(f"{folder}/config.json: not a JSON object")
        self.kind = self.config.get("model_type")
        if self.kind not in kinds:
            raise ConvertError(f"{folder}/config.json: model_type is {self.kind!r}, not {' or '.join(kinds)}")
        self.encoder = self.config.get("encoder_config")
        if not isinstance(self.encoder, dict):
            raise ConvertError(f"{folder}/config.json: no encoder_config object")
        if os.path.exists(os.path.join(folder, "preprocessor_config.json")):
            self.preprocessor = read_json(folder, "preprocessor_config.json")
            self.preprocessor_file = "preprocessor_config.json"
        elif os.path.exists(os.path.join(folder, "processor_config.json")):
            self.preprocessor = read_json(folder, "processor_config.json").get("feature_extractor")
            self.preprocessor_file = "processor_config.json"
        else:
            raise ConvertError(f"{folder}: no preprocessor_config.json or processor_config.json")
        if not isinstance(self.preprocessor, dict):
            raise ConvertError(f"{folder}/{self.preprocessor_file}: no feature extractor settings")
        weights = os.path.join(folder, "model.safetensors")
        if not os.path.exists(weights):
            raise ConvertError(f"{folder}: no model.safetensors")
        self.weights = weights
        self.tensors = SafeTensors(weights)

    def tensor(self, name, shape=None):
        if name not in self.tensors:
            raise ConvertError(f"{self.weights}: no tensor {name}")
        if shape is not None and self.tensors.shape(name) != list(shape):
            raise ConvertError(f"{self.weights}: {name} has the shape {self.tensors.shape(name)}, not {list(shape)}")
        return self.tensors.read(name)

    def bias(self, name, shape, present):
        """The bias when the config gives the layer one (None otherwise)."""
        return self.tensor(name, shape) if present else None

    def _value(self, source, file, name, default, kind):
        value = source.get(name, default)
        if kind is bool:
            if not isinstance(value, bool):
                raise ConvertError(f"{self.folder}/{file}: {name} is {value!r}, not true or false")
            return value
        if kind is int:
            if not isinstance(value, int) or isinstance(value, bool) or value <= 0:
                raise ConvertError(f"{self.folder}/{file}: {name} is {value!r}, not a positive whole number")
            return value
        if kind is float:
            if not isinstance(value, (int, float)) or isinstance(value, bool) or not math.isfinite(value):
                raise ConvertError(f"{self.folder}/{file}: {name} is {value!r}, not a number")
            return float(value)
        if not isinstance(value, kind):
            raise ConvertError(f"{self.folder}/{file}: {name} is {value!r}")
        return value

    def model(self, name, kind=int, default=None):
        return self._value(self.config, "config.json", name, default, kind)

    def enc(self, name, kind=int, default=None):
        return self._value(self.encoder, "config.json", name, default, kind)

    def pre(self, name, kind=int, default=None):
        return self._value(self.preprocessor, self.preprocessor_file, name, default, kind)

    def vocabulary(self, count):
        """Token id -> piece for the ids below COUNT, from tokenizer.json."""
        document = read_json(self.folder, "tokenizer.json")
        path = f"{self.folder}/tokenizer.json"
        model = document.get("model") if isinstance(document, dict) else None
        if not isinstance(model, dict):
            raise ConvertError(f"{path}: no tokenizer model")
        vocab = model.get("vocab")
        pieces = {}
        if isinstance(vocab, dict):
            for piece, index in vocab.items():
                if isinstance(index, int) and 0 <= index < count:
                    pieces[index] = piece
        elif isinstance(vocab, list):
            for index, entry in enumerate(vocab[:count]):
                piece = entry[0] if isinstance(entry, list) and entry else entry
                if isinstance(piece, str):
                    pieces[index] = piece
        else:
            raise ConvertError(f"{path}: the tokenizer model has no vocabulary")
        for added in document.get("added_tokens") or []:
            if isinstance(added, dict) and isinstance(added.get("id"), int) and isinstance(added.get("content"), str):
                if 0 <= added["id"] < count:
                    pieces.setdefault(added["id"], added["content"])
        missing = [i for i in range(count) if i not in pieces]
        if missing:
            raise ConvertError(f"{path}: no piece for token {missing[0]} (of the {count} before the blank)")
        return pieces


def write_vocabulary(pieces, path):
    with open(path, "w", encoding="utf-8") as f:
        json.dump({str(i): pieces[i] for i in sorted(pieces)}, f, ensure_ascii=False, indent=0)


# ---- program helpers --------------------------------------------------------------------


def ints(p, start, end):
    return p.op("range_1d", [end - start], "int32", start=f"int32({start})", end=f"int32({end})", step="int32(1)")


def length_mask(p, length, count):
    """1 for the first LENGTH of COUNT positions, 0 after: fp32 [COUNT]."""
    below = p.op("less", [count], "bool", x=ints(p, 0, count), y=length)
    return p.cast(below, "fp32")


def conv_length(p, length, kernel, stride, padding):
    """Frames out of a strided convolution, from the frames in (int32 [1])."""
    shifted = p.op("add", [1], "int32", x=length, y=f"int32({2 * padding - kernel})")
    return p.op("add", [1], "int32", x=p.op("floor_div", [1], "int32", x=shifted, y=f"int32({stride})"),
                y="int32(1)")


def clamp_int(p, x, low, high):
    x = p.op("maximum", x.shape, "int32", x=x, y=f"int32({low})")
    return p.op("minimum", x.shape, "int32", x=x, y=f"int32({high})")


def unary(p, kind, x):
    return p.op(kind, x.shape, "fp32", x=x)


def layer_norm(p, ck, x, name):
    d = x.shape[-1]
    return p.layer_norm(x, p.const(ck.tensor(name + ".weight", [d])), p.const(ck.tensor(name + ".bias", [d])))


def linear(p, x, weight, bias=None):
    return p.linear(x, p.const(weight), p.const(bias) if bias is not None else None)


# ---- the log-mel front end ------------------------------------------------------------


def front_end_settings(ck, mels):
    rate = ck.pre("sampling_rate")
    if rate != 16000:
        raise ConvertError(f"{ck.folder}/{ck.preprocessor_file}: sampling_rate is {rate}; the family takes 16 kHz")
    n_fft = ck.pre("n_fft")
    hop = ck.pre("hop_length")
    window = ck.pre("win_length")
    features = ck.pre("feature_size")
    preemphasis = ck.pre("preemphasis", float, 0.0) if ck.preprocessor.get("preemphasis") is not None else 0.0
    if window > n_fft:
        raise ConvertError(f"{ck.folder}/{ck.preprocessor_file}: win_length {window} is longer than n_fft {n_fft}")
    if features != mels:
        raise ConvertError(f"{ck.folder}/{ck.preprocessor_file}: the feature extractor gives {features} mel bands, "
                           f"the encoder takes {mels}")
    return rate, n_fft, hop, window, preemphasis


def write_front_end(ck, folder, names, mels):
    """16 kHz samples of one window to log-mel features, each band normalised
    to zero mean and unit deviation over the real frames (zero beyond)."""
    rate, n_fft, hop, window, preemphasis = front_end_settings(ck, mels)
    audio, audio_length, features, feature_length = names
    samples = WINDOW_SAMPLES
    frames = 1 + samples // hop
    bins = n_fft // 2 + 1
    p = Program([(audio, "fp32", [1, samples]), (audio_length, "int32", [1])],
                [(features, "fp32", [1, mels, frames]), (feature_length, "int32", [1])], ck.tool, folder)
    x = p.input(audio)
    length = clamp_int(p, p.input(audio_length), 0, samples)
    real = length_mask(p, length, samples)
    x = p.binary("mul", x, real)
    if preemphasis:
        # y[t] = x[t] - k x[t-1], x[-1] = 0; only the real samples count.
        before = p.op("concat", [1, samples], values=[p.const(np.zeros((1, 1)), "fp32", "zero"),
                                                      p.slice(x, [0, 0], [1, samples - 1])],
                      axis="int32(1)", interleave="bool(false)")
        x = p.binary("mul", p.binary("sub", x, p.binary("mul", before, p.scalar(preemphasis))), real)
    # Frames centred on every hop, zeros beyond both ends.
    x = p.reshape(x, [1, 1, samples])
    half = n_fft // 2
    x = p.op("pad", [1, 1, samples + 2 * half], x=x, pad=p.ints([0, 0, 0, 0, half, half]), mode='string("constant")',
             constant_val=p.scalar(0.0))
    # A symmetric Hann window of win_length in the middle of the FFT frame,
    # times the real and imaginary DFT rows.
    n = np.arange(window)
    hann = np.zeros(n_fft)
    left = (n_fft - window) // 2
    hann[left:left + window] = 0.5 - 0.5 * np.cos(2.0 * np.pi * n / (window - 1)) if window > 1 else 1.0
    t = np.arange(n_fft)
    k = np.arange(bins)[:, None]
    basis = np.concatenate([hann * np.cos(2.0 * np.pi * k * t / n_fft),
                            -hann * np.sin(2.0 * np.pi * k * t / n_fft)]).reshape(2 * bins, 1, n_fft)
    spectrum = p.op("conv", [1, 2 * bins, frames], x=x, weight=p.const(basis, "fp32", "dft"), strides=p.ints([hop]),
                    pad_type='string("valid")', pad=p.ints([0, 0]), dilations=p.ints([1]), groups="int32(1)")
    re = p.slice(spectrum, [0, 0, 0], [1, bins, frames])
    im = p.slice(spectrum, [0, bins, 0], [1, 2 * bins, frames])
    power = p.binary("add", p.binary("mul", re, re), p.binary("mul", im, im))
    bank = p.const(mel_filterbank(rate, n_fft, mels), "fp32", "mel_filters")
    mel = p.matmul(bank, p.reshape(power, [bins, frames]))
    log = unary(p, "log", p.binary("add", mel, p.scalar(LOG_GUARD)))
    # The real frames: floor((samples + 2 * (n_fft / 2) - n_fft) / hop).
    count = p.op("floor_div", [1], "int32", x=p.op("add", [1], "int32", x=length, y=f"int32({2 * half - n_fft})"),
                 y=f"int32({hop})")
    count = clamp_int(p, count, 0, frames)
    valid = length_mask(p, count, frames)
    n_real = p.cast(count, "fp32")
    n_mean = p.op("maximum", [1], x=n_real, y=p.scalar(1.0))
    n_var = p.op("maximum", [1], x=p.binary("sub", n_real, p.scalar(1.0)), y=p.scalar(1.0))
    mean = p.binary("real_div", p.op("reduce_sum", [mels, 1], x=p.binary("mul", log, valid), axes=p.ints([1]),
                                     keep_dims="bool(true)"), n_mean)
    deviation = p.binary("mul", p.binary("sub", log, mean), valid)
    variance = p.binary("real_div", p.op("reduce_sum", [mels, 1], x=p.binary("mul", deviation, deviation),
                                         axes=p.ints([1]), keep_dims="bool(true)"), n_var)
    spread = p.binary("add", unary(p, "sqrt", variance), p.scalar(NORMALISE_EPSILON))
    out = p.binary("mul", p.binary("real_div", p.binary("sub", log, mean), spread), valid)
    p.write(folder, [p.reshape(out, [1, mels, frames]), count],
            {"com.vellumox.source": ck.tool, "sample_rate": str(rate), "hop_length": str(hop)})
    return frames


# ---- the conformer encoder ----------------------------------------------------------------


def relative_positions(length, width):
    """The sinusoids of the relative distances length-1 … -(length-1), sin and
    cos interleaved: [2 length - 1, width]."""
    inverse = 1.0 / (10000.0 ** (np.arange(0, width, 2, dtype=np.float64) / width))
    distance = np.arange(length - 1, -length, -1, dtype=np.float64)
    angles = distance[:, None] * inverse[None, :]
    out = np.stack([np.sin(angles), np.cos(angles)], axis=-1)
    return out.reshape(2 * length - 1, width)


def encoder_body(ck, p, mel, mel_length, mels, frames):
    """The subsampling and conformer layers: [1, T, D] and the frames that
    hold audio (int32 [1])."""
    d = ck.enc("hidden_size")
    layers = ck.enc("num_hidden_layers")
    heads = ck.enc("num_attention_heads")
    kv_heads = ck.enc("num_key_value_heads", int, heads)
    ffn = ck.enc("intermediate_size")
    kernel = ck.enc("conv_kernel_size")
    channels = ck.enc("subsampling_conv_channels")
    sub_kernel = ck.enc("subsampling_conv_kernel_size")
    sub_stride = ck.enc("subsampling_conv_stride")
    factor = ck.enc("subsampling_factor")
    attention_bias = ck.enc("attention_bias", bool, True)
    convolution_bias = ck.enc("convolution_bias", bool, True)
    scale_input = ck.enc("scale_input", bool, True)
    for name, expected in (("hidden_act", "silu"), ("subsampler_hidden_act", "relu")):
        value = ck.encoder.get(name, expected)
        if value != expected:
            raise ConvertError(f"{ck.folder}/config.json: {name} is {value!r}; this tool writes {expected}")
    if kv_heads != heads:
        raise ConvertError(f"{ck.folder}/config.json: {kv_heads} key/value heads for {heads} query heads")
    if d % heads or d % 2:
        raise ConvertError(f"{ck.folder}/config.json: hidden_size {d} does not split into {heads} heads")
    if kernel % 2 == 0 or sub_kernel % 2 == 0:
        raise ConvertError(f"{ck.folder}/config.json: convolution kernels must be odd")
    steps = int(round(math.log2(factor)))
    if 2 ** steps != factor or steps < 1:
        raise ConvertError(f"{ck.folder}/config.json: subsampling_factor {factor} is not a power of two")
    hd = d // heads
    t = ck.tensor
    s = ck.encoder_prefix + "subsampling."
    pad = (sub_kernel - 1) // 2

    # Subsampling: [1, 1, frames, mels] through strided 2-D convolutions,
    # the frames past the audio zeroed after each one.
    x = p.reshape(p.transpose(mel, [0, 2, 1]), [1, 1, frames, mels])
    length = mel_length
    time, width = frames, mels

    def conv2d(x, index, c_in, size, stride, groups, time_out, width_out):
        weight = p.const(t(f"{s}layers.{index}.weight", [channels, c_in, size, size]), stem=f"sub{index}")
        bias = p.const(t(f"{s}layers.{index}.bias", [channels]), stem=f"sub{index}_b")
        padding = (size - 1) // 2
        return p.op("conv", [1, channels, time_out, width_out], x=x, weight=weight, bias=bias,
                    strides=p.ints([stride, stride]), pad_type='string("custom")', pad=p.ints([padding] * 4),
                    dilations=p.ints([1, 1]), groups=f"int32({groups})")

    def masked(x, length, time):
        return p.binary("mul", x, p.reshape(length_mask(p, length, time), [1, 1, time, 1]))

    def out_size(n):
        return (n + 2 * pad - sub_kernel) // sub_stride + 1

    time, width = out_size(time), out_size(width)
    length = conv_length(p, length, sub_kernel, sub_stride, pad)
    x = unary(p, "relu", masked(conv2d(x, 0, 1, sub_kernel, sub_stride, 1, time, width), length, time))
    for i in range(steps - 1):
        time, width = out_size(time), out_size(width)
        length = conv_length(p, length, sub_kernel, sub_stride, pad)
        x = masked(conv2d(x, 2 + 3 * i, 1, sub_kernel, sub_stride, channels, time, width), length, time)
        x = masked(conv2d(x, 3 + 3 * i, channels, 1, 1, 1, time, width), length, time)
        x = unary(p, "relu", x)
    if time < 1 or width < 1:
        raise ConvertError(f"{ck.folder}/config.json: the subsampling leaves no frames of {frames}")
    x = p.reshape(p.transpose(x, [0, 2, 1, 3]), [1, time, channels * width])
    x = linear(p, x, t(s + "linear.weight", [d, channels * width]), t(s + "linear.bias", [d]))
    if scale_input:
        x = p.binary("mul", x, p.scalar(math.sqrt(d)))
    T = time
    frame_mask = length_mask(p, length, T)
    key_bias = p.reshape(p.binary("mul", p.binary("sub", frame_mask, p.scalar(1.0)), p.scalar(-MASKED)), [1, 1, T])
    row_mask = p.reshape(frame_mask, [1, T, 1])
    positions = relative_positions(T, d)
    scale = hd ** -0.5

    def feed_forward(x, n):
        h = layer_norm(p, ck, x, n.replace("feed_forward", "norm_feed_forward"))
        h = unary(p, "silu", linear(p, h, t(n + ".linear1.weight", [ffn, d]),
                                     ck.bias(n + ".linear1.bias", [ffn], attention_bias)))
        h = linear(p, h, t(n + ".linear2.weight", [d, ffn]), ck.bias(n + ".linear2.bias", [d], attention_bias))
        return p.binary("add", x, p.binary("mul", h, p.scalar(0.5)))

    for i in range(layers):
        n = f"{ck.encoder_prefix}layers.{i}."
        x = feed_forward(x, n + "feed_forward1")
        # Self-attention with relative positions: content scores against the
        # keys, position scores against the projected distances, the latter
        # shifted so each query reads its own distance to every key.
        h = layer_norm(p, ck, x, n + "norm_self_att")
        a = n + "self_attn."
        split = lambda y: p.transpose(p.reshape(y, [T, heads, hd]), [1, 0, 2])
        q = split(linear(p, h, t(a + "q_proj.weight", [d, d]) * scale,
                         None if not attention_bias else t(a + "q_proj.bias", [d]) * scale))
        k = split(linear(p, h, t(a + "k_proj.weight", [d, d]), ck.bias(a + "k_proj.bias", [d], attention_bias)))
        v = split(linear(p, h, t(a + "v_proj.weight", [d, d]), ck.bias(a + "v_proj.bias", [d], attention_bias)))
        bias_u = t(a + "bias_u", [heads, hd]).reshape(heads, 1, hd) * scale
        bias_v = t(a + "bias_v", [heads, hd]).reshape(heads, 1, hd) * scale
        projected = positions @ t(a + "relative_k_proj.weight", [d, d]).astype(np.float64).T
        projected = projected.reshape(2 * T - 1, heads, hd).transpose(1, 2, 0)  # [heads, hd, 2T-1]
        content = p.matmul(p.binary("add", q, p.const(bias_u, stem="bias_u")), k, transpose_y=True)
        place = p.matmul(p.binary("add", q, p.const(bias_v, stem="bias_v")), p.const(projected, stem="rel_pos"))
        place = p.op("pad", [heads, T, 2 * T], x=place, pad=p.ints([0, 0, 0, 0, 1, 0]), mode='string("constant")',
                     constant_val=p.scalar(0.0))
        place = p.slice(p.reshape(place, [heads, 2 * T, T]), [0, 1, 0], [heads, 2 * T, T])
        place = p.slice(p.reshape(place, [heads, T, 2 * T - 1]), [0, 0, 0], [heads, T, T])
        scores = p.binary("add", p.binary("add", content, place), key_bias)
        o = p.matmul(p.softmax(scores), v)
        o = p.reshape(p.transpose(o, [1, 0, 2]), [1, T, d])
        o = linear(p, o, t(a + "o_proj.weight", [d, d]), ck.bias(a + "o_proj.bias", [d], attention_bias))
        x = p.binary("add", x, o)
        # Convolution module: pointwise, GLU, the padding zeroed, depthwise
        # with its batch norm folded in, SiLU, pointwise.
        c = n + "conv."
        h = layer_norm(p, ck, x, n + "norm_conv")
        h = linear(p, h, t(c + "pointwise_conv1.weight", [2 * d, d, 1]).reshape(2 * d, d),
                   ck.bias(c + "pointwise_conv1.bias", [2 * d], convolution_bias))
        h = p.binary("mul", p.slice(h, [0, 0, 0], [1, T, d]), unary(p, "sigmoid", p.slice(h, [0, 0, d], [1, T, 2 * d])))
        h = p.transpose(p.binary("mul", h, row_mask), [0, 2, 1])
        gamma = t(c + "norm.weight", [d])
        beta = t(c + "norm.bias", [d])
        mean = t(c + "norm.running_mean", [d])
        var = t(c + "norm.running_var", [d])
        factor_bn = gamma / np.sqrt(var.astype(np.float64) + 1e-5)
        depthwise = t(c + "depthwise_conv.weight", [d, 1, kernel]) * factor_bn[:, None, None]
        dw_bias = ck.bias(c + "depthwise_conv.bias", [d], convolution_bias)
        dw_bias = ((dw_bias if dw_bias is not None else 0.0) - mean) * factor_bn + beta
        h = p.op("conv", [1, d, T], x=h, weight=p.const(depthwise, stem="depthwise"), bias=p.const(dw_bias, stem="dw_b"),
                 strides=p.ints([1]), pad_type='string("custom")', pad=p.ints([(kernel - 1) // 2] * 2),
                 dilations=p.ints([1]), groups=f"int32({d})")
        h = p.transpose(unary(p, "silu", h), [0, 2, 1])
        h = linear(p, h, t(c + "pointwise_conv2.weight", [d, d, 1]).reshape(d, d),
                   ck.bias(c + "pointwise_conv2.bias", [d], convolution_bias))
        x = p.binary("add", x, h)
        x = feed_forward(x, n + "feed_forward2")
        x = layer_norm(p, ck, x, n + "norm_out")
    return x, length, d, T
