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
python3 - "$manifest" "$work/manifest.json" "$all" "$SHORT_PER_VOICE" "$OPENING_FROM" <<'PY' || exit 1
import json, os, sys, wave
source, target, everything, per_voice = sys.argv[1], sys.argv[2], sys.argv[3] == "1", int(sys.argv[4])
opening_from = float(sys.argv[5])
folder = os.path.dirname(os.path.abspath(source))


def opening(u):
    """The passage cut in the middle of its first pause (300 ms quieter
    than -50 dBFS) after OPENING_FROM seconds, kept beside the sentences
    under a name of its own so that the reference's cache finds it again;
    written aside and moved in whole."""
    import array
    path = os.path.join(folder, u["wav"])
    with wave.open(path) as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            sys.exit(f"error: {path}: not 16-bit mono")
        rate, frames = w.getframerate(), w.readframes(w.getnframes())
    samples = array.array("h", frames)
    step = rate // 50
    quiet_from, cut = None, None
    for i in range(int(opening_from * rate) // step, len(samples) // step):
        block = samples[i * step:(i + 1) * step]
        quiet = sum(x * x for x in block) / step < (0.00316 * 32768) ** 2
        if quiet and quiet_from is None:
            quiet_from = i
        elif not quiet and quiet_from is not None:
            if i - quiet_from >= 15:
                cut = (quiet_from + i) // 2 * step
                break
            quiet_from = None
    if cut is None:
        sys.exit(f"error: {path}: no pause after {opening_from} s to cut the passage at")
    out = os.path.join(folder, "cut", f"{u['id']}-opening.wav")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    body = samples[:cut].tobytes()
    if not os.path.exists(out) or open(out, "rb").read()[44:] != body:
        partial = f"{out}.{os.getpid()}.partial"
        with wave.open(partial, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(body)
        os.replace(partial, out)
    return dict(u, id=f"{u['id']}-opening", wav=out, seconds=round(cut / rate, 3))


utterances = json.load(open(source))["utterances"]
taken, counts = [], {}
for u in utterances:
    if not everything:
        if u["long"]:
            taken.append(opening(u))
            continue
        if counts.get(u["voice"], 0) >= per_voice:
            continue
        counts[u["voice"]] = counts.get(u["voice"], 0) + 1
    taken.append(dict(u, wav=os.path.join(folder, u["wav"])))
json.dump({"utterances": taken}, open(target, "w"), indent=1)
print(f"canary_real_tests: {len(taken)} of the {len(utterances)} utterances"
      + ("" if everything else " (the passage's opening)"), file=sys.stderr)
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
