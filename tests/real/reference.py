#!/usr/bin/env python3
"""The checkpoint's own implementation on the test sentences: the tokens and
text the program's must be measured against.

    reference.py --model SNAPSHOT --manifest M --out R.json [--threads N] [--fresh]

SNAPSHOT is a checkpoint's folder as prepare.py fetched it, M the sentences'
manifest. The family comes from the checkpoint's config.json.

A Parakeet checkpoint (ParakeetForCTC or ParakeetForTDT) runs through
transformers' own processor and generate() on the CPU, greedy, each
utterance whole (the long passage too) with its attention mask. "tokens"
are the ids the decoder emitted, blanks and padding dropped; for CTC the
frames' best ids with repeats collapsed, as a CTC decoder reads them.

A Canary checkpoint (CanaryForConditionalGeneration) runs through
transformers' own processor and generate() on the CPU, greedy, with the
recogniser's English-to-English punctuated prompt: the task tokens its
processor's transcription request writes (checked), after the word-start
piece the recogniser puts first (--processor-prompt: without it). Audio is
decoded as the recogniser decodes it: up to 15 s as one window, longer
audio (the passage) in 15 s windows overlapping by 3 s, each window's
tokens merged into the running ones where the two share a run of at least
4 of their last and first 32 tokens (transformers' own reading of the
passage whole drops most of its middle). Every window is held to the
recogniser's 128 decoder positions (the 10 of the prompt and up to 118
generated).

A Whisper checkpoint runs through transformers' WhisperForConditionalGeneration on the CPU,
greedy (one beam, no sampling, no temperature fallback), English,
transcribe. A short utterance is one 30 s window with the prompt
<|startoftranscript|><|en|><|transcribe|><|notimestamps|> (an English-only
checkpoint: <|startoftranscript|><|notimestamps|>); the long passage
goes through transformers' own long-form generation with timestamps, the
whole audio with its attention mask.

R.json: {"utterances": [{"id", "tokens", "text", "seconds"}]}, "tokens" the
generated text tokens (no special or timestamp token), "seconds" the wall
time its transcription took (features and decoding, not the model's load),
on N threads (default 1).

The result is kept under $VD_REAL_CACHE/reference/, keyed by the
checkpoint's files, the manifest and its audio, this script and the
packages that ran it: a second run with the same inputs copies it at once.
--fresh runs the model all the same (the benchmark does, for its times).

Exit status: 0 done; 77 "skipped: <why>" without the test venv (1 with
CI=true); 1 on bad input.
"""

import argparse
import hashlib
import json
import shutil
import sys
import time
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import realcommon as rc  # noqa: E402

MODEL_FILES = [
    "config.json",
    "model.safetensors",
    "generation_config.json",
    "preprocessor_config.json",
    "tokenizer.json",
    "vocab.json",
    "merges.txt",
    "added_tokens.json",
    "special_tokens_map.json",
    "tokenizer_config.json",
    "normalizer.json",
    "processor_config.json",
    "chat_template.jinja",
]
SAMPLE_RATE = 16000


def read_manifest(path: Path):
    manifest = rc.load_json(path, "manifest")
    utterances = manifest.get("utterances") if isinstance(manifest, dict) else None
    if not isinstance(utterances, list) or not utterances:
        rc.fail(f"manifest {path}: no utterances")
    for u in utterances:
        if not isinstance(u, dict) or not all(k in u for k in ("id", "wav", "long")):
            rc.fail(f"manifest {path}: an utterance without id, wav or long: {u!r}")
        wav = path.parent / u["wav"]
        if not wav.is_file():
            rc.fail(f"manifest {path}: {u['id']}: no audio at {wav}")
    return utterances


def cache_key(model: Path, manifest: Path, utterances) -> str:
    from importlib.metadata import version

    parts = {
        "script": rc.sha256_file(Path(__file__)),
        "packages": {p: version(p) for p in ("torch", "transformers", "tokenizers", "numpy")},
        "model": {n: rc.sha256_file(model / n) for n in MODEL_FILES if (model / n).is_file()},
        "manifest": rc.sha256_file(manifest),
        "audio": {u["id"]: rc.sha256_file(manifest.parent / u["wav"]) for u in utterances},
    }
    return hashlib.sha256(json.dumps(parts, sort_keys=True).encode()).hexdigest()[:32]


