#!/usr/bin/env python3
"""tools/kokoro-convert's seven stages beside Kokoro's own graph, the whole
chain through the engine beside it, and the converter's refusals.

    parity.py RUNNER

onnx-community/Kokoro-82M-v1.0-ONNX, as tests/real/prepare.py keeps it in
the real-weights cache (fetched once by name; where the hub cannot be had
the test skips, 77, a failure with CI=true). No voice is published with the
export: every run uses the zero style (all 256 values 0), which names no
speaker and is the same everywhere. onnxruntime runs the graph with its
values at the stage boundaries as extra outputs, beside:

1. each converted stage (TorchScript, as the engine loads it) fed the
   graph's own values where the stage begins: its outputs equal the graph's
   where the stage ends;
2. RUNNER (kokoro_sentence_run) speaking the same phonemes through
   speech/Kokoro.hpp with a dadez pack of the zero style: the same ids, the
   same whole-frame durations, and the graph's waveform within the measured
   tolerance (the engine hands 16-bit floats between its stages);
3. broken inputs (a truncated graph, a tokenizer without its vocabulary, an
   id the model cannot embed, no tokenizer at all, an ONNX graph of another
   model): each refused with one error naming the file, nothing written.
"""

import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[5]
sys.path.insert(0, str(ROOT / "tests" / "real"))
sys.path.insert(0, str(ROOT / "tools"))
import realcommon as rc  # noqa: E402

CONVERTER = ROOT / "tools" / "kokoro-convert"
REPO = "onnx-community/Kokoro-82M-v1.0-ONNX"
MODEL = "onnx/model.onnx"
# Kokoro's phoneme symbols: a word, a sentence with a comma and a question,
# and a long one with stress and length marks and every diphthong letter.
PHONEMES = [
    "həlˈO",
    "ɪz ðə tɹˈAn tə mˈænʧɛstɚ ˌɑn tˈIm, ɔɹ ɪz ɪt ɹˈʌnɪŋ lˈAt əɡˈɛn?",
    "ðə lˈIbɹɛɹi ˈOpənz æt nˈIn ænd klˈOzᵻz æt sˈɪks ˌɑn wˈikdAz; ə wˈʊmən kˈɔld ɹˈuθ ˈæmblɚ "
    "hæz sˈOld ðə sˈAm blˈu ʤˈæm fɔɹ θˈɜɹɾi sˈʌmɚz, ænd hɚ bɹˈWn dˈɔɡ ʤˈYnz hɚ.",
]
BOUNDARIES = {
    "bert_dur": "/encoder/bert/encoder/albert_layer_groups.0/albert_layers.0/full_layer_layer_norm_11/"
                "LayerNormalization_output_0",
    "duration": "/encoder/Div_output_0",
    "pred_dur": "/encoder/Clip_output_0",
    "d": "/encoder/predictor/text_encoder/Concat_4_output_0",
    "t_en": "/encoder/text_encoder/Transpose_2_output_0",
    "en": "/encoder/MatMul_output_0",
    "asr": "/encoder/MatMul_1_output_0",
    "F0": "/encoder/Squeeze_output_0",
    "N": "/encoder/Squeeze_1_output_0",
    "x_source_0": "/decoder/decoder/generator/noise_res.0/Add_8_output_0",
    "x_source_1": "/decoder/decoder/generator/noise_res.1/Add_8_output_0",
    "x_pre": "/decoder/decoder/generator/conv_post/Conv_output_0",
}
# Largest difference allowed, as a share of the largest value the graph
# gives there: measured at most 2e-6 for the stages below (float32 beside
# float32, other summation orders).
STAGE_TOLERANCE = 1e-4
# The harmonic source of an unvoiced frame is a constant, whose spectrum
# has bins of rounding noise only: their phase (atan of noise over noise) is
# arbitrary on either side, so the noise stage is held to the voiced part
# of its output and to what the chain makes of it.
# The whole chain through the engine (16-bit floats between its stages):
# signal to difference ratio of the waveform, measured 30 dB and more.
CHAIN_SNR_DB = 20.0


