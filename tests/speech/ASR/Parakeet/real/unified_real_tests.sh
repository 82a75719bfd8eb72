#!/usr/bin/env bash
# Real trained weights through the application's own recogniser, the unified
# Parakeet (its default dictation model, its meetings' transcripts), beside
# the checkpoint's own implementation:
#
#   unified_real_tests.sh RUNNER [--all] [--threads T] [--fresh]
#
# The unified English model's publisher does not serve its checkpoint here;
# nvidia/parakeet-tdt-0.6b-v3 has its encoder (1024 wide, 24 layers, 128
# mels, 80 ms frames), its front end and its 2 x 640 LSTM prediction
# network, and is read as a plain RNNT (durations unused, a blank advances
# one frame), which decodes it as well as its own greedy decoding.
# 1. tests/real/prepare.py fetches it by name and speaks the sentences
#    (skips, status 77, when the hub or the test venv cannot be had; with
#    CI=true that is a failure);
# 2. tools/parakeet-convert --unified writes it as the application's model
#    folder, once per checkpoint and converter, under $VD_REAL_CACHE/converted/;
# 3. tests/real/reference.py runs transformers' ParakeetForTDT on the
#    sentences (kept in the cache by what it was made from);
# 4. RUNNER (unified_sentence_run) transcribes them through the recogniser
#    (15 s windows overlapping by 2 s, merged), its tokens in the
#    checkpoint's ids;
# 5. tests/real/score.py holds the two side by side: equal tokens on at least
#    90 % of the short sentences and a word error rate within a margin of
#    the reference's over all of them and the 113 s passage, which the
#    recogniser reads in nine windows and transformers whole.
# The test reads the first 4 short sentences of each voice and the whole
# passage (tests/real/subset.py): every short sentence costs a full 15 s
# window, so the 60 of them were most of the test's time; --all reads every
# sentence (the benchmark does). The margin is the passage's: given the
# recogniser's third window alone (25.92 s to 40.88 s), transformers' own
# decoding of it stops after its first sentence too, and a window a second
# earlier or later keeps the 13 words that follow; so the recogniser's
# passage loses them (8.06 % against 2.99 %) where its short sentences score
# as transformers' do. Those 13 words are 3.5 points of the test's 13
# utterances (1.4 of all 61, where two points were allowed), so the test
# allows four, and two with --all.
# Both sides run on T threads (default: the cores, at most 4); --fresh runs
# the reference even when a kept result matches (the benchmark does, for its
# times). With VD_REAL_KEEP=DIR the reference's and the runner's results are left
# in DIR (reference.json, program.json, score.json) for a benchmark to read.
set -uo pipefail

runner="$1"
shift
repository=nvidia/parakeet-tdt-0.6b-v3
fresh=()
subset=(--per-voice 4)
margin=4
threads="$(nproc)"
[ "$threads" -gt 4 ] && threads=4
while [ $# -gt 0 ]; do
  case "$1" in
    --threads) threads="$2"; shift 2 ;;
    --fresh) fresh=(--fresh); shift ;;
    --all) subset=(--all); margin=2; shift ;;
    *) echo "usage: unified_real_tests.sh RUNNER [--all] [--threads T] [--fresh]" >&2; exit 2 ;;
  esac
done
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../../.." && pwd)"
source "$root/tests/real/converted.sh"
real_prepare "$repository" "${repository//\//--}" model.safetensors .vd-files.json

real_work unified-real
python3 "$real/subset.py" "$manifest" "$work/manifest.json" "${subset[@]}" --name unified_real_tests || exit 1
manifest="$work/manifest.json"
converted="$(converted_folder "$repo" "$root/tools/parakeet-convert" "" --unified)" || exit 1

started=$SECONDS
"$python" "$real/reference.py" --model "$snapshot" --manifest "$manifest" --out "$work/reference.json" \
  --threads "$threads" "${fresh[@]}" > "$work/reference.log" 2>&1 || { tail -20 "$work/reference.log" >&2; exit 1; }
echo "unified_real_tests: reference in $((SECONDS - started)) s" >&2

started=$SECONDS
"$runner" --model "$converted" --manifest "$manifest" --out "$work/program.json" --threads "$threads" \
  > "$work/program.log" || { tail -20 "$work/program.log" >&2; exit 1; }
echo "unified_real_tests: $repository through the unified recogniser in $((SECONDS - started)) s" >&2

python3 "$real/score.py" --manifest "$manifest" --reference "$work/reference.json" --program "$work/program.json" \
  --wer-margin "$margin" ${VD_REAL_KEEP:+--json "$work/score.json"}
