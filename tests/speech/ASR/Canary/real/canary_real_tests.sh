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
# run over all 128 positions per token (about 6.5 s a short sentence on two
# cores, 17 s a window of the passage), so the suite takes a fixed subset:
# the first 4 short sentences of each voice, in manifest order, and the
# passage's opening, cut at its first pause after 26 s (three windows, two
# seams; the whole passage's ten windows were 60 % of the test). The
# opening's text is the passage's up to the pause the reference's words end
# at (the words of the passage through one of its commas or full stops,
# fewest errors against the reference's transcript), so both sides are
# scored against the same words (about 2 minutes on two cores).
# --all takes every sentence and the whole passage (the benchmark does;
# about 7 minutes on two cores); --fresh runs
# the reference even when the cache holds its result (for its times). With
# VD_REAL_KEEP=DIR the reference's and the runner's results are left in DIR
# (reference.json, program.json, score.json) for a benchmark to read.
set -uo pipefail

SHORT_PER_VOICE=4
OPENING_FROM=26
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
subset=(--per-voice "$SHORT_PER_VOICE" --opening-from "$OPENING_FROM")
[ "$all" = 1 ] && subset=(--all)
python3 "$real/subset.py" "$manifest" "$work/manifest.json" "${subset[@]}" --name canary_real_tests || exit 1

converted="$(converted_folder "$repo" "$root/tools/canary-convert")" || exit 1

started=$SECONDS
"$python" "$real/reference.py" --model "$snapshot" --manifest "$work/manifest.json" --out "$work/reference.json" \
  --threads "$threads" "${fresh[@]}" > "$work/reference.log" 2>&1 || { tail -20 "$work/reference.log" >&2; exit 1; }
echo "canary_real_tests: reference in $((SECONDS - started)) s" >&2

started=$SECONDS
"$runner" --model "$converted" --manifest "$work/manifest.json" --out "$work/program.json" --threads "$threads" \
  > "$work/program.log" || { tail -20 "$work/program.log" >&2; exit 1; }
echo "canary_real_tests: $repository through the recogniser in $((SECONDS - started)) s" >&2

# The opening's words: the passage's through the comma or full stop that
# leaves the fewest errors against what the reference heard.
python3 - "$real" "$work/manifest.json" "$work/reference.json" "$work/scored.json" <<'PY' || exit 1
import json, re, sys
sys.path.insert(0, sys.argv[1])
import score
manifest, heard = json.load(open(sys.argv[2])), {u["id"]: u for u in json.load(open(sys.argv[3]))["utterances"]}
for u in manifest["utterances"]:
    if not u["id"].endswith("-opening"):
        continue
    said = heard.get(u["id"], {}).get("text")
    if not isinstance(said, str) or not said.strip():
        sys.exit(f"error: the reference heard nothing in {u['id']}")
    words = u["text"].split()
    ends = [k for k in range(1, len(words) + 1) if re.search(r"[.,;!?]$", words[k - 1])]
    best = min(ends, key=lambda k: (score.word_errors(" ".join(words[:k]), said)[0], k))
    u["text"] = " ".join(words[:best])
    print(f"canary_real_tests: the opening ({u['seconds']} s) ends at \"{' '.join(words[max(0, best - 4):best])}\"",
          file=sys.stderr)
json.dump(manifest, open(sys.argv[4], "w"), indent=1)
PY

python3 "$real/score.py" --manifest "$work/scored.json" --reference "$work/reference.json" \
  --program "$work/program.json" ${VD_REAL_KEEP:+--json "$work/score.json"}
