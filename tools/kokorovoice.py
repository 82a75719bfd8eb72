"""What tools/kokoro-convert reads and builds: Kokoro's whole network as one
ONNX graph, cut into the engine's seven stages at the tensors where each
stage ends, and each piece written out as TorchScript source that runs the
graph's own operations on its own weights.

The ONNX file is read with tools/vitsvoice.py's small protobuf reader
(extended here to the attribute kinds this graph uses: strings, float lists
and tensors); the pieces need torch.
"""

import re
import struct

import numpy as np

from mlprogram import ConvertError
from vitsvoice import OnnxGraph, fields, _packed_ints, _text

# ONNX element types -> torch dtype names in the emitted source.
_TORCH_TYPES = {1: "torch.float32", 6: "torch.int32", 7: "torch.int64", 9: "torch.bool", 10: "torch.float32",
                11: "torch.float64"}


class Graph(OnnxGraph):
    """An ONNX graph whose node attributes are read whole (strings, float
    lists, tensors), with the producer of each value."""

    def __init__(self, path):
        super().__init__(path)
        self.producer = {}
        for node in self.nodes:
            for name in node.outputs:
                if name:
                    self.producer[name] = node

    def _attribute(self, span):
        key, ints, floats, number, integer, text, tensor = "", [], [], None, None, None, None
        for n, w, v in fields(self.data, span[0], span[1], self.path):
            if n == 1 and w == 2:
                key = _text(self.data, v)
            elif n == 2 and w == 5:
                number = struct.unpack("<f", struct.pack("<I", v))[0]
            elif n == 3 and w == 0:
                integer = v - (1 << 64) if v >= 1 << 63 else v
            elif n == 4 and w == 2:
                text = _text(self.data, v)
            elif n == 5 and w == 2:
                _, entry = self._tensor(v)
                tensor = self._value(entry)
            elif n == 7 and w == 2:
                raw = bytes(self.data[v[0]:v[1]])
                floats.extend(struct.unpack(f"<{len(raw) // 4}f", raw))
            elif n == 7 and w == 5:
                floats.append(struct.unpack("<f", struct.pack("<I", v))[0])
            elif n == 8 and w == 2:
                ints.extend(_packed_ints(self.data, v, self.path))
            elif n == 8 and w == 0:
                ints.append(v - (1 << 64) if v >= 1 << 63 else v)
        for found in (tensor, text, ints or None, floats or None, integer, number):
            if found is not None:
                return key, found
        return key, None

    def _value(self, entry):
        from vitsvoice import _NUMPY

        dtype, dims, span = entry
        return np.frombuffer(self.data[span[0]:span[1]], dtype=_NUMPY[dtype]).reshape(dims).copy()

    def value(self, name):
        """An initializer as numpy, in its own element type."""
        return self._value(self.initializers[name])

    def cut(self, feeds, outputs):
        """The nodes that compute OUTPUTS from the values FEEDS names (and
        the weights), in graph order; a value neither fed, stored nor made
        by a node inside the cut is an error naming it."""
        missing = [name for name in outputs if name not in self.producer and name not in feeds]
        if missing:
            raise ConvertError(f"{self.path}: the graph has no value {missing[0]!r}")
        needed, stack, seen = set(), list(outputs), set()
        while stack:
            name = stack.pop()
            if name in seen or name in feeds or name in self.initializers or name == "":
                continue
            seen.add(name)
            node = self.producer.get(name)
            if node is None:
                raise ConvertError(f"{self.path}: the value {name!r} is neither made inside the stage nor given to it")
            if id(node) not in needed:
                needed.add(id(node))
                stack.extend(node.inputs)
        return [node for node in self.nodes if id(node) in needed]


# ---- TorchScript source of a cut --------------------------------------------------------

