#!/usr/bin/env python3
"""The export's own side of the Kokoro real-weights test, and its scoring.

    kokoro_side.py speak --model MODEL.onnx --manifest M --work DIR [--threads T] [--fresh]
    kokoro_side.py ours16 --work DIR
    kokoro_side.py score --work DIR [--json OUT]

speak: takes the short sentence texts of M (tests/real's manifest, each
once; the passage is longer than one engine piece and is left out), has
espeak-ng (en-us) phonemise each and writes its IPA in Kokoro's symbols
(the diphthongs eɪ aɪ oʊ aʊ ɔɪ as the single letters A I O W Y, dʒ and tʃ as
ʤ and ʧ, ɝ as ɜɹ, as the model's vocabulary spells them), then has
onnxruntime speak those phonemes with the test's style (style.json beside
this script) at speed 1 through the export's graph; writes
  DIR/phonemes.json   {"utterances": [{"id", "text", "phonemes"}]} for the engine
  DIR/graph.json      per utterance the ids, the graph's whole-frame
                      durations, the seconds of its audio and the time its
                      synthesis took
  DIR/graph16.json    a recognition manifest of its audio at 16 kHz
  DIR/dz_fitted.bin   the dadez pack the engine speaks with: the style row
                      in each of its 510 rows (raw little-endian float32)
The graph's side (its audio, graph.json and graph16.json) is kept under
$VD_REAL_CACHE/reference/kokoro-graph/ and taken from there by a later run
of the same export, phonemes, style, script, threads and packages;
--fresh runs the graph all the same (the benchmark does, for its times).

ours16: DIR/program.json (the runner's result) as DIR/ours16.json, its
audio at 16 kHz for the recogniser.

score: the word error rate of each side against the texts (the same
Whisper on both), and each sentence's ids and durations beside the
graph's; passes (exit 0) when the engine's word error rate is at most the
graph's plus WER_MARGIN_POINTS and every sentence has the graph's ids and
durations.
"""

import argparse
import hashlib
import json
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REAL = HERE.parents[4] / "tests" / "real"
sys.path.insert(0, str(REAL))
import realcommon as rc  # noqa: E402

# Measured: the engine 3.73 %, the graph 3.73 % on the 20 sentences (about
# 215 words). Single sentences swing either way (the two sides' waveforms
# part at the sample level, see parity.py), so the sum may move by a word or
# two on another processor.
WER_MARGIN_POINTS = 2.0
RATE = 24000
CLIP = "/encoder/Clip_output_0"
# espeak-ng's IPA -> Kokoro's symbols, longest first.
SPELLING = [("eɪ", "A"), ("aɪ", "I"), ("oʊ", "O"), ("aʊ", "W"), ("ɔɪ", "Y"), ("dʒ", "ʤ"), ("tʃ", "ʧ"), ("ɝ", "ɜɹ")]


def style():
    import numpy as np

    row = np.array(json.loads((HERE / "style.json").read_text())["style"], np.float32)
    if row.shape != (256,):
        rc.fail(f"{HERE / 'style.json'}: {row.shape[0]} values, not 256")
    return row


def phonemes(text):
    done = subprocess.run(["espeak-ng", "-q", "--ipa", "-v", "en-us", text], capture_output=True, text=True,
                          timeout=60, check=True)
    out = " ".join(done.stdout.split())
    for ipa, symbol in SPELLING:
        out = out.replace(ipa, symbol)
    return out


