#!/usr/bin/env python3
"""Fetches what the real-weights tests need, by name, and speaks their sentences.

    prepare.py [--models tiny,base,...] [--no-sentences] [--timeout SECONDS]

Into the cache ($VD_REAL_CACHE, default ~/.cache/vellumox-dadez/real):
  hf/<org>--<name>/           each checkpoint's files as the hub serves them
                              (openai/whisper-tiny always; --models adds more:
                              a Whisper by its short name such as base or
                              tiny.en, or any by its full repository name; a
                              Parakeet's, nvidia/parakeet-..., and a
                              Canary's, nvidia/canary-..., are the files
                              transformers loads it from; Kokoro's ONNX
                              export, onnx-community/Kokoro-82M-..., its
                              fp32 graph, tokenizer and config)
  hf/rhasspy--piper-voices/   the two piper voices, only their files
  hf/served.json              what the hub answered for each repository tried
  sentences/manifest.json     {"utterances": [{"id", "voice", "text", "wav",
                              "seconds", "long"}]}, the WAV files (16 kHz,
                              mono, 16-bit) beside it in wav/

Each file is fetched once: a repository's folder keeps the sizes and hashes
of what arrived, and a later run that finds them intact asks the hub
nothing. The sentences are spoken again only when their texts, the voices
or the tools that speak them changed.

Exit status: 0 when everything is in place; 77 with "skipped: <why>" when
the hub, the test venv or a model cannot be had (1 with CI=true); 1 on any
other error.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import realcommon as rc  # noqa: E402

import sentences  # noqa: E402

PREPARE_VERSION = 1
SAMPLE_RATE = 16000

WHISPER_REQUIRED = [
    "config.json",
    "model.safetensors",
    "tokenizer.json",
    "vocab.json",
    "merges.txt",
    "preprocessor_config.json",
    "generation_config.json",
]
WHISPER_OPTIONAL = [
    "added_tokens.json",
    "special_tokens_map.json",
    "tokenizer_config.json",
    "normalizer.json",
]
# A Parakeet checkpoint (CTC or TDT) as transformers loads it: its feature
# extractor's settings are in one of the two processor files.
PARAKEET_REQUIRED = [
    "config.json",
    "model.safetensors",
    "tokenizer.json",
    "tokenizer_config.json",
]
PARAKEET_OPTIONAL = [
    "preprocessor_config.json",
    "processor_config.json",
    "generation_config.json",
    "special_tokens_map.json",
]
# A Canary checkpoint as transformers loads it: the processor's settings
# carry the feature extractor's, its chat template writes the task prompt.
CANARY_REQUIRED = [
    "config.json",
    "model.safetensors",
    "tokenizer.json",
    "processor_config.json",
    "chat_template.jinja",
]
CANARY_OPTIONAL = [
    "tokenizer_config.json",
    "preprocessor_config.json",
    "generation_config.json",
    "special_tokens_map.json",
]
# Kokoro's ONNX export: the whole network in one graph (fp32), its
# phoneme vocabulary in the tokenizer, its sizes in the config.
KOKORO_REQUIRED = [
    "onnx/model.onnx",
    "tokenizer.json",
    "config.json",
]
VOICE_REPO = "rhasspy/piper-voices"
RECORD = ".vd-files.json"


def repo_folder(repo: str) -> Path:
    return rc.cache_root() / "hf" / repo.replace("/", "--")


def model_repo(name: str) -> str:
    return name if "/" in name else f"openai/whisper-{name}"


def model_files(repo: str):
    """(required, optional) files of REPO's family."""
    if repo.split("/")[-1].startswith("parakeet-"):
        return PARAKEET_REQUIRED, PARAKEET_OPTIONAL
    if repo.split("/")[-1].startswith("canary-"):
        return CANARY_REQUIRED, CANARY_OPTIONAL
    if repo.split("/")[-1].startswith("Kokoro-"):
        return KOKORO_REQUIRED, []
    return WHISPER_REQUIRED, WHISPER_OPTIONAL


