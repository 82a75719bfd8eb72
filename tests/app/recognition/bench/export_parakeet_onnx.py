# The ONNX twins of recognition_parakeet_bench's set, for its ONNX Runtime
# peer: reads a compiled program the benchmark wrote (model.mil and its
# weight file) and builds the same graph in python3-torch, op for op, then
# exports it at opset 17.
#
#   export_parakeet_onnx.py PROGRAM.mlmodelc OUT.onnx
#
# int8 weights stay int8 in the ONNX file with their float16 scales beside
# them, dequantised in the graph (cast, multiply, rounded to float16), as
# our program says; ONNX Runtime folds that at load and runs the products
# in float32, its CPU path for a weight-only int8 model. Only the ops the benchmark's three programs
# use are known; any other is refused by name.
#
# The export holds little more than the int8 weights: the trace records the
# graph, so a dequantised weight is traced as a placeholder of its shape
# that costs no memory (the nodes written are the casts and multiply), each
# value is dropped after its last use, and the exporter's ONNX shape
# inference, which would compute and keep a float32 copy of every weight
# (it folds the casts and multiplies of constants to learn their shapes), is
# off: the traced values already carry every shape. The 0.6 GB encoder
# exports at a peak of 4.1 GB; the plain export needed more than 11 GB.
#
# Run as /usr/bin/python3 (Debian's python3-torch).

import inspect
import re
import resource
import struct
import sys
import warnings

import numpy
import torch

DTYPES = {1: numpy.float16, 2: numpy.float32, 3: numpy.uint8, 4: numpy.int8}


def split_top(text, sep=","):
    """Splits TEXT at SEP outside brackets and quotes."""
    parts, depth, quoted, start = [], 0, False, 0
    for i, ch in enumerate(text):
        if ch == '"':
            quoted = not quoted
        elif not quoted and ch in "([<":
            depth += 1
        elif not quoted and ch in ")]>":
            depth -= 1
        elif not quoted and depth == 0 and ch == sep:
            parts.append(text[start:i].strip())
            start = i + 1
    if text[start:].strip():
        parts.append(text[start:].strip())
    return parts