HELPERS = '''
def _ints(t: Tensor) -> List[int]:
    values: List[int] = t.reshape(-1).to(torch.int64).tolist()
    return values


def _broadcast(a: List[int], b: List[int]) -> List[int]:
    n = max(len(a), len(b))
    a = [1] * (n - len(a)) + a
    b = [1] * (n - len(b)) + b
    out: List[int] = []
    for i in range(n):
        out.append(b[i] if a[i] == 1 else a[i])
    return out


def _reshape(x: Tensor, shape: Tensor) -> Tensor:
    dims = _ints(shape)
    for i in range(len(dims)):
        if dims[i] == 0:
            dims[i] = x.shape[i]
    return x.reshape(dims)


def _expand(x: Tensor, shape: Tensor) -> Tensor:
    dims = _broadcast(list(x.shape), _ints(shape))
    while x.dim() < len(dims):
        x = x.unsqueeze(0)
    return x.expand(dims)


def _slice(x: Tensor, starts: Tensor, ends: Tensor, axes: Tensor, steps: Tensor) -> Tensor:
    s = _ints(starts)
    e = _ints(ends)
    a = _ints(axes)
    st = _ints(steps)
    for i in range(len(s)):
        axis = a[i] if a[i] >= 0 else a[i] + x.dim()
        size = x.shape[axis]
        begin = s[i] + size if s[i] < 0 else s[i]
        end = e[i] + size if e[i] < 0 else e[i]
        begin = min(max(begin, 0), size)
        end = min(max(end, 0), size)
        if st[i] < 0:
            raise RuntimeError("negative slice steps are not supported")
        x = torch.ops.aten.slice(x, axis, begin, end, st[i])
    return x


def _unsqueeze(x: Tensor, axes: Tensor) -> Tensor:
    a = _ints(axes)
    rank = x.dim() + len(a)
    fixed: List[int] = []
    for v in a:
        fixed.append(v + rank if v < 0 else v)
    fixed.sort()
    for v in fixed:
        x = x.unsqueeze(v)
    return x


def _squeeze(x: Tensor, axes: Tensor) -> Tensor:
    a = _ints(axes)
    fixed: List[int] = []
    for v in a:
        fixed.append(v + x.dim() if v < 0 else v)
    fixed.sort(reverse=True)
    for v in fixed:
        x = x.squeeze(v)
    return x


def _gather(x: Tensor, index: Tensor, axis: int) -> Tensor:
    if axis < 0:
        axis += x.dim()
    index = torch.where(index < 0, index + x.shape[axis], index).to(torch.int64)
    flat = x.index_select(axis, index.reshape(-1))
    shape = list(x.shape[:axis]) + list(index.shape) + list(x.shape[axis + 1:])
    return flat.reshape(shape)


def _atan_quotient(a: Tensor, b: Tensor) -> Tensor:
    # The phase of an empty spectral bin (0 / 0) is 0, as atan2 has it,
    # not the NaN that would run through every later layer.
    empty = torch.logical_and(a == 0, b == 0)
    return torch.where(empty, torch.zeros_like(a), torch.atan(a / torch.where(empty, torch.ones_like(b), b)))


def _div(a: Tensor, b: Tensor) -> Tensor:
    if a.is_floating_point() or b.is_floating_point():
        return a / b
    return torch.div(a, b, rounding_mode="trunc")


def _reduce_axes(x: Tensor, axes: Tensor) -> List[int]:
    out: List[int] = []
    for v in _ints(axes):
        out.append(v + x.dim() if v < 0 else v)
    return out


def _cumsum(x: Tensor, axis: Tensor, exclusive: int, reverse: int) -> Tensor:
    a = _ints(axis)[0]
    if reverse:
        x = x.flip([a])
    out = torch.cumsum(x, a)
    if exclusive:
        out = out - x
    if reverse:
        out = out.flip([a])
    return out


def _pad(x: Tensor, pads: Tensor, mode: str, value: float) -> Tensor:
    p = _ints(pads)
    rank = len(p) // 2
    torch_pads: List[int] = []
    for i in range(rank - 1, -1, -1):
        torch_pads.append(p[i])
        torch_pads.append(p[i + rank])
    while len(torch_pads) > 2 and torch_pads[-1] == 0 and torch_pads[-2] == 0:
        torch_pads = torch_pads[:-2]
    if mode == "reflect":
        lead = 0
        while x.dim() - lead > len(torch_pads) // 2 + 2:
            lead += 1
        shape = list(x.shape)
        flat = x.reshape([-1] + shape[lead + 1:]) if lead > 0 else x
        out = F.pad(flat, torch_pads, mode="reflect")
        return out.reshape(shape[:lead + 1] + list(out.shape[1:])) if lead > 0 else out
    return F.pad(x, torch_pads, mode="constant", value=value)


def _scatter_nd(data: Tensor, indices: Tensor, updates: Tensor) -> Tensor:
    out = data.clone()
    k = indices.shape[-1]
    idx = indices.reshape(-1, k)
    flat_updates = updates.reshape([idx.shape[0]] + list(data.shape[k:]))
    columns: List[Optional[Tensor]] = []
    for i in range(k):
        columns.append(idx[:, i])
    out.index_put_(columns, flat_updates)
    return out


def _stft(signal: Tensor, step: Tensor, window: Tensor, length: Tensor, onesided: int) -> Tensor:
    n = _ints(length)[0] if length.numel() > 0 else window.shape[0]
    hop = _ints(step)[0]
    x = signal
    if x.dim() == 3:
        x = x[:, :, 0]
    frames = x.unfold(1, n, hop)
    if window.numel() > 0:
        frames = frames * window
    if onesided:
        spectrum = torch.fft.rfft(frames, dim=-1)
    else:
        spectrum = torch.fft.fft(frames, dim=-1)
    return torch.stack([spectrum.real, spectrum.imag], -1)


def _resize(x: Tensor, scales: Tensor, mode: str) -> Tensor:
    s: List[float] = scales.to(torch.float64).tolist()
    if len(s) < 3 or s[0] != 1.0 or s[1] != 1.0:
        raise RuntimeError("only the last dimensions are resized")
    factors: List[float] = s[2:]
    if mode == "linear":
        return F.interpolate(x, scale_factor=factors, mode="linear", align_corners=False)
    return F.interpolate(x, scale_factor=factors, mode="nearest")


def _lstm(x: Tensor, h0: Tensor, c0: Tensor, params: List[Tensor], bidirectional: bool) -> Tuple[Tensor, Tensor, Tensor]:
    out, h, c = torch.lstm(x, [h0, c0], params, True, 1, 0.0, False, bidirectional, False)
    dirs = 2 if bidirectional else 1
    return out.reshape(out.shape[0], out.shape[1], dirs, -1).permute(0, 2, 1, 3), h, c
'''


