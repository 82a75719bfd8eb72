"""Random-weight models of the FSMN detector's real size, for the benchmark.

    fsmn_export.py FOLDER

Writes FOLDER/FsmnVadPreprocessor.mlmodelc and FOLDER/FsmnVad.mlmodelc
(TorchScript with metadata.json) with the detector's contract. The front end
computes what such a front end computes: 25 ms Hamming-windowed frames every
10 ms, a 512-point power spectrum, 80 log mel energies, five frames stacked
(400 values) and a mean and variance normalisation. The scorer is the
published detector's shape (about 440,000 weights): an input layer of 140,
four memory blocks (250 units, a 128-wide projection with a causal memory
of 20 frames), an output layer of 140 and 248 classes, softmax.
"""

import json
import math
import os
import sys
from typing import Dict

import torch


class FrontEnd(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.register_buffer("window", torch.hamming_window(400, periodic=False))
        mel = torch.rand(80, 257)
        self.register_buffer("mel", mel / mel.sum(1, keepdim=True))
        self.register_buffer("shift", torch.randn(400) * 0.1)
        self.register_buffer("scale", 1.0 + torch.rand(400) * 0.1)

    def forward(self, waveform) -> Dict[str, torch.Tensor]:
        samples = waveform.reshape(-1)
        frames = (samples.size(0) - 400) // 160 + 1
        if frames < 1:
            return {"features": torch.zeros([1, 0, 400])}
        framed = samples.unfold(0, 400, 160)[0:frames] * self.window
        spectrum = torch.fft.rfft(framed, n=512)
        power = spectrum.real ** 2 + spectrum.imag ** 2
        logmel = torch.log(torch.matmul(power, self.mel.t()) + 1e-6)
        padded = torch.cat([logmel[0:1].repeat(2, 1), logmel, logmel[-1:].repeat(2, 1)], 0)
        stacked = torch.cat([padded[i:i + frames] for i in range(5)], 1)
        return {"features": ((stacked + self.shift) * self.scale).unsqueeze(0)}


class MemoryBlock(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.expand = torch.nn.Linear(140, 250)
        self.project = torch.nn.Linear(250, 128, bias=False)
        self.memory = torch.nn.Conv1d(128, 128, kernel_size=20, groups=128, bias=False)
        self.back = torch.nn.Linear(128, 140)

    def forward(self, x):
        p = self.project(torch.relu(self.expand(x)))
        m = self.memory(torch.nn.functional.pad(p.transpose(1, 2), [19, 0])).transpose(1, 2)
        return x + self.back(p + m)


class Scorer(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.input = torch.nn.Linear(400, 140)
        self.blocks = torch.nn.ModuleList([MemoryBlock() for _ in range(4)])
        self.output = torch.nn.Linear(140, 248)

    def forward(self, feats) -> Dict[str, torch.Tensor]:
        x = torch.relu(self.input(feats))
        for block in self.blocks:
            x = block(x)
        return {"scores": torch.softmax(self.output(x), 2)}


def main():
    folder = sys.argv[1]
    torch.manual_seed(4)
    front = os.path.join(folder, "FsmnVadPreprocessor.mlmodelc")
    scorer = os.path.join(folder, "FsmnVad.mlmodelc")
    for path in (front, scorer):
        os.makedirs(path, exist_ok=True)
    torch.jit.script(FrontEnd().eval()).save(os.path.join(front, "model.pt"))
    with open(os.path.join(front, "metadata.json"), "w") as f:
        json.dump({"inputs": [{"name": "waveform", "dataType": "float32", "shape": [1, -1]}]}, f)
    model = Scorer().eval()
    torch.jit.script(model).save(os.path.join(scorer, "model.pt"))
    with open(os.path.join(scorer, "metadata.json"), "w") as f:
        json.dump({"inputs": [{"name": "feats", "dataType": "float32", "shape": [1, -1, 400],
                               "enumeratedShapes": [[1, 512, 400], [1, 1024, 400], [1, 2048, 400],
                                                    [1, 3072, 400]]}]}, f)
    print(sum(p.numel() for p in model.parameters()))


if __name__ == "__main__":
    main()
