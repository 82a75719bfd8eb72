"""What tools/lorvane-convert reads and builds: a VITS voice exported as an
ONNX graph (its initializers, the nodes that consume them), its phoneme
map, and the voice's layers as torch modules of our own, made from what
the weights' shapes say.

The ONNX file is read with a small protobuf reader of our own (the
standard library and numpy); the modules need torch.
"""

import json
import os
import struct

import math

import numpy as np
import torch
import torch.nn.functional as F
from torch import nn

from mlprogram import ConvertError

# ---- protobuf, as far as an ONNX model needs it ----------------------------------------

_MAX_FILE = 2 << 30  # protobuf's own bound on one message


def _varint(data, at, end, path):
    value, shift = 0, 0
    while True:
        if at >= end:
            raise ConvertError(f"{path}: truncated (a number runs past the end)")
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        if not byte & 0x80:
            return value, at
        shift += 7
        if shift > 63:
            raise ConvertError(f"{path}: malformed (a number longer than 64 bits)")


def fields(data, begin, end, path):
    """(field number, wire type, value) of the message DATA[BEGIN:END]: an
    integer for varints and fixed fields, a (begin, end) span for
    length-delimited ones."""
    at = begin
    while at < end:
        key, at = _varint(data, at, end, path)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, at = _varint(data, at, end, path)
        elif wire == 1:
            if at + 8 > end:
                raise ConvertError(f"{path}: truncated")
            value, at = struct.unpack_from("<Q", data, at)[0], at + 8
        elif wire == 5:
            if at + 4 > end:
                raise ConvertError(f"{path}: truncated")
            value, at = struct.unpack_from("<I", data, at)[0], at + 4
        elif wire == 2:
            length, at = _varint(data, at, end, path)
            if at + length > end:
                raise ConvertError(f"{path}: truncated (a field of {length} bytes runs past the end)")
            value, at = (at, at + length), at + length
        else:
            raise ConvertError(f"{path}: malformed (wire type {wire})")
        yield number, wire, value


def _text(data, span):
    return bytes(data[span[0]:span[1]]).decode("utf-8", "replace")


def _packed_ints(data, span, path):
    out, at = [], span[0]
    while at < span[1]:
        value, at = _varint(data, at, span[1], path)
        out.append(value - (1 << 64) if value >= 1 << 63 else value)
    return out


_ONNX_FLOAT, _ONNX_INT64, _ONNX_INT32, _ONNX_FLOAT16, _ONNX_DOUBLE = 1, 7, 6, 10, 11
_NUMPY = {_ONNX_FLOAT: "<f4", _ONNX_INT64: "<i8", _ONNX_INT32: "<i4", _ONNX_FLOAT16: "<f2", _ONNX_DOUBLE: "<f8"}


class Node:
    def __init__(self, op, name, inputs, outputs, attributes):
        self.op, self.name, self.inputs, self.outputs, self.attributes = op, name, inputs, outputs, attributes


