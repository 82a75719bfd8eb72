"""Shared by the python3-torch parity fixtures and benchmark peers.

A family's script builds a module of the real architecture with random
weights, saves it as a model folder our model layer runs (TorchScript
"model.pt" beside our "metadata.json"), and later runs its own reference
over the same "model.pt", handing back arrays or figures as JSON.
"""

import json
import os
import time

import torch


def seed(value):
    """Fixes the random weights, so that a folder can be built again alike."""
    torch.manual_seed(value)


def save_folder(module, folder, inputs, functions=None):
    """Scripts MODULE (in eval mode, without gradients) into FOLDER/model.pt
    and writes FOLDER/metadata.json declaring INPUTS: a list of
    (name, dtype, shape) with -1 for a flexible extent."""
    os.makedirs(folder, exist_ok=True)
    module = module.eval()
    for parameter in module.parameters():
        parameter.requires_grad_(False)
    scripted = torch.jit.script(module)
    scripted.save(os.path.join(folder, "model.pt"))
    metadata = {"inputs": [{"name": n, "dataType": d, "shape": list(s)} for (n, d, s) in inputs]}
    if functions:
        metadata["functions"] = functions
    with open(os.path.join(folder, "metadata.json"), "w", encoding="utf-8") as f:
        json.dump(metadata, f)


def load(folder):
    """The scripted module of a folder written by save_folder."""
    return torch.jit.load(os.path.join(folder, "model.pt")).eval()


def set_threads(count):
    """Intra-op threads for the reference, as many as our runtime was given."""
    if count and count > 0:
        torch.set_num_threads(count)


class Stopwatch:
    """Wall and processor seconds of a block."""

    def __enter__(self):
        self.wall = time.perf_counter()
        self.cpu = time.process_time()
        return self

    def __exit__(self, *exc):
        self.wall = time.perf_counter() - self.wall
        self.cpu = time.process_time() - self.cpu
        return False


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def write_json(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f)
