#!/usr/bin/env python3
"""Tiny random-weight Parakeet checkpoints, made and saved by transformers,
converted by tools/parakeet-convert and run through the family's own code
(parakeet_real_run) beside transformers on the same audio:

    parity.py RUNNER

CTC: the keyword spotter's log-probabilities within 5e-3 of transformers'
log-softmax, and the greedy paths equal. TDT: the encoder's frames within 5e-3
and the recogniser's tokens equal to transformers' greedy TDT decoding (the
recogniser's flush at the last frame of a stream aside).

A snapshot with one fault (a wrong model type, sampling rate, a missing,
misshapen or cut-short tensor, no tokenizer, a config that is no JSON)
ends the converter with "error: ..." naming the file, and nothing written.

Needs the test venv (torch, transformers); without it: "skipped: …" and
status 77, a failure with CI=true. No download.
"""

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[5]
sys.path.insert(0, str(ROOT / "tests" / "real"))
import realcommon  # noqa: E402
import checkpoints  # noqa: E402

realcommon.use_venv(["torch", "transformers"])

import numpy as np  # noqa: E402
import torch  # noqa: E402
from transformers import (ParakeetCTCConfig, ParakeetFeatureExtractor, ParakeetForCTC,  # noqa: E402
                          ParakeetForTDT, ParakeetTDTConfig)

CONVERT = ROOT / "tools" / "parakeet-convert"
RATE = 16000


def clips():
    """Two clips with structure a random model still tells apart: tones that
    glide, bursts of noise, a silent stretch. Lengths are whole encoder
    frames (1,280 samples), as the recogniser declares them."""
    return {name: x.astype(np.float32)
            for name, x in checkpoints.glides_and_bursts((("glide", 2.56), ("bursts", 4.48)), RATE).items()}