class OnnxGraph:
    """The graph of an ONNX model file: initializers by name (numpy arrays,
    read on demand), nodes in order, the graph's inputs and outputs."""

    def __init__(self, path):
        self.path = path
        try:
            if os.path.getsize(path) > _MAX_FILE:
                raise ConvertError(f"{path}: larger than an ONNX model may be ({_MAX_FILE >> 20} MiB)")
            with open(path, "rb") as f:
                self.data = memoryview(f.read())
        except OSError as e:
            raise ConvertError(f"{path}: cannot be read: {e.strerror}")
        if len(self.data) == 0:
            raise ConvertError(f"{path}: empty")
        graph = None
        for number, wire, value in fields(self.data, 0, len(self.data), path):
            if number == 7 and wire == 2:
                graph = value
        if graph is None:
            raise ConvertError(f"{path}: not an ONNX model (no graph)")
        self.initializers, self.nodes, self.inputs, self.outputs = {}, [], [], []
        for number, wire, value in fields(self.data, graph[0], graph[1], path):
            if wire != 2:
                continue
            if number == 1:
                self.nodes.append(self._node(value))
            elif number == 5:
                name, entry = self._tensor(value)
                self.initializers[name] = entry
            elif number in (11, 12):
                name = next((_text(self.data, v) for n, w, v in fields(self.data, value[0], value[1], path)
                             if n == 1 and w == 2), "")
                (self.inputs if number == 11 else self.outputs).append(name)
        if not self.initializers:
            raise ConvertError(f"{path}: an ONNX graph without weights")
        # Which node reads each value, for weights the exporter left unnamed.
        self.consumers = {}
        for node in self.nodes:
            for i, name in enumerate(node.inputs):
                self.consumers.setdefault(name, []).append((node, i))

    def _node(self, span):
        inputs, outputs, name, op, attributes = [], [], "", "", {}
        for number, wire, value in fields(self.data, span[0], span[1], self.path):
            if wire != 2:
                continue
            if number == 1:
                inputs.append(_text(self.data, value))
            elif number == 2:
                outputs.append(_text(self.data, value))
            elif number == 3:
                name = _text(self.data, value)
            elif number == 4:
                op = _text(self.data, value)
            elif number == 5:
                key, found = self._attribute(value)
                attributes[key] = found
        return Node(op, name, inputs, outputs, attributes)

    def _attribute(self, span):
        """An attribute's name and value: its integers, else its integer,
        else its float (the kinds a VITS voice's graph uses)."""
        key, ints, number_value, integer = "", [], None, None
        for n, w, v in fields(self.data, span[0], span[1], self.path):
            if n == 1 and w == 2:
                key = _text(self.data, v)
            elif n == 3 and w == 0:
                integer = v - (1 << 64) if v >= 1 << 63 else v
            elif n == 2 and w == 5:
                number_value = struct.unpack("<f", struct.pack("<I", v))[0]
            elif n == 8 and w == 2:
                ints.extend(_packed_ints(self.data, v, self.path))
            elif n == 8 and w == 0:
                ints.append(v - (1 << 64) if v >= 1 << 63 else v)
        return key, ints if ints else (integer if integer is not None else number_value)

    def _tensor(self, span):
        dims, dtype, name, raw, floats = [], None, "", None, None
        for number, wire, value in fields(self.data, span[0], span[1], self.path):
            if number == 1:
                if wire == 2:
                    dims.extend(_packed_ints(self.data, value, self.path))
                else:
                    dims.append(value)
            elif number == 2 and wire == 0:
                dtype = value
            elif number == 8 and wire == 2:
                name = _text(self.data, value)
            elif number == 9 and wire == 2:
                raw = value
            elif number == 4 and wire == 2:
                floats = value
        if dtype not in _NUMPY:
            raise ConvertError(f"{self.path}: initializer {name!r} has ONNX type {dtype}, which this tool does not read")
        if any(d < 0 for d in dims) or len(dims) > 6:
            raise ConvertError(f"{self.path}: initializer {name!r} has the shape {dims}")
        count = int(np.prod(dims)) if dims else 1
        span = raw if raw is not None else (floats if dtype == _ONNX_FLOAT else None)
        size = np.dtype(_NUMPY[dtype]).itemsize * count
        if span is None or span[1] - span[0] != size:
            raise ConvertError(f"{self.path}: initializer {name!r} holds {0 if span is None else span[1] - span[0]}"
                               f" bytes, not the {size} of its shape {dims}")
        return name, (dtype, dims, span)

    def array(self, name):
        dtype, dims, span = self.initializers[name]
        value = np.frombuffer(self.data[span[0]:span[1]], dtype=_NUMPY[dtype]).reshape(dims)
        return value.astype(np.float32) if dtype in (_ONNX_FLOAT, _ONNX_FLOAT16, _ONNX_DOUBLE) else value.copy()

    def shape(self, name):
        return list(self.initializers[name][1])


def with_outputs(path, names):
    """The bytes of the ONNX model at PATH with NAMES added to its graph's
    outputs as float tensors (so a runtime hands back those intermediate
    values too)."""
    data = memoryview(open(path, "rb").read())

    def key(number, wire):
        return _encode_varint(number << 3 | wire)

    def message(number, payload):
        return key(number, 2) + _encode_varint(len(payload)) + payload

    extra = b""
    for name in names:
        tensor_type = key(1, 0) + _encode_varint(_ONNX_FLOAT)
        value_info = message(1, name.encode()) + message(2, message(1, tensor_type))
        extra += message(12, value_info)
    out = b""
    for number, wire, value in fields(data, 0, len(data), path):
        if number == 7 and wire == 2:
            out += message(7, bytes(data[value[0]:value[1]]) + extra)
        elif wire == 2:
            out += message(number, bytes(data[value[0]:value[1]]))
        elif wire == 0:
            out += key(number, 0) + _encode_varint(value)
        elif wire == 1:
            out += key(number, 1) + struct.pack("<Q", value)
        else:
            out += key(number, 5) + struct.pack("<I", value)
    return out