def read_audio(path: Path):
    import numpy as np

    with wave.open(str(path), "rb") as w:
        if w.getframerate() != SAMPLE_RATE or w.getnchannels() != 1 or w.getsampwidth() != 2:
            rc.fail(f"{path}: not 16 kHz mono 16-bit")
        data = w.readframes(w.getnframes())
    return np.frombuffer(data, dtype="<i2").astype(np.float32) / 32768.0


def timed(manifest: Path, utterances, decode):
    """DECODE(audio) -> (tokens, text) on every utterance, timed, after one
    untimed run on the first: torch's first call sets up what every later
    one reuses, which no utterance's time should carry."""
    import torch

    with torch.inference_mode():
        decode(read_audio(manifest.parent / utterances[0]["wav"]))
    results = []
    for u in utterances:
        audio = read_audio(manifest.parent / u["wav"])
        started = time.perf_counter()
        with torch.inference_mode():
            tokens, text = decode(audio)
        seconds = time.perf_counter() - started
        results.append({"id": u["id"], "tokens": tokens, "text": text, "seconds": round(seconds, 4)})
        print(f"reference: {u['id']}: {seconds:.2f} s: {text}", flush=True)
    return results


def family(model_dir: Path) -> str:
    config = rc.load_json(model_dir / "config.json", "checkpoint config")
    architectures = config.get("architectures") if isinstance(config, dict) else None
    if architectures in (["ParakeetForCTC"], ["ParakeetForTDT"], ["CanaryForConditionalGeneration"]):
        return architectures[0]
    if isinstance(config, dict) and config.get("model_type") == "whisper":
        return "whisper"
    rc.fail(f"{model_dir}/config.json: a checkpoint of {architectures!r}, "
            f"neither Whisper, Parakeet CTC or TDT nor Canary")


def ctc_tokens(frame_ids, blank: int):
    """The best path read as a CTC decoder reads it: repeats collapsed,
    blanks dropped (a blank between two equal ids lets the id repeat)."""
    tokens, previous = [], None
    for t in frame_ids:
        if t != previous and t != blank:
            tokens.append(t)
        previous = t
    return tokens


def transcribe_parakeet(model_dir: Path, manifest: Path, utterances, threads: int, kind: str):
    import torch
    import transformers
    from transformers import AutoProcessor

    torch.set_num_threads(threads)
    torch.set_num_interop_threads(1)
    processor = AutoProcessor.from_pretrained(str(model_dir))
    model = getattr(transformers, kind).from_pretrained(str(model_dir), dtype=torch.float32).eval()
    tokenizer = processor.tokenizer
    config = model.config
    if kind == "ParakeetForCTC":
        blank = config.vocab_size - 1
        drop = {blank, config.pad_token_id}
    else:
        blank = config.blank_token_id
        drop = {blank, config.pad_token_id}

    def decode(audio):
        inputs = processor(audio, sampling_rate=SAMPLE_RATE, return_tensors="pt", return_attention_mask=True)
        # A transducer's sequence holds a step per token and per blank: room
        # for every encoder frame (80 ms) to emit its most symbols.
        frames = len(audio) // 1280 + 1
        limit = frames * (getattr(config, "max_symbols_per_step", 10) + 1) + 16
        out = model.generate(input_features=inputs.input_features, attention_mask=inputs.attention_mask,
                             **({} if kind == "ParakeetForCTC" else {"max_new_tokens": limit}))
        sequence = (out.sequences if hasattr(out, "sequences") else out)[0].tolist()
        if kind == "ParakeetForCTC":
            tokens = [t for t in ctc_tokens(sequence, blank) if t not in drop]
        else:
            tokens = [t for t in sequence if t not in drop and t < blank]
        # The tokenizer groups equal neighbours by default, as for raw CTC
        # frames; these ids are already what the decoder emitted, and a
        # word such as "coffee" spells two equal pieces in a row.
        return tokens, tokenizer.decode(tokens, skip_special_tokens=True, group_tokens=False).strip()

    return timed(manifest, utterances, decode)


CANARY_PROMPT = [16053, 7, 4, 16, 64, 64, 5, 9, 11, 13]  # English speech to English text, punctuated
CANARY_CAPACITY = 128
CANARY_EOS = 3
CANARY_WINDOW = 240000
CANARY_OVERLAP = 48000


