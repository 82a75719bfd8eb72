#!/usr/bin/env python3
"""tools/kokoro-convert's seven stages beside Kokoro's own graph, the whole
chain through the engine beside it, and the converter's refusals.

    parity.py RUNNER

onnx-community/Kokoro-82M-v1.0-ONNX, as tests/real/prepare.py keeps it in
the real-weights cache (fetched once by name; where the hub cannot be had
the test skips, 77, a failure with CI=true). No voice is published with the
export: every run uses the fitted style row of style.json (fit_style.py
says how it was made). onnxruntime runs the graph with its values at the
stage boundaries as extra outputs, beside:

1. each converted stage (TorchScript, as the engine loads it) fed the
   graph's own values where the stage begins: its outputs equal the graph's
   where the stage ends. The noise stage's outputs are the one exception:
   they carry the phase of the harmonic source's spectrum, and where a bin
   is empty (the upper bins, the unvoiced frames, the imaginary part of the
   first and last bin) that phase is the angle of rounding noise, which any
   two implementations draw differently (the graph's own output moves as
   much when its style is nudged by 1e-6). So the stage is held there to
   what is determined: its source signal and spectrum magnitude equal the
   graph's, its phase where the bin is not empty, and the stage file gives
   exactly what its cut computes;
2. RUNNER (kokoro_sentence_run) speaking the same phonemes through the
   engine's manager with a dadez pack of that style row: the same ids, the
   same whole-frame durations, and the same sound: the log-mel spectrogram
   of its waveform beside the graph's within the measured distance (the
   waveforms themselves part at the sample level, for the reason above and
   the 16-bit floats the engine hands between its stages);
3. broken inputs (a truncated graph, a tokenizer without its vocabulary, an
   id the model cannot embed, no tokenizer at all, an ONNX graph of another
   model): each refused with one error naming the file, nothing written.
"""

import json
import math
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

