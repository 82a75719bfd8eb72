"""What the model converters under tools/ share: reading a safetensors
checkpoint a tensor at a time, writing a Core ML program (model.mil, its
weight file and metadata.json) as text, the pieces of a log-mel front
end, and writing a model folder whole from the command line.

The standard library and numpy only.
"""

import json
import math
import os
import shutil
import struct
import sys

import numpy as np


class ConvertError(Exception):
    pass


# ---- the checkpoint ---------------------------------------------------------------------

_SAFETENSORS_TYPES = {"F32": np.float32, "F16": np.float16, "BF16": None, "F64": np.float64}


class SafeTensors:
    """The tensors of one safetensors file, read one at a time (a checkpoint
    of gigabytes never sits in memory whole)."""

    def __init__(self, path):
        self.path = path
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            head = f.read(8)
            if len(head) != 8:
                raise ConvertError(f"{path}: too short for a safetensors file")
            (length,) = struct.unpack("<Q", head)
            if length <= 0 or length > min(size - 8, 100 << 20):
                raise ConvertError(f"{path}: a header of {length} bytes does not fit the file")
            try:
                header = json.loads(f.read(length))
            except ValueError as e:
                raise ConvertError(f"{path}: the header is not JSON ({e})")
        if not isinstance(header, dict):
            raise ConvertError(f"{path}: the header is not a JSON object")
        self.start = 8 + length
        data_size = size - self.start
        self.entries = {}
        for name, entry in header.items():
            if name == "__metadata__":
                continue
            if not isinstance(entry, dict):
                raise ConvertError(f"{path}: tensor {name} has no description")
            dtype = entry.get("dtype")
            shape = entry.get("shape")
            offsets = entry.get("data_offsets")
            if not isinstance(shape, list) or not all(isinstance(d, int) and d >= 0 for d in shape):
                raise ConvertError(f"{path}: tensor {name} has the shape {shape!r}")
            if (not isinstance(offsets, list) or len(offsets) != 2 or not all(isinstance(o, int) for o in offsets)
                    or not (0 <= offsets[0] <= offsets[1] <= data_size)):
                raise ConvertError(f"{path}: tensor {name} lies outside the file")
            self.entries[name] = (dtype, shape, offsets[0], offsets[1])

    def __contains__(self, name):
        return name in self.entries

    def keys(self):
        return self.entries.keys()

    def shape(self, name):
        return list(self.entries[name][1])

    def read(self, name):
        """The tensor as float32."""
        dtype, shape, begin, end = self.entries[name]
        if dtype not in _SAFETENSORS_TYPES:
            raise ConvertError(f"{self.path}: tensor {name} has type {dtype}, which this tool does not read")
        with open(self.path, "rb") as f:
            f.seek(self.start + begin)
            raw = f.read(end - begin)
        if len(raw) != end - begin:
            raise ConvertError(f"{self.path}: tensor {name} is cut short")
        if dtype == "BF16":
            if len(raw) % 2:
                raise ConvertError(f"{self.path}: tensor {name} holds an odd number of bytes")
            bits = np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16
            array = bits.view(np.float32)
        else:
            item = np.dtype(_SAFETENSORS_TYPES[dtype]).newbyteorder("<")
            if len(raw) % item.itemsize:
                raise ConvertError(f"{self.path}: tensor {name} does not hold whole {dtype} values")
            array = np.frombuffer(raw, dtype=item)
        count = int(np.prod(shape)) if shape else 1
        if array.size != count:
            raise ConvertError(f"{self.path}: tensor {name} holds {array.size} values for the shape {shape}")
        return array.astype(np.float32).reshape(shape)


def read_json(folder, name):
    path = os.path.join(folder, name)
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        raise ConvertError(f"{folder}: no {name}")
    except (ValueError, UnicodeDecodeError) as e:
        raise ConvertError(f"{path}: not JSON ({e})")