def _encode_varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


# ---- the voice's phoneme map -------------------------------------------------------------


def phoneme_map(path):
    """Symbol -> the voice's row, from the .onnx.json beside the voice, and
    its sample rate and length scale."""
    try:
        with open(path, encoding="utf-8") as f:
            config = json.load(f)
    except FileNotFoundError:
        raise ConvertError(f"{path}: no such file (the voice's settings, beside the .onnx)")
    except (OSError, ValueError) as e:
        raise ConvertError(f"{path}: unreadable: {e}")
    table = config.get("phoneme_id_map") if isinstance(config, dict) else None
    if not isinstance(table, dict) or not table:
        raise ConvertError(f"{path}: no phoneme_id_map")
    rows = {}
    for symbol, ids in table.items():
        if not isinstance(ids, list) or not ids or not all(isinstance(i, int) and i >= 0 for i in ids):
            raise ConvertError(f"{path}: phoneme_id_map gives {symbol!r} the ids {ids!r}")
        if len(ids) == 1:
            rows[symbol] = ids[0]
    audio = config.get("audio") if isinstance(config.get("audio"), dict) else {}
    rate = audio.get("sample_rate")
    if not isinstance(rate, int) or not 8000 <= rate <= 96000:
        raise ConvertError(f"{path}: audio.sample_rate is {rate!r}")
    inference = config.get("inference") if isinstance(config.get("inference"), dict) else {}
    length_scale = inference.get("length_scale", 1.0)
    if not isinstance(length_scale, (int, float)) or not 0.1 <= length_scale <= 10:
        raise ConvertError(f"{path}: inference.length_scale is {length_scale!r}")
    return rows, rate, float(length_scale)


# ---- the voice's layers -------------------------------------------------------------------
# Every layer keeps time on the last axis ([1, channels, frames]) and zeroes
# what the mask leaves out where the voice does.


def _tensor(array):
    return torch.from_numpy(np.ascontiguousarray(array, dtype=np.float32))


class Conv(nn.Module):
    """A convolution padded to keep the length ("same"), or a transposed one
    with the graph's stride and padding."""

    def __init__(self, weight, bias, dilation=1, groups=1, stride=1, padding=0, transposed=False):
        super().__init__()
        self.register_buffer("weight", _tensor(weight))
        channels = weight.shape[1] if transposed else weight.shape[0]
        self.register_buffer("bias", _tensor(bias if bias is not None else np.zeros(channels)))
        self.dilation, self.groups, self.stride, self.padding = dilation, groups, stride, padding
        self.transposed = transposed
        span = (weight.shape[2] - 1) * dilation
        self.left, self.right = span // 2, span - span // 2

    def forward(self, x):
        if self.transposed:
            return F.conv_transpose1d(x, self.weight, self.bias, self.stride, self.padding, 0, self.groups)
        return F.conv1d(F.pad(x, [self.left, self.right]), self.weight, self.bias, 1, 0, self.dilation, self.groups)


class ChannelNorm(nn.Module):
    def __init__(self, gamma, beta):
        super().__init__()
        self.register_buffer("gamma", _tensor(gamma))
        self.register_buffer("beta", _tensor(beta))

    def forward(self, x):
        width = self.gamma.shape[0]
        return F.layer_norm(x.transpose(1, 2), [width], self.gamma, self.beta, 1e-5).transpose(1, 2)