class NotServed(Exception):
    pass


class Unreachable(Exception):
    pass


def record_served(repo: str, served: bool, answer: str) -> None:
    path = rc.cache_root() / "hf" / "served.json"
    try:
        table = json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        table = {}
    table[repo] = {"served": served, "answer": answer}
    rc.write_json(path, table)


def intact(folder: Path, record: dict, names) -> bool:
    """Whether every file NAMES lists is on disk with the size and hash the
    record kept when it arrived."""
    files = record.get("files", {})
    for name in names:
        kept = files.get(name)
        path = folder / name
        if not kept or not path.is_file() or path.stat().st_size != kept["size"]:
            return False
        if rc.sha256_file(path) != kept["sha256"]:
            return False
    return True


def hub_call(repo: str, what, call):
    """Runs CALL, turning the hub's answers into NotServed (403, 404, gated)
    and Unreachable (no answer at all)."""
    from huggingface_hub import errors

    try:
        return call()
    except errors.LocalEntryNotFoundError as e:  # no answer, and nothing kept by the client
        raise Unreachable(f"{repo}: {what}: cannot reach the hub: {e}") from e
    except (errors.RepositoryNotFoundError, errors.GatedRepoError, errors.EntryNotFoundError,
            errors.RevisionNotFoundError) as e:
        raise NotServed(f"{repo}: {what}: not served here ({type(e).__name__})") from e
    except errors.HfHubHTTPError as e:
        status = getattr(e.response, "status_code", None)
        if status in (401, 403, 404):
            raise NotServed(f"{repo}: {what}: not served here (HTTP {status})") from e
        raise Unreachable(f"{repo}: {what}: the hub answered HTTP {status}: {e}") from e
    except (OSError, ConnectionError, TimeoutError) as e:
        raise Unreachable(f"{repo}: {what}: cannot reach the hub: {e}") from e
    except Exception as e:  # the client's other transport errors
        if type(e).__module__.split(".")[0] in ("httpx", "httpx2", "httpcore", "httpcore2", "requests", "urllib3"):
            raise Unreachable(f"{repo}: {what}: cannot reach the hub: {e}") from e
        raise


def matches_etag(path: Path, etag: str) -> bool:
    etag = (etag or "").strip('"').lower()
    if etag.startswith("w/"):
        etag = etag[2:].strip('"')
    if len(etag) == 64:
        return rc.sha256_file(path) == etag
    if len(etag) == 40:
        return rc.git_blob_sha1(path) == etag
    return True  # an etag of another kind: the size alone is checked