def prepare():
    done = subprocess.run([sys.executable, str(ROOT / "tests" / "real" / "prepare.py"), "--models", REPO,
                           "--no-sentences"], capture_output=True, text=True)
    if done.returncode == 77:
        rc.skip(done.stdout.strip().splitlines()[-1] if done.stdout.strip() else "the export cannot be had")
    if done.returncode != 0:
        rc.fail(f"prepare.py failed: {done.stderr.strip()[-2000:]}")
    folder = rc.cache_root() / "hf" / REPO.replace("/", "--")
    if not (folder / MODEL).is_file():
        rc.fail(f"prepare.py left no {folder / MODEL}")
    return folder


def fed_at(data, name):
    """The ONNX model DATA (bytes) with the value NAME taken as a graph
    input (float) instead of being made by its node, whose output is
    renamed aside."""
    import vitsvoice

    view = memoryview(data)

    def key(number, wire):
        return vitsvoice._encode_varint(number << 3 | wire)

    def message(number, payload):
        return key(number, 2) + vitsvoice._encode_varint(len(payload)) + payload

    def copy(number, wire, value):
        if wire == 2:
            return message(number, bytes(view[value[0]:value[1]]))
        if wire == 0:
            return key(number, 0) + vitsvoice._encode_varint(value)
        if wire == 1:
            return key(number, 1) + value.to_bytes(8, "little")
        return key(number, 5) + value.to_bytes(4, "little")

    def node(span):
        out = []
        for number, wire, value in vitsvoice.fields(view, span[0], span[1], "graph"):
            if number == 2 and wire == 2 and bytes(view[value[0]:value[1]]).decode() == name:
                out.append(message(2, (name + "_aside").encode()))
            else:
                out.append(copy(number, wire, value))
        return b"".join(out)

    def graph(span):
        out = []
        for number, wire, value in vitsvoice.fields(view, span[0], span[1], "graph"):
            out.append(message(1, node(value)) if number == 1 and wire == 2 else copy(number, wire, value))
        tensor_type = key(1, 0) + vitsvoice._encode_varint(1)
        out.append(message(11, message(1, name.encode()) + message(2, message(1, tensor_type))))
        return b"".join(out)

    out = []
    for number, wire, value in vitsvoice.fields(view, 0, len(view), "model"):
        out.append(message(7, graph(value)) if number == 7 and wire == 2 else copy(number, wire, value))
    return b"".join(out)


def graph_session(model):
    import onnxruntime
    import vitsvoice

    options = onnxruntime.SessionOptions()
    options.intra_op_num_threads = 2
    session = onnxruntime.InferenceSession(vitsvoice.with_outputs(str(model), list(BOUNDARIES.values())), options,
                                           providers=["CPUExecutionProvider"])
    names = [o.name for o in session.get_outputs()]
    by_value = {value: key for key, value in BOUNDARIES.items()}

    def run(ids, style):
        import numpy as np

        out = session.run(None, {"input_ids": np.array([ids], np.int64), "style": style[None],
                                 "speed": np.ones(1, np.float32)})
        values = {by_value.get(n, n): v for n, v in zip(names, out)}
        return values

    return run