class RelativeAttention(nn.Module):
    """Self-attention whose scores and values also see a learnt embedding of
    each neighbour's offset, up to WINDOW positions either way."""

    def __init__(self, q, k, v, o, rel_k, rel_v, heads):
        super().__init__()
        self.q, self.k, self.v, self.o = q, k, v, o
        self.register_buffer("rel_k", _tensor(rel_k[0]))
        self.register_buffer("rel_v", _tensor(rel_v[0]))
        self.heads = heads
        self.window = (rel_k.shape[1] - 1) // 2

    def forward(self, x, mask):
        frames = x.shape[2]
        width = x.shape[1] // self.heads
        q = self.q(x).view(self.heads, width, frames).transpose(1, 2) / math.sqrt(width)
        k = self.k(x).view(self.heads, width, frames).transpose(1, 2)
        v = self.v(x).view(self.heads, width, frames).transpose(1, 2)
        # offset[i, j] = j - i, as a one-hot over the window (zero outside it)
        positions = torch.arange(frames, device=x.device)
        offset = positions.view(1, -1) - positions.view(-1, 1) + self.window
        inside = ((offset >= 0) & (offset <= 2 * self.window)).to(x.dtype)
        onehot = F.one_hot(offset.clamp(0, 2 * self.window), 2 * self.window + 1).to(x.dtype) * inside.unsqueeze(2)
        scores = torch.matmul(q, k.transpose(1, 2))
        scores = scores + torch.einsum("hir,ijr->hij", torch.matmul(q, self.rel_k.t()), onehot)
        pair = mask.view(1, frames, 1) * mask.view(1, 1, frames)
        scores = scores.masked_fill(pair == 0, -1e4)
        weights = F.softmax(scores, dim=-1)
        out = torch.matmul(weights, v) + torch.matmul(torch.einsum("hij,ijr->hir", weights, onehot), self.rel_v)
        return self.o(out.transpose(1, 2).reshape(1, self.heads * width, frames))


class EncoderLayer(nn.Module):
    def __init__(self, attention, norm1, ffn1, ffn2, norm2):
        super().__init__()
        self.attention, self.norm1, self.ffn1, self.ffn2, self.norm2 = attention, norm1, ffn1, ffn2, norm2

    def forward(self, x, mask):
        x = self.norm1(x + self.attention(x, mask))
        y = self.ffn2(torch.relu(self.ffn1(x * mask)) * mask) * mask
        return self.norm2(x + y)


class SeparableStack(nn.Module):
    """Dilated depthwise convolutions, each with a pointwise one, two norms
    and GELUs, added to what they read."""

    def __init__(self, depthwise, pointwise, norms1, norms2):
        super().__init__()
        self.depthwise = nn.ModuleList(depthwise)
        self.pointwise = nn.ModuleList(pointwise)
        self.norms1 = nn.ModuleList(norms1)
        self.norms2 = nn.ModuleList(norms2)

    def forward(self, x, mask):
        for depthwise, norm1, pointwise, norm2 in zip(self.depthwise, self.norms1, self.pointwise, self.norms2):
            y = F.gelu(norm1(depthwise(x * mask)))
            y = F.gelu(norm2(pointwise(y)))
            x = x + y
        return x * mask


def _knots(raw, bound: float, smallest: float):
    """The bin edges and sizes on [-BOUND, BOUND] of unnormalised widths RAW."""
    bins = raw.shape[-1]
    share = smallest + (1 - smallest * bins) * F.softmax(raw, dim=-1)
    edges = F.pad(torch.cumsum(share, dim=-1), [1, 0], value=0.0) * (2 * bound) - bound
    edges = torch.cat([torch.full_like(edges[..., :1], -bound), edges[..., 1:-1],
                       torch.full_like(edges[..., :1], bound)], dim=-1)
    return edges, edges[..., 1:] - edges[..., :-1]


