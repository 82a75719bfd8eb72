#!/usr/bin/env python3
"""The voice's own side of the Lorvane real-weights test, and its scoring.

    piper_side.py speak --voice VOICE.onnx --manifest M --work DIR [--threads T]
    piper_side.py ours16 --work DIR
    piper_side.py score --work DIR [--json OUT]

speak: takes the sentence texts of M (tests/real's manifest: the short
sentences once each and the passage), has
piper phonemise each (its own espeak-ng phonemiser), and writes
  DIR/ipa.json        {"utterances": [{"id", "text", "ipa", "long"}]}: the
                      sentences' phonemes joined by spaces, for the engine
  DIR/piper.json      per utterance the seconds of piper's audio and the
                      time its synthesis took
  DIR/piper16.json    a recognition manifest of piper's audio at 16 kHz
Piper speaks the same phonemes, one sentence at a time as it does, without
sampling or duration noise (its runtime cannot be seeded, so this is what
makes its side the same on every run) and without loudness normalisation.
Piper puts a start and an end mark around every sentence, which the
engine's symbols do not have; the marks change every token's duration (the
encoder attends to them). The voice's graph, cut at its whole-frame
log durations and fed each sentence without its marks, tells how long the
voice speaks the engine's tokens, in its own frames and rounded up to whole
24 kHz frames of 256 samples as the engine counts them: piper.json keeps
both lengths beside piper's own.

score: reads DIR/program.json (the engine's runner), DIR/ours16.json,
DIR/whisper-piper.json and DIR/whisper-ours.json (the same Whisper on both),
prints the word error rate of each side against the texts and each
utterance's length beside piper's (the engine speaks with its default
sampling noise and seed 42 + i), and passes (exit 0) when the engine's
word error rate is at most piper's plus WER_MARGIN_POINTS and every short
sentence (one chunk: no pauses) lasts the voice's own length of its tokens
on the 24 kHz frames, within FRAME_SLACK frames.
"""

import argparse
import json
import os
import sys
import time
from pathlib import Path

REAL = Path(__file__).resolve().parents[5] / "tests" / "real"
sys.path.insert(0, str(REAL))
import realcommon as rc  # noqa: E402

WER_MARGIN_POINTS = 5.0
# A token's duration within float rounding of a whole frame may round
# either way on the two sides.
FRAME_SLACK = 2
LOGW = "/dp/Split_output_0"
RATE, HOP = 24000, 256


def texts(manifest: Path):
    """(id, text, long) of each sentence once, in manifest order."""
    seen, out = set(), []
    for u in rc.load_json(manifest, "manifest")["utterances"]:
        if u["text"] in seen:
            continue
        seen.add(u["text"])
        out.append((f"s{len(out) + 1:02d}" if not u["long"] else "long", u["text"], u["long"]))
    return out


def speak(args) -> int:
    rc.use_venv(["piper", "numpy", "onnxruntime"])
    import numpy as np
    import onnxruntime
    from piper import PiperVoice
    from piper.config import SynthesisConfig

    work = args.work
    (work / "piper").mkdir(parents=True, exist_ok=True)
    options = onnxruntime.SessionOptions()
    options.intra_op_num_threads = args.threads
    options.inter_op_num_threads = 1
    voice = PiperVoice.load(args.voice)
    voice.session = onnxruntime.InferenceSession(str(args.voice), sess_options=options,
                                                 providers=["CPUExecutionProvider"])
    rate = voice.config.sample_rate
    config = SynthesisConfig(noise_scale=0.0, noise_w_scale=0.0, normalize_audio=False)
    sys.path.insert(0, str(REAL.parents[1] / "tools"))
    import vitsvoice

    cut = onnxruntime.InferenceSession(vitsvoice.with_outputs(str(args.voice), [LOGW]), sess_options=options,
                                       providers=["CPUExecutionProvider"])
    hop = 256  # the voice's samples per frame (its vocoder's upsampling; 256 for both voices)
    marks = [voice.config.phoneme_id_map[m][0] for m in ("^", "$")]
    length_scale = voice.config.length_scale

    def unmarked(ids):
        """(seconds in the voice's frames, whole 24 kHz frames) of IDS without the marks."""
        ids = [i for i in ids if i not in marks]
        logw = cut.run([LOGW], {"input": np.array([ids], np.int64), "input_lengths": np.array([len(ids)], np.int64),
                                "scales": np.array([0.0, length_scale, 0.0], np.float32)})[0].reshape(-1)
        frames = np.exp(logw) * length_scale
        return (float(np.ceil(frames).sum()) * hop / rate,
                int(np.ceil((frames * (hop * RATE / (rate * HOP))).astype(np.float32)).sum()))
    ipa, spoken, recognition = [], [], []
    voice.phoneme_ids_to_audio(voice.phonemes_to_ids(voice.phonemize("Hello.")[0]), config)
    for uid, text, long in texts(args.manifest):
        sentences = voice.phonemize(text)
        ipa.append({"id": uid, "text": text, "ipa": " ".join("".join(s) for s in sentences), "long": long})
        started = time.perf_counter()
        ids = [voice.phonemes_to_ids(s) for s in sentences]
        audio = np.concatenate([voice.phoneme_ids_to_audio(i, config) for i in ids])
        seconds = time.perf_counter() - started
        lengths = [unmarked(i) for i in ids]
        raw = work / "piper" / f"{uid}.wav"
        rc.write_wav(raw, audio, rate)
        wav16 = work / "piper" / f"{uid}.16k.wav"
        rc.to_16k(raw, wav16)
        spoken.append({"id": uid, "audio_seconds": len(audio) / rate,
                       "unmarked_seconds": sum(seconds for seconds, _ in lengths),
                       "unmarked_frames_24k": sum(frames for _, frames in lengths),
                       "seconds": round(seconds, 4)})
        recognition.append({"id": uid, "voice": "piper", "text": text, "wav": str(wav16.relative_to(work)),
                            "seconds": round(len(audio) / rate, 3), "long": long})
        print(f"piper: {uid}: {len(audio) / rate:.2f} s of audio in {seconds:.2f} s", flush=True)
    rc.write_json(work / "ipa.json", {"utterances": ipa})
    rc.write_json(work / "piper.json", {"utterances": spoken})
    rc.write_json(work / "piper16.json", {"utterances": recognition})
    return 0


