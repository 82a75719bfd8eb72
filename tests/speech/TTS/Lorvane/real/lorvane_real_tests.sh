#!/usr/bin/env bash
# A real trained VITS voice through the Lorvane engine, beside the voice's
# own runtime:
#
#   lorvane_real_tests.sh RUNNER [--threads T]
#
# 1. tests/real/prepare.py fetches the piper voices and Whisper by name and
#    speaks the sentences (skips, status 77, when the hub or the test venv
#    cannot be had; with CI=true that is a failure);
# 2. tools/lorvane-convert writes en_US-ljspeech-medium as the engine's
#    micro model folder, once per voice and converter, under
#    $VD_REAL_CACHE/converted/ (Debian's torch writes it, the release
#    libtorch runs);
# 3. piper_side.py speak has piper phonemise the manifest's sentence texts
#    and speak those phonemes;
# 4. RUNNER (lorvane_sentence_run) speaks the same phonemes through
#    speech/Lorvane.hpp;
# 5. tests/real/reference.py transcribes both with the same Whisper
#    (openai/whisper-tiny.en), and piper_side.py score holds the engine's
#    word error rate beside piper's and each short sentence's length beside
#    the voice's own durations of the same tokens in 24 kHz frames.
# Every sentence fits the suite: the 20 short ones and the two-minute
# passage take about a minute on two cores, conversion included (Whisper's
# hearing of piper's audio, the same on every run, is kept in the cache).
# With VD_REAL_KEEP=DIR the audio and the results are left in DIR
# (score.json among them) for a benchmark.
set -uo pipefail

runner="$1"
shift
threads="$(nproc)"
[ "$threads" -gt 4 ] && threads=4
while [ $# -gt 0 ]; do
  case "$1" in
    --threads) threads="$2"; shift 2 ;;
    *) echo "usage: lorvane_real_tests.sh RUNNER [--threads T]" >&2; exit 2 ;;
  esac
done
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../../../../.." && pwd)"
source "$root/tests/real/converted.sh"
voice_path=en/en_US/ljspeech/medium/en_US-ljspeech-medium
real_prepare tiny.en rhasspy--piper-voices "$voice_path.onnx" "$voice_path.onnx.json" .vd-files.json
real_work lorvane-real
voice="$snapshot/$voice_path.onnx"
whisper="$cache/hf/openai--whisper-tiny.en"
[ -f "$whisper/model.safetensors" ] || { echo "error: prepare.py left no $whisper" >&2; exit 1; }

# The converter runs on Debian's python (its torch is the release libtorch
# loads); the folder is kept by the voice's recorded hashes and the tool's bytes.
converted="$(python=/usr/bin/python3 converted_folder rhasspy--piper-voices "$root/tools/lorvane-convert" "$voice_path.onnx")" || exit 1

started=$SECONDS
"$python" "$here/piper_side.py" speak --voice "$voice" --manifest "$manifest" --work "$work" --threads "$threads" \
  > "$work/piper.log" 2>&1 || { tail -20 "$work/piper.log" >&2; exit 1; }
echo "lorvane_real_tests: piper in $((SECONDS - started)) s" >&2

started=$SECONDS
"$runner" --model "$converted" --manifest "$work/ipa.json" --out "$work/program.json" --wav-dir "$work/ours" \
  --threads "$threads" > "$work/program.log" 2>&1 || { tail -20 "$work/program.log" >&2; exit 1; }
echo "lorvane_real_tests: the engine in $((SECONDS - started)) s" >&2
"$python" "$here/piper_side.py" ours16 --work "$work" || exit 1

started=$SECONDS
for side in piper ours; do
  "$python" "$real/reference.py" --model "$whisper" --manifest "$work/${side}16.json" \
    --out "$work/whisper-$side.json" --threads "$threads" > "$work/whisper-$side.log" 2>&1 \
    || { tail -20 "$work/whisper-$side.log" >&2; exit 1; }
done
echo "lorvane_real_tests: Whisper in $((SECONDS - started)) s" >&2

python3 "$here/piper_side.py" score --work "$work" --json "$work/score.json"