class _Blob:
    """A weight file: a 64-byte header (its entry count) and aligned entries,
    kept in memory or written to PATH as it grows."""

    def __init__(self, path):
        self.size = 64
        self.memory = None
        self.file = None
        header = bytearray(64)
        struct.pack_into("<II", header, 0, 0, 2)
        if path is None:
            self.memory = header
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            self.path = path
            self.file = open(path, "wb")
            self.file.write(header)

    def append(self, data):
        if self.memory is not None:
            self.memory += data
        else:
            self.file.write(data)
        self.size += len(data)

    def align(self, boundary):
        if self.size % boundary:
            self.append(bytes(boundary - self.size % boundary))

    def set_count(self, count):
        if self.memory is not None:
            struct.pack_into("<I", self.memory, 0, count)
        else:
            self.count = count

    def finish(self, path):
        if self.memory is not None:
            with open(path, "wb") as f:
                f.write(self.memory)
            return
        if getattr(self, "count", None) is not None:
            self.file.seek(0)
            self.file.write(struct.pack("<I", self.count))
        self.file.close()


# ---- writing programs -------------------------------------------------------------------


def hex_float(value):
    value = float(value)
    if math.isnan(value):
        return "nan"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    return value.hex()


def tensor_type(dtype, shape):
    return f"tensor<{dtype}, [{', '.join(str(d) for d in shape)}]>"


class Var:
    def __init__(self, name, dtype, shape):
        self.name, self.dtype, self.shape = name, dtype, list(shape)

    def __str__(self):
        return self.name