def closing(text, start):
    """The index of the bracket closing the one at START."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] in "([":
            depth += 1
        elif text[i] in ")]":
            depth -= 1
            if depth == 0:
                return i
    raise ValueError("unbalanced: " + text[:80])


class Program:
    def __init__(self, folder):
        self.weights = numpy.memmap(folder + "/weights/weight.bin", dtype=numpy.uint8, mode="r")
        text = open(folder + "/model.mil").read()
        header = re.search(r"func main<\w+>\((.*?)\)\s*\{", text, re.S)
        self.inputs = [p.split()[-1] for p in split_top(header.group(1))]
        self.outputs = [n.strip() for n in re.search(r"\}\s*->\s*\((.*?)\);", text, re.S).group(1).split(",")]
        self.statements = []
        for line in text[header.end():].splitlines():
            line = line.strip()
            if " = " not in line or not line.endswith("];"):
                continue
            left, right = line.split(" = ", 1)
            names = [r.split()[-1] for r in split_top(left)]
            op = right[:right.index("(")]
            args_end = closing(right, len(op))
            args = dict(split_top_pair(a) for a in split_top(right[len(op) + 1:args_end]))
            if op == "const":
                attrs = dict(split_top_pair(a) for a in split_top(right[args_end + 2:-2]))
                args = {"val": attrs["val"]}
            self.statements.append((names, op, args))

    def blob(self, dtype_code_name, shape, offset):
        code, size, start = struct.unpack_from("<IQQ", self.weights, offset + 4)
        array = numpy.array(self.weights[start:start + size]).view(DTYPES[code]).reshape(shape)
        return torch.from_numpy(array)

    def literal(self, text):
        m = re.fullmatch(r"(fp32|fp16|int32|uint64|bool|string)\((.*)\)", text, re.S)
        if m:
            kind, value = m.groups()
            if kind in ("fp32", "fp16"):
                return float.fromhex(value) if "0x" in value else float(value)
            if kind in ("int32", "uint64"):
                return int(value)
            if kind == "bool":
                return value == "true"
            return value.strip('"')
        m = re.fullmatch(r"tensor<(\w+), \[(.*?)\]>\((.*)\)", text, re.S)
        if m:
            dtype, dims, body = m.groups()
            shape = [int(d) for d in dims.split(",") if d.strip()]
            if body.startswith("BLOBFILE"):
                offset = int(re.search(r"offset = uint64\((\d+)\)", body).group(1))
                return self.blob(dtype, shape, offset)
            values = [v.strip() for v in body.strip("[]").replace("[", "").replace("]", "").split(",") if v.strip()]
            if dtype == "bool":
                return [v == "true" for v in values]
            if dtype in ("int32", "uint64"):
                return [int(v) for v in values]
            return torch.tensor([float.fromhex(v) for v in values]).reshape(shape)
        if text.startswith("("):
            return [v.strip() for v in text.strip("()").split(",")]
        raise ValueError("unknown literal " + text[:80])


class Dequantised(torch.autograd.Function):
    """An int8 weight times its scales, rounded to float16 as the program
    declares it, used in float32. Exported as casts and a multiply on the
    stored weight; traced as a placeholder of the weight's shape (all zeros,
    one element of memory), since the trace only records the graph and no
    value that follows from a weight decides its shape."""

    @staticmethod
    def forward(ctx, data, scale):
        shape = torch.broadcast_shapes(data.shape, scale.shape)
        return torch.zeros((), dtype=torch.float32).expand(shape)

    @staticmethod
    def symbolic(g, data, scale):
        to_float, to_half = 1, 10  # TensorProto.FLOAT, FLOAT16
        product = g.op("Mul", g.op("Cast", data, to_i=to_float), g.op("Cast", scale, to_i=to_float))
        return g.op("Cast", g.op("Cast", product, to_i=to_half), to_i=to_float)


def split_top_pair(text):
    key, value = text.split(" = ", 1)
    return key.strip(), value.strip()


class Twin(torch.nn.Module):
    """The program as a torch module: constants become buffers, so the export
    writes them as initialisers."""

    def __init__(self, program):
        super().__init__()
        self.program = program
        self.plan = []
        count = 0
        for names, op, args in program.statements:
            resolved = {}
            for key, value in args.items():
                if re.fullmatch(r"[A-Za-z_]\w*", value):
                    resolved[key] = ("ref", value)
                else:
                    parsed = program.literal(value)
                    if isinstance(parsed, torch.Tensor) and parsed.numel() >= 10:
                        count += 1
                        self.register_buffer("k%d" % count, parsed)
                        resolved[key] = ("buffer", "k%d" % count)
                    elif isinstance(parsed, list) and value.startswith("("):
                        resolved[key] = ("refs", parsed)
                    else:
                        resolved[key] = ("value", parsed)
            self.plan.append((names, op, resolved))
        # Each value's last reader, so the trace lets it go there.
        last = {}
        for index, (_, _, args) in enumerate(self.plan):
            for kind, value in args.values():
                for name in [value] if kind == "ref" else value if kind == "refs" else []:
                    last[name] = index
        kept = set(program.outputs)
        self.released = [[] for _ in self.plan]
        for name, index in last.items():
            if name not in kept:
                self.released[index].append(name)

    def forward(self, *inputs):
        env = dict(zip(self.program.inputs, inputs))

        def get(args, key, default=None):
            if key not in args:
                return default
            kind, value = args[key]
            if kind == "ref":
                return env[value]
            if kind == "refs":
                return [env[v] for v in value]
            if kind == "buffer":
                # float16 constants feed float32 ops: widened in the graph
                # (and folded by ONNX Runtime at load).
                tensor = getattr(self, value)
                return tensor.float() if tensor.dtype == torch.float16 else tensor
            return value

        for (names, op, args), released in zip(self.plan, self.released):
            a = lambda key, default=None: get(args, key, default)
            out = run(op, a)
            if isinstance(out, tuple):
                env.update(zip(names, out))
            else:
                env[names[0]] = out
            for name in released:
                env.pop(name, None)
        return tuple(env[n] for n in self.program.outputs)


def dims(t):
    """T's sizes as constants. Traced, a size is a value of the graph that
    only the exporter's shape inference would know to be fixed; every shape
    in these programs is."""
    return [int(d) for d in t.shape]


def floated(t):
    return t.float() if isinstance(t, torch.Tensor) else t


def run(op, a):
    F = torch.nn.functional
    if op == "const":
        v = a("val")
        return v if isinstance(v, torch.Tensor) else torch.tensor(v)
    if op == "constexpr_blockwise_shift_scale":
        return Dequantised.apply(a("data"), a("scale"))
    if op == "linear":
        return F.linear(a("x"), floated(a("weight")), floated(a("bias")))
    if op == "conv":
        w = floated(a("weight"))
        pad = a("pad")
        x = a("x")
        if w.dim() == 3:
            return F.conv1d(x, w, floated(a("bias")), a("strides")[0], pad[0], 1, a("groups", 1))
        return F.conv2d(x, w, floated(a("bias")), a("strides"), (pad[0], pad[2]), 1, a("groups", 1))
    if op == "layer_norm":
        x = a("x")
        return F.layer_norm(x, (dims(x)[-1],), floated(a("gamma")), floated(a("beta")), a("epsilon"))
    if op == "batch_norm":
        return F.batch_norm(a("x"), floated(a("mean")), floated(a("variance")), floated(a("gamma")),
                            floated(a("beta")), False, 0.0, a("epsilon"))
    if op in ("relu", "silu", "sigmoid"):
        return {"relu": torch.relu, "silu": F.silu, "sigmoid": torch.sigmoid}[op](a("x"))
    if op in ("mul", "add", "sub", "floor_div"):
        x, y = floated(a("x")), floated(a("y"))
        fn = {"mul": torch.mul, "add": torch.add, "sub": torch.sub,
              "floor_div": lambda p, q: torch.div(p, q, rounding_mode="floor")}[op]
        return fn(x, y)
    if op == "identity":
        return a("x")
    if op == "reshape":
        return a("x").reshape(a("shape"))
    if op == "transpose":
        return a("x").permute(a("perm"))
    if op == "matmul":
        x, y = floated(a("x")), floated(a("y"))
        if a("transpose_x", False):
            x = x.transpose(-1, -2)
        if a("transpose_y", False):
            y = y.transpose(-1, -2)
        return torch.matmul(x, y)
    if op == "scaled_dot_product_attention":
        q, k, v = a("query"), a("key"), a("value")
        scores = torch.matmul(q, k.transpose(-1, -2)) / (dims(q)[-1] ** 0.5)
        mask = a("attn_mask")
        if mask is not None:
            scores = scores + mask
        return torch.matmul(torch.softmax(scores, -1), v)
    if op == "split":
        return tuple(torch.chunk(a("x"), a("num_splits"), a("axis")))
    if op == "gather":
        return torch.index_select(floated(a("x")), a("axis"), a("indices").reshape(-1).long()).reshape(
            dims(a("indices")) + [dims(a("x"))[-1]])
    if op == "slice_by_index":
        x = a("x")
        index = tuple(slice(b, e) for b, e in zip(a("begin"), a("end")))
        y = x[index]
        squeeze = a("squeeze_mask", [False] * x.dim())
        for dim in reversed([i for i, s in enumerate(squeeze) if s]):
            y = y.squeeze(dim)
        return y
    if op == "stack":
        return torch.stack(a("values"), a("axis"))
    if op == "lstm":
        # One layer, forward, gates in the order input, forget, output, cell.
        x, h, c = a("x"), a("initial_h"), a("initial_c")
        wi, wh, b = floated(a("weight_ih")), floated(a("weight_hh")), floated(a("bias"))
        hidden = dims(wh)[1]
        ys = []
        for t in range(dims(x)[0]):
            gates = F.linear(x[t], wi, b) + F.linear(h, wh)
            i, f, o, g = (gates[:, k * hidden:(k + 1) * hidden] for k in range(4))
            c = torch.sigmoid(f) * c + torch.sigmoid(i) * torch.tanh(g)
            h = torch.sigmoid(o) * torch.tanh(c)
            ys.append(h)
        return torch.stack(ys, 0), h, c
    if op == "pad":
        # Constant padding as concatenations with filled blocks of fixed
        # shapes: the exporter's own pad, with shape inference off, knows no
        # rank and writes a sequence ONNX Runtime refuses. The program lists
        # each of the last dimensions' (before, after).
        x, pad, value = a("x"), a("pad"), a("constant_val", 0.0)
        first = x.dim() - len(pad) // 2
        for i in range(len(pad) // 2):
            dim = first + i
            for amount, at_end in ((pad[2 * i], False), (pad[2 * i + 1], True)):
                if amount:
                    shape = dims(x)
                    shape[dim] = amount
                    block = torch.full(shape, value, dtype=x.dtype)
                    x = torch.cat([x, block] if at_end else [block, x], dim)
        return x
    if op == "softmax":
        return torch.softmax(a("x"), a("axis"))
    if op == "reduce_argmax":
        return torch.argmax(a("x"), a("axis"), a("keep_dims", False)).int()
    if op == "reduce_max":
        return torch.amax(a("x"), a("axes"), a("keep_dims", False))
    raise ValueError("the twin knows no op " + op)


def example(program):
    """Inputs of the program's declared shapes (names and types read from
    the function's parameters)."""
    text = open(sys.argv[1] + "/model.mil").read()
    header = re.search(r"func main<\w+>\((.*?)\)\s*\{", text, re.S).group(1)
    out = []
    for p in split_top(header):
        m = re.match(r"tensor<(\w+), \[(.*?)\]>", p)
        shape = [int(d) for d in m.group(2).split(",")]
        out.append(torch.ones(shape, dtype=torch.int32) if m.group(1) == "int32" else torch.rand(shape))
    return out


def export(twin, inputs, out, program):
    arguments = dict(opset_version=17, input_names=program.inputs, output_names=program.outputs,
                     do_constant_folding=False)
    private = getattr(torch.onnx.utils, "_export", None)
    if private is not None and "onnx_shape_inference" in inspect.signature(private).parameters:
        private(twin, tuple(inputs), out, onnx_shape_inference=False, **arguments)
    else:
        torch.onnx.export(twin, tuple(inputs), out, **arguments)


if __name__ == "__main__":
    # dims() turns traced sizes into constants on purpose.
    warnings.filterwarnings("ignore", category=torch.jit.TracerWarning)
    with torch.no_grad():
        program = Program(sys.argv[1])
        twin = Twin(program)
        inputs = example(program)
        export(twin, inputs, sys.argv[2], program)
    print("exported %s, peak resident %.2f GB" %
          (sys.argv[2], resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 2**20))
