#!/usr/bin/env bash
# A meeting with real trained Whisper weights through the program's own
# recording session, scored beside the checkpoint's own implementation:
#
#   meeting_real_tests.sh RECORDER
#
# 1. tests/real/prepare.py fetches openai/whisper-tiny.en by name and speaks
#    the sentences (skips, status 77, when the hub or the test venv cannot
#    be had; with CI=true that is a failure);
# 2. tools/whisper-convert writes it as the program's model folder, once per
#    checkpoint and converter, under $VD_REAL_CACHE/converted/;
# 3. tests/real/meeting.py lays two voices out as a meeting: the
#    microphone's and the call's, with pauses and overlaps, under a minute;
# 4. RECORDER (meeting_real_record) records it through the session on a
#    private sound server, the model chosen in a fresh home's settings, and
#    writes the live transcript, the stored one and the two tracks
#    (VD_REAL_MEETING_ECHO=0.4, by hand: the call also reaches the microphone
#    through a loopback as loud as that, as loudspeakers do);
# 5. tests/real/reference.py runs transformers on the stored tracks;
# 6. meeting.py score holds each track's text, live and final, beside it and
#    says what was lost, sentence by sentence.
set -uo pipefail

recorder="$1"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../../.." && pwd)"
model_id="openai_whisper-tiny.en"
source "$root/tests/real/converted.sh"
real_prepare tiny.en openai--whisper-tiny.en model.safetensors

work="$(mktemp -d "${TMPDIR:-/tmp}/meeting-real.XXXXXX")"
trap 'rm -rf "$work"' EXIT

converted="$(converted_folder "$repo" "$root/tools/whisper-convert")" || exit 1

python3 "$real/meeting.py" build --manifest "$manifest" --out "$work/plan" || exit 1

# Every other download at a closed port: the diarizers' models are not
# served here, and the program must do without them.
HF_ENDPOINT=http://127.0.0.1:9 MODEL_REGISTRY_URL=http://127.0.0.1:9 VD_UPDATE_FEED_URL=http://127.0.0.1:9 \
  VD_REAL_WHISPER_MODEL="$converted" VD_REAL_WHISPER_ID="$model_id" \
  VD_REAL_MEETING_MIC="$work/plan/mic.wav" VD_REAL_MEETING_SYSTEM="$work/plan/system.wav" \
  VD_REAL_MEETING_OUT="$work/recorded" \
  "$recorder" --gtest_brief=1 > "$work/recorder.log" 2>&1 ||
  { tail -40 "$work/recorder.log" >&2; exit 1; }
if grep -q "SKIPPED" "$work/recorder.log"; then
  why="$(grep -m1 -A1 "Skipped" "$work/recorder.log" | tail -1)"
  [ "${CI:-}" = true ] && { echo "failed: the recorder skipped: $why (a skip counts as a failure with CI=true)" >&2; exit 1; }
  echo "skipped: $why"
  exit 77
fi
[ -f "$work/recorded/meeting.json" ] || { echo "error: the recorder wrote no meeting:" >&2; tail -20 "$work/recorder.log" >&2; exit 1; }

python3 "$real/meeting.py" reference-manifest --meeting "$work/recorded/meeting.json" --out "$work/tracks" || exit 1
threads="$(nproc)"
[ "$threads" -gt 2 ] && threads=2
"$python" "$real/reference.py" --model "$snapshot" --manifest "$work/tracks/manifest.json" --out "$work/reference.json" \
  --threads "$threads" > "$work/reference.log" 2>&1 || { tail -20 "$work/reference.log" >&2; exit 1; }

python3 "$real/meeting.py" score --plan "$work/plan/plan.json" --meeting "$work/recorded/meeting.json" \
  --reference "$work/reference.json" ${VD_REAL_MEETING_JSON:+--json "$VD_REAL_MEETING_JSON"}
status=$?
[ -n "${VD_REAL_MEETING_KEEP:-}" ] && { rm -rf "$VD_REAL_MEETING_KEEP"; cp -r "$work" "$VD_REAL_MEETING_KEEP"; }
exit $status
