#!/usr/bin/env python3
"""tools/lorvane-convert's layers beside the voice's own graph, and its refusals.

    parity.py

The piper voices en_US-ljspeech-medium and en_GB-cori-high, as
tests/real/prepare.py keeps them in the real-weights cache (nothing is
fetched when they are there; on a machine whose cache has none yet the
preparer fetches them, and skips, 77, where the hub cannot be had, a
failure with CI=true), each run by onnxruntime with its intermediate values
as outputs, deterministic (no sampling noise, no duration noise), beside:

1. the converter's layers at the voice's own rate, for a table of phoneme
   strings: the prior's mean and log scale and the log durations equal, the
   whole-frame durations the same, and, fed the latent the voice's graph
   makes of those durations, the same waveform;
2. the folder the converter writes (the real-weights cache's, kept by the
   voice's and the converter's bytes, shared with lorvane_real_tests),
   loaded as TorchScript: the encoder, fed
   the engine's symbol ids of the same phonemes, gives the voice's prior and
   its log durations counted in 24 kHz frames; a synthesizer bucket fed that
   latent laid on the 24 kHz frames gives the voice's waveform at 24 kHz
   (beside an independent band-limited resampling of it);
3. broken copies of the first voice (a truncated .onnx, a missing weight, a
   symbol embedding of the wrong width, a .json without its phoneme map):
   each refused with one error naming the file, nothing written.
"""

import importlib.machinery
import importlib.util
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

CONVERTER = ROOT / "tools" / "lorvane-convert"
# A medium voice (three upsamplings, residual blocks of single convolutions)
# and a high one (four, of paired convolutions); the first also for step 3.
VOICES = ["hf/rhasspy--piper-voices/en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx",
          "hf/rhasspy--piper-voices/en/en_GB/cori/high/en_GB-cori-high.onnx"]
# Phonemes as the voice's phonemiser writes them: a short word, a sentence
# with a comma and a question, and a long one with stress and length marks.
PHONEMES = [
    "həlˈoʊ",
    "ɪz ðə tɹˈeɪn tə mˈantʃɪstə ɒn tˈaɪm, ɔːɹ ɪz ɪt ɹˈʌnɪŋ lˈeɪt ɐɡˈɛn?",
    "ðə lˈaɪbɹəɹi ˈəʊpənz at nˈaɪn and klˈəʊzɪz at sˈɪks ɒn wˈiːkdeɪz; ɐ wˈʊmən kˈɔːld ɹˈuːθ ˈambləɹ "
    "hɐz sˈəʊld ðə sˈeɪm blˈuː dʒˈam fɔː θˈɜːti sˈʌməz.",
]
RATE = 24000
STATS_TOLERANCE = 1e-3
AUDIO_TOLERANCE = 1e-3
RESAMPLED_SNR_DB = 25.0  # the resamplers differ in their last few hundred Hz below 11 kHz


def voice_ids(rows, phonemes):
    """The voice's ids of PHONEMES with the pad between and around them (no
    start or end marks: the engine has none)."""
    ids = [rows["_"]]
    for symbol in phonemes:
        if symbol in rows:
            ids += [rows[symbol], rows["_"]]
    return ids


def engine_ids(symbols, phonemes):
    table = {s: i for i, s in enumerate(symbols)}
    ids = [0]
    for symbol in phonemes:
        if symbol in table:
            ids += [table[symbol], 0]
    return ids