def speak(args) -> int:
    rc.use_venv(["numpy", "onnxruntime"])
    import numpy as np
    import onnxruntime

    sys.path.insert(0, str(REAL.parents[1] / "tools"))
    import vitsvoice

    work = args.work
    (work / "graph").mkdir(parents=True, exist_ok=True)
    tokenizer = Path(args.model).parents[1] / "tokenizer.json"
    vocab = json.loads(tokenizer.read_text(encoding="utf-8"))["model"]["vocab"]
    row = style()
    np.tile(row, 510).astype("<f4").tofile(work / "dz_fitted.bin")
    options = onnxruntime.SessionOptions()
    options.intra_op_num_threads = args.threads
    options.inter_op_num_threads = 1
    # Its threads sleep between operations, as the engine's do: spinning
    # they held the cores the engine's side of the test needed.
    options.add_session_config_entry("session.intra_op.allow_spinning", "0")
    texts, seen = [], set()
    for u in rc.load_json(args.manifest, "manifest")["utterances"]:
        if not u["long"] and u["text"] not in seen:
            seen.add(u["text"])
            texts.append((f"s{len(texts) + 1:02d}", u["text"], phonemes(u["text"])))
    written = [{"id": uid, "text": text, "phonemes": said} for uid, text, said in texts]
    rc.write_json(work / "phonemes.json", {"utterances": written})
    kept = kept_folder(args, written, onnxruntime.__version__, np.__version__)
    if (kept / "graph.json").is_file() and not args.fresh:
        shutil.copytree(kept, work, dirs_exist_ok=True)
        kept.touch()
        print(f"graph: kept result {kept}", flush=True)
        return 0

    session = onnxruntime.InferenceSession(vitsvoice.with_outputs(str(args.model), [CLIP]), sess_options=options,
                                           providers=["CPUExecutionProvider"])

    def run(ids):
        return session.run(["waveform", CLIP], {"input_ids": np.array([ids], np.int64), "style": row[None],
                                                "speed": np.ones(1, np.float32)})

    run([0, 50, 0])
    graph, recognition = [], []
    for uid, text, said in texts:
        ids = [0] + [vocab[c] for c in said if c in vocab] + [0]
        started = time.perf_counter()
        audio, durations = run(ids)
        seconds = time.perf_counter() - started
        audio = audio.reshape(-1)
        raw = work / "graph" / f"{uid}.wav"
        rc.write_wav(raw, audio, RATE)
        wav16 = work / "graph" / f"{uid}.16k.wav"
        rc.to_16k(raw, wav16)
        graph.append({"id": uid, "input_ids": ids, "durations": durations.reshape(-1).astype(int).tolist(),
                      "audio_seconds": len(audio) / RATE, "seconds": round(seconds, 4)})
        recognition.append({"id": uid, "voice": "kokoro-graph", "text": text, "wav": str(wav16.relative_to(work)),
                            "seconds": round(len(audio) / RATE, 3), "long": False})
        print(f"graph: {uid}: {len(audio) / RATE:.2f} s of audio in {seconds:.2f} s", flush=True)
    rc.write_json(work / "graph.json", {"utterances": graph})
    rc.write_json(work / "graph16.json", {"utterances": recognition})
    if not (kept / "graph.json").is_file():
        # Written aside and moved in whole: another run may be keeping the same.
        aside = Path(tempfile.mkdtemp(prefix=kept.name + ".", dir=kept.parent))
        shutil.copytree(work / "graph", aside / "graph")
        for name in ("graph.json", "graph16.json"):
            shutil.copyfile(work / name, aside / name)
        try:
            aside.rename(kept)
        except OSError:
            shutil.rmtree(aside, ignore_errors=True)
    return 0


def kept_folder(args, written, *versions):
    """Where the graph's side of these phonemes is kept: under the cache's
    reference/, keyed by the export's recorded hashes (or its bytes), its
    vocabulary, the style, the phonemes, this script, the thread count and
    the versions of the packages that run it. The graph gives the same
    sound for the same key, so a second run (the same export and sentences)
    takes it at once."""
    snapshot = Path(args.model).parents[1]
    record = snapshot / ".vd-files.json"
    key = hashlib.sha256()
    key.update(record.read_bytes() if record.is_file() else rc.sha256_file(Path(args.model)).encode())
    for path in (snapshot / "tokenizer.json", HERE / "style.json", Path(__file__).resolve()):
        key.update(path.read_bytes())
    key.update(json.dumps([written, args.threads, versions], ensure_ascii=False).encode())
    folder = rc.cache_root() / "reference" / "kokoro-graph"
    folder.mkdir(parents=True, exist_ok=True)
    kept = folder / key.hexdigest()[:32]
    # Another key's result (an older export, script or package) goes once
    # no run has used it for a day.
    for other in folder.iterdir():
        if other != kept and time.time() - other.stat().st_mtime > 86400:
            shutil.rmtree(other, ignore_errors=True)
    return kept