# torch's pool threads (libgomp, read when torch loads) sleep as soon as
# their work is done, as the engine's do: on a busy machine, spinning, they
# held the cores the runner and the other tests needed.
os.environ.setdefault("GOMP_SPINCOUNT", "0")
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
# gives there: measured at most 4e-6 for the stages (float32 beside float32,
# other summation orders).
STAGE_TOLERANCE = 1e-4
# Inside the noise stage, as root-mean-square shares of the graph's values:
# the harmonic source is the sine of a phase that runs to some 10^4 radians
# over a sentence, which float32 holds to about 1e-3, so the share grows
# with the length (measured 6e-4, 2e-3 and 7e-3 for the three cases); its
# spectrum's magnitude measured at most 5e-3. A bin counts as empty below
# 1e-2 of the largest magnitude; the phase of the others measured a median
# difference of 1e-6 rad (99th percentile 3e-2).
SOURCE_TOLERANCE = 3e-2
MAGNITUDE_TOLERANCE = 1e-2
PHASE_TOLERANCE = 1e-2
EMPTY_BIN = 1e-2
GENERATOR = "/decoder/decoder/generator/"
SOURCE = GENERATOR + "m_source/l_tanh/Tanh_output_0"
MAGNITUDE = GENERATOR + "Sqrt_output_0"
PHASE = GENERATOR + "Where_1_output_0"
# Sound: the mean absolute difference of two log-mel spectrograms (80
# bands, 50 ms frames, in dB, at most 80 dB below the peak). The stages
# chained with 16-bit floats between them and fed the graph's harmonic
# source: measured 0.01 dB (the graph itself moves 0.3 dB when its style is
# nudged by 1e-6, 2.5 dB when the timbre half is scaled by 0.8). The whole
# chain through the engine, with its own source (whose empty bins' phases
# are its own draw): measured 3.5 to 3.7 dB, with Whisper hearing the same
# words (kokoro_side.py).
SOURCED_MEL_DB = 0.1
CHAIN_MEL_DB = 5.0
INNER = [SOURCE, MAGNITUDE, PHASE]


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
    options.add_session_config_entry("session.intra_op.allow_spinning", "0")
    session = onnxruntime.InferenceSession(vitsvoice.with_outputs(str(model), list(BOUNDARIES.values()) + INNER), options,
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


def stage_checks(stages, values, ids, style, noise, check):
    import numpy as np
    import torch

    def load(bundle):
        return stages[bundle]

    def t(array, dtype=None):
        out = torch.from_numpy(np.ascontiguousarray(array))
        return out if dtype is None else out.to(dtype)

    ids_t = torch.tensor([ids], dtype=torch.int32)
    mask = torch.ones_like(ids_t)
    style_s, style_timbre = t(style[None, 128:]), t(style[None, :128])
    cut_values = noise(values["F0"], np.ascontiguousarray(style[None, :128]))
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
    for bundle, inputs, outputs in runs:
        with torch.no_grad():
            got = load(bundle)(*inputs)
        for name in outputs:
            ours = got[name].numpy()
            if bundle == "KokoroNoise_v2.mlmodelc":
                theirs = cut_values[name]
            else:
                theirs = values["waveform" if name == "audio" else name]
            close(f"{bundle} {name}{' (beside its cut)' if bundle == 'KokoroNoise_v2.mlmodelc' else ''}, "
                  f"{len(ids)} ids", ours, theirs, STAGE_TOLERANCE, check)
    # Inside the noise stage, beside the graph.
    for name, value, tolerance in (("source", SOURCE, SOURCE_TOLERANCE), ("magnitude", MAGNITUDE, MAGNITUDE_TOLERANCE)):
        ours, theirs = cut_values[value], values[value]
        share = float(np.sqrt(np.mean((ours - theirs) ** 2) / np.mean(theirs ** 2)))
        check(f"noise stage {name}, {len(ids)} ids", ours.shape == theirs.shape and share <= tolerance,
              f"difference {share:.2e} of the graph's (root mean square)")
    full = values[MAGNITUDE] > EMPTY_BIN * values[MAGNITUDE].max()
    turn = np.abs(np.angle(np.exp(1j * (cut_values[PHASE] - values[PHASE]))))[full]
    check(f"noise stage phase of the full bins, {len(ids)} ids", np.median(turn) <= PHASE_TOLERANCE,
          f"{full.mean():.0%} of the bins full, median difference {np.median(turn):.2e} rad, "
          f"99th percentile {np.percentile(turn, 99):.2e}")
    # The stages after it, chained as the engine chains them (16-bit floats
    # between stages), fed the graph's own harmonic source: the graph's sound.
    with torch.no_grad():
        half = lambda x: x.half().float()  # noqa: E731
        post = stages["KokoroPostAlbert.mlmodelc"](half(t(values["bert_dur"])), ids_t, half(style_s), torch.ones(1),
                                                   mask)
        durations = torch.clamp(torch.round(post["duration"]), min=1).to(torch.int32)
        aligned = stages["KokoroAlignment.mlmodelc"](durations, half(post["d"]), half(post["t_en"]))
        curves = stages["KokoroProsody_v2.mlmodelc"](half(aligned["en"]), half(style_s))
        x = stages["KokoroVocoder.mlmodelc"](half(aligned["asr"]), half(curves["F0"]), half(curves["N"]),
                                             half(t(values["x_source_0"])), half(t(values["x_source_1"])),
                                             half(style_timbre))["x_pre"]
        audio = stages["KokoroTail_v2.mlmodelc"](x)["audio"].numpy().reshape(-1)
    theirs = values["waveform"].reshape(-1)
    distance = np.abs(log_mel(audio) - log_mel(theirs)).mean() if audio.shape == theirs.shape else math.inf
    check(f"stages chained on the graph's source, {len(ids)} ids", distance <= SOURCED_MEL_DB,
          f"log-mel spectrograms {distance:.2f} dB apart on average")


def close(name, ours, theirs, tolerance, check):
    import numpy as np

    same_shape = ours.shape == theirs.shape
    worst = float(np.abs(ours - theirs).max() / max(np.abs(theirs).max(), 1e-9)) if same_shape else math.inf
    check(name, same_shape and worst <= tolerance,
          f"shape {list(ours.shape)} beside {list(theirs.shape)}, largest difference {worst:.2e} of the range")


def noise_cut(model):
    """A function running the noise stage's cut of the graph in-process (the
    converter's own source of it, unscripted), giving its outputs and the
    values inside it."""
    import numpy as np
    import torch

    import kokorovoice

    graph = kokorovoice.Graph(str(model))
    f0, timbre = BOUNDARIES["F0"], "/decoder/Slice_output_0"
    outputs = {"x_source_0": BOUNDARIES["x_source_0"], "x_source_1": BOUNDARIES["x_source_1"]}
    source = kokorovoice.Source(graph, {f0, timbre}, list(outputs.values()) + INNER)
    names = {value: source.ref(value) for value in list(outputs.values()) + INNER}
    fed = (source.fed(f0), source.fed(timbre))
    lines = source.lines
    # Each value dropped after the last line that reads it (the cut's
    # values of a long sentence would hold gigabytes at once).
    last = {}
    for i, line in enumerate(lines):
        for name in re.findall(r"\bv\d+\b", line):
            last[name] = i
    keep = set(names.values())
    drops = [[n for n, at in last.items() if at == i and n not in keep] for i in range(len(lines))]
    scope = {}
    exec("import torch\nimport torch.nn.functional as F\nfrom torch import Tensor, nn\n"
         "from typing import Dict, List, Optional, Tuple\n" + kokorovoice.HELPERS, scope)
    weights = type("Weights", (), {})()
    for key, array in source.buffers.values():
        setattr(weights, key, torch.from_numpy(np.array(array, order="C")))
    del graph, source  # the whole graph's bytes; the cut keeps its own weights

    def run(f0_curve, style_timbre):
        local = dict(scope, self=weights)
        local[fed[0]] = torch.from_numpy(f0_curve)
        local[fed[1]] = torch.from_numpy(style_timbre)
        with torch.no_grad():
            for line, drop in zip(lines, drops):
                exec(line, local)
                for name in drop:
                    local.pop(name, None)
        out = {key: local[names[value]].numpy() for key, value in outputs.items()}
        out.update({value: local[names[value]].numpy() for value in INNER})
        return out

    return run


def chain_checks(runner, folder, style, cases, work, check):
    import numpy as np

    pack = work / "dz_fitted.bin"
    np.tile(style, 510).astype("<f4").tofile(pack)
    manifest = work / "phonemes.json"
    manifest.write_text(json.dumps({"utterances": [{"id": f"p{i}", "phonemes": p} for i, (p, _, _) in
                                                   enumerate(cases)]}, ensure_ascii=False))
    out = work / "program.json"
    done = subprocess.run([str(runner), "--model", str(folder), "--manifest", str(manifest), "--out", str(out),
                           "--wav-dir", str(work / "ours"), "--pack", str(pack), "--threads", "2"],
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
            check(f"engine sound, {label}", False, f"{len(ours)} samples beside the graph's {len(theirs)}")
            continue
        distance = np.abs(log_mel(ours) - log_mel(theirs)).mean()
        check(f"engine sound, {label}", distance <= CHAIN_MEL_DB,
              f"{len(ours)} samples, log-mel spectrograms {distance:.2f} dB apart on average")


def log_mel(audio, rate=24000, frame=1200, hop=300, bands=80):
    """Power in BANDS mel bands (0 to 12 kHz) of 50 ms frames, in dB, at
    most 80 dB below the loudest."""
    import numpy as np

    frames = np.lib.stride_tricks.sliding_window_view(np.pad(audio.astype(np.float64), frame // 2), frame)[::hop]
    power = np.abs(np.fft.rfft(frames * np.hanning(frame), axis=-1)) ** 2
    mel = lambda f: 2595 * np.log10(1 + f / 700)  # noqa: E731
    edges = 700 * (10 ** (np.linspace(mel(0), mel(rate / 2), bands + 2) / 2595) - 1)
    bins = np.fft.rfftfreq(frame, 1 / rate)
    weights = np.zeros((bands, len(bins)))
    for b in range(bands):
        low, centre, high = edges[b], edges[b + 1], edges[b + 2]
        weights[b] = np.clip(np.minimum((bins - low) / (centre - low), (high - bins) / (high - centre)), 0, None)
    db = 10 * np.log10(power @ weights.T + 1e-20)
    return np.maximum(db, db.max() - 80)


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
        (folder("truncated", onnx=head), "onnx/model.onnx: truncated"),
        (folder("no-vocab", tokens=no_vocab), "tokenizer.json: no model.vocab"),
        (folder("bad-id", tokens=bad_id), "tokenizer.json: 'ʘ' has the id 178; the model embeds ids 0 to 177"),
        (folder("no-tokenizer", tokens=None), "tokenizer.json: no such file"),
    ]
    piper = rc.cache_root() / "hf/rhasspy--piper-voices/en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx"
    if piper.is_file():
        cases.append((folder("foreign", onnx=piper.read_bytes()), "onnx/model.onnx: not Kokoro's export"))
    for path, expected in cases:
        out = work / ("out-" + path.parents[1].name)
        done = subprocess.run([sys.executable, str(CONVERTER), str(path), str(out)], capture_output=True, text=True)
        message = done.stderr.strip()
        check(f"refuses {path.parents[1].name}",
              done.returncode == 1 and message.startswith("error: ") and expected in message
              and str(path.parents[1]) in message and not out.exists() and not Path(str(out) + ".partial").exists(),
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
        folder = rc.converted_folder(snapshot.name, "kokoro-convert", MODEL)
        expected = sorted(["KokoroAlbert.mlmodelc", "KokoroPostAlbert.mlmodelc", "KokoroAlignment.mlmodelc",
                           "KokoroProsody_v2.mlmodelc", "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc",
                           "KokoroTail_v2.mlmodelc", "vocab.json"])
        check("folder", sorted(os.listdir(folder)) == expected, " ".join(sorted(os.listdir(folder))))
        vocab = json.loads((folder / "vocab.json").read_text(encoding="utf-8"))
        tokens = json.loads((snapshot / "tokenizer.json").read_text(encoding="utf-8"))["model"]["vocab"]
        check("vocab.json", vocab == tokens, f"{len(vocab)} phonemes beside the tokenizer's {len(tokens)}")

        style = np.array(json.loads((Path(__file__).resolve().parent / "style.json").read_text())["style"],
                         np.float32)
        # One large thing at a time: the graph's run, then its noise cut,
        # then the stage files (the runner is a process of its own).
        run = graph_session(snapshot / MODEL)
        cases = []
        for phonemes in PHONEMES:
            ids = [0] + [tokens[c] for c in phonemes if c in tokens] + [0]
            cases.append((phonemes, ids, run(ids, style)))
        del run
        noise = noise_cut(snapshot / MODEL)
        import torch

        stages = {bundle: torch.jit.load(str(folder / bundle / "model.pt")) for bundle in sorted(os.listdir(folder))
                  if bundle.endswith(".mlmodelc")}
        for phonemes, ids, values in cases:
            stage_checks(stages, values, ids, style, noise, check)
        del stages, noise
        chain_checks(runner, folder, style, cases, work, check)
        refusals(snapshot, work, check)
    if failures:
        print(f"{len(failures)} failed: {', '.join(failures)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
