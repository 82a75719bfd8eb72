"""What the real-weights scripts share: where the cache and the test venv
are, how a script that cannot do its work says so, and the hashes that tell
a file on disk is the one that was fetched.

Standard library only: the scorer runs on any python3, and the others load
this before they know whether the test venv is there.
"""

import hashlib
import json
import os
import subprocess
import sys
from pathlib import Path
from typing import NoReturn

# ctest's SKIP_RETURN_CODE for these tests.
SKIPPED = 77


def cache_root() -> Path:
    explicit = os.environ.get("VD_REAL_CACHE")
    if explicit:
        return Path(explicit)
    return Path.home() / ".cache" / "vellumox-dadez" / "real"


def venv_dir() -> Path:
    explicit = os.environ.get("VD_TEST_VENV")
    if explicit:
        return Path(explicit)
    return Path.home() / ".cache" / "vellumox-dadez" / "test-venv"


def in_ci() -> bool:
    return os.environ.get("CI", "").lower() == "true"


def skip(why: str) -> NoReturn:
    """Ends a script that could not reach what it needs (the hub, PyPI, the
    venv): "skipped: WHY" and ctest's skip code, except in CI, where what
    should be there and is not is a failure."""
    if in_ci():
        print(f"failed: {why} (a skip counts as a failure with CI=true)", file=sys.stderr)
        sys.exit(1)
    print(f"skipped: {why}")
    sys.stdout.flush()
    sys.exit(SKIPPED)


def fail(why: str) -> NoReturn:
    print(f"error: {why}", file=sys.stderr)
    sys.exit(1)


def converted_folder(repo: str, converter: str, file: str) -> Path:
    """The model folder tools/CONVERTER makes of FILE of the cached checkpoint
    REPO (its folder name under hf/), as converted.sh's converted_folder keeps
    it: by the checkpoint's recorded hashes and the converter's bytes, made
    once (on Debian's python, whose torch the program's libtorch is) and
    shared with every test and benchmark that converts the same file."""
    root = Path(__file__).resolve().parents[2]
    script = ('root="$1"; cache="$2"; python=/usr/bin/python3; source "$root/tests/real/converted.sh"; '
              'converted_folder "$3" "$root/tools/$4" "$5"')
    done = subprocess.run(["bash", "-c", script, "bash", str(root), str(cache_root()), repo, converter, file],
                          capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.strip():
        fail(f"{converter} {cache_root() / 'hf' / repo / file} failed: {done.stderr.strip()[-2000:]}")
    return Path(done.stdout.strip().splitlines()[-1])


def use_venv(modules) -> None:
    """Runs the calling script again under the test venv's python when this
    interpreter lacks MODULES; skips when there is no venv to run it in."""
    import importlib.util

    if all(importlib.util.find_spec(m) is not None for m in modules):
        return
    python = venv_dir() / "bin" / "python"
    if python.exists() and Path(sys.executable).absolute() != python.absolute():
        os.execv(str(python), [str(python), *sys.argv])
    skip(
        f"no test venv with {', '.join(modules)} at {venv_dir()} "
        "(tools/test-venv.sh makes it; it needs PyPI)"
    )


def sha256_file(path: Path) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def git_blob_sha1(path: Path) -> str:
    """The id git gives the file's bytes: the hub's etag of a file kept
    outside large-file storage."""
    digest = hashlib.sha1()
    digest.update(b"blob %d\0" % path.stat().st_size)
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def load_json(path: Path, what: str):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        fail(f"{what} {path}: no such file")
    except (OSError, ValueError) as e:
        fail(f"{what} {path}: unreadable: {e}")


def write_json(path: Path, value) -> None:
    """Writes VALUE whole or not at all: a reader never sees half a file."""
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + f".tmp{os.getpid()}")
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=1, ensure_ascii=False)
        f.write("\n")
    os.replace(tmp, path)


def to_16k(source: Path, target: Path) -> float:
    """SOURCE as 16 kHz mono 16-bit WAV at TARGET (what Whisper is given);
    returns its length in seconds."""
    import subprocess
    import wave

    subprocess.run(["sox", "-D", str(source), "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                    str(target)], check=True, capture_output=True, timeout=300)
    with wave.open(str(target), "rb") as w:
        return w.getnframes() / w.getframerate()


def write_wav(path: Path, audio, rate: int) -> None:
    """Float samples AUDIO (clipped to [-1, 1]) as 16-bit mono WAV at RATE."""
    import wave

    import numpy as np

    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes((np.clip(audio, -1, 1) * 32767).round().astype("<i2").tobytes())