def spline_inverse(x, widths, heights, slopes, bound: float):
    """The inverse of a monotone rational-quadratic spline on [-BOUND, BOUND]
    (bins from the unnormalised WIDTHS, HEIGHTS and inner SLOPES on the last
    axis), the identity outside it."""
    smallest = 1e-3
    bins = widths.shape[-1]
    edge = math.log(math.exp(1 - smallest) - 1)
    slopes = smallest + F.softplus(F.pad(slopes, [1, 1], value=edge))
    inside = (x >= -bound) & (x <= bound)
    y = x.clamp(-bound, bound)
    x_edges, x_sizes = _knots(widths, bound, smallest)
    y_edges, y_sizes = _knots(heights, bound, smallest)
    search = torch.cat([y_edges[..., :-1], y_edges[..., -1:] + 1e-6], dim=-1)
    index = ((y.unsqueeze(-1) >= search).sum(dim=-1) - 1).clamp(0, bins - 1).unsqueeze(-1)
    x0 = x_edges.gather(-1, index).squeeze(-1)
    w = x_sizes.gather(-1, index).squeeze(-1)
    y0 = y_edges.gather(-1, index).squeeze(-1)
    h = y_sizes.gather(-1, index).squeeze(-1)
    delta = (y_sizes / x_sizes).gather(-1, index).squeeze(-1)
    d0 = slopes[..., :-1].gather(-1, index).squeeze(-1)
    d1 = slopes[..., 1:].gather(-1, index).squeeze(-1)
    rise = y - y0
    curve = d0 + d1 - 2 * delta
    a = rise * curve + h * (delta - d0)
    b = h * d0 - rise * curve
    c = -delta * rise
    root = (2 * c) / (-b - torch.sqrt((b * b - 4 * a * c).clamp(min=0.0)))
    return torch.where(inside, root * w + x0, x)


class SplineFlow(nn.Module):
    """One spline coupling of the duration flow, run backwards: the second
    channel through the spline the first one and the text choose."""

    def __init__(self, pre, stack, proj, bound: float):
        super().__init__()
        self.pre, self.stack, self.proj, self.bound = pre, stack, proj, bound

    def forward(self, z, mask, condition):
        first, second = z[:, :1], z[:, 1:]
        h = self.proj(self.stack(self.pre(first) + condition, mask)) * mask
        frames = h.shape[2]
        width = self.pre.weight.shape[0]
        bins = (h.shape[1] + 1) // 3
        h = h.reshape(1, 1, h.shape[1], frames).permute(0, 1, 3, 2)
        second = spline_inverse(second, h[..., :bins] / math.sqrt(width), h[..., bins:2 * bins] / math.sqrt(width),
                                h[..., 2 * bins:], self.bound)
        return torch.cat([first, second], dim=1) * mask


class DurationFlow(nn.Module):
    """The stochastic duration predictor run backwards from zero noise: the
    log duration of every token."""

    def __init__(self, pre, stack, proj, flows, mean, scale_exponent):
        super().__init__()
        self.pre, self.stack, self.proj = pre, stack, proj
        self.flows = nn.ModuleList(flows)
        self.register_buffer("mean", _tensor(mean))
        self.register_buffer("scale_exponent", _tensor(scale_exponent))

    def forward(self, x, mask):
        condition = self.proj(self.stack(self.pre(x), mask)) * mask
        z = torch.zeros(1, 2, x.shape[2], dtype=x.dtype, device=x.device)
        for flow in self.flows:
            z = flow(torch.flip(z, [1]), mask, condition)
        z = torch.flip(z, [1])
        z = (z - self.mean) * torch.exp(self.scale_exponent) * mask
        return z[:, 0]


class GatedLayer(nn.Module):
    def __init__(self, dilated, mix, last: bool):
        super().__init__()
        self.dilated, self.mix, self.last = dilated, mix, last

    def forward(self, x, skip, mask):
        hidden = x.shape[1]
        a = self.dilated(x)
        out = self.mix(torch.tanh(a[:, :hidden]) * torch.sigmoid(a[:, hidden:]))
        if self.last:
            return x, skip + out
        return (x + out[:, :hidden]) * mask, skip + out[:, hidden:]


class Coupling(nn.Module):
    """One affine coupling of the latent flow, run backwards."""

    def __init__(self, pre, layers, post):
        super().__init__()
        self.pre, self.post = pre, post
        self.layers = nn.ModuleList(layers)

    def forward(self, z, mask):
        half = z.shape[1] // 2
        first, second = z[:, :half], z[:, half:]
        h = self.pre(first) * mask
        skip = torch.zeros_like(h)
        for layer in self.layers:
            h, skip = layer(h, skip, mask)
        stats = self.post(skip * mask) * mask
        if stats.shape[1] == half:
            second = (second - stats) * mask
        else:
            second = (second - stats[:, :half]) * torch.exp(-stats[:, half:]) * mask
        return torch.cat([first, second], dim=1)


