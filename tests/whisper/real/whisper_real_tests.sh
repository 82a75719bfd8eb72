#!/usr/bin/env bash
# Real trained Whisper weights through the program, beside the checkpoint's
# own implementation:
#
#   whisper_real_tests.sh RUNNER PROGRAM DICTATION_TESTS
#
# 1. tests/real/prepare.py fetches openai/whisper-tiny by name and speaks the
#    sentences (skips, status 77, when the hub or the test venv cannot be
#    had; with CI=true that is a failure);
# 2. tools/whisper-convert writes the checkpoint as the program's model
#    folder, once per checkpoint and converter, under
#    $VD_REAL_CACHE/converted/<hash>/;
# 3. tests/real/reference.py runs transformers' Whisper on the sentences
#    (kept in the cache by what it was made from);
# 4. RUNNER (whisper_real_run) transcribes them through the Whisper facade;
# 5. tests/real/score.py holds the two side by side: equal tokens on at least
#    90 % of the short sentences, a word error rate within a point of the
#    reference's;
# 6. PROGRAM --longform, in a home of its own whose chosen model is the
#    converted one, must give the long passage back as the runner's word
#    error rate allows;
# 7. DICTATION_TESTS' real-Whisper case dictates a sentence the runner got
#    right, under Xvfb into another application's field, with
#    openai/whisper-tiny.en (the app offers the English models) chosen in
#    the app.
set -uo pipefail

runner="$1"
program="$2"
dictation="$3"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
source "$root/tests/real/converted.sh"
real_prepare tiny.en openai--whisper-tiny model.safetensors

work="$(mktemp -d "${TMPDIR:-/tmp}/whisper-real.XXXXXX")"
trap 'rm -rf "$work"' EXIT

converted="$(converted_folder "$repo" "$root/tools/whisper-convert")" || exit 1
english="$(converted_folder openai--whisper-tiny.en "$root/tools/whisper-convert")" || exit 1

threads="$(nproc)"
[ "$threads" -gt 4 ] && threads=4
"$python" "$real/reference.py" --model "$snapshot" --manifest "$manifest" --out "$work/reference.json" \
  --threads "$threads" > "$work/reference.log" 2>&1 || { tail -20 "$work/reference.log" >&2; exit 1; }

"$runner" --model "$converted" --manifest "$manifest" --out "$work/program.json" > "$work/program.log" ||
  { tail -20 "$work/program.log" >&2; exit 1; }

python3 "$real/score.py" --manifest "$manifest" --reference "$work/reference.json" --program "$work/program.json" ||
  exit 1

# --longform as a user runs it: a fresh home whose settings choose the
# converted model, in the place the app keeps its Whisper models.
home="$work/home"
mkdir -p "$home/.config/vellumox-dadez" "$home/Documents/huggingface/models/thessicinc/oremund-coreml"
echo '{"model": "openai_whisper-tiny"}' > "$home/.config/vellumox-dadez/config.json"
ln -s "$converted" "$home/Documents/huggingface/models/thessicinc/oremund-coreml/openai_whisper-tiny"
passage="$(python3 -c 'import json, sys
m = json.load(open(sys.argv[1]))
u = next(u for u in m["utterances"] if u.get("long"))
print(u["id"]); print(u["wav"])' "$manifest")" || { echo "error: no long passage in $manifest" >&2; exit 1; }
passage_id="$(sed -n 1p <<< "$passage")"
passage_wav="$(dirname "$manifest")/$(sed -n 2p <<< "$passage")"
env -i HOME="$home" PATH=/usr/bin:/bin VD_KEYCHAIN=file QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 \
  ${TMPDIR:+TMPDIR="$TMPDIR"} "$program" --longform "$passage_wav" --quick > "$work/longform.log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  echo "error: vellumox-dadez --longform exited with $status:" >&2
  tail -20 "$work/longform.log" >&2
  exit 1
fi
# Its text through the scorer's own word error rate: within a point of the
# reference's on the same passage.
python3 - "$real" "$work/longform.log" "$work/reference.json" "$manifest" "$passage_id" <<'EOF' || exit 1
import json, sys
sys.path.insert(0, sys.argv[1])
import score
log, reference, manifest, passage = sys.argv[2:]
texts = [line[len("  text: "):] for line in open(log, encoding="utf-8").read().splitlines()
         if line.startswith("  text: ")]
if not texts:
    sys.exit("error: vellumox-dadez --longform printed no text:\n" + open(log, encoding="utf-8").read()[-2000:])
truth = next(u["text"] for u in json.load(open(manifest))["utterances"] if u["id"] == passage)
theirs = next(u["text"] for u in json.load(open(reference))["utterances"] if u["id"] == passage)
ours, ref = 100 * score.wer(truth, texts[0]), 100 * score.wer(truth, theirs)
verdict = "pass" if ours <= ref + 1.0 else "FAIL"
print(f"vellumox-dadez --longform on {passage}: word error rate {ours:.2f} % beside the reference's {ref:.2f} % "
      f"(at most 1 point more): {verdict}")
sys.exit(0 if verdict == "pass" else 1)
EOF

# Dictation in the app with real weights: a sentence the runner gave back
# word for word, played into the microphone.
sentence="$(python3 - "$real" "$manifest" "$work/program.json" <<'EOF'
import json, sys
sys.path.insert(0, sys.argv[1])
import score
manifest = {u["id"]: u for u in json.load(open(sys.argv[2]))["utterances"]}
for u in json.load(open(sys.argv[3]))["utterances"]:
    truth = manifest[u["id"]]
    if not truth.get("long") and score.wer(truth["text"], u["text"]) == 0:
        print(truth["wav"]); print(truth["text"])
        break
EOF
)"
[ -n "$sentence" ] || { echo "error: the runner gave no sentence back word for word" >&2; exit 1; }
VD_REAL_WHISPER_MODEL="$english" VD_REAL_WHISPER_ID=openai_whisper-tiny.en \
  VD_REAL_SENTENCE_WAV="$(dirname "$manifest")/$(sed -n 1p <<< "$sentence")" \
  VD_REAL_SENTENCE_TEXT="$(sed -n 2p <<< "$sentence")" \
  "$dictation" --gtest_brief=1 --gtest_filter='RealWhisperWholePath.*' > "$work/dictation.log" 2>&1 ||
  { tail -40 "$work/dictation.log" >&2; exit 1; }
grep -q "1 test" "$work/dictation.log" && ! grep -q SKIPPED "$work/dictation.log" ||
  { echo "error: the dictation case did not run:" >&2; tail -20 "$work/dictation.log" >&2; exit 1; }
echo "dictation with openai_whisper-tiny.en chosen in the app: \"$(sed -n 2p <<< "$sentence")\" came back in the field"
