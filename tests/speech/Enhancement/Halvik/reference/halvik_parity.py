"""A random-weight model of the Halvik enhancer's shape, and its streaming replay.

    halvik_parity.py export FOLDER SEED BLOCK [HIDDEN CHANNELS LAYERS]
        Writes FOLDER/model.pt (TorchScript) and FOLDER/metadata.json: a model
        that takes BLOCK samples of "mic" and "ref" a call. Each 256-sample
        hop is seen through a 512-sample convolution window that reaches one
        hop back (the states "in_tail_mic"/"in_tail_ref" carry that hop from
        the previous call), a GRU carries "in_h"/"out_h" from frame to frame
        and call to call, and the output of a hop is the previous hop of the
        microphone, gated, less a share of the previous hop of the reference:
        256 samples of latency. The weights depend on SEED only, so models of
        both block sizes made with one seed compute the same signal.

    halvik_parity.py replay FOLDER BLOCK MIC REF OUT
        Runs the exported model over the whole clip (MIC and REF, .npy) the
        way the streaming enhancer does: whole blocks, the first 256 output
        samples dropped, the tail padded with at least 256 zeros to whole
        blocks, the output cut to the input's length. Writes OUT (.npy).

    halvik_parity.py both FOLDER SEED MIC REF
        Exports the models of both block sizes with SEED's weights into
        FOLDER/4096 and FOLDER/256 and replays each over the clip, writing
        FOLDER/out-4096.npy and FOLDER/out-256.npy: the test's one Python run.

    halvik_parity.py bench FOLDER BLOCK SECONDS
        Prints the processor seconds the model takes over SECONDS of noise,
        one thread.

Written from the enhancer's description, not from the C++ code the test
compares it with.
"""

import json
import os
import sys
import time
from typing import Dict

import numpy as np
import torch

HOP = 256


class RandomHalvik(torch.nn.Module):
    def __init__(self, block: int, hidden: int, channels: int, layers: int):
        super().__init__()
        self.block = block
        self.hop = HOP
        self.frames = block // HOP
        self.encode = torch.nn.Conv1d(2, channels, kernel_size=2 * HOP, stride=HOP)
        self.gru = torch.nn.GRU(channels, hidden, num_layers=layers, batch_first=True)
        self.gain = torch.nn.Linear(hidden, HOP)
        self.leak = torch.nn.Linear(hidden, HOP)

    def forward(self, mic, ref, in_h, in_tail_mic, in_tail_ref) -> Dict[str, torch.Tensor]:
        m = torch.cat([in_tail_mic, mic], 1)
        r = torch.cat([in_tail_ref, ref], 1)
        features = torch.tanh(self.encode(torch.stack([m, r], 1)))
        sequence, h = self.gru(features.transpose(1, 2), in_h)
        gains = torch.sigmoid(self.gain(sequence))
        leak = 0.5 * torch.tanh(self.leak(sequence))
        delayed_mic = m[:, 0:self.block].reshape(1, self.frames, self.hop)
        delayed_ref = r[:, 0:self.block].reshape(1, self.frames, self.hop)
        enhanced = (delayed_mic * gains - leak * delayed_ref).reshape(1, self.block)
        return {"enhanced": enhanced, "out_h": h,
                "out_tail_mic": mic[:, self.block - self.hop:], "out_tail_ref": ref[:, self.block - self.hop:]}


def export(folder, seed, block, hidden=32, channels=16, layers=1):
    torch.manual_seed(seed)
    model = RandomHalvik(block, hidden, channels, layers).eval()
    os.makedirs(folder, exist_ok=True)
    torch.jit.script(model).save(os.path.join(folder, "model.pt"))

    def feature(name, shape):
        return {"name": name, "dataType": "float32", "shape": shape}
    metadata = {
        "inputs": [feature("mic", [1, block]), feature("ref", [1, block]), feature("in_h", [layers, 1, hidden]),
                   feature("in_tail_mic", [1, HOP]), feature("in_tail_ref", [1, HOP])],
        "outputs": [feature("enhanced", [1, block]), feature("out_h", [layers, 1, hidden]),
                    feature("out_tail_mic", [1, HOP]), feature("out_tail_ref", [1, HOP])],
    }
    with open(os.path.join(folder, "metadata.json"), "w") as f:
        json.dump(metadata, f)


def zero_states(folder):
    with open(os.path.join(folder, "metadata.json")) as f:
        inputs = json.load(f)["inputs"]
    return {i["name"]: torch.zeros(i["shape"]) for i in inputs if i["name"].startswith("in_")}


def replay(folder, block, mic, ref):
    model = torch.jit.load(os.path.join(folder, "model.pt"))
    states = zero_states(folder)
    length = len(mic)
    padded = block * -(-(length + HOP) // block) if length else 0
    m = np.zeros(padded, dtype=np.float32)
    r = np.zeros(padded, dtype=np.float32)
    m[:length] = mic
    r[:length] = ref
    out = []
    with torch.no_grad():
        for start in range(0, padded, block):
            result = model(torch.from_numpy(m[start:start + block]).reshape(1, block),
                           torch.from_numpy(r[start:start + block]).reshape(1, block),
                           states["in_h"], states["in_tail_mic"], states["in_tail_ref"])
            for name in list(states):
                states[name] = result["out_" + name[3:]]
            out.append(result["enhanced"].reshape(-1).numpy())
    whole = np.concatenate(out) if out else np.zeros(0, dtype=np.float32)
    return whole[HOP:HOP + length]


def main():
    torch.set_num_threads(1)
    command = sys.argv[1]
    if command == "export":
        extra = [int(v) for v in sys.argv[5:]]
        export(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), *extra)
    elif command == "replay":
        mic = np.load(sys.argv[4]).astype(np.float32)
        ref = np.load(sys.argv[5]).astype(np.float32)
        np.save(sys.argv[6], replay(sys.argv[2], int(sys.argv[3]), mic, ref).astype(np.float32))
    elif command == "both":
        folder, seed = sys.argv[2], int(sys.argv[3])
        mic = np.load(sys.argv[4]).astype(np.float32)
        ref = np.load(sys.argv[5]).astype(np.float32)
        for block in (4096, 256):
            model = os.path.join(folder, str(block))
            export(model, seed, block)
            out = replay(model, block, mic, ref).astype(np.float32)
            np.save(os.path.join(folder, "out-%d.npy" % block), out)
    elif command == "bench":
        block, seconds = int(sys.argv[3]), float(sys.argv[4])
        noise = np.random.default_rng(1).standard_normal(int(seconds * 16000)).astype(np.float32) * 0.1
        start = time.process_time()
        replay(sys.argv[2], block, noise, noise)
        print(time.process_time() - start)
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