def merge_tokens(prefix, suffix, window_tokens=32, min_match=4):
    """SUFFIX appended to PREFIX, without its start up to the end of the
    longest run the last WINDOW_TOKENS of PREFIX and the first of SUFFIX
    share, when that run holds at least MIN_MATCH tokens (the first such
    run wins ties, by where it ends in the prefix's tail, then in the
    suffix's head)."""
    if not prefix:
        return list(suffix)
    if not suffix:
        return list(prefix)
    tail, head = prefix[-window_tokens:], suffix[:window_tokens]
    best, end = 0, 0
    run = [[0] * (len(head) + 1) for _ in range(len(tail) + 1)]
    for i in range(1, len(tail) + 1):
        for j in range(1, len(head) + 1):
            if tail[i - 1] == head[j - 1]:
                run[i][j] = run[i - 1][j - 1] + 1
                if run[i][j] > best:
                    best, end = run[i][j], j
    return list(prefix) + list(suffix if best < min_match else suffix[end:])


def canary_window(model, extractor, samples, prompt):
    """The tokens transformers' greedy generate() makes of one window after
    PROMPT, the end of sequence left out."""
    import torch

    inputs = extractor(samples, sampling_rate=SAMPLE_RATE, return_tensors="pt", return_attention_mask=True)
    out = model.generate(input_features=inputs.input_features, attention_mask=inputs.attention_mask,
                         decoder_input_ids=torch.tensor([prompt]), decoder_start_token_id=prompt[0],
                         max_new_tokens=CANARY_CAPACITY - len(prompt),
                         do_sample=False, num_beams=1)
    sequence = (out.sequences if hasattr(out, "sequences") else out)[0].tolist()
    if sequence[:len(prompt)] != list(prompt):
        rc.fail(f"transformers' Canary generate() began with {sequence[:len(prompt)]}, not the prompt {prompt}")
    tokens = sequence[len(prompt):]
    return tokens[:tokens.index(CANARY_EOS)] if CANARY_EOS in tokens else tokens


def merged_windows(audio, window):
    """WINDOW(samples) -> tokens on the windows of AUDIO as the recogniser
    lays them (up to 15 s each, overlapping by 3 s), merged at the seams."""
    merged, start = [], 0
    while True:
        end = min(start + CANARY_WINDOW, len(audio))
        merged = merge_tokens(merged, window(audio[start:end]))
        if end >= len(audio):
            return merged
        start += CANARY_WINDOW - CANARY_OVERLAP


def canary_tokens(model, extractor, audio, prompt):
    """The windows of AUDIO as the recogniser lays them, merged at the seams."""
    return merged_windows(audio, lambda samples: canary_window(model, extractor, samples, prompt))


def transcribe_canary(model_dir: Path, manifest: Path, utterances, threads: int, processor_prompt: bool):
    import torch
    from transformers import CanaryForConditionalGeneration, CanaryProcessor

    torch.set_num_threads(threads)
    torch.set_num_interop_threads(1)
    processor = CanaryProcessor.from_pretrained(str(model_dir))
    model = CanaryForConditionalGeneration.from_pretrained(str(model_dir), dtype=torch.float32).eval()
    first = read_audio(manifest.parent / utterances[0]["wav"])
    request = processor.apply_transcription_request(first, source_language="en", target_language="en",
                                                    punctuation=True)
    written = request["decoder_input_ids"][0].tolist()
    # The recogniser's prompt puts a word-start piece (16053, "▁") before
    # the task tokens the processor's template writes.
    if written != CANARY_PROMPT[1:]:
        rc.fail(f"{model_dir}: the processor's English transcription prompt is {written}, "
                f"not the recogniser's {CANARY_PROMPT} without its leading word-start piece")
    prompt = written if processor_prompt else CANARY_PROMPT
    extractor, tokenizer = processor.feature_extractor, processor.tokenizer

    def decode(audio):
        tokens = canary_tokens(model, extractor, audio, prompt)
        return tokens, tokenizer.decode(tokens, skip_special_tokens=True).strip()

    return timed(manifest, utterances, decode)


