#!/usr/bin/env bash
# Kokoro's trained weights through the engine, beside the export's own
# runtime:
#
#   kokoro_real_tests.sh RUNNER [--threads T]
#
# 1. tests/real/prepare.py fetches Kokoro's ONNX export and Whisper by name
#    and speaks the sentences (skips, status 77, when the hub or the test
#    venv cannot be had; with CI=true that is a failure);
# 2. tools/kokoro-convert writes the export as the engine's seven stages and
#    vocabulary, once per export and converter, under
#    $VD_REAL_CACHE/converted/ (Debian's torch writes it, the release
#    libtorch runs);
# 3. kokoro_side.py speak has espeak-ng phonemise the manifest's short
#    sentences and onnxruntime speak those phonemes through the export's
#    graph, with the test's style (style.json), and writes the dadez pack
#    of that style (the graph's side is kept in the cache for the next run
#    of the same export and phonemes);
# 4. RUNNER (kokoro_sentence_run) speaks the same phonemes with that pack
#    through the engine's manager;
# 5. tests/real/reference.py transcribes both with the same Whisper
#    (openai/whisper-tiny.en), and kokoro_side.py score holds the engine's
#    word error rate beside the graph's and each sentence's ids and
#    durations to the graph's.
# With VD_REAL_KEEP=DIR the audio and the results are left in DIR
# (score.json among them) for a benchmark.
set -uo pipefail
# The thread pools of every side (libgomp's, under torch and libtorch) sleep
# as soon as their work is done, as the program's do: spinning, each side
# held the cores the other tests on a busy machine needed.
export GOMP_SPINCOUNT="${GOMP_SPINCOUNT:-0}"

runner="$1"
shift
threads="$(nproc)"
[ "$threads" -gt 4 ] && threads=4
while [ $# -gt 0 ]; do
  case "$1" in
    --threads) threads="$2"; shift 2 ;;
    *) echo "usage: kokoro_real_tests.sh RUNNER [--threads T]" >&2; exit 2 ;;
  esac
done
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../../../.." && pwd)"
source "$root/tests/real/converted.sh"
real_prepare tiny.en,onnx-community/Kokoro-82M-v1.0-ONNX onnx-community--Kokoro-82M-v1.0-ONNX onnx/model.onnx \
  tokenizer.json .vd-files.json
real_work kokoro-real
whisper="$cache/hf/openai--whisper-tiny.en"
[ -f "$whisper/model.safetensors" ] || { echo "error: prepare.py left no $whisper" >&2; exit 1; }

# The converter runs on Debian's python (its torch is the release libtorch
# loads); the folder is kept by the export's recorded hashes and the tool's bytes.
converted="$(python=/usr/bin/python3 converted_folder onnx-community--Kokoro-82M-v1.0-ONNX \
  "$root/tools/kokoro-convert" onnx/model.onnx)" || exit 1

# A kept run is a benchmark's, which reads both sides' times: the graph
# runs then even when its result for these phonemes is kept.
started=$SECONDS
"$python" "$here/kokoro_side.py" speak --model "$snapshot/onnx/model.onnx" --manifest "$manifest" --work "$work" \
  --threads "$threads" ${VD_REAL_KEEP:+--fresh} > "$work/graph.log" 2>&1 || { tail -20 "$work/graph.log" >&2; exit 1; }
echo "kokoro_real_tests: onnxruntime in $((SECONDS - started)) s" >&2

started=$SECONDS
"$runner" --model "$converted" --manifest "$work/phonemes.json" --out "$work/program.json" --wav-dir "$work/ours" \
  --pack "$work/dz_fitted.bin" --threads "$threads" > "$work/program.log" 2>&1 \
  || { tail -20 "$work/program.log" >&2; exit 1; }
echo "kokoro_real_tests: the engine in $((SECONDS - started)) s" >&2
"$python" "$here/kokoro_side.py" ours16 --work "$work" || exit 1

started=$SECONDS
for side in graph ours; do
  "$python" "$real/reference.py" --model "$whisper" --manifest "$work/${side}16.json" \
    --out "$work/whisper-$side.json" --threads "$threads" > "$work/whisper-$side.log" 2>&1 \
    || { tail -20 "$work/whisper-$side.log" >&2; exit 1; }
done
echo "kokoro_real_tests: Whisper in $((SECONDS - started)) s" >&2

python3 "$here/kokoro_side.py" score --work "$work" --json "$work/score.json"