def fetch(repo: str, required, optional=()) -> Path:
    """REPO's files REQUIRED (and those of OPTIONAL the hub has) in its
    folder, fetched only when missing or changed on disk."""
    from huggingface_hub import HfApi, get_hf_file_metadata, hf_hub_download, hf_hub_url

    folder = repo_folder(repo)
    record_path = folder / RECORD
    try:
        record = json.loads(record_path.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        record = {}
    wanted = list(required) + [n for n in optional if n in record.get("files", {})]
    if record.get("repo") == repo and record.get("complete") and intact(folder, record, wanted):
        return folder

    listed = hub_call(repo, "listing its files", lambda: HfApi().model_info(repo))
    names = {s.rfilename for s in (listed.siblings or [])}
    missing = [n for n in required if n not in names]
    if missing:
        raise NotServed(f"{repo}: the hub lists no {', '.join(missing)}")
    revision = listed.sha
    wanted = list(required) + [n for n in optional if n in names]

    folder.mkdir(parents=True, exist_ok=True)
    staging = folder / ".download"
    files = {}
    for name in wanted:
        meta = hub_call(repo, name, lambda: get_hf_file_metadata(hf_hub_url(repo, name, revision=revision)))
        path = folder / name
        kept = record.get("files", {}).get(name)
        if (kept and path.is_file() and path.stat().st_size == meta.size and kept.get("etag") == meta.etag
                and rc.sha256_file(path) == kept["sha256"]):
            files[name] = kept
            continue
        print(f"prepare: fetching {repo}/{name} ({(meta.size or 0) / 1e6:.1f} MB)", flush=True)
        got = Path(hub_call(repo, name, lambda: hf_hub_download(repo, name, revision=revision, local_dir=staging)))
        if meta.size is not None and got.stat().st_size != meta.size:
            rc.fail(f"{repo}/{name}: {got.stat().st_size} bytes arrived, the hub said {meta.size}")
        if not matches_etag(got, meta.etag):
            rc.fail(f"{repo}/{name}: what arrived does not match the hub's hash {meta.etag}")
        path.parent.mkdir(parents=True, exist_ok=True)
        os.replace(got, path)
        files[name] = {"size": path.stat().st_size, "sha256": rc.sha256_file(path), "etag": meta.etag}
    shutil.rmtree(staging, ignore_errors=True)
    rc.write_json(record_path, {"repo": repo, "revision": revision, "complete": True, "files": files})
    return folder


# --- the sentences -----------------------------------------------------------


def tool_version(command) -> str:
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return ""


def to_16k(source: Path, target: Path) -> None:
    """SOURCE at 16 kHz, mono, 16-bit, with a short silence either side as a
    dictation has; no dither, so the same input gives the same bytes."""
    tmp = target.with_name(target.name + ".tmp.wav")
    subprocess.run(["sox", "-D", str(source), "-r", str(SAMPLE_RATE), "-c", "1", "-b", "16", "-e", "signed-integer",
                    str(tmp), "pad", "0.3", "0.3"], check=True, capture_output=True, timeout=120)
    os.replace(tmp, target)


def wav_seconds(path: Path) -> float:
    with wave.open(str(path), "rb") as w:
        if w.getframerate() != SAMPLE_RATE or w.getnchannels() != 1 or w.getsampwidth() != 2:
            rc.fail(f"{path}: not 16 kHz mono 16-bit")
        return w.getnframes() / w.getframerate()


def speak_piper(voice, text: str, out: Path, scratch: Path) -> None:
    import numpy as np
    from piper.config import SynthesisConfig

    # No noise in the voice: the same text gives the same audio on every
    # machine, so a reference kept from one run holds for the next.
    config = SynthesisConfig(noise_scale=0.0, noise_w_scale=0.0, volume=0.8)
    rate = voice.config.sample_rate
    pieces = []
    for chunk in voice.synthesize(text, syn_config=config):
        if pieces:
            pieces.append(np.zeros(int(0.35 * rate), dtype=np.float32))
        pieces.append(chunk.audio_float_array)
    if not pieces:
        rc.fail(f"piper spoke nothing for {text!r}")
    audio = np.concatenate(pieces)
    raw = scratch / "piper.wav"
    with wave.open(str(raw), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes((np.clip(audio, -1, 1) * 32767).astype("<i2").tobytes())
    to_16k(raw, out)


def speak_espeak(text: str, out: Path, scratch: Path) -> None:
    raw = scratch / "espeak.wav"
    subprocess.run(["espeak-ng", "-v", "en-us", "-s", "155", "-w", str(raw), text], check=True,
                   capture_output=True, timeout=120)
    to_16k(raw, out)


def plan():
    """(id, voice, text, long) of every utterance."""
    items = []
    for voice in sentences.VOICES:
        for i, text in enumerate(sentences.SHORT, 1):
            items.append((f"{sentences.VOICE_IDS[voice]}-{i:02d}", voice, text, False))
    items.append((f"{sentences.VOICE_IDS[sentences.LONG_VOICE]}-long", sentences.LONG_VOICE, sentences.LONG, True))
    return items


def make_sentences(voice_folder: Path) -> Path:
    import onnxruntime
    from importlib.metadata import version

    root = rc.cache_root() / "sentences"
    manifest_path = root / "manifest.json"
    stamp_path = root / ".vd-sentences.json"
    voice_files = {v: rc.sha256_file(voice_folder / f"{p}.onnx") for v, p in sentences.PIPER_VOICES.items()}
    stamp = {
        "version": PREPARE_VERSION,
        "plan": plan(),
        "voices": voice_files,
        "piper": version("piper-tts"),
        "onnxruntime": onnxruntime.__version__,
        "espeak-ng": tool_version(["espeak-ng", "--version"]),
        "sox": tool_version(["sox", "--version"]),
    }
    try:
        kept = json.loads(stamp_path.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        kept = None
    if kept and kept.get("stamp") == json.loads(json.dumps(stamp)) and manifest_path.is_file():
        if all((root / name).is_file() and rc.sha256_file(root / name) == digest
               for name, digest in kept.get("wavs", {}).items()):
            return manifest_path

    for tool in ("espeak-ng", "sox"):
        if shutil.which(tool) is None:
            rc.fail(f"{tool} is not installed (tools/packages.txt lists it; tools/setup.sh installs it)")
    print(f"prepare: speaking {len(plan())} utterances into {root}", flush=True)
    from piper import PiperVoice

    voices = {v: PiperVoice.load(voice_folder / f"{p}.onnx") for v, p in sentences.PIPER_VOICES.items()}
    (root / "wav").mkdir(parents=True, exist_ok=True)
    utterances, wavs = [], {}
    with tempfile.TemporaryDirectory() as scratch:
        for uid, voice, text, long in plan():
            rel = f"wav/{uid}.wav"
            out = root / rel
            if voice in voices:
                speak_piper(voices[voice], text, out, Path(scratch))
            else:
                speak_espeak(text, out, Path(scratch))
            utterances.append({"id": uid, "voice": voice, "text": text, "wav": rel,
                               "seconds": round(wav_seconds(out), 3), "long": long})
            wavs[rel] = rc.sha256_file(out)
    rc.write_json(manifest_path, {"utterances": utterances})
    rc.write_json(stamp_path, {"stamp": stamp, "wavs": wavs})
    return manifest_path


def main() -> int:
    rc.use_venv(["huggingface_hub", "numpy", "piper"])
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--models", action="append", default=[],
                        help="more checkpoints, comma-separated: Whisper's by short name (tiny, base, small, tiny.en) "
                             "or any by its full name (org/name; nvidia/parakeet-... fetches a Parakeet's files)")
    parser.add_argument("--no-sentences", action="store_true", help="fetch only; speak nothing")
    parser.add_argument("--timeout", type=int, default=1800, help="give up after this many seconds")
    args = parser.parse_args()

    def out_of_time(*_):
        rc.skip(f"preparing took longer than {args.timeout} s (the hub answers too slowly)")

    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(args.timeout)
    # One preparer at a time (a test and a benchmark may start together):
    # the second waits, then finds everything in place.
    import fcntl

    rc.cache_root().mkdir(parents=True, exist_ok=True)
    lock = open(rc.cache_root() / ".prepare.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)

    repos = ["openai/whisper-tiny"]
    for item in args.models:
        for name in filter(None, (n.strip() for n in item.split(","))):
            if model_repo(name) not in repos:
                repos.append(model_repo(name))
    voice_files = [f"{p}{ext}" for p in sentences.PIPER_VOICES.values() for ext in (".onnx", ".onnx.json")]

    not_served = []
    try:
        for repo in repos:
            try:
                folder = fetch(repo, *model_files(repo))
                record_served(repo, True, "served")
                print(f"prepare: {repo} in {folder}")
            except NotServed as e:
                record_served(repo, False, str(e))
                not_served.append(str(e))
                print(f"prepare: {e}", file=sys.stderr)
        voice_folder = fetch(VOICE_REPO, voice_files)
    except NotServed as e:
        rc.skip(str(e))
    except Unreachable as e:
        rc.skip(str(e))

    if not args.no_sentences:
        manifest = make_sentences(voice_folder)
        print(f"prepare: sentences in {manifest}")
    if not_served:
        rc.skip("; ".join(not_served))
    return 0


if __name__ == "__main__":
    sys.exit(main())