def transcribe(model_dir: Path, manifest: Path, utterances, threads: int):
    import torch
    from transformers import WhisperForConditionalGeneration, WhisperProcessor

    torch.set_num_threads(threads)
    torch.set_num_interop_threads(1)
    processor = WhisperProcessor.from_pretrained(str(model_dir))
    model = WhisperForConditionalGeneration.from_pretrained(str(model_dir), dtype=torch.float32).eval()
    tokenizer = processor.tokenizer
    end_of_text = tokenizer.convert_tokens_to_ids("<|endoftext|>")
    # An English-only checkpoint has neither language nor task in its prompt.
    multilingual = bool(getattr(model.generation_config, "is_multilingual", True))
    prompt = tokenizer.convert_tokens_to_ids(
        ["<|startoftranscript|>", "<|en|>", "<|transcribe|>", "<|notimestamps|>"] if multilingual
        else ["<|startoftranscript|>", "<|notimestamps|>"])
    # What the decoder is first given: the prompt, checked for every short
    # utterance (generate hands back only what it generated).
    first_inputs = []

    def keep_first_input(_module, args, kwargs):
        ids = kwargs.get("input_ids", args[0] if args else None)
        if not first_inputs and ids is not None:
            first_inputs.append(ids[0].tolist())

    model.model.decoder.register_forward_pre_hook(keep_first_input, with_kwargs=True)
    greedy = dict(num_beams=1, do_sample=False, temperature=0.0)
    if multilingual:
        greedy.update(language="en", task="transcribe")

    def decode(audio, long):
        if long:
            inputs = processor(audio, sampling_rate=SAMPLE_RATE, return_tensors="pt", truncation=False,
                               padding="longest", return_attention_mask=True)
            if inputs.input_features.shape[-1] < 3000:  # shorter than one window: pad to it
                inputs = processor(audio, sampling_rate=SAMPLE_RATE, return_tensors="pt", return_attention_mask=True)
            return model.generate(inputs.input_features, attention_mask=inputs.attention_mask,
                                  return_timestamps=True, **greedy)
        inputs = processor(audio, sampling_rate=SAMPLE_RATE, return_tensors="pt")
        return model.generate(inputs.input_features, return_timestamps=False, **greedy)

    # One untimed run first: torch's first call sets up what every later
    # one reuses, which no utterance's time should carry.
    with torch.inference_mode():
        decode(read_audio(manifest.parent / utterances[0]["wav"]), False)

    results = []
    for u in utterances:
        audio = read_audio(manifest.parent / u["wav"])
        first_inputs.clear()
        started = time.perf_counter()
        with torch.inference_mode():
            out = decode(audio, u["long"])
        seconds = time.perf_counter() - started
        sequence = (out.sequences if hasattr(out, "sequences") else out)[0].tolist()
        if not u["long"] and first_inputs[:1] != [prompt]:
            rc.fail(f"{u['id']}: transformers' decoder began with {first_inputs[:1]}, not the prompt {prompt}")
        tokens = [t for t in sequence if t < end_of_text]
        text = tokenizer.decode(tokens, skip_special_tokens=True).strip()
        results.append({"id": u["id"], "tokens": tokens, "text": text, "seconds": round(seconds, 4)})
        print(f"reference: {u['id']}: {seconds:.2f} s: {text}", flush=True)
    return results


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--model", required=True, type=Path)
    parser.add_argument("--manifest", required=True, type=Path)
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--threads", type=int, default=1)
    parser.add_argument("--fresh", action="store_true", help="run the model even when a kept result matches")
    parser.add_argument("--processor-prompt", action="store_true",
                        help="Canary: the prompt the processor's template writes, not the recogniser's")
    args = parser.parse_args()
    if args.threads < 1:
        rc.fail("--threads must be at least 1")
    if not (args.model / "config.json").is_file() or not (args.model / "model.safetensors").is_file():
        rc.fail(f"{args.model}: not a checkpoint folder (config.json and model.safetensors)")
    utterances = read_manifest(args.manifest)

    rc.use_venv(["torch", "transformers", "numpy"])
    key = cache_key(args.model, args.manifest, utterances) + ("-processor-prompt" if args.processor_prompt else "")
    kept = rc.cache_root() / "reference" / args.model.name / f"{key}.json"
    if kept.is_file() and not args.fresh:
        shutil.copyfile(kept, args.out)
        print(f"reference: kept result {kept}")
        return 0

    started = time.perf_counter()
    kind = family(args.model)
    if kind == "whisper":
        results = transcribe(args.model, args.manifest, utterances, args.threads)
    elif kind == "CanaryForConditionalGeneration":
        results = transcribe_canary(args.model, args.manifest, utterances, args.threads, args.processor_prompt)
    else:
        results = transcribe_parakeet(args.model, args.manifest, utterances, args.threads, kind)
    result = {"model": args.model.name, "threads": args.threads, "utterances": results}
    rc.write_json(args.out, result)
    if not args.fresh or not kept.is_file():
        rc.write_json(kept, result)
    print(f"reference: {len(results)} utterances in {time.perf_counter() - started:.1f} s on {args.threads} threads")
    return 0


if __name__ == "__main__":
    sys.exit(main())
