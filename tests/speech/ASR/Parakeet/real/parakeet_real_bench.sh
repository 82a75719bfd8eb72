#!/usr/bin/env bash
# Word error rate and real-time factor of each served Parakeet recogniser
# beside Whisper base and small, on the real-weights tests' sentences, each
# beside its checkpoint's own implementation (transformers), in one run:
#
#   parakeet_real_bench.sh PARAKEET_RUNNER WHISPER_RUNNER [--threads T]
#                          [--models REPO,REPO,...] [--keep DIR]
#
# Models (default): nvidia/parakeet-ctc-0.6b, nvidia/parakeet-tdt-0.6b-v3,
# openai/whisper-base, openai/whisper-small. For each, fetched by name and
# converted as the real-weights tests do (tests/real/prepare.py,
# tools/parakeet-convert or tools/whisper-convert, the converted folders
# kept in $VD_REAL_CACHE/converted/ by the same keys), then, pinned to the
# first T cores this process may use (default 4; taskset):
# tests/real/reference.py --fresh --threads T, the program's runner with T
# intra-op threads (parakeet_sentence_run through the family's front;
# whisper_real_run through the Whisper package's array entry point) and
# tests/real/score.py on both.
#
# Printed first: the processor, the vector width the model layer takes, the
# threads; per model the load before and after; then one table: both word
# error rates against the sentences' texts (all 61 utterances, the long
# passage included), both real-time factors (transcription time over audio
# time, the models' load left out), and the short utterances whose tokens
# equal the reference's. Run by hand; ctest runs none of it.
set -uo pipefail

parakeet_runner="$1"
whisper_runner="$2"
shift 2
threads=4
models="nvidia/parakeet-ctc-0.6b,nvidia/parakeet-tdt-0.6b-v3,openai/whisper-base,openai/whisper-small"
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --threads) threads="$2"; shift 2 ;;
    --models) models="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    *) echo "usage: parakeet_real_bench.sh PARAKEET_RUNNER WHISPER_RUNNER [--threads T] [--models R,...] [--keep DIR]" >&2
       exit 2 ;;
  esac
done
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../../.." && pwd)"
real="$root/tests/real"
cache="${VD_REAL_CACHE:-$HOME/.cache/vellumox-dadez/real}"
venv="${VD_TEST_VENV:-$HOME/.cache/vellumox-dadez/test-venv}"
python="$venv/bin/python"
manifest="$cache/sentences/manifest.json"

python3 "$real/prepare.py" --models "$models" || exit $?

if [ -n "$keep" ]; then work="$keep"; mkdir -p "$work"; else
  work="$(mktemp -d "${TMPDIR:-/tmp}/parakeet-bench.XXXXXX")"; trap 'rm -rf "$work"' EXIT; fi

# The first T cores this process may run on.
cores="$(python3 -c 'import os, sys; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:int(sys.argv[1])])))' "$threads")"
# shellcheck source=../../../../real/pinned_bench.sh
source "$real/pinned_bench.sh"
echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores this process may use, $(getconf _NPROCESSORS_ONLN) online"
echo "vector width: $(vector_width)"
echo "threads: $threads, pinned to cores $cores (reference: torch with $threads threads; program: $threads intra-op threads)"

source "$root/tests/real/converted.sh"

rows=()
for repository in ${models//,/ }; do
  repo="${repository//\//--}"
  snapshot="$cache/hf/$repo"
  case "$repository" in
    */parakeet-*)
      converter="$root/tools/parakeet-convert"
      grep -q ParakeetForCTC "$snapshot/config.json" && family=ctc || family=tdt
      run=("$parakeet_runner" --family "$family") ;;
    *)
      converter="$root/tools/whisper-convert"
      run=("$whisper_runner" --file-every 0) ;;
  esac
  folder="$(converted_folder "$repo" "$converter")" || { echo "bench: $repository: conversion failed" >&2; continue; }
  echo "== $repository: load before $(cut -d' ' -f1-4 /proc/loadavg)"
  taskset -c "$cores" "$python" "$real/reference.py" --fresh --model "$snapshot" --manifest "$manifest" \
    --out "$work/$repo.reference.json" --threads "$threads" > "$work/$repo.reference.log" 2>&1 ||
    { tail -5 "$work/$repo.reference.log" >&2; continue; }
  taskset -c "$cores" "${run[@]}" --model "$folder" --manifest "$manifest" --out "$work/$repo.program.json" \
    --threads "$threads" > "$work/$repo.program.log" 2>&1 || { tail -5 "$work/$repo.program.log" >&2; continue; }
  python3 "$real/score.py" --manifest "$manifest" --reference "$work/$repo.reference.json" \
    --program "$work/$repo.program.json" --json "$work/$repo.score.json" > "$work/$repo.score.log"
  echo "   load after $(cut -d' ' -f1-4 /proc/loadavg)"
  rows+=("$repository")
done

python3 - "$work" "${rows[@]}" <<'PY'
import json, sys
work, repos = sys.argv[1], sys.argv[2:]
print(f"\n{'model':<30} {'WER % ref':>9} {'prog':>6} {'RTF ref':>8} {'prog':>7} {'prog/ref':>8} {'tokens equal':>13}")
for repo in repos:
    s = json.load(open(f"{work}/{repo.replace('/', '--')}.score.json"))
    a, short = s["all"], s["short"]
    ref, prog = a.get("rtf_reference"), a.get("rtf_program")
    ratio = f"{prog / ref:>7.2f}x" if ref and prog is not None else f"{'-':>8}"
    rtf = lambda v: f"{v:.3f}" if v is not None else "-"
    print(f"{repo:<30} {a['wer_reference']:>9.2f} {a['wer_program']:>6.2f} {rtf(ref):>8} {rtf(prog):>7} "
          f"{ratio} {short['tokens_equal']:>6}/{short['utterances']:<6}")
PY