class Program:
    """One Core ML program function, with its weight file, written as text."""

    def __init__(self, inputs, outputs, tool, folder=None):
        # inputs, outputs: (name, dtype, shape); outputs are checked at the end.
        # With FOLDER the weights go straight to its weights/weight.bin as
        # they come (a large model never sits in memory whole); without, they
        # are kept until write().
        self.tool = tool
        self.folder = folder
        self.lines = []
        self.blob = _Blob(os.path.join(folder, "weights", "weight.bin") if folder else None)
        self.count = 0
        self.inputs = [Var(n, d, s) for n, d, s in inputs]
        self.outputs = outputs
        self.serial = 0

    def input(self, name):
        return next(v for v in self.inputs if v.name == name)

    def _fresh(self, stem):
        self.serial += 1
        return f"{stem}_{self.serial}"

    def _add_blob(self, code, payload):
        self.blob.align(64)
        offset = self.blob.size
        self.blob.append(struct.pack("<IIQQQ", 0xDEADBEEF, code, len(payload), offset + 64, 0) + bytes(32))
        self.blob.append(payload)
        self.count += 1
        self.blob.set_count(self.count)
        return offset

    def const(self, array, dtype="fp16", stem="w"):
        array = np.asarray(array)
        name = self._fresh(stem)
        shape = list(array.shape)
        if dtype in ("fp16", "fp32") and array.size >= 10:
            np_type = "<f2" if dtype == "fp16" else "<f4"
            payload = np.ascontiguousarray(array, dtype=np_type).tobytes()
            offset = self._add_blob(1 if dtype == "fp16" else 2, payload)
            value = (f'{tensor_type(dtype, shape)}(BLOBFILE(path = string("@model_path/weights/weight.bin"), '
                     f"offset = uint64({offset})))")
        else:
            value = self.literal(array, dtype)
        self.lines.append(f'{tensor_type(dtype, shape)} {name} = const()[name = string("{name}"), val = {value}];')
        return Var(name, dtype, shape)

    @staticmethod
    def literal(array, dtype):
        array = np.asarray(array)
        floats = dtype.startswith("fp")
        if dtype == "fp16":
            array = array.astype(np.float16).astype(np.float64)

        def spell(a):
            if a.ndim == 0:
                return hex_float(a) if floats else str(int(a))
            return "[" + ", ".join(spell(x) for x in a) + "]"

        if array.ndim == 0:
            return f"{dtype}({spell(array)})"
        return f"{tensor_type(dtype, list(array.shape))}({spell(array)})"

    def ints(self, values):
        return self.literal(np.asarray(values, dtype=np.int64), "int32")

    def op(self, kind, shape, dtype="fp32", /, **arguments):
        name = self._fresh(kind)
        parts = []
        for key in sorted(arguments):
            value = arguments[key]
            if isinstance(value, (list, tuple)) and value and isinstance(value[0], Var):
                value = "(" + ", ".join(str(v) for v in value) + ")"
            parts.append(f"{key} = {value}")
        self.lines.append(f'{tensor_type(dtype, shape)} {name} = {kind}({", ".join(parts)})'
                          f'[name = string("{name}")];')
        return Var(name, dtype, shape)

    # A few operations, with their result shapes.
    def cast(self, x, dtype):
        return self.op("cast", x.shape, dtype, x=x, dtype=f'string("{dtype}")')

    def reshape(self, x, shape):
        return self.op("reshape", shape, x.dtype, x=x, shape=self.ints(shape))

    def transpose(self, x, perm):
        return self.op("transpose", [x.shape[p] for p in perm], x.dtype, x=x, perm=self.ints(perm))

    def binary(self, kind, x, y):
        xs = x.shape if isinstance(x, Var) else []
        ys = y.shape if isinstance(y, Var) else []
        shape = list(np.broadcast_shapes(tuple(xs), tuple(ys)))
        return self.op(kind, shape, "fp32", x=x, y=y)

    def scalar(self, value):
        return f"fp32({hex_float(value)})"

    def linear(self, x, weight, bias=None):
        arguments = {"x": x, "weight": weight}
        if bias is not None:
            arguments["bias"] = bias
        return self.op("linear", x.shape[:-1] + [weight.shape[0]], "fp32", **arguments)

    def matmul(self, x, y, transpose_y=False):
        ys = list(y.shape)
        if transpose_y:
            ys[-2], ys[-1] = ys[-1], ys[-2]
        batch = list(np.broadcast_shapes(tuple(x.shape[:-2]), tuple(ys[:-2])))
        return self.op("matmul", batch + [x.shape[-2], ys[-1]], "fp32", x=x, y=y,
                       transpose_x="bool(false)", transpose_y=f"bool({'true' if transpose_y else 'false'})")

    def layer_norm(self, x, gamma, beta, epsilon=1e-5):
        return self.op("layer_norm", x.shape, "fp32", x=x, axes=self.ints([-1]), gamma=gamma, beta=beta,
                       epsilon=self.scalar(epsilon))

    def gelu(self, x):
        return self.op("gelu", x.shape, "fp32", x=x, mode='string("EXACT")')

    def softmax(self, x):
        return self.op("softmax", x.shape, "fp32", x=x, axis="int32(-1)")

    def slice(self, x, begin, end):
        return self.op("slice_by_index", [e - b for b, e in zip(begin, end)], x.dtype, x=x, begin=self.ints(begin),
                       end=self.ints(end))

    def text(self, results):
        params = ", ".join(f"{tensor_type(v.dtype, v.shape)} {v.name}" for v in sorted(self.inputs, key=lambda v: v.name))
        body = "\n".join("            " + line for line in self.lines)
        names = ", ".join(str(v) for v in results)
        return ('program(1.3)\n[buildInfo = dict<string, string>({{"' + self.tool + '", "1"}})]\n{\n'
                f"    func main<ios18>({params}) {{\n{body}\n        }} -> ({names});\n}}\n")

    def write(self, folder, results, description, archive=False):
        """RESULTS: the Vars returned, in the order of self.outputs (renamed to
        their feature names). With ARCHIVE the folder also holds the compiled
        description (coremldata.bin) that a model cache knows a compiled
        folder by."""
        for var, (name, dtype, shape) in zip(results, self.outputs):
            if var.dtype != dtype or var.shape != list(shape):
                raise AssertionError(f"{name}: built {var.dtype} {var.shape}, declared {dtype} {shape}")
            self.lines.append(f'{tensor_type(dtype, shape)} {name} = identity(x = {var})[name = string("{name}")];')
        if self.folder is not None and os.path.abspath(folder) != os.path.abspath(self.folder):
            raise AssertionError(f"{folder}: the program's weights went to {self.folder}")
        os.makedirs(os.path.join(folder, "weights"), exist_ok=True)
        with open(os.path.join(folder, "model.mil"), "w", encoding="utf-8") as f:
            f.write(self.text([n for n, _, _ in self.outputs]))
        self.blob.finish(os.path.join(folder, "weights", "weight.bin"))
        with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as f:
            json.dump(metadata(self.inputs, self.outputs, description), f, indent=2)
        if archive:
            with open(os.path.join(folder, "coremldata.bin"), "wb") as f:
                f.write(compiled_archive([(v.name, v.dtype, v.shape) for v in self.inputs], self.outputs,
                                         description))