def band_limited(audio, rate_in, rate_out):
    """AUDIO at RATE_OUT by zero-padding its spectrum (numpy only)."""
    import numpy as np

    n_out = int(round(len(audio) * rate_out / rate_in))
    spectrum = np.fft.rfft(audio)
    padded = np.zeros(n_out // 2 + 1, dtype=complex)
    padded[:len(spectrum)] = spectrum
    return np.fft.irfft(padded, n_out) * (n_out / len(audio))


def check_voice(voice_path, tool, check):
    """Steps 1 and 2 for the voice at VOICE_PATH; returns its layers for step 3."""
    import numpy as np
    import onnxruntime
    import torch

    import vitsvoice

    print(f"-- {voice_path.name}")
    rows, rate, length_scale = vitsvoice.phoneme_map(str(voice_path) + ".json")
    voice = vitsvoice.Voice(str(voice_path))
    table = tool.embedding_of(voice)
    width = table.shape[1]
    text, durations, flow = voice.encoder(table), voice.durations(width), voice.flow(width)
    vocoder, hop = voice.vocoder(width)
    stats_name, logw_name, ceil_name = "/enc_p/proj/Conv_output_0", "/dp/Split_output_0", "/Ceil_output_0"
    options = onnxruntime.SessionOptions()
    options.intra_op_num_threads = 2
    session = onnxruntime.InferenceSession(vitsvoice.with_outputs(str(voice_path), [stats_name, logw_name, ceil_name]),
                                           options, providers=["CPUExecutionProvider"])
    names = [o.name for o in session.get_outputs()]

    def graph(ids):
        out = session.run(None, {"input": np.array([ids], np.int64), "input_lengths": np.array([len(ids)], np.int64),
                                 "scales": np.array([0.0, length_scale, 0.0], np.float32)})
        values = dict(zip(names, out))
        stats = values[stats_name]
        return (stats[0, :width], stats[0, width:], values[logw_name].reshape(-1),
                values[ceil_name].reshape(-1).astype(int), values["output"].reshape(-1))

    # 1. The layers at the voice's own rate.
    cases = []
    for phonemes in PHONEMES:
        ids = voice_ids(rows, phonemes)
        mean, scale, logw, frames, audio = graph(ids)
        cases.append((phonemes, mean, scale, logw, frames, audio))
        with torch.no_grad():
            mask = torch.ones(1, 1, len(ids))
            hidden, m, s = text(torch.tensor([ids]), mask)
            lw = durations(hidden, mask)[0].numpy()
            ours_frames = np.ceil(np.exp(lw) * length_scale).astype(int)
            latent = torch.from_numpy(np.repeat(mean, frames, axis=1)[None])
            wave = vocoder(flow(latent, torch.ones(1, 1, latent.shape[2]))).numpy().reshape(-1)
        label = f"{len(ids)} ids"
        check(f"prior, {label}", max(np.abs(m[0].numpy() - mean).max(), np.abs(s[0].numpy() - scale).max())
              < STATS_TOLERANCE, f"largest difference {max(np.abs(m[0].numpy() - mean).max(), np.abs(s[0].numpy() - scale).max()):.2e}")
        check(f"log durations, {label}", np.abs(lw - logw).max() < STATS_TOLERANCE,
              f"largest difference {np.abs(lw - logw).max():.2e}")
        check(f"frames, {label}", np.array_equal(ours_frames, frames),
              f"{ours_frames.sum()} beside the voice's {frames.sum()}")
        check(f"waveform, {label}", wave.shape == audio.shape and np.abs(wave - audio).max() < AUDIO_TOLERANCE,
              f"{wave.shape[0]} samples, largest difference "
              f"{np.abs(wave - audio).max() if wave.shape == audio.shape else float('nan'):.2e}")

    # 2. The folder the converter writes, through TorchScript.
    snapshot = voice_path.relative_to(rc.cache_root() / "hf")
    folder = rc.converted_folder(snapshot.parts[0], "lorvane-convert", str(Path(*snapshot.parts[1:])))
    names_written = sorted(os.listdir(folder))
    expected = sorted(["encoder.mlmodelc"] + [f"synthesizer_f{b}.mlmodelc" for b in tool.BUCKETS])
    check("folder", names_written == expected, " ".join(names_written))
    encoder = torch.jit.load(str(folder / "encoder.mlmodelc" / "model.pt"))
    ratio = hop * RATE / (rate * tool.HOP)
    for phonemes, mean, scale, logw, frames, audio in cases:
        ids = engine_ids(tool.SYMBOLS, phonemes)
        n = len(ids)
        tokens = torch.zeros(1, tool.TOKENS, dtype=torch.int32)
        tokens[0, :n] = torch.tensor(ids, dtype=torch.int32)
        mask = torch.zeros(1, 1, tool.TOKENS)
        mask[0, 0, :n] = 1
        with torch.no_grad():
            out = encoder(tokens, mask)
        m, lw = out["m_p"][0, :, :n].numpy(), out["logw"][0, :n].numpy()
        check(f"encoder model prior, {n} ids", np.abs(m - mean).max() < STATS_TOLERANCE,
              f"largest difference {np.abs(m - mean).max():.2e}")
        shift = math.log(ratio * length_scale)
        check(f"encoder model log durations in 24 kHz frames, {n} ids",
              np.abs(lw - (logw + shift - math.log(length_scale))).max() < STATS_TOLERANCE,
              f"largest difference {np.abs(lw - logw - shift + math.log(length_scale)).max():.2e}")

    # The longest case's latent laid on the 24 kHz frames the synthesizer
    # reads for each of the voice's frames.
    phonemes, mean, scale, logw, frames, audio = cases[-1]
    native = np.repeat(mean, frames, axis=1)
    count = native.shape[1]
    bucket = next(b for b in tool.BUCKETS if math.ceil(b / ratio) >= count and
                  int((count - 0.5) * ratio) < b)
    index = [min(bucket - 1, int((j + 0.5) * ratio)) for j in range(math.ceil(bucket / ratio))]
    ours = index[count - 1] + 1
    latent = np.zeros((1, width, bucket), np.float32)
    latent[0, :, index[:count]] = native.T
    y_mask = np.zeros((1, 1, bucket), np.float32)
    y_mask[0, 0, :ours] = 1
    synthesizer = torch.jit.load(str(folder / f"synthesizer_f{bucket}.mlmodelc" / "model.pt"))
    with torch.no_grad():
        wave = synthesizer(torch.from_numpy(latent), torch.from_numpy(y_mask))["audio"].numpy().reshape(-1)
    expected_wave = band_limited(audio.astype(np.float64), rate, RATE)
    # The first and last tenth of a second are left out: the spectral
    # resampling wraps the ends round, and past the voice's last frame
    # the bucket holds masked frames the voice's graph never has.
    edge = RATE // 10
    span = slice(edge, len(expected_wave) - edge)
    error = wave[span] - expected_wave[span]
    snr = 10 * math.log10(np.sum(expected_wave[span] ** 2) / max(np.sum(error ** 2), 1e-30))
    check(f"synthesizer model f{bucket} at 24 kHz", wave.shape[0] == bucket * tool.HOP and snr > RESAMPLED_SNR_DB,
          f"{wave.shape[0]} samples, {snr:.1f} dB beside the voice's waveform resampled")

    return voice, table


def main() -> int:
    rc.use_venv(["onnxruntime", "torch", "numpy"])
    import numpy as np
    import onnxruntime
    import torch

    import vitsvoice

    voices = [rc.cache_root() / v for v in VOICES]

    def missing():
        return [v for v in voices if not v.is_file() or not Path(str(v) + ".json").is_file()]

    if missing():
        # A cache no real-weights test has filled yet (a fresh machine):
        # the preparer fetches the voices, or says why it cannot (77).
        done = subprocess.run([sys.executable, str(ROOT / "tests" / "real" / "prepare.py"), "--no-sentences"])
        if done.returncode != 0:
            return done.returncode
        if missing():
            rc.fail(f"tests/real/prepare.py left no voice at {missing()[0]}")
    torch.set_num_threads(2)
    loader = importlib.machinery.SourceFileLoader("lorvane_convert", str(CONVERTER))
    spec = importlib.util.spec_from_loader("lorvane_convert", loader)
    tool = importlib.util.module_from_spec(spec)
    loader.exec_module(tool)

    failures = []

    def check(what, ok, detail):
        print(f"{'ok  ' if ok else 'FAIL'} {what}: {detail}")
        if not ok:
            failures.append(what)

    work = Path(tempfile.mkdtemp(prefix="lorvane-parity."))
    try:
        for voice_path in voices:
            layers = check_voice(voice_path, tool, check)
            if voice_path == voices[0]:
                voice, table = layers
        voice_path = voices[0]
        # 3. Refusals.
        onnx_bytes = voice_path.read_bytes()
        graph_doc = json.loads(Path(str(voice_path) + ".json").read_text(encoding="utf-8"))
        broken = []

        def copy(name, data, settings):
            folder = work / f"broken-{name}"
            folder.mkdir()
            path = folder / "voice.onnx"
            path.write_bytes(data)
            Path(str(path) + ".json").write_text(json.dumps(settings), encoding="utf-8")
            return path

        def without(data, initializer):
            return rewrite(data, lambda name, payload: None if name == initializer else payload)

        def narrowed(data, initializer, columns):
            def change(name, payload):
                if name != initializer:
                    return payload
                rows_count = voice.graph.shape(initializer)[0]
                values = voice.graph.array(initializer)[:, :columns]
                return tensor_proto(name, [rows_count, columns], values)
            return rewrite(data, change)

        broken.append((copy("truncated", onnx_bytes[:len(onnx_bytes) // 2], graph_doc), "truncated"))
        broken.append((copy("missing-weight", without(onnx_bytes, "dp.pre.weight"), graph_doc),
                       "no weight dp.pre.weight"))
        embedding_name = next(n for n in voice.weights if voice.graph.shape(voice.weights[n]) == list(table.shape))
        broken.append((copy("narrow", narrowed(onnx_bytes, voice.weights[embedding_name], 100), graph_doc),
                       "the latent is 100 wide"))
        broken.append((copy("no-map", onnx_bytes, {k: v for k, v in graph_doc.items() if k != "phoneme_id_map"}),
                       "no phoneme_id_map"))
        for path, expected_text in broken:
            out = path.parent / "out"
            done = subprocess.run([sys.executable, str(CONVERTER), str(path), str(out)], capture_output=True, text=True)
            message = done.stderr.strip()
            ok = (done.returncode == 1 and message.startswith("error: ") and expected_text in message
                  and str(path) in message and not out.exists() and not Path(str(out) + ".partial").exists())
            check(f"refuses {path.parent.name}", ok, message or f"status {done.returncode}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} failed: {', '.join(failures)}")
        return 1
    return 0


def _varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def _field(number, payload):
    return _varint(number << 3 | 2) + _varint(len(payload)) + payload


def tensor_proto(name, dims, values):
    """An ONNX float tensor NAME of DIMS holding VALUES, as bytes."""
    import numpy as np

    body = b"".join(_varint(1 << 3) + _varint(d) for d in dims) + _varint(2 << 3) + _varint(1)
    return body + _field(8, name.encode()) + _field(9, np.ascontiguousarray(values, "<f4").tobytes())


def rewrite(data, change):
    """DATA (an ONNX model) with each graph initializer's bytes replaced by
    CHANGE(name, bytes) (None drops it)."""
    import vitsvoice

    view = memoryview(data)
    out = b""
    for number, wire, value in vitsvoice.fields(view, 0, len(view), "model"):
        if number != 7 or wire != 2:
            if wire == 2:
                out += _field(number, bytes(view[value[0]:value[1]]))
            else:
                out += _varint(number << 3 | wire) + (_varint(value) if wire == 0 else
                                                      value.to_bytes(8 if wire == 1 else 4, "little"))
            continue
        graph = b""
        for n, w, v in vitsvoice.fields(view, value[0], value[1], "graph"):
            payload = bytes(view[v[0]:v[1]]) if w == 2 else None
            if n == 5 and w == 2:
                name = next((bytes(view[s[0]:s[1]]).decode() for k, t, s in vitsvoice.fields(view, v[0], v[1], "t")
                             if k == 8 and t == 2), "")
                payload = change(name, payload)
                if payload is None:
                    continue
            if w == 2:
                graph += _field(n, payload)
            else:
                graph += _varint(n << 3 | w) + (_varint(v) if w == 0 else v.to_bytes(8 if w == 1 else 4, "little"))
        out += _field(7, graph)
    return out


if __name__ == "__main__":
    sys.exit(main())
