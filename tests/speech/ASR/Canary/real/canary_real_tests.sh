#!/usr/bin/env bash
# Real trained Canary weights through the recogniser, beside the
# checkpoint's own implementation:
#
#   canary_real_tests.sh RUNNER [--all] [--threads T] [--fresh]
#
# 1. tests/real/prepare.py fetches nvidia/canary-1b-v2 by name and speaks the
#    sentences (skips, status 77, when the hub or the test venv cannot be
#    had; with CI=true that is a failure);
# 2. tools/canary-convert writes it as the recogniser's model folder (the
#    half-precision file names), once per checkpoint and converter, under
#    $VD_REAL_CACHE/converted/;
# 3. tests/real/reference.py runs transformers' Canary on the sentences, with
#    the same prompt and, for the 113 s passage, the same overlapping 15 s
#    windows merged at the same seams (kept in the cache by what it was made
#    from);
# 4. RUNNER (canary_sentence_run) transcribes them through the recogniser;
# 5. tests/real/score.py holds the two side by side: equal tokens on at least
#    90 % of the short sentences and a word error rate within a point of the
#    reference's.
# Every window costs the recogniser a full 15 s encoder run and a decoder
# run over all 128 positions per token (about 3 s a short sentence on two
# cores), so the suite takes a fixed subset: the first 4 short sentences of
# each voice, in manifest order, and the passage (about 3.5 minutes on two
# cores, conversion included). --all takes every sentence (the benchmark
# does; about 7 minutes on two cores); --fresh runs
# the reference even when the cache holds its result (for its times). With
# VD_REAL_KEEP=DIR the reference's and the runner's results are left in DIR
# (reference.json, program.json, score.json) for a benchmark to read.
set -uo pipefail

SHORT_PER_VOICE=4
runner="$1"
shift
all=0
fresh=()
threads="$(nproc)"
[ "$threads" -gt 4 ] && threads=4
while [ $# -gt 0 ]; do
  case "$1" in
    --all) all=1; shift ;;
    --threads) threads="$2"; shift 2 ;;
    --fresh) fresh=(--fresh); shift ;;
    *) echo "usage: canary_real_tests.sh RUNNER [--all] [--threads T] [--fresh]" >&2; exit 2 ;;
  esac
done
repository=nvidia/canary-1b-v2
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../../.." && pwd)"
source "$root/tests/real/converted.sh"
real_prepare "$repository" "${repository//\//--}" model.safetensors .vd-files.json
real_work canary-real

# The sentences this run takes, in a manifest of their own whose audio
# stays where the preparer put it.
python3 - "$manifest" "$work/manifest.json" "$all" "$SHORT_PER_VOICE" <<'PY' || exit 1
import json, os, sys
source, target, everything, per_voice = sys.argv[1], sys.argv[2], sys.argv[3] == "1", int(sys.argv[4])
utterances = json.load(open(source))["utterances"]
taken, counts = [], {}
for u in utterances:
    if not everything:
        if not u["long"]:
            if counts.get(u["voice"], 0) >= per_voice:
                continue
            counts[u["voice"]] = counts.get(u["voice"], 0) + 1
    taken.append(dict(u, wav=os.path.join(os.path.dirname(os.path.abspath(source)), u["wav"])))
json.dump({"utterances": taken}, open(target, "w"), indent=1)
print(f"canary_real_tests: {len(taken)} of the {len(utterances)} utterances", file=sys.stderr)
PY

converted="$(converted_folder "$repo" "$root/tools/canary-convert")" || exit 1

started=$SECONDS
"$python" "$real/reference.py" --model "$snapshot" --manifest "$work/manifest.json" --out "$work/reference.json" \
  --threads "$threads" "${fresh[@]}" > "$work/reference.log" 2>&1 || { tail -20 "$work/reference.log" >&2; exit 1; }
echo "canary_real_tests: reference in $((SECONDS - started)) s" >&2

started=$SECONDS
"$runner" --model "$converted" --manifest "$work/manifest.json" --out "$work/program.json" --threads "$threads" \
  > "$work/program.log" || { tail -20 "$work/program.log" >&2; exit 1; }
echo "canary_real_tests: $repository through the recogniser in $((SECONDS - started)) s" >&2

python3 "$real/score.py" --manifest "$work/manifest.json" --reference "$work/reference.json" \
  --program "$work/program.json" ${VD_REAL_KEEP:+--json "$work/score.json"}