_SCHEMA_TYPES = {"fp16": "Float16", "fp32": "Float32", "int32": "Int32"}
SPECIFICATION_VERSION = 9  # the ios18 opset's
_ARRAY_TYPES = {"fp16": 65552, "fp32": 65568, "int32": 131104}
_PROGRAM_ARCHIVE = 502
_DESCRIPTION_LENGTH_AT = 0x4B
_DESCRIPTION_AT = 0x53


def _varint(n):
    out = bytearray()
    n &= (1 << 64) - 1
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def _field(number, payload):
    """A length-delimited protobuf field."""
    return _varint(number << 3 | 2) + _varint(len(payload)) + payload


def model_description(inputs, outputs, user_defined):
    """The protobuf ModelDescription of a program's multi-array inputs and
    outputs ((name, dtype, shape)) and its user metadata."""
    def feature(name, dtype, shape):
        array = _field(1, b"".join(_varint(d) for d in shape)) + _varint(2 << 3) + _varint(_ARRAY_TYPES[dtype])
        return _field(1, name.encode()) + _field(3, _field(5, array))
    entries = b"".join(_field(100, _field(1, str(k).encode()) + _field(2, str(v).encode()))
                       for k, v in sorted(user_defined.items()))
    return (b"".join(_field(1, feature(*f)) for f in inputs) + b"".join(_field(10, feature(*f)) for f in outputs)
            + _field(100, entries))


def compiled_archive(inputs, outputs, user_defined):
    """coremldata.bin of a compiled program: the generic archive around its description."""
    description = model_description(inputs, outputs, user_defined)
    head = bytearray(_DESCRIPTION_AT)
    struct.pack_into("<I", head, 0x00, _PROGRAM_ARCHIVE)
    struct.pack_into("<I", head, 0x04, SPECIFICATION_VERSION)
    struct.pack_into("<Q", head, 0x1C, 7)
    head[0x24:0x2B] = b"generic"
    struct.pack_into("<I", head, 0x2B, SPECIFICATION_VERSION)
    struct.pack_into("<Q", head, _DESCRIPTION_LENGTH_AT, len(description))
    return bytes(head) + description + struct.pack("<QQ", _PROGRAM_ARCHIVE, 0)


def metadata(inputs, outputs, description):
    def entry(name, dtype, shape):
        dims = " × ".join(str(d) for d in shape)
        return {
            "name": name,
            "type": "MultiArray",
            "dataType": _SCHEMA_TYPES[dtype],
            "shape": "[" + ", ".join(str(d) for d in shape) + "]",
            "hasShapeFlexibility": "0",
            "formattedType": f"MultiArray ({_SCHEMA_TYPES[dtype]} {dims})",
            "isOptional": "0",
            "shortDescription": "",
        }

    return [{
        "metadataOutputVersion": "3.0",
        "specificationVersion": 9,
        "modelType": {"name": "MLModelType_mlProgram"},
        "inputSchema": [entry(v.name, v.dtype, v.shape) for v in inputs],
        "outputSchema": [entry(n, d, s) for n, d, s in outputs],
        "userDefinedMetadata": description,
        "computePrecision": "Mixed (Float16, Float32, Int32)",
        "storagePrecision": "Float16",
        "isUpdatable": "0",
        "modelParameters": [],
        "method": "predict",
    }]


