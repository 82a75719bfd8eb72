"""What the converters' parity tests share: tiny random checkpoints that
still tell their input apart (clips, weights, a vocabulary), running a
converter on a checkpoint folder, and copies of a good one with one fault
each, which the converter must refuse with an error naming the file and
nothing written.

Imports numpy, torch and safetensors (the test venv's) only where used.
"""

import json
import math
import os
import shutil
import subprocess
import sys

import realcommon


def glides_and_bursts(lengths, rate, sweep=None, gate_hz=1.7):
    """{name: samples} for each (name, seconds) of LENGTHS, with structure a
    random model still tells apart: a tone gliding from 300 to 1,200 Hz
    (over SWEEP seconds, again and again; over the whole clip when None),
    gated at GATE_HZ, noise in the gaps and a silent quarter second a third
    of the way in. One generator, seeded, draws every clip's noise in turn."""
    import numpy as np

    rng = np.random.default_rng(7)
    out = {}
    for name, seconds in lengths:
        n = int(round(seconds * rate))
        t = np.arange(n) / rate
        period = seconds if sweep is None else sweep
        tone = 0.3 * np.sin(2 * np.pi * (300 + 900 * (t if sweep is None else t % period) / period) * t)
        gate = (np.sin(2 * np.pi * gate_hz * t) > 0).astype(np.float64)
        noise = 0.1 * rng.standard_normal(n) * (1 - gate)
        x = tone * gate + noise
        x[n // 3: n // 3 + rate // 4] = 0.0
        out[name] = x
    return out


def tokenizer_json(count, special):
    """A vocabulary of COUNT pieces: SPECIAL(id) where it names one, the
    others short words, every third starting a word."""
    letters = "abcdefghijklmnopqrstuvwxyz"
    pieces = {}
    for i in range(count):
        word, n = "", i
        while n:
            n, r = divmod(n, len(letters))
            word += letters[r]
        pieces[special(i) or ("▁" if i % 3 == 0 else "") + word] = i
    return {"version": "1.0", "added_tokens": [], "model": {"type": "BPE", "vocab": pieces, "merges": []}}


def fp16_exact(model, generator, is_embedding, is_head):
    """MODEL's weights drawn afresh at scales that keep every layer's output
    alive (the default initialisation leaves a tiny model's frames all
    alike), batch-norm statistics of their own, a sharp head (IS_HEAD(name))
    so the greedy choice is no coin toss, embeddings (IS_EMBEDDING(name)) at
    unit scale, and every value one fp16 keeps exactly (the converters
    store fp16)."""
    import torch

    with torch.no_grad():
        for name, tensor in model.state_dict().items():
            if not tensor.is_floating_point():
                continue
            shape = tensor.shape
            if name.endswith("running_var"):
                value = 0.5 + torch.rand(shape, generator=generator)
            elif name.endswith("running_mean"):
                value = 0.1 * torch.randn(shape, generator=generator)
            elif tensor.dim() == 1 and "norm" in name and name.endswith("weight"):
                value = 1.0 + 0.1 * torch.randn(shape, generator=generator)
            elif tensor.dim() <= 1 or name.endswith(("bias_u", "bias_v")):
                value = 0.1 * torch.randn(shape, generator=generator)
            else:
                fan_in = 1 if is_embedding(name) else tensor[0].numel()
                value = torch.randn(shape, generator=generator) / math.sqrt(fan_in)
                if is_head(name):
                    value *= 4.0
            tensor.copy_(value.half().float())
    return model


def convert(converter, snapshot, out):
    """CONVERTER (a tools/ script) writes SNAPSHOT as a model folder at OUT;
    the test ends when it fails."""
    done = subprocess.run([sys.executable, str(converter), snapshot, out], capture_output=True, text=True)
    if done.returncode != 0:
        realcommon.fail(f"{os.path.basename(str(converter))} {snapshot} failed: {done.stderr.strip()}")


class Broken:
    """Copies of the good checkpoint SNAPSHOT under WORK, each named and with
    one fault; every method returns the copy's folder."""

    def __init__(self, snapshot, work):
        self.snapshot, self.work = snapshot, work

    def change(self, name, change):
        """The copy WORK/broken-NAME, then CHANGE(folder)."""
        folder = os.path.join(self.work, f"broken-{name}")
        shutil.copytree(self.snapshot, folder)
        change(folder)
        return folder

    def json(self, name, file, edit):
        """A copy whose JSON FILE EDIT changed in place."""
        def change(folder):
            path = os.path.join(folder, file)
            document = json.load(open(path))
            edit(document)
            json.dump(document, open(path, "w"))
        return self.change(name, change)

    def tensors(self, name, edit):
        """A copy whose model.safetensors (a dict of numpy arrays) EDIT
        changed in place."""
        def change(folder):
            from safetensors.numpy import load_file, save_file

            path = os.path.join(folder, "model.safetensors")
            tensors = load_file(path)
            edit(tensors)
            save_file(tensors, path, metadata={"format": "pt"})
        return self.change(name, change)


def check_errors(converter, broken, work):
    """Each (snapshot, expected) of BROKEN through CONVERTER: status 1, one
    "error: ..." holding EXPECTED, and neither the folder nor its partial
    copy left behind. The failures, as lines to print."""
    failures = []
    for snapshot, expected in broken:
        out = os.path.join(work, "out-" + os.path.basename(snapshot))
        done = subprocess.run([sys.executable, str(converter), snapshot, out], capture_output=True, text=True)
        message = done.stderr.strip()
        ok = (done.returncode == 1 and message.startswith("error: ") and expected in message
              and not os.path.exists(out) and not os.path.exists(out + ".partial"))
        print(f"convert {os.path.basename(snapshot)}: {message or done.returncode}")
        if not ok:
            failures.append(f"convert {os.path.basename(snapshot)}: status {done.returncode}, {message!r}; "
                            f"expected {expected!r} and nothing written")
    return failures
