#!/usr/bin/env bash
# The Python environment of the real-weights tests (tests/real/): the
# checkpoint's own implementation, the hub client and the piper voices, from
# PyPI, pinned in tests/real/requirements.txt, in a virtual environment of
# its own at $VD_TEST_VENV (default ~/.cache/vellumox-dadez/test-venv). The
# product needs none of it.
#
# Idempotent and quick once done: the environment keeps a stamp of the
# requirements and the Python it was made with, and is made anew only when
# either changed or the last attempt did not finish. Never fails the set-up:
# without PyPI the environment is left out, and the tests that need it say
# they skipped and why (in CI that counts as a failure there).
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="${VD_TEST_VENV:-$HOME/.cache/vellumox-dadez/test-venv}"
requirements="$root/tests/real/requirements.txt"
python="${VD_TEST_PYTHON:-python3}"

if ! command -v "$python" >/dev/null 2>&1; then
  echo "setup: test venv left out: no $python" >&2
  exit 0
fi
stamp="$(cat "$requirements" | sha256sum | cut -d' ' -f1) $("$python" -c 'import sys; print(sys.version.split()[0])' 2>/dev/null)"

ready() {
  [ -x "$venv/bin/python" ] && [ -f "$venv/.vd-stamp" ] && [ "$(cat "$venv/.vd-stamp")" = "$stamp" ] &&
    "$venv/bin/python" -c '' 2>/dev/null
}
ready && exit 0

mkdir -p "$(dirname "$venv")"
# Two checkouts setting up at once make it once.
exec 9>"$venv.lock"
flock -w 1800 9 || { echo "setup: test venv left out: $venv.lock stays locked" >&2; exit 0; }
ready && exit 0

echo "setup: making the test venv in $venv"
started=$(date +%s)
rm -rf "$venv"
if ! "$python" -m venv "$venv"; then
  echo "setup: test venv left out: '$python -m venv' failed (Debian: python3-venv)" >&2
  rm -rf "$venv"
  exit 0
fi
# Bounded: a registry that stops answering ends the step, not the set-up.
if ! timeout 1800 "$venv/bin/python" -m pip install -q --disable-pip-version-check \
       -r "$requirements" 2> >(grep -v "is neither a file nor a directory" >&2); then
  echo "setup: test venv left out: pip could not install tests/real/requirements.txt" >&2
  exit 0
fi
# Each piece must load, and piper's voices run on the onnxruntime it brought.
if ! "$venv/bin/python" - <<'PY'
import sys
import torch, transformers, huggingface_hub, safetensors, numpy, onnxruntime
from piper import PiperVoice  # noqa: F401
if "+cpu" not in torch.__version__ and torch.version.cuda:
    sys.exit(f"torch {torch.__version__} is a CUDA build")
if "CPUExecutionProvider" not in onnxruntime.get_available_providers():
    sys.exit("onnxruntime has no CPU provider")
PY
then
  echo "setup: test venv left out: its packages do not load" >&2
  exit 0
fi
echo "$stamp" > "$venv/.vd-stamp"
echo "setup: test venv ready in $(( $(date +%s) - started )) s"