def ours16(args) -> int:
    """DIR/ours16.json: the engine's audio (program.json) at 16 kHz for the recogniser."""
    work = args.work
    ipa = {u["id"]: u for u in rc.load_json(work / "ipa.json", "phonemes")["utterances"]}
    program = rc.load_json(work / "program.json", "the engine's result")
    recognition = []
    for u in program["utterances"]:
        wav16 = work / "ours" / f"{u['id']}.16k.wav"
        rc.to_16k(Path(u["wav"]), wav16)
        recognition.append({"id": u["id"], "voice": "lorvane", "text": ipa[u["id"]]["text"],
                            "wav": str(wav16.relative_to(work)), "seconds": round(u["audio_seconds"], 3),
                            "long": ipa[u["id"]]["long"]})
    rc.write_json(work / "ours16.json", {"utterances": recognition})
    return 0


def score(args) -> int:
    import score as scorer

    work = args.work
    ipa = rc.load_json(work / "ipa.json", "phonemes")["utterances"]
    piper = {u["id"]: u for u in rc.load_json(work / "piper.json", "piper's result")["utterances"]}
    ours = {u["id"]: u for u in rc.load_json(work / "program.json", "the engine's result")["utterances"]}
    heard = {side: {u["id"]: u["text"] for u in rc.load_json(work / f"whisper-{side}.json", side)["utterances"]}
             for side in ("piper", "ours")}
    edits = {"piper": 0, "ours": 0}
    words, failures, busy, audio = 0, [], {"piper": 0.0, "ours": 0.0}, {"piper": 0.0, "ours": 0.0}
    print(f"{'':<6} {'piper s':>8} {'unmarked':>8} {'ours s':>8} {'ratio':>6} {'frames':>6} {'ours':>6} "
          f"{'WER piper':>9} {'ours':>6}")
    for u in ipa:
        uid = u["id"]
        if uid not in ours or uid not in piper:
            rc.fail(f"no result for {uid} ({'the engine' if uid not in ours else 'piper'})")
        counts = {}
        for side in ("piper", "ours"):
            e, n = scorer.word_errors(u["text"], heard[side].get(uid, ""))
            edits[side] += e
            counts[side] = 100.0 * e / n if n else 0.0
        words += n
        ratio = ours[uid]["audio_seconds"] / piper[uid]["unmarked_seconds"]
        for side, result in (("piper", piper), ("ours", ours)):
            busy[side] += result[uid]["seconds"]
            audio[side] += result[uid]["audio_seconds"]
        expected = piper[uid]["unmarked_frames_24k"]
        frames = ours[uid]["audio_seconds"] * RATE / HOP
        print(f"{uid:<6} {piper[uid]['audio_seconds']:8.2f} {piper[uid]['unmarked_seconds']:8.2f} "
              f"{ours[uid]['audio_seconds']:8.2f} {ratio:6.3f} {expected:6d} {frames:6.0f} "
              f"{counts['piper']:9.1f} {counts['ours']:6.1f}")
        if not u["long"] and abs(frames - expected) > FRAME_SLACK:
            failures.append(f"{uid} lasts {frames:.0f} frames; the voice's durations of its tokens make {expected} "
                            f"(at most {FRAME_SLACK} apart)")
        if counts["ours"] > counts["piper"] + 30:
            print(f"  {uid}: piper heard as: {heard['piper'].get(uid, '')}\n  {uid}: ours heard as:  "
                  f"{heard['ours'].get(uid, '')}")
    wer = {side: 100.0 * edits[side] / words for side in edits}
    rtf = {side: busy[side] / audio[side] for side in busy}
    print(f"word error rate: piper {wer['piper']:.2f} %, ours {wer['ours']:.2f} % "
          f"(at most {WER_MARGIN_POINTS:g} points more)")
    print(f"audio: piper {audio['piper']:.1f} s, ours {audio['ours']:.1f} s; real-time factor piper "
          f"{rtf['piper']:.3f}, ours {rtf['ours']:.3f}")
    if wer["ours"] > wer["piper"] + WER_MARGIN_POINTS + 1e-9:
        failures.append(f"word error rate {wer['ours']:.2f} % beside piper's {wer['piper']:.2f} %")
    if args.json:
        rc.write_json(args.json, {"wer": wer, "rtf": rtf, "audio_seconds": audio, "words": words,
                                  "pass": not failures})
    for failure in failures:
        print(f"FAIL: {failure}")
    return 1 if failures else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("step", choices=["speak", "ours16", "score"])
    parser.add_argument("--voice", type=Path)
    parser.add_argument("--manifest", type=Path)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--json", type=Path)
    args = parser.parse_args()
    if args.step == "speak":
        if not args.voice or not args.manifest:
            rc.fail("speak needs --voice and --manifest")
        return speak(args)
    return ours16(args) if args.step == "ours16" else score(args)


if __name__ == "__main__":
    sys.exit(main())