def _ident(name, table):
    if name not in table:
        table[name] = f"v{len(table)}"
    return table[name]


def _lstm_params(graph, node):
    """The LSTM's weights in torch's order (gates input, forget, cell,
    output; the graph keeps input, output, forget, cell)."""
    w, r, b = graph.value(node.inputs[1]), graph.value(node.inputs[2]), graph.value(node.inputs[3])
    hidden = node.attributes.get("hidden_size")
    if w.ndim != 3 or r.shape[2] != hidden or b.shape[1] != 8 * hidden:
        raise ConvertError(f"{graph.path}: the LSTM {node.name!r} has weights {list(w.shape)}, {list(r.shape)}, "
                           f"{list(b.shape)} for {hidden} hidden units")
    order = [0, 2, 3, 1]

    def gates(m):
        return np.concatenate([m[i * hidden:(i + 1) * hidden] for i in order], 0).astype(np.float32)

    params = []
    for d in range(w.shape[0]):
        params += [gates(w[d]), gates(r[d]), gates(b[d][:4 * hidden]), gates(b[d][4 * hidden:])]
    return params


class Source:
    """The TorchScript source of one cut, and the weights it reads."""

    def __init__(self, graph, feeds, outputs):
        self.graph, self.feeds, self.outputs = graph, feeds, outputs
        self.names, self.buffers, self.lines = {}, {}, []
        for node in graph.cut(set(feeds), outputs):
            self._emit(node)

    def _buffer(self, name):
        if name not in self.buffers:
            value = self.graph.value(name)
            if value.dtype in (np.float16, np.float64):
                value = value.astype(np.float32)
            self.buffers[name] = (f"w{len(self.buffers)}", value)
        return f"self.{self.buffers[name][0]}"

    def _array(self, key, array):
        self.buffers[key] = (f"w{len(self.buffers)}", array)
        return f"self.{self.buffers[key][0]}"

    def ref(self, name):
        if name in self.feeds:
            return _ident(name, self.names)
        if name in self.graph.initializers:
            return self._buffer(name)
        if name not in self.names:
            raise ConvertError(f"{self.graph.path}: the value {name!r} is read before it is made")
        return self.names[name]

    def _emit(self, node):
        g, a, op = self.graph, node.attributes, node.op
        ins = [self.ref(i) if i else None for i in node.inputs]
        outs = [_ident(o, self.names) if o else "_" for o in node.outputs]
        out = outs[0]
        binary = {"Add": "+", "Sub": "-", "Mul": "*", "Pow": "**"}
        compare = {"Equal": "torch.eq", "Greater": "torch.gt", "Less": "torch.lt", "GreaterOrEqual": "torch.ge",
                   "And": "torch.logical_and"}
        unary = {"Sqrt": "torch.sqrt", "Sin": "torch.sin", "Cos": "torch.cos", "Tanh": "torch.tanh",
                 "Exp": "torch.exp", "Atan": "torch.atan", "Sigmoid": "torch.sigmoid", "Floor": "torch.floor",
                 "Round": "torch.round"}
        quotient = g.producer.get(node.inputs[0]) if op == "Atan" else None
        if quotient is not None and quotient.op == "Div" and node.inputs[0] not in self.feeds:
            op = "AtanOfQuotient"
        if op == "AtanOfQuotient":
            line = f"{out} = _atan_quotient({self.ref(quotient.inputs[0])}, {self.ref(quotient.inputs[1])})"
        elif op in binary:
            line = f"{out} = {ins[0]} {binary[op]} {ins[1]}"
        elif op == "Div":
            line = f"{out} = _div({ins[0]}, {ins[1]})"
        elif op in compare:
            line = f"{out} = {compare[op]}({ins[0]}, {ins[1]})"
        elif op in unary:
            line = f"{out} = {unary[op]}({ins[0]})"
        elif op == "MatMul":
            line = f"{out} = torch.matmul({ins[0]}, {ins[1]})"
        elif op == "Gemm":
            left = f"{ins[0]}.t()" if a.get("transA") else ins[0]
            right = f"{ins[1]}.t()" if a.get("transB") else ins[1]
            alpha, beta = a.get("alpha", 1.0), a.get("beta", 1.0)
            line = f"{out} = {alpha!r} * torch.matmul({left}, {right})"
            if ins[2] is not None:
                line += f" + {beta!r} * {ins[2]}"
        elif op == "Transpose":
            line = f"{out} = {ins[0]}.permute({a['perm']})"
        elif op == "Reshape":
            line = f"{out} = _reshape({ins[0]}, {ins[1]})"
        elif op == "Shape":
            start, end = a.get("start", 0), a.get("end")
            line = f"{out} = torch.tensor({ins[0]}.shape, dtype=torch.int64)[{start}:{'' if end is None else end}]"
        elif op == "Unsqueeze":
            line = f"{out} = _unsqueeze({ins[0]}, {ins[1]})"
        elif op == "Squeeze":
            line = (f"{out} = _squeeze({ins[0]}, {ins[1]})" if len(ins) > 1 and ins[1] is not None
                    else f"{out} = {ins[0]}.squeeze()")
        elif op == "Slice":
            axes = ins[3] if len(ins) > 3 and ins[3] else f"torch.arange({ins[1]}.numel())"
            steps = ins[4] if len(ins) > 4 and ins[4] else f"torch.ones_like({ins[1]})"
            line = f"{out} = _slice({ins[0]}, {ins[1]}, {ins[2]}, {axes}, {steps})"
        elif op == "Gather":
            line = f"{out} = _gather({ins[0]}, {ins[1]}, {a.get('axis', 0)})"
        elif op == "Concat":
            line = f"{out} = torch.cat([{', '.join(ins)}], {a['axis']})"
        elif op == "Cast":
            line = f"{out} = {ins[0]}.to({_TORCH_TYPES[a['to']]})"
        elif op in ("ReduceMean", "ReduceSum"):
            keep = bool(a.get("keepdims", 1))
            fn = "torch.mean" if op == "ReduceMean" else "torch.sum"
            if len(ins) > 1 and ins[1] is not None:
                axes = f"_reduce_axes({ins[0]}, {ins[1]})"
            else:
                axes = f"_reduce_axes({ins[0]}, torch.tensor({a['axes']}))"
            line = f"{out} = {fn}({ins[0]}, {axes}, {keep})"
        elif op == "Softmax":
            line = f"{out} = torch.softmax({ins[0]}, {a.get('axis', -1)})"
        elif op == "LeakyRelu":
            line = f"{out} = F.leaky_relu({ins[0]}, {a.get('alpha', 0.01)!r})"
        elif op == "LayerNormalization":
            axis = a.get("axis", -1)
            if axis != -1:
                raise ConvertError(f"{g.path}: {node.name}: layer norm over axis {axis}")
            bias = ins[2] if len(ins) > 2 and ins[2] else "None"
            line = (f"{out} = F.layer_norm({ins[0]}, [{ins[1]}.shape[0]], {ins[1]}, {bias}, "
                    f"{a.get('epsilon', 1e-5)!r})")
        elif op in ("Conv", "ConvTranspose"):
            line = self._conv(node, ins, out)
        elif op == "Where":
            line = f"{out} = torch.where({ins[0]}, {ins[1]}, {ins[2]})"
        elif op == "ConstantOfShape":
            value = a.get("value")
            value = np.zeros(1, np.float32) if value is None else value.reshape(-1)
            dtype = {np.dtype("float32"): "torch.float32", np.dtype("int64"): "torch.int64",
                     np.dtype("int32"): "torch.int32"}[value.dtype]
            line = f"{out} = torch.full(_ints({ins[0]}), {value[0].item()!r}, dtype={dtype})"
        elif op == "Expand":
            line = f"{out} = _expand({ins[0]}, {ins[1]})"
        elif op == "CumSum":
            line = f"{out} = _cumsum({ins[0]}, {ins[1]}, {a.get('exclusive', 0)}, {a.get('reverse', 0)})"
        elif op == "Range":
            line = (f"{out} = torch.arange({ins[0]}.item(), {ins[1]}.item(), {ins[2]}.item(), "
                    f"dtype={ins[0]}.dtype)")
        elif op == "Pad":
            mode = a.get("mode") or "constant"
            if mode not in ("constant", "reflect"):
                raise ConvertError(f"{g.path}: {node.name}: padding mode {mode!r}")
            value = "0.0"
            if len(ins) > 2 and ins[2] is not None:
                value = f"float({ins[2]}.item())"
            line = f"{out} = _pad({ins[0]}, {ins[1]}, {mode!r}, {value})"
        elif op == "Clip":
            low = ins[1] if len(ins) > 1 and ins[1] else "None"
            high = ins[2] if len(ins) > 2 and ins[2] else "None"
            line = f"{out} = torch.clamp({ins[0]}, {low}, {high})"
        elif op == "Resize":
            mode = a.get("mode") or "nearest"
            transform = a.get("coordinate_transformation_mode") or "half_pixel"
            nearest = a.get("nearest_mode") or "round_prefer_floor"
            if not ((mode == "nearest" and transform == "asymmetric" and nearest == "floor")
                    or (mode == "linear" and transform in ("half_pixel", "pytorch_half_pixel"))):
                raise ConvertError(f"{g.path}: {node.name}: resizing {mode}/{transform}/{nearest}")
            if len(ins) < 3 or ins[2] is None:
                raise ConvertError(f"{g.path}: {node.name}: resizing to sizes rather than scales")
            line = f"{out} = _resize({ins[0]}, {ins[2]}, {mode!r})"
        elif op == "STFT":
            window = ins[2] if len(ins) > 2 and ins[2] else "torch.ones(0)"
            length = ins[3] if len(ins) > 3 and ins[3] else "torch.zeros(0, dtype=torch.int64)"
            line = f"{out} = _stft({ins[0]}, {ins[1]}, {window}, {length}, {a.get('onesided', 1)})"
        elif op == "NonZero":
            line = f"{out} = torch.nonzero({ins[0]}).t()"
        elif op == "ScatterND":
            if a.get("reduction") not in (None, "none"):
                raise ConvertError(f"{g.path}: {node.name}: scatter with reduction {a.get('reduction')!r}")
            line = f"{out} = _scatter_nd({ins[0]}, {ins[1]}, {ins[2]})"
        elif op == "LSTM":
            line = self._lstm(node, ins, outs)
        else:
            raise ConvertError(f"{g.path}: {node.name}: the operation {op} is not one this tool rebuilds")
        self.lines.append(line)

    def _conv(self, node, ins, out):
        g, a = self.graph, node.attributes
        kernel = a.get("kernel_shape") or g.shape(node.inputs[1])[2:]
        if len(kernel) != 1:
            raise ConvertError(f"{g.path}: {node.name}: a {len(kernel)}-dimensional convolution")
        pads = a.get("pads", [0, 0])
        stride = (a.get("strides") or [1])[0]
        dilation = (a.get("dilations") or [1])[0]
        groups = a.get("group", 1)
        bias = ins[2] if len(ins) > 2 and ins[2] else "None"
        if a.get("auto_pad") not in (None, "NOTSET"):
            raise ConvertError(f"{g.path}: {node.name}: automatic padding")
        if node.op == "Conv":
            x = ins[0] if pads[0] == pads[1] else f"F.pad({ins[0]}, [{pads[0]}, {pads[1]}])"
            pad = pads[0] if pads[0] == pads[1] else 0
            return f"{out} = F.conv1d({x}, {ins[1]}, {bias}, {stride}, {pad}, {dilation}, {groups})"
        if pads[0] != pads[1]:
            raise ConvertError(f"{g.path}: {node.name}: a transposed convolution padded unevenly")
        extra = (a.get("output_padding") or [0])[0]
        return f"{out} = F.conv_transpose1d({ins[0]}, {ins[1]}, {bias}, {stride}, {pads[0]}, {extra}, {groups}, {dilation})"

    def _lstm(self, node, ins, outs):
        a = node.attributes
        direction = a.get("direction") or "forward"
        if direction not in ("forward", "bidirectional"):
            raise ConvertError(f"{self.graph.path}: {node.name}: an LSTM run {direction}")
        if len(node.inputs) > 4 and node.inputs[4]:
            raise ConvertError(f"{self.graph.path}: {node.name}: an LSTM over sequences of their own lengths")
        params = [self._array((node.name, i), p) for i, p in enumerate(_lstm_params(self.graph, node))]
        bidirectional = direction == "bidirectional"
        hidden = node.attributes["hidden_size"]
        dirs = 2 if bidirectional else 1
        h0 = ins[5] if len(ins) > 5 and ins[5] else f"torch.zeros({dirs}, {ins[0]}.shape[1], {hidden})"
        c0 = ins[6] if len(ins) > 6 and ins[6] else f"torch.zeros({dirs}, {ins[0]}.shape[1], {hidden})"
        names = (outs + ["_", "_"])[:3]
        return f"{', '.join(names)} = _lstm({ins[0]}, {h0}, {c0}, [{', '.join(params)}], {bidirectional})"

    def module_source(self, class_name, arguments, prologue, results):
        """A module CLASS_NAME whose forward takes ARGUMENTS (name: type
        text), runs PROLOGUE (lines that set the fed values from them), the
        cut, and returns RESULTS ({feature: expression over graph values})."""
        body = list(prologue) + self.lines
        returns = ", ".join(f"{key!r}: {self._result(expr)}" for key, expr in results.items())
        text = [f"class {class_name}(nn.Module):",
                "    def __init__(self, buffers: Dict[str, Tensor]):",
                "        super().__init__()",
                "        for key, value in buffers.items():",
                "            self.register_buffer(key, value)",
                "",
                f"    def forward(self, {', '.join(f'{n}: {t}' for n, t in arguments)}) -> Dict[str, Tensor]:"]
        text += ["        " + line for line in body]
        text.append(f"        return {{{returns}}}")
        return "\n".join(text) + "\n"

    def _result(self, expr):
        return re.sub(r"\{([^}]+)\}", lambda m: self.ref(m.group(1)), expr)

    def fed(self, name):
        return _ident(name, self.names)
