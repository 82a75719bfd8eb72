#!/usr/bin/env bash
# Real trained Parakeet weights through the family's front, beside the
# checkpoint's own implementation:
#
#   parakeet_real_tests.sh RUNNER [REPOSITORY] [--all]
#
# REPOSITORY is nvidia/parakeet-ctc-0.6b unless given (the benchmark passes
# nvidia/parakeet-tdt-0.6b-v3); its config.json says CTC or TDT.
# The test reads the first 4 short sentences of each voice and the whole
# passage (tests/real/subset.py): every short sentence costs a full 15 s
# window, so the 60 of them were most of the test's time; --all reads every
# sentence (the benchmark reads them all too).
# 1. tests/real/prepare.py fetches it by name and speaks the sentences
#    (skips, status 77, when the hub or the test venv cannot be had; with
#    CI=true that is a failure);
# 2. tools/parakeet-convert writes it as the front's model folder, once per
#    checkpoint and converter, under $VD_REAL_CACHE/converted/;
# 3. tests/real/reference.py runs transformers' Parakeet on the sentences
#    (kept in the cache by what it was made from);
# 4. RUNNER (parakeet_sentence_run) transcribes them through the front;
# 5. tests/real/score.py holds the two side by side: equal tokens on at least
#    90 % of the short sentences, a word error rate within a point of the
#    reference's over all of them and the 113 s passage (which the CTC head
#    reads in overlapping 15 s pieces, transformers whole; on two cores the
#    passage adds about 15 s to the program's run and, once per reference
#    cache, about 50 s to the reference's).
# With VD_REAL_KEEP=DIR the reference's and the runner's results are left
# in DIR (reference.json, program.json) for a benchmark to read.
set -uo pipefail

runner="$1"
shift
repository=nvidia/parakeet-ctc-0.6b
subset=(--per-voice 4)
while [ $# -gt 0 ]; do
  case "$1" in
    --all) subset=(--all); shift ;;
    -*) echo "usage: parakeet_real_tests.sh RUNNER [REPOSITORY] [--all]" >&2; exit 2 ;;
    *) repository="$1"; shift ;;
  esac
done
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../../.." && pwd)"
source "$root/tests/real/converted.sh"
real_prepare "$repository" "${repository//\//--}" model.safetensors .vd-files.json
case "$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1])).get("architectures"))' "$snapshot/config.json")" in
  "['ParakeetForCTC']") family=ctc ;;
  "['ParakeetForTDT']") family=tdt ;;
  *) echo "error: $snapshot is neither a Parakeet CTC nor a TDT checkpoint" >&2; exit 1 ;;
esac

real_work parakeet-real
python3 "$real/subset.py" "$manifest" "$work/manifest.json" "${subset[@]}" --name parakeet_real_tests || exit 1
manifest="$work/manifest.json"
converted="$(converted_folder "$repo" "$root/tools/parakeet-convert")" || exit 1

threads="$(nproc)"
[ "$threads" -gt 4 ] && threads=4
started=$SECONDS
"$python" "$real/reference.py" --model "$snapshot" --manifest "$manifest" --out "$work/reference.json" \
  --threads "$threads" > "$work/reference.log" 2>&1 || { tail -20 "$work/reference.log" >&2; exit 1; }
echo "parakeet_real_tests: reference in $((SECONDS - started)) s" >&2

started=$SECONDS
"$runner" --family "$family" --model "$converted" --manifest "$manifest" --out "$work/program.json" \
  > "$work/program.log" || { tail -20 "$work/program.log" >&2; exit 1; }
echo "parakeet_real_tests: $repository through the $family front in $((SECONDS - started)) s" >&2

python3 "$real/score.py" --manifest "$manifest" --reference "$work/reference.json" --program "$work/program.json" \
  ${VD_REAL_KEEP:+--json "$work/score.json"}