def save(model, extractor, folder, vocabulary):
    model.save_pretrained(folder, safe_serialization=True)
    extractor.save_pretrained(folder)
    with open(os.path.join(folder, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(checkpoints.tokenizer_json(vocabulary, lambda i: "<unk>" if i == 0 else None), f, ensure_ascii=False)


def features(extractor, samples):
    inputs = extractor(samples, sampling_rate=RATE, return_tensors="pt", return_attention_mask=True)
    return inputs["input_features"], inputs["attention_mask"]


def run(runner, mode, folder, audio, work, *extra):
    listing = os.path.join(work, f"{mode}.list")
    with open(listing, "w") as f:
        for name, samples in audio.items():
            path = os.path.join(work, f"{name}.f32")
            samples.astype("<f4").tofile(path)
            f.write(f"{name} {path}\n")
    out = os.path.join(work, f"{mode}-out{''.join(extra)}")
    os.makedirs(out, exist_ok=True)
    done = subprocess.run([runner, f"--{mode}", folder, "--list", listing, "--out", out, *extra], capture_output=True,
                          text=True)
    if done.returncode != 0:
        realcommon.fail(f"parakeet_real_run --{mode} exited with {done.returncode}: {done.stderr.strip()}")
    return out, {u["id"]: u for u in json.load(open(os.path.join(out, "result.json")))["utterances"]}


def check_ctc(runner, work, audio):
    generator = torch.Generator().manual_seed(11)
    torch.manual_seed(11)
    vocabulary = 33
    config = ParakeetCTCConfig(vocab_size=vocabulary, pad_token_id=vocabulary - 1, encoder_config=dict(
        hidden_size=64, num_hidden_layers=2, num_attention_heads=4, intermediate_size=96, num_mel_bins=80,
        subsampling_conv_channels=8, conv_kernel_size=9, scale_input=True))
    model = checkpoints.fp16_exact(ParakeetForCTC(config).eval(), generator, lambda name: "embedding" in name,
                                   lambda name: "head" in name)
    extractor = ParakeetFeatureExtractor(feature_size=80)
    snapshot = os.path.join(work, "ctc-snapshot")
    save(model, extractor, snapshot, vocabulary - 1)
    folder = os.path.join(work, "ctc-model")
    checkpoints.convert(CONVERT, snapshot, folder)
    out, ours = run(runner, "ctc", folder, audio, work)
    failures = []
    for name, samples in audio.items():
        x, mask = features(extractor, samples)
        with torch.no_grad():
            logits = model(input_features=x, attention_mask=mask).logits[0]
            greedy = [int(t) for t in model.generate(input_features=x, attention_mask=mask)[0]]
        # Frames past the audio are padding on both sides, each its own.
        valid = int(model._get_output_attention_mask(mask, target_length=logits.shape[0])[0].sum())
        theirs = torch.log_softmax(logits.double(), dim=-1).numpy()[:valid]
        mine = np.fromfile(os.path.join(out, f"{name}.logprobs.f32"), dtype="<f4")
        u = ours[name]
        mine = mine.reshape(u["frames"], u["vocabulary"])
        frames = len(theirs)
        if not (0 <= len(mine) - len(theirs) <= 1) or mine.shape[1] != theirs.shape[1]:
            failures.append(f"ctc {name}: {mine.shape} frames beside transformers' {theirs.shape}")
            continue
        worst = float(np.max(np.abs(mine[:frames] - theirs[:frames])))
        if os.environ.get("PARITY_DEBUG"):
            print(name, len(mine), len(theirs), np.round(np.abs(mine[:frames] - theirs[:frames]).max(-1), 3).tolist())
        greedy = [t for i, t in enumerate(greedy) if t != vocabulary - 1 and (i == 0 or greedy[i - 1] != t)]
        print(f"ctc {name}: {frames} frames, log-probabilities within {worst:.2e}, greedy {len(greedy)} tokens "
              f"{'equal' if greedy == u['tokens'] else 'DIFFER'}")
        if worst > 5e-3:
            failures.append(f"ctc {name}: log-probabilities differ by {worst:.2e}")
        if greedy != u["tokens"]:
            failures.append(f"ctc {name}: greedy tokens {u['tokens']} beside transformers' {greedy}")
    return failures


def check_tdt(runner, work, audio):
    generator = torch.Generator().manual_seed(12)
    torch.manual_seed(12)
    # The recogniser's decoder and joint take these widths and this
    # vocabulary whatever the model; the rest is as small as it goes.
    config = ParakeetTDTConfig(vocab_size=8193, blank_token_id=8192, pad_token_id=8192, decoder_hidden_size=640,
                               num_decoder_layers=2, durations=[0, 1, 2, 3, 4], encoder_config=dict(
        hidden_size=1024, num_hidden_layers=1, num_attention_heads=8, intermediate_size=64, num_mel_bins=128,
        subsampling_conv_channels=8, conv_kernel_size=9, scale_input=False, attention_bias=False,
        convolution_bias=False))
    model = checkpoints.fp16_exact(ParakeetForTDT(config).eval(), generator, lambda name: "embedding" in name,
                                   lambda name: "head" in name)
    with torch.no_grad():
        # Blank most of the time, as a trained model's is: the last window's
        # flush then ends on blanks, as it does on speech.
        model.joint.head.bias[8192] += 12.0
    extractor = ParakeetFeatureExtractor(feature_size=128)
    snapshot = os.path.join(work, "tdt-snapshot")
    save(model, extractor, snapshot, 8192)
    folder = os.path.join(work, "tdt-model")
    checkpoints.convert(CONVERT, snapshot, folder)
    out, ours = run(runner, "tdt", folder, audio, work)
    failures = []
    for name, samples in audio.items():
        x, mask = features(extractor, samples)
        with torch.no_grad():
            encoded = model.get_audio_features(input_features=x, attention_mask=mask)
            frames = encoded.last_hidden_state[0].double().numpy()
            sequence = model.generate(input_features=x, attention_mask=mask, decoder_start_token_id=8192).sequences[0].tolist()
        valid = int(encoded.attention_mask[0].sum())
        frames = frames[:valid]
        u = ours[name]
        mine = np.fromfile(os.path.join(out, f"{name}.encoder.f32"), dtype="<f4").reshape(-1, u["encoder_width"])
        tokens = [t for t in sequence[1:] if t != 8192]
        # The recogniser ends a stream's last window with a flush at its
        # last frame, which transformers does not have: tokens it adds there
        # after transformers' own are the recogniser's rule, not a fault.
        theirs_count = len(tokens)
        extra = u["tokens"][theirs_count:]
        # (Their times are those of the stream's last token, within a frame
        # or two of the end.)
        last = u["starts"][-1] if u["starts"] else 0.0
        flushed = all(start == last for start in u["starts"][theirs_count:]) and round(last / 0.08) >= valid - 3
        if extra and flushed:
            print(f"tdt {name}: {len(extra)} tokens of the last window's flush at the last frame")
            tokens = tokens + extra
        if mine.shape != frames.shape:
            failures.append(f"tdt {name}: encoder frames {mine.shape} beside transformers' {frames.shape}")
            continue
        worst = float(np.max(np.abs(mine - frames)))
        print(f"tdt {name}: {valid} encoder frames within {worst:.2e}, {len(tokens)} tokens "
              f"{'equal' if tokens == u['tokens'] else 'DIFFER'}")
        if worst > 5e-3:
            failures.append(f"tdt {name}: encoder frames differ by {worst:.2e}")
        if tokens != u["tokens"]:
            failures.append(f"tdt {name}: tokens {u['tokens']} beside transformers' {tokens}")
    # With a language hint the decoder reads the joint's top candidates; every
    # piece here is Latin, so an English hint changes nothing.
    _, hinted = run(runner, "tdt", folder, audio, work, "--language", "en")
    for name in audio:
        if hinted[name]["tokens"] != ours[name]["tokens"]:
            failures.append(f"tdt {name}: with an English hint {hinted[name]['tokens']}, without {ours[name]['tokens']}")
        else:
            print(f"tdt {name}: the same {len(ours[name]['tokens'])} tokens with an English hint")
    return failures


def broken_snapshots(snapshot, work):
    """Copies of a good snapshot with one fault each, and what the error must
    name."""
    broken = checkpoints.Broken(snapshot, work)

    def cut(folder):
        path = os.path.join(folder, "model.safetensors")
        os.truncate(path, os.path.getsize(path) // 2)

    return [
        (broken.json("kind", "config.json", lambda c: c.update(model_type="whisper")), "config.json: model_type"),
        (broken.json("rate", "preprocessor_config.json", lambda c: c.update(sampling_rate=8000)),
         "preprocessor_config.json: sampling_rate is 8000"),
        (broken.tensors("missing", lambda t: t.pop("ctc_head.bias")), "model.safetensors: no tensor ctc_head.bias"),
        (broken.tensors("shape", lambda t: t.update({"ctc_head.bias": t["ctc_head.bias"][:-1].copy()})),
         "model.safetensors: ctc_head.bias has the shape [32]"),
        (broken.change("cut", cut), "model.safetensors: tensor"),
        (broken.change("tokenizer", lambda f: os.remove(os.path.join(f, "tokenizer.json"))), "no tokenizer.json"),
        (broken.change("config", lambda f: open(os.path.join(f, "config.json"), "w").write("{")),
         "config.json: not JSON"),
    ]


def main(argv):
    if len(argv) != 2:
        realcommon.fail("usage: parity.py RUNNER")
    runner = argv[1]
    torch.set_num_threads(2)
    audio = clips()
    with tempfile.TemporaryDirectory(prefix="parakeet-parity.") as work:
        failures = check_ctc(runner, work, audio)
        failures += checkpoints.check_errors(CONVERT, broken_snapshots(os.path.join(work, "ctc-snapshot"), work), work)
        failures += check_tdt(runner, work, audio)
    for failure in failures:
        print(f"FAIL {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