def ours16(args) -> int:
    rc.use_venv(["numpy"])
    import numpy as np

    work = args.work
    texts = {u["id"]: u["text"] for u in rc.load_json(work / "phonemes.json", "phonemes")["utterances"]}
    program = rc.load_json(work / "program.json", "the engine's result")
    recognition = []
    for u in program["utterances"]:
        audio = np.fromfile(u["samples"], "<f4")
        raw = work / "ours" / f"{u['id']}.wav"
        rc.write_wav(raw, audio, u["sample_rate"])
        wav16 = work / "ours" / f"{u['id']}.16k.wav"
        rc.to_16k(raw, wav16)
        recognition.append({"id": u["id"], "voice": "kokoro-engine", "text": texts[u["id"]],
                            "wav": str(wav16.relative_to(work)), "seconds": round(u["audio_seconds"], 3),
                            "long": False})
    rc.write_json(work / "ours16.json", {"utterances": recognition})
    return 0


def score(args) -> int:
    import score as scorer

    work = args.work
    written = rc.load_json(work / "phonemes.json", "phonemes")["utterances"]
    graph = {u["id"]: u for u in rc.load_json(work / "graph.json", "the graph's result")["utterances"]}
    ours = {u["id"]: u for u in rc.load_json(work / "program.json", "the engine's result")["utterances"]}
    heard = {side: {u["id"]: u["text"] for u in rc.load_json(work / f"whisper-{side}.json", side)["utterances"]}
             for side in ("graph", "ours")}
    edits = {"graph": 0, "ours": 0}
    words, failures, busy, audio = 0, [], {"graph": 0.0, "ours": 0.0}, {"graph": 0.0, "ours": 0.0}
    print(f"{'':<4} {'graph s':>8} {'ours s':>8} {'frames':>6} {'ours':>6} {'WER graph':>9} {'ours':>6}")
    for u in written:
        uid = u["id"]
        if uid not in ours or uid not in graph:
            rc.fail(f"no result for {uid} ({'the engine' if uid not in ours else 'the graph'})")
        counts = {}
        for side in ("graph", "ours"):
            e, n = scorer.word_errors(u["text"], heard[side].get(uid, ""))
            edits[side] += e
            counts[side] = 100.0 * e / n if n else 0.0
        words += n
        for side, result in (("graph", graph), ("ours", ours)):
            busy[side] += result[uid]["seconds"]
            audio[side] += result[uid]["audio_seconds"]
        theirs, mine = sum(graph[uid]["durations"]), sum(ours[uid]["durations"])
        print(f"{uid:<4} {graph[uid]['audio_seconds']:8.2f} {ours[uid]['audio_seconds']:8.2f} {theirs:6d} {mine:6d} "
              f"{counts['graph']:9.1f} {counts['ours']:6.1f}")
        if ours[uid]["input_ids"] != graph[uid]["input_ids"]:
            failures.append(f"{uid}: the engine's ids are not the graph's")
        if ours[uid]["durations"] != graph[uid]["durations"]:
            failures.append(f"{uid}: the engine's durations ({mine} frames) are not the graph's ({theirs})")
        if counts["ours"] > counts["graph"]:
            print(f"  {uid}: the graph heard as: {heard['graph'].get(uid, '')}\n  {uid}: ours heard as:      "
                  f"{heard['ours'].get(uid, '')}")
    wer = {side: 100.0 * edits[side] / words for side in edits}
    rtf = {side: busy[side] / audio[side] for side in busy}
    print(f"word error rate: the graph (onnxruntime) {wer['graph']:.2f} %, ours {wer['ours']:.2f} % "
          f"(at most {WER_MARGIN_POINTS:g} points more)")
    print(f"audio: {audio['ours']:.1f} s; real-time factor onnxruntime {rtf['graph']:.3f}, ours {rtf['ours']:.3f}")
    if wer["ours"] > wer["graph"] + WER_MARGIN_POINTS + 1e-9:
        failures.append(f"word error rate {wer['ours']:.2f} % beside the graph's {wer['graph']:.2f} %")
    if args.json:
        rc.write_json(args.json, {"wer": wer, "rtf": rtf, "audio_seconds": audio, "words": words,
                                  "pass": not failures})
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("speak")
    p.add_argument("--model", type=Path, required=True)
    p.add_argument("--manifest", type=Path, required=True)
    p.add_argument("--work", type=Path, required=True)
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--fresh", action="store_true", help="run the graph even when a kept result matches")
    p = sub.add_parser("ours16")
    p.add_argument("--work", type=Path, required=True)
    p = sub.add_parser("score")
    p.add_argument("--work", type=Path, required=True)
    p.add_argument("--json", type=Path)
    args = parser.parse_args()
    return {"speak": speak, "ours16": ours16, "score": score}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