class ResidualBlock(nn.Module):
    """Leaky-ReLU convolutions added back to their input: one per step (SECOND
    empty) or in pairs."""

    def __init__(self, first, second, slope: float):
        super().__init__()
        self.first = nn.ModuleList(first)
        self.second = nn.ModuleList(second)
        self.paired = len(second) > 0
        self.slope = slope

    def forward(self, x):
        if self.paired:
            for a, b in zip(self.first, self.second):
                x = x + b(F.leaky_relu(a(F.leaky_relu(x, self.slope)), self.slope))
        else:
            for a in self.first:
                x = x + a(F.leaky_relu(x, self.slope))
        return x


class Stage(nn.Module):
    def __init__(self, up, blocks, slope: float):
        super().__init__()
        self.up = up
        self.blocks = nn.ModuleList(blocks)
        self.slope = slope

    def forward(self, x):
        x = self.up(F.leaky_relu(x, self.slope))
        total = torch.zeros_like(x)
        for block in self.blocks:
            total = total + block(x)
        return total / len(self.blocks)


class Vocoder(nn.Module):
    def __init__(self, pre, stages, post, final_slope: float):
        super().__init__()
        self.pre, self.post = pre, post
        self.stages = nn.ModuleList(stages)
        self.final_slope = final_slope

    def forward(self, z):
        x = self.pre(z)
        for stage in self.stages:
            x = stage(x)
        return torch.tanh(self.post(F.leaky_relu(x, self.final_slope)))


class TextEncoder(nn.Module):
    def __init__(self, embedding, layers, proj):
        super().__init__()
        self.register_buffer("embedding", _tensor(embedding))
        self.layers = nn.ModuleList(layers)
        self.proj = proj

    def forward(self, tokens, mask):
        """TOKENS [1, N] (rows of the embedding), MASK [1, 1, N] -> the
        hidden state and the prior's mean and log scale, each [1, C, N]."""
        width = self.embedding.shape[1]
        x = F.embedding(tokens, self.embedding).transpose(1, 2) * math.sqrt(width) * mask
        for layer in self.layers:
            x = layer(x, mask)
        x = x * mask
        stats = self.proj(x) * mask
        return x, stats[:, :width], stats[:, width:]


class LatentFlow(nn.Module):
    """The couplings run backwards, each after a flip of the channels."""

    def __init__(self, couplings):
        super().__init__()
        self.couplings = nn.ModuleList(couplings)

    def forward(self, z, mask):
        for coupling in self.couplings:
            z = coupling(torch.flip(z, [1]), mask)
        return z


# ---- the voice, read from its graph -----------------------------------------------------


