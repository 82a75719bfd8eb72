#!/usr/bin/env python3
"""A tiny random-weight Canary checkpoint, made and saved by transformers,
converted by tools/canary-convert and run through the recogniser's windows
(canary_sentence_run) beside transformers' greedy generate() on the same
audio, with the same prompt and the same windows (tests/real/reference.py's):

    parity.py RUNNER

Tokens equal on a short clip and on 20 s laid over two windows merged at
their seam; the runner's check that the public Canary front says the same
text as the windows passes.

A snapshot with one fault (a wrong model type, a missing or misshapen
decoder tensor, no tokenizer, a decoder of another width) ends the
converter with "error: ..." naming the file, and nothing written.

Needs the test venv (torch, transformers); without it: "skipped: …" and
status 77, a failure with CI=true. No download.
"""

import json
import os
import subprocess
import sys
import tempfile
import wave
from pathlib import Path

ROOT = Path(__file__).resolve().parents[5]
sys.path.insert(0, str(ROOT / "tests" / "real"))
import realcommon  # noqa: E402
import checkpoints  # noqa: E402

realcommon.use_venv(["torch", "transformers"])

import numpy as np  # noqa: E402
import torch  # noqa: E402
from transformers import CanaryConfig, CanaryForConditionalGeneration, ParakeetFeatureExtractor  # noqa: E402

import reference  # noqa: E402

CONVERT = ROOT / "tools" / "canary-convert"
RATE = 16000
VOCABULARY = 16384  # the prompt's tokens reach 16053


def clips():
    """A short clip and one of 20 s (two windows) with structure a random
    model still tells apart: tones that glide, bursts of noise, a silent
    stretch; stored as 16-bit samples, which both sides then read."""
    return {name: np.round(x * 32767).astype("<i2")
            for name, x in checkpoints.glides_and_bursts((("glide", 3.2), ("long", 20.0)), RATE, sweep=4.0,
                                                         gate_hz=0.7).items()}


def make_snapshot(folder):
    generator = torch.Generator().manual_seed(21)
    torch.manual_seed(21)
    # The recogniser takes 1024-wide encoder frames and decoder states and
    # 128 mel bands; the rest is as small as it goes.
    # A head of its own: one that shares the token table keeps predicting
    # the last token fed, which a fault in the decoder would still do.
    config = CanaryConfig(
        vocab_size=VOCABULARY, tie_word_embeddings=False,
        encoder_config=dict(model_type="parakeet_encoder", hidden_size=1024, num_hidden_layers=1,
                            num_attention_heads=8, intermediate_size=64, num_mel_bins=128, scale_input=False,
                            subsampling_conv_channels=8, conv_kernel_size=9),
        decoder_config=dict(vocab_size=VOCABULARY, hidden_size=1024, num_hidden_layers=2, num_attention_heads=8,
                            head_dim=128, intermediate_size=64))
    model = checkpoints.fp16_exact(CanaryForConditionalGeneration(config).eval(), generator,
                                   lambda name: "embed_tokens" in name, lambda name: name == "proj_out.weight")
    model.save_pretrained(folder, safe_serialization=True)
    extractor = ParakeetFeatureExtractor(feature_size=128)
    extractor.save_pretrained(folder)
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        # Every id a piece: the special ones of the prompt spelt as tags.
        json.dump(checkpoints.tokenizer_json(VOCABULARY, lambda i: f"<|t{i}|>" if i < 20 else None), f,
                  ensure_ascii=False)
    return model, extractor


def write_manifest(work, audio):
    os.makedirs(os.path.join(work, "wav"), exist_ok=True)
    utterances = []
    for name, samples in audio.items():
        path = os.path.join(work, "wav", f"{name}.wav")
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(samples.tobytes())
        utterances.append({"id": name, "wav": f"wav/{name}.wav", "long": len(samples) > 240000})
    manifest = os.path.join(work, "manifest.json")
    with open(manifest, "w") as f:
        json.dump({"utterances": utterances}, f)
    return manifest


def check_tokens(runner, work):
    audio = clips()
    snapshot = os.path.join(work, "snapshot")
    model, extractor = make_snapshot(snapshot)
    folder = os.path.join(work, "model")
    checkpoints.convert(CONVERT, snapshot, folder)
    manifest = write_manifest(work, audio)
    result = os.path.join(work, "program.json")
    done = subprocess.run([runner, "--model", folder, "--manifest", manifest, "--out", result, "--threads", "2"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        return [f"canary_sentence_run exited with {done.returncode}: {done.stderr.strip()[-2000:]}"]
    ours = {u["id"]: u for u in json.load(open(result))["utterances"]}
    failures = []
    for name, samples in audio.items():
        with torch.inference_mode():
            theirs = reference.canary_tokens(model, extractor, samples.astype(np.float32) / 32768.0,
                                             reference.CANARY_PROMPT)
        mine = ours[name]["tokens"]
        print(f"{name}: {len(theirs)} tokens from transformers, {len(mine)} from the recogniser: "
              f"{'equal' if mine == theirs else 'DIFFER'}")
        if len(set(theirs)) < 3:
            failures.append(f"{name}: transformers' tokens {theirs} tell too little apart to compare")
        if mine != theirs:
            failures.append(f"{name}: tokens {mine} beside transformers' {theirs}")
    return failures


def broken_snapshots(snapshot, work):
    """Copies of a good snapshot with one fault each, and what the error must
    name."""
    broken = checkpoints.Broken(snapshot, work)
    fc1 = "model.decoder.layers.1.mlp.fc1.bias"
    return [
        (broken.json("kind", "config.json", lambda c: c.update(model_type="parakeet_ctc")),
         "config.json: model_type"),
        (broken.tensors("missing", lambda t: t.pop(fc1)), f"model.safetensors: no tensor {fc1}"),
        (broken.tensors("shape", lambda t: t.update({fc1: t[fc1][:-1].copy()})),
         f"model.safetensors: {fc1} has the shape [63]"),
        (broken.json("width", "config.json", lambda c: c["decoder_config"].update(hidden_size=512)),
         "config.json: the decoder's hidden_size is 512"),
        (broken.change("tokenizer", lambda f: os.remove(os.path.join(f, "tokenizer.json"))), "no tokenizer.json"),
    ]


def main(argv):
    if len(argv) != 2:
        realcommon.fail("usage: parity.py RUNNER")
    torch.set_num_threads(2)
    with tempfile.TemporaryDirectory(prefix="canary-parity.") as work:
        failures = check_tokens(argv[1], work)
        failures += checkpoints.check_errors(CONVERT, broken_snapshots(os.path.join(work, "snapshot"), work), work)
    for failure in failures:
        print(f"FAIL {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