def stage_checks(folder, values, ids, style, check):
    import numpy as np
    import torch

    def load(bundle):
        return torch.jit.load(str(folder / bundle / "model.pt"))

    def t(array, dtype=None):
        out = torch.from_numpy(np.ascontiguousarray(array))
        return out if dtype is None else out.to(dtype)

    ids_t = torch.tensor([ids], dtype=torch.int32)
    mask = torch.ones_like(ids_t)
    style_s, style_timbre = t(style[None, 128:]), t(style[None, :128])
    runs = [
        ("KokoroAlbert.mlmodelc", (ids_t, mask), ["bert_dur"]),
        ("KokoroPostAlbert.mlmodelc", (t(values["bert_dur"]), ids_t, style_s, torch.ones(1), mask),
         ["duration", "d", "t_en"]),
        ("KokoroAlignment.mlmodelc", (t(values["pred_dur"], torch.int32), t(values["d"]), t(values["t_en"])),
         ["en", "asr"]),
        ("KokoroProsody_v2.mlmodelc", (t(values["en"]), style_s), ["F0", "N"]),
        ("KokoroNoise_v2.mlmodelc", (t(values["F0"]), style_timbre), ["x_source_0", "x_source_1"]),
        ("KokoroVocoder.mlmodelc", (t(values["asr"]), t(values["F0"]), t(values["N"]), t(values["x_source_0"]),
                                    t(values["x_source_1"]), style_timbre), ["x_pre"]),
        ("KokoroTail_v2.mlmodelc", (t(values["x_pre"]),), ["audio"]),
    ]
    voiced = np.repeat(values["F0"].reshape(-1) > 10, 1)
    for bundle, inputs, outputs in runs:
        with torch.no_grad():
            got = load(bundle)(*inputs)
        for name in outputs:
            ours = got[name].numpy()
            theirs = values["waveform" if name == "audio" else name]
            if name.startswith("x_source"):
                # Frames of the source whose pitch is voiced, with a frame
                # of margin either side (the source's convolutions reach it).
                frames = ours.shape[-1]
                keep = np.zeros(frames, bool)
                step = frames / len(voiced)
                for i, v in enumerate(voiced):
                    if v and voiced[max(0, i - 1)] and voiced[min(len(voiced) - 1, i + 1)]:
                        keep[int(i * step):int((i + 1) * step)] = True
                ours, theirs = ours[..., keep], theirs[..., keep]
            same_shape = ours.shape == theirs.shape
            worst = float(np.abs(ours - theirs).max() / max(np.abs(theirs).max(), 1e-9)) if same_shape else math.inf
            check(f"{bundle} {name}, {len(ids)} ids", same_shape and worst <= STAGE_TOLERANCE,
                  f"shape {list(ours.shape)} beside {list(theirs.shape)}, largest difference {worst:.2e} of the range")


def chain_checks(runner, folder, vocab, cases, work, check):
    import numpy as np

    pack = folder / "dz_zero.bin"
    np.zeros(510 * 256, "<f4").tofile(pack)
    manifest = work / "phonemes.json"
    manifest.write_text(json.dumps({"utterances": [{"id": f"p{i}", "phonemes": p} for i, (p, _, _) in
                                                   enumerate(cases)]}, ensure_ascii=False))
    out = work / "program.json"
    done = subprocess.run([str(runner), "--model", str(folder), "--manifest", str(manifest), "--out", str(out),
                           "--wav-dir", str(work / "ours"), "--voice", "dz_zero", "--threads", "2"],
                          capture_output=True, text=True)
    if done.returncode != 0:
        rc.fail(f"kokoro_sentence_run failed: {done.stderr.strip()[-2000:]}")
    program = json.loads(out.read_text())["utterances"]
    for (phonemes, ids, values), spoken in zip(cases, program):
        label = f"{len(ids)} ids"
        check(f"engine ids, {label}", spoken["input_ids"] == ids, f"{spoken['input_ids'][:8]}... beside {ids[:8]}...")
        frames = values["pred_dur"].reshape(-1).astype(int).tolist()
        check(f"engine durations, {label}", spoken["durations"] == frames,
              f"{sum(spoken['durations'])} frames beside the graph's {sum(frames)}")
        ours = np.fromfile(spoken["samples"], "<f4")
        theirs = values["waveform"].reshape(-1)
        if ours.shape != theirs.shape:
            check(f"engine waveform, {label}", False, f"{len(ours)} samples beside the graph's {len(theirs)}")
            continue
        snr = 10 * math.log10(np.sum(theirs.astype(np.float64) ** 2) /
                              max(np.sum((ours - theirs).astype(np.float64) ** 2), 1e-30))
        check(f"engine waveform, {label}", snr >= CHAIN_SNR_DB,
              f"{len(ours)} samples, {snr:.1f} dB signal to difference beside the graph's")