class Voice:
    """The layers of the VITS voice at PATH (.onnx), each weight found by its
    training name; a weight the exporter left unnamed (a folded convolution,
    a folded scale) is named by the node that reads it. Convolutions take
    their dilation, groups, stride and padding from that node."""

    def __init__(self, path):
        self.path = path
        self.graph = OnnxGraph(path)
        self.weights = {}
        self.nodes = {}
        for name in self.graph.initializers:
            readers = self.graph.consumers.get(name, [])
            if not name.startswith("onnx::"):
                self.weights[name] = name
                for node, slot in readers:
                    if node.op in ("Conv", "ConvTranspose") and slot == 1:
                        self.nodes[name] = node
                continue
            for node, slot in readers:
                if node.op in ("Conv", "ConvTranspose") and slot == 1 and len(node.inputs) > 2 \
                        and node.inputs[2].endswith(".bias") and not node.inputs[2].startswith("onnx::"):
                    named = node.inputs[2][:-len(".bias")] + ".weight"
                    self.weights[named] = name
                    self.nodes[named] = node
                elif node.op == "Exp" and node.name.endswith("/flows.0/Exp") and node.name.startswith("/dp/"):
                    self.weights["dp.flows.0.scale_exponent"] = name
        self.width = None

    def has(self, name):
        return name in self.weights

    def array(self, name, shape=None):
        if name not in self.weights:
            raise ConvertError(f"{self.path}: no weight {name}")
        value = self.graph.array(self.weights[name])
        if shape is not None and list(value.shape) != list(shape):
            raise ConvertError(f"{self.path}: {name} has the shape {list(value.shape)}, not {list(shape)}")
        return value

    def conv(self, stem, transposed=False, bias=True):
        weight = self.array(stem + ".weight")
        if weight.ndim != 3:
            raise ConvertError(f"{self.path}: {stem}.weight has the shape {list(weight.shape)}, not a 1-D convolution's")
        node = self.nodes.get(stem + ".weight")
        attributes = node.attributes if node is not None else {}
        dilation = (attributes.get("dilations") or [1])[0]
        groups = attributes.get("group") or 1
        stride = (attributes.get("strides") or [1])[0]
        padding = (attributes.get("pads") or [0])[0]
        channels = weight.shape[1] if transposed else weight.shape[0]
        b = self.array(stem + ".bias", [channels]) if bias and self.has(stem + ".bias") else None
        if bias and b is None and not stem.endswith("conv_post"):
            raise ConvertError(f"{self.path}: no weight {stem}.bias")
        return Conv(weight, b, dilation, groups, stride, padding, transposed)

    def norm(self, stem, width):
        return ChannelNorm(self.array(stem + ".gamma", [width]), self.array(stem + ".beta", [width]))

    def count(self, prefix):
        """How many numbered children PREFIX.0, PREFIX.1, ... have weights."""
        n = 0
        while any(k.startswith(f"{prefix}.{n}.") for k in self.weights):
            n += 1
        return n

    def stack(self, prefix, width):
        layers = self.count(prefix + ".convs_sep")
        if layers == 0:
            raise ConvertError(f"{self.path}: no weight {prefix}.convs_sep.0.weight")
        return SeparableStack([self.conv(f"{prefix}.convs_sep.{i}") for i in range(layers)],
                              [self.conv(f"{prefix}.convs_1x1.{i}") for i in range(layers)],
                              [self.norm(f"{prefix}.norms_1.{i}", width) for i in range(layers)],
                              [self.norm(f"{prefix}.norms_2.{i}", width) for i in range(layers)])

    def encoder(self, embedding):
        width = embedding.shape[1]
        layers = self.count("enc_p.encoder.attn_layers")
        if layers == 0:
            raise ConvertError(f"{self.path}: no weight enc_p.encoder.attn_layers.0.conv_q.weight")
        built = []
        for i in range(layers):
            a = f"enc_p.encoder.attn_layers.{i}"
            rel_k = self.array(a + ".emb_rel_k")
            if rel_k.ndim != 3 or rel_k.shape[0] != 1 or width % rel_k.shape[2] or rel_k.shape[1] % 2 == 0:
                raise ConvertError(f"{self.path}: {a}.emb_rel_k has the shape {list(rel_k.shape)}")
            attention = RelativeAttention(self.conv(a + ".conv_q"), self.conv(a + ".conv_k"), self.conv(a + ".conv_v"),
                                          self.conv(a + ".conv_o"), rel_k, self.array(a + ".emb_rel_v", rel_k.shape),
                                          width // rel_k.shape[2])
            f = f"enc_p.encoder.ffn_layers.{i}"
            built.append(EncoderLayer(attention, self.norm(f"enc_p.encoder.norm_layers_1.{i}", width),
                                      self.conv(f + ".conv_1"), self.conv(f + ".conv_2"),
                                      self.norm(f"enc_p.encoder.norm_layers_2.{i}", width)))
        proj = self.conv("enc_p.proj")
        if proj.weight.shape[0] != 2 * width:
            raise ConvertError(f"{self.path}: enc_p.proj.weight gives {proj.weight.shape[0]} channels, not {2 * width}")
        return TextEncoder(embedding, built, proj)

    def durations(self, width, bound=5.0):
        flows = sorted(int(k.split(".")[2]) for k in self.weights
                       if k.startswith("dp.flows.") and k.endswith(".pre.weight"))
        if not flows:
            raise ConvertError(f"{self.path}: no weight dp.flows.N.pre.weight (a stochastic duration predictor)")
        inner = self.array(f"dp.flows.{flows[0]}.pre.weight").shape[0]
        splines = [SplineFlow(self.conv(f"dp.flows.{i}.pre"), self.stack(f"dp.flows.{i}.convs", inner),
                              self.conv(f"dp.flows.{i}.proj"), bound) for i in reversed(flows)]
        mean = self.array("dp.flows.0.m", [2, 1])
        return DurationFlow(self.conv("dp.pre"), self.stack("dp.convs", self.array("dp.pre.weight").shape[0]),
                            self.conv("dp.proj"), splines, mean, self.array("dp.flows.0.scale_exponent", [2, 1]))

    def flow(self, width):
        indices = sorted({int(k.split(".")[2]) for k in self.weights if k.startswith("flow.flows.")})
        if not indices:
            raise ConvertError(f"{self.path}: no weight flow.flows.0.pre.weight")
        couplings = []
        for i in reversed(indices):
            stem = f"flow.flows.{i}"
            pre = self.conv(stem + ".pre")
            if pre.weight.shape[1] * 2 != width:
                raise ConvertError(f"{self.path}: {stem}.pre.weight reads {pre.weight.shape[1]} channels, "
                                   f"half of a latent of {width}")
            n = self.count(stem + ".enc.in_layers")
            layers = [GatedLayer(self.conv(f"{stem}.enc.in_layers.{j}"), self.conv(f"{stem}.enc.res_skip_layers.{j}"),
                                 j == n - 1) for j in range(n)]
            couplings.append(Coupling(pre, layers, self.conv(stem + ".post")))
        return LatentFlow(couplings)

    def slopes(self):
        """The leaky ReLUs' slopes: the decoder's stages', its last one's."""
        values = [n.attributes.get("alpha") for n in self.graph.nodes
                  if n.op == "LeakyRelu" and n.name.startswith("/dec/")]
        values = [0.01 if v is None else v for v in values]
        if not values:
            raise ConvertError(f"{self.path}: a decoder without leaky ReLUs")
        return values[0], values[-1]

    def vocoder(self, width):
        stages = self.count("dec.ups")
        blocks = self.count("dec.resblocks")
        if stages == 0 or blocks % stages:
            raise ConvertError(f"{self.path}: {blocks} residual blocks do not share out over {stages} upsamplings")
        slope, final = self.slopes()
        per = blocks // stages
        built, hop = [], 1
        for i in range(stages):
            up = self.conv(f"dec.ups.{i}", transposed=True)
            hop *= up.stride
            group = []
            for j in range(i * per, (i + 1) * per):
                r = f"dec.resblocks.{j}"
                if self.has(f"{r}.convs1.0.weight"):
                    n = self.count(r + ".convs1")
                    group.append(ResidualBlock([self.conv(f"{r}.convs1.{k}") for k in range(n)],
                                               [self.conv(f"{r}.convs2.{k}") for k in range(n)], slope))
                else:
                    n = self.count(r + ".convs")
                    group.append(ResidualBlock([self.conv(f"{r}.convs.{k}") for k in range(n)], [], slope))
            built.append(Stage(up, group, slope))
        pre = self.conv("dec.conv_pre")
        if pre.weight.shape[1] != width:
            raise ConvertError(f"{self.path}: dec.conv_pre.weight reads {pre.weight.shape[1]} channels, not {width}")
        return Vocoder(pre, built, self.conv("dec.conv_post", bias=False), final), hop


class Resampler(nn.Module):
    """Rational-rate resampling (UP output samples for every DOWN input
    ones) by a Hann-windowed sinc below both rates' Nyquist frequency, as one
    fixed matrix applied to overlapping blocks of the input."""

    def __init__(self, up, down, taps=16):
        super().__init__()
        ratio = up / down
        cutoff = 0.95 * 0.5 * min(1.0, ratio)  # cycles per input sample
        half = int(math.ceil(taps / min(1.0, ratio)))
        matrix = np.zeros((down + 2 * half, up))
        for m in range(up):
            position = m * down / up + half
            for k in range(down + 2 * half):
                t = position - k
                if abs(t) < half:
                    matrix[k, m] = 2 * cutoff * np.sinc(2 * cutoff * t) * 0.5 * (1 + math.cos(math.pi * t / half))
        matrix /= matrix.sum(axis=0, keepdims=True)
        self.register_buffer("matrix", _tensor(matrix))
        self.up, self.down, self.half = up, down, half

    def forward(self, x, count: int):
        """X [1, N] to COUNT samples at the new rate."""
        blocks = (count + self.up - 1) // self.up
        x = x[:, :blocks * self.down + self.half]
        x = F.pad(x, [self.half, blocks * self.down + self.half - x.shape[1]])
        windows = x.unfold(1, self.down + 2 * self.half, self.down)[:, :blocks]
        return torch.matmul(windows, self.matrix).reshape(1, blocks * self.up)[:, :count]