# ---- the log-mel front end ---------------------------------------------------------------


def hz_to_mel(f):
    # Slaney's scale: linear below 1 kHz, logarithmic above.
    f = np.asarray(f, dtype=np.float64)
    mel = f / (200.0 / 3.0)
    log_step = math.log(6.4) / 27.0
    return np.where(f >= 1000.0, 15.0 + np.log(np.maximum(f, 1e-12) / 1000.0) / log_step, mel)


def mel_to_hz(m):
    m = np.asarray(m, dtype=np.float64)
    log_step = math.log(6.4) / 27.0
    return np.where(m >= 15.0, 1000.0 * np.exp(log_step * (m - 15.0)), m * (200.0 / 3.0))


def mel_filterbank(sample_rate, n_fft, n_mels, f_min=0.0, f_max=None):
    """[n_mels, n_fft/2 + 1] triangles on Slaney's mel scale, each of unit area (Slaney's norm)."""
    f_max = sample_rate / 2.0 if f_max is None else f_max
    bins = np.linspace(0.0, sample_rate / 2.0, n_fft // 2 + 1)
    edges = mel_to_hz(np.linspace(hz_to_mel(f_min), hz_to_mel(f_max), n_mels + 2))
    widths = np.diff(edges)
    slopes = edges[None, :] - bins[:, None]
    down = -slopes[:, :-2] / widths[:-1]
    up = slopes[:, 2:] / widths[1:]
    bank = np.maximum(0.0, np.minimum(down, up))
    bank *= 2.0 / (edges[2:n_mels + 2] - edges[:n_mels])
    return bank.T


# ---- the folder ----------------------------------------------------------------------------


def write_folder_whole(out, fill):
    """Has FILL(staging) write the model folder OUT beside it, as OUT.partial,
    and moves it in place once whole: a folder that is there is whole, and
    nothing is left of a FILL that fails."""
    out = os.path.abspath(out)
    staging = out + ".partial"
    shutil.rmtree(staging, ignore_errors=True)
    os.makedirs(staging)
    try:
        fill(staging)
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise
    if os.path.exists(out):
        shutil.rmtree(out)
    os.rename(staging, out)


def converter_main(argv, tool, doc, convert, usage="SNAPSHOT_DIR OUT_DIR", flags=()):
    """The converters' command line, TOOL [FLAG...] SOURCE OUT_DIR (USAGE says
    what the two are; FLAGS are the options the converter takes):
    CONVERT(source, out), or CONVERT(source, out, the flags given) when it
    takes flags; DOC for --help; status 0, 2 for a wrong call, 1 with one
    "error: …" line naming the source otherwise."""
    if len(argv) == 2 and argv[1] in ("-h", "--help"):
        print(doc.strip())
        return 0
    given = [a for a in argv[1:] if a in flags]
    places = [a for a in argv[1:] if a not in flags]
    if len(places) != 2 or any(a.startswith("--") for a in places) or len(set(given)) != len(given):
        spelled = "".join(f" [{f}]" for f in flags)
        print(f"error: usage: {tool}{spelled} {usage}", file=sys.stderr)
        return 2
    try:
        if flags:
            convert(places[0], places[1], set(given))
        else:
            convert(places[0], places[1])
    except (ConvertError, OSError) as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    except Exception as e:  # a source the tool did not foresee: still one line naming it
        print(f"error: {places[0]}: {type(e).__name__}: {e}", file=sys.stderr)
        return 1
    return 0