def refusals(snapshot, work, check):
    """Broken inputs, each refused naming its file with nothing written."""
    model = snapshot / MODEL
    tokenizer = json.loads((snapshot / "tokenizer.json").read_text(encoding="utf-8"))

    def folder(name, onnx=None, tokens=tokenizer):
        place = work / f"broken-{name}"
        (place / "onnx").mkdir(parents=True)
        if onnx is None:
            os.symlink(model, place / MODEL)
        else:
            (place / MODEL).write_bytes(onnx)
        if tokens is not None:
            (place / "tokenizer.json").write_text(json.dumps(tokens, ensure_ascii=False), encoding="utf-8")
        return place / MODEL

    with open(model, "rb") as f:
        head = f.read(1 << 16)
    bad_id = json.loads(json.dumps(tokenizer))
    bad_id["model"]["vocab"]["ʘ"] = 178
    no_vocab = {k: v for k, v in tokenizer.items() if k != "model"}
    cases = [
        (folder("truncated", onnx=head), "truncated"),
        (folder("no-vocab", tokens=no_vocab), "tokenizer.json: no model.vocab"),
        (folder("bad-id", tokens=bad_id), "the model embeds ids 0 to 177"),
        (folder("no-tokenizer", tokens=None), "tokenizer.json: no such file"),
    ]
    piper = rc.cache_root() / "hf/rhasspy--piper-voices/en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx"
    if piper.is_file():
        cases.append((folder("foreign", onnx=piper.read_bytes()), "not Kokoro's export"))
    for path, expected in cases:
        out = work / ("out-" + path.parents[1].name)
        done = subprocess.run([sys.executable, str(CONVERTER), str(path), str(out)], capture_output=True, text=True)
        message = done.stderr.strip()
        check(f"refuses {path.parents[1].name}",
              done.returncode == 1 and message.startswith("error: ") and expected in message
              and ("tokenizer" in expected or str(path) in message)
              and not out.exists() and not Path(str(out) + ".partial").exists(),
              message or f"status {done.returncode}")


def main():
    rc.use_venv(["onnxruntime", "numpy", "torch", "huggingface_hub"])
    if len(sys.argv) != 2:
        print("usage: parity.py RUNNER", file=sys.stderr)
        return 2
    runner = Path(sys.argv[1])
    import numpy as np

    snapshot = prepare()
    failures = []

    def check(name, ok, detail):
        print(f"{'ok  ' if ok else 'FAIL'} {name}: {detail}")
        if not ok:
            failures.append(name)

    with tempfile.TemporaryDirectory(prefix="kokoro-parity-") as scratch:
        work = Path(scratch)
        folder = work / "set"
        done = subprocess.run([sys.executable, str(CONVERTER), str(snapshot / MODEL), str(folder)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            rc.fail(f"kokoro-convert {snapshot / MODEL} failed: {done.stderr.strip()}")
        expected = sorted(["KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
                           "KokoroProsody_v2.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc",
                           "KokoroTail_v2.mlmodelc", "vocab.json"])
        check("folder", sorted(os.listdir(folder)) == expected, " ".join(sorted(os.listdir(folder))))
        vocab = json.loads((folder / "vocab.json").read_text(encoding="utf-8"))
        tokens = json.loads((snapshot / "tokenizer.json").read_text(encoding="utf-8"))["model"]["vocab"]
        check("vocab.json", vocab == tokens, f"{len(vocab)} phonemes beside the tokenizer's {len(tokens)}")

        run = graph_session(snapshot / MODEL)
        style = np.zeros(256, np.float32)
        cases = []
        for phonemes in PHONEMES:
            ids = [0] + [tokens[c] for c in phonemes if c in tokens] + [0]
            values = run(ids, style)
            cases.append((phonemes, ids, values))
            stage_checks(folder, values, ids, style, check)
        chain_checks(runner, folder, vocab, cases, work, check)
        refusals(snapshot, work, check)
    if failures:
        print(f"{len(failures)} failed: {', '.join(failures)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
