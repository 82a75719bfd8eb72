"""A random-weight classifier of the Optarix contract, for the benchmark.

    optarix_export.py FOLDER

Writes FOLDER/model.pt (TorchScript) and FOLDER/metadata.json: int32
"context_ids" [1, 224], "option_ids" [1, 32, 96] and "option_mask" [1, 32];
float32 "logits" and "probabilities" [1, 32]. Inside, a plausible shape for
a byte-level option scorer: 128-wide byte embeddings, two separable
convolution blocks (depthwise over five bytes, then pointwise) each for the context and the options, masked
max-over-time pooling, and a head over (context, option, their product). The real
model's weights and layers are the model repository's.
"""

import json
import os
import sys
from typing import Dict

import torch

WIDTH = 128


class Separable(torch.nn.Module):
    """A depthwise convolution of five bytes and a pointwise layer, channels
    last, written as shifted sums and a matrix product (the fast kernels of
    the runtime)."""

    def __init__(self):
        super().__init__()
        self.depth = torch.nn.Parameter(torch.randn(5, WIDTH) * 0.2)
        self.point = torch.nn.Linear(WIDTH, WIDTH)

    def forward(self, x):
        length = x.size(1)
        padded = torch.nn.functional.pad(x, [0, 0, 2, 2])
        mixed = padded[:, 0:length] * self.depth[0]
        for k in range(1, 5):
            mixed = mixed + padded[:, k:k + length] * self.depth[k]
        return x + torch.relu(self.point(mixed))


class Encoder(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.blocks = torch.nn.Sequential(Separable(), Separable())

    def forward(self, embedded, ids):
        x = self.blocks(embedded)
        present = (ids > 0).float().unsqueeze(2)
        # The largest value of each channel over the bytes present; an
        # empty text (a slot without an option) pools to zeros.
        return (x - (1.0 - present) * 10000.0).amax(1) * present.amax(1)


class RandomOptarix(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.embed = torch.nn.Embedding(257, WIDTH, padding_idx=0)
        self.context = Encoder()
        self.option = Encoder()
        self.head = torch.nn.Sequential(torch.nn.Linear(3 * WIDTH, 256), torch.nn.ReLU(), torch.nn.Linear(256, 1))

    def forward(self, context_ids, option_ids, option_mask) -> Dict[str, torch.Tensor]:
        context = context_ids.long()
        options = option_ids.long().reshape(32, 96)
        c = self.context(self.embed(context), context)
        o = self.option(self.embed(options), options)
        features = torch.cat([c.expand(32, c.size(1)), o, c * o], 1)
        logits = self.head(features).reshape(1, 32)
        live = option_mask > 0
        probabilities = torch.softmax(logits.masked_fill(~live, float("-inf")), 1)
        return {"logits": logits * live.float(), "probabilities": probabilities}


def main():
    folder = sys.argv[1]
    torch.manual_seed(9)
    os.makedirs(folder, exist_ok=True)
    model = RandomOptarix().eval()
    torch.jit.script(model).save(os.path.join(folder, "model.pt"))

    def feature(name, kind, shape):
        return {"name": name, "dataType": kind, "shape": shape}
    with open(os.path.join(folder, "metadata.json"), "w") as f:
        json.dump({"inputs": [feature("context_ids", "int32", [1, 224]), feature("option_ids", "int32", [1, 32, 96]),
                              feature("option_mask", "int32", [1, 32])],
                   "outputs": [feature("logits", "float32", [1, 32]),
                               feature("probabilities", "float32", [1, 32])]}, f)
    print(sum(p.numel() for p in model.parameters()))


if __name__ == "__main__":
    main()
