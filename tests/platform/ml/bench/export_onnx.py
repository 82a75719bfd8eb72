# The ONNX files of ml_program_bench's peer, made by python3-torch from the
# same weights our runtime runs:
#
#   export_onnx.py module FILE.pt OUT.onnx NAME:DTYPE:DIMS...
#       a TorchScript twin whose forward returns one tensor (opset 17)
#   export_onnx.py chain WEIGHT.bin WIDTH LAYERS OUT.onnx
#       the float16 linear chain of the load benchmark, read from its weight
#       file: every record a WIDTH x WIDTH float16 weight, x @ W^T in turn
#
# Run as /usr/bin/python3 (Debian's python3-torch).

import struct
import sys

import numpy
import torch


def example(spec):
    name, dtype, dims = spec.split(":")
    shape = [int(d) for d in dims.split("x")]
    if dtype == "int32":
        return name, torch.zeros(shape, dtype=torch.int32)
    return name, torch.rand(shape) * 4 - 2


def export_module(path, out, specs):
    module = torch.jit.load(path)
    inputs = [example(s) for s in specs]
    torch.onnx.export(module, tuple(t for _, t in inputs), out, opset_version=17,
                      input_names=[n for n, _ in inputs], output_names=["out"])


class Chain(torch.nn.Module):
    def __init__(self, weights):
        super().__init__()
        for i, w in enumerate(weights):
            self.register_buffer("w%d" % i, w)
        self.count = len(weights)

    def forward(self, x):
        for i in range(self.count):
            x = torch.nn.functional.linear(x, getattr(self, "w%d" % i).float())
        return x


def export_chain(weight_file, width, layers, out):
    data = numpy.memmap(weight_file, dtype=numpy.uint8, mode="r")
    count = struct.unpack_from("<I", data, 0)[0]
    weights = []
    offset = 64
    for _ in range(count):
        _, code, size, start = struct.unpack_from("<IIQQ", data, offset)
        if code == 1 and size == width * width * 2:
            weights.append(torch.from_numpy(numpy.array(data[start:start + size]).view(numpy.float16)
                                            .reshape(width, width)))
        offset = (start + size + 63) // 64 * 64
    weights = weights[:layers]
    torch.onnx.export(Chain(weights), (torch.rand(1, width),), out, opset_version=17,
                      input_names=["x"], output_names=["out"])


if __name__ == "__main__":
    with torch.no_grad():
        if sys.argv[1] == "module":
            export_module(sys.argv[2], sys.argv[3], sys.argv[4:])
        else:
            export_chain(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
