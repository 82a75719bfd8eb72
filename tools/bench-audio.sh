#!/usr/bin/env bash
# Audio benchmarks, each figure printed beside the peers' so one run shows
# the ratio:
#   - start-up: the program's --self-test (time, peak memory) beside an
#     empty program linked to libtorch;
#   - a long 44.1 kHz stereo WAV and a 60-minute 48 kHz stereo FLAC to
#     16 kHz mono 32-bit float, as whole processes on one core, beside
#     ffmpeg (its SoX resampler at 20 bits, the filter we use, and its
#     default one), sox `rate -v`, torchaudio and scipy: the converters take
#     turns round by round and each prints its median time and its largest
#     peak memory, so a busy machine slows all of them alike;
#   - what each of them leaves of tones above 8 kHz and of a 7 kHz tone;
#   - in-process, on one core: the log-mel and the 48 kHz array conversion
#     beside torchaudio and scipy on the same 60 s;
#   - the long-audio pipeline with instant models on 1, 2 and 4 workers.
# The peers (sox, ffmpeg, python3-torchaudio, python3-scipy) are only this
# comparison's; --install-peers installs the missing ones with apt-get.
# Missing peers are reported and skipped.
#
#   tools/bench-audio.sh [--install-peers] [--minutes N] [--flac-minutes N] [--rounds N] [--core N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VD_BUILD_DIR:-$root/build}"
minutes=10
flac_minutes=60
rounds=5
core=2
install=0
while [ $# -gt 0 ]; do
  case "$1" in
    --install-peers) install=1 ;;
    --minutes) minutes="$2"; shift ;;
    --flac-minutes) flac_minutes="$2"; shift ;;
    --rounds) rounds="$2"; shift ;;
    --core) core="$2"; shift ;;
    *) echo "usage: $0 [--install-peers] [--minutes N] [--flac-minutes N] [--rounds N] [--core N]" >&2; exit 2 ;;
  esac
  shift
done

if [ "$install" = 1 ]; then
  missing=()
  command -v sox >/dev/null || missing+=(sox)
  command -v ffmpeg >/dev/null || missing+=(ffmpeg)
  /usr/bin/python3 -c 'import scipy' 2>/dev/null || missing+=(python3-scipy)
  /usr/bin/python3 -c 'import torchaudio' 2>/dev/null || missing+=(python3-torchaudio)
  if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo=sudo
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
  fi
fi

# The benchmarks are built only on request.
cmake -S "$root" -B "$build" -DVD_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target vellumox-dadez startup_reference audio_convert whisper_load_audio speech_shared_bench \
  parakeet_bench \
  --parallel 4 >/dev/null
work="$(mktemp -d /tmp/vd-bench-audio-XXXXXX)"
trap 'rm -rf "$work"' EXIT
pin=(taskset -c "$core")
python=/usr/bin/python3
has_python_module() { "$python" -c "import $1" 2>/dev/null; }

# Runs a command three times; prints the best wall time and the largest
# peak resident memory.
measure() {
  local best="" rss=0 seconds kb
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" >/dev/null 2>&1 || true
    read -r seconds kb <"$work/time"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best="$seconds"; fi
    [ "$kb" -gt "$rss" ] && rss="$kb"
  done
  printf '%7.3f s  %6.1f MB' "$best" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
}
# Converts INPUT with each converter named after it, one after the other
# for ROUNDS rounds; prints each one's median wall time and largest peak
# resident memory, and the first row's time over each other's (below 1:
# the first is faster).
#   interleaved INPUT converter:label…
interleaved() {
  local input="$1"; shift
  local names=() labels=() entry round i seconds kb
  for entry in "$@"; do names+=("${entry%%:*}"); labels+=("${entry#*:}"); done
  for i in "${!names[@]}"; do : >"$work/times.$i"; echo 0 >"$work/rss.$i"; done
  for ((round = 0; round < rounds; round++)); do
    for i in "${!names[@]}"; do
      /usr/bin/time -o "$work/time" -f '%e %M' "${pin[@]}" bash -c "$(declare -f "convert_${names[$i]}"); python=$python; build=$build; convert_${names[$i]} \"\$1\" \"\$2\"" _ "$input" "$work/out.raw" >/dev/null 2>&1 || true
      read -r seconds kb <"$work/time"
      echo "$seconds" >>"$work/times.$i"
      [ "$kb" -gt "$(cat "$work/rss.$i")" ] && echo "$kb" >"$work/rss.$i"
    done
  done
  local first=""
  for i in "${!names[@]}"; do
    local median rss ratio=""
    median="$(sort -g "$work/times.$i" | awk '{ t[NR] = $1 } END { print (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }')"
    rss="$(awk -v k="$(cat "$work/rss.$i")" 'BEGIN { printf "%.1f", k / 1024 }')"
    if [ -z "$first" ]; then first="$median"; else ratio="$(awk -v a="$first" -v b="$median" 'BEGIN { printf "first row / this: %.2f", a / b }')"; fi
    printf '  %-44s %7.3f s  %6s MB  %s\n' "${labels[$i]}" "$median" "$rss" "$ratio"
  done
}
row() {
  printf '  %-44s %s\n' "$1" "$2"
}

echo "== Start-up (best of 3; peak memory)"
row "vellumox-dadez --self-test" "$(QT_QPA_PLATFORM=offscreen measure "$build/bin/vellumox-dadez" --self-test)"
row "empty program linked to libtorch" "$(measure "$build/tests/app/dictation/startup_reference")"

# Test signals, written with the standard library only: a long stereo
# recording (one second of two tones and noise, repeated) and short mono
# tones at 48 kHz.
"$python" - "$work" "$minutes" <<'PY'
import array, math, random, struct, sys, wave

work, minutes = sys.argv[1], int(sys.argv[2])
random.seed(1)
second = array.array("h")
for i in range(44100):
    t = i / 44100
    v = 0.3 * math.sin(2 * math.pi * 220 * t) + 0.1 * math.sin(2 * math.pi * 3100 * t) + random.uniform(-0.01, 0.01)
    second.extend((int(v * 32767), int(v * 0.8 * 32767)))
with wave.open(f"{work}/long.wav", "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(44100)
    block = second.tobytes()
    for _ in range(60 * minutes):
        w.writeframes(block)
# The tones are 32-bit float, so that no quantisation noise of the input
# hides what a filter lets through.
for hz in (7000, 8100, 9000, 12000):
    tone = array.array("f", (0.5 * math.sin(2 * math.pi * hz * i / 48000) for i in range(96000)))
    data = tone.tobytes()
    fmt = struct.pack("<HHIIHH", 3, 1, 48000, 48000 * 4, 4, 32)
    with open(f"{work}/tone{hz}.wav", "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)
PY

# Converters: NAME INPUT OUTPUT.raw (16 kHz mono little-endian float).
convert_ours() { "$build/tests/speech/Shared/bench/audio_convert" "$1" "$2"; }
convert_whisper() { "$build/tests/whisper/bench/whisper_load_audio" "$1" "$2"; }
convert_ffmpeg_soxr() {
  ffmpeg -nostdin -v error -y -i "$1" -af aresample=resampler=soxr:precision=20 -ac 1 -ar 16000 -f f32le "$2"
}
convert_ffmpeg() { ffmpeg -nostdin -v error -y -i "$1" -ac 1 -ar 16000 -f f32le "$2"; }
convert_sox() { sox "$1" -t f32 -e floating-point -c 1 "$2" remix - rate -v 16000; }
convert_torchaudio() {
  "$python" - "$1" "$2" <<'PY'
import sys, torch, torchaudio
torch.set_num_threads(1)
x, rate = torchaudio.load(sys.argv[1])
y = torchaudio.functional.resample(x.mean(0), rate, 16000, lowpass_filter_width=64, rolloff=0.9475,
                                   resampling_method="kaiser_window", beta=14.769656459379492)
y.numpy().astype("<f4").tofile(sys.argv[2])
PY
}
convert_scipy() {
  "$python" - "$1" "$2" <<'PY'
import sys
from math import gcd
import numpy as np
from scipy.io import wavfile
from scipy.signal import resample_poly
rate, x = wavfile.read(sys.argv[1])
x = x.astype(np.float32) / 32768 if x.dtype == np.int16 else x.astype(np.float32)
if x.ndim > 1:
    x = x.mean(axis=1)
g = gcd(16000, rate)
resample_poly(x, 16000 // g, rate // g).astype("<f4").tofile(sys.argv[2])
PY
}

peers=(ours whisper)
labels=("ours (SoX engine, 20 bits)" "ours, the Whisper package's loader")
if command -v ffmpeg >/dev/null; then
  peers+=(ffmpeg_soxr ffmpeg)
  labels+=("ffmpeg, soxr at 20 bits (the same filter)" "ffmpeg, default resampler")
fi
if command -v sox >/dev/null; then peers+=(sox); labels+=("sox rate -v"); fi
if has_python_module torchaudio; then peers+=(torchaudio); labels+=("torchaudio kaiser_best"); fi
if has_python_module scipy; then peers+=(scipy); labels+=("scipy resample_poly"); fi
command -v ffmpeg >/dev/null || echo "  (ffmpeg not installed)"
command -v sox >/dev/null || echo "  (sox not installed)"
has_python_module torchaudio || echo "  (python3-torchaudio not installed)"
has_python_module scipy || echo "  (python3-scipy not installed)"

entries=()
for i in "${!peers[@]}"; do entries+=("${peers[$i]}:${labels[$i]}"); done

echo
echo "== ${minutes}-minute 44.1 kHz stereo WAV to 16 kHz mono, whole process on one core (median of $rounds interleaved rounds; peak memory)"
interleaved "$work/long.wav" "${entries[@]}"

echo
echo "== ${flac_minutes}-minute 48 kHz stereo FLAC to 16 kHz mono, whole process on one core (median of $rounds interleaved rounds; peak memory)"
if command -v ffmpeg >/dev/null; then
  # Two tones with a little noise, different on each side, as 16-bit FLAC.
  ffmpeg -nostdin -v error -y -f lavfi \
    -i "aevalsrc=0.3*sin(2*PI*220*t)+0.01*(random(0)-0.5)|0.25*sin(2*PI*3100*t)+0.01*(random(1)-0.5):s=48000:d=$((flac_minutes * 60))" \
    -sample_fmt s16 -c:a flac "$work/long.flac"
  flac_entries=()
  for entry in "${entries[@]}"; do
    case "$entry" in ours:* | whisper:* | ffmpeg_soxr:* | sox:*) flac_entries+=("$entry") ;; esac
  done
  interleaved "$work/long.flac" "${flac_entries[@]}"
  rm -f "$work/long.flac"
else
  echo "  (ffmpeg not installed: it makes the FLAC file)"
fi

echo
echo "== What is left of tones at 48 kHz (dB below the input tone; 7 kHz: level change)"
if has_python_module numpy; then
  printf '  %-44s %10s %10s %10s %10s\n' "" "7 kHz" "8.1 kHz" "9 kHz" "12 kHz"
  for i in "${!peers[@]}"; do
    levels=()
    for hz in 7000 8100 9000 12000; do
      "convert_${peers[$i]}" "$work/tone$hz.wav" "$work/tone.raw" 2>/dev/null
      levels+=("$("$python" - "$work/tone.raw" "$hz" <<'PY'
import sys
import numpy as np
y = np.fromfile(sys.argv[1], dtype="<f4")[3200:-3200].astype(np.float64)
level = 20 * np.log10(max(np.sqrt(np.mean(y * y)), 1e-12) / (0.5 / np.sqrt(2)))
print(f"{level:+.2f}" if sys.argv[2] == "7000" else f"{-level:.0f}")
PY
)")
    done
    printf '  %-44s %10s %10s %10s %10s\n' "${labels[$i]}" "${levels[@]}"
  done
else
  echo "  (numpy not installed: python3-scipy brings it)"
fi

echo
echo "== In-process on one core, 60 s of audio"
"${pin[@]}" "$build/tests/speech/Shared/bench/speech_shared_bench" \
  --benchmark_filter='BM_MelSpectrogram60s|BM_Resample48kArrayTo16k60s' --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true 2>/dev/null | awk '/_median/ { printf "  ours %-40s %8.2f ms\n", $1, $2 }'
if has_python_module torchaudio; then
  "${pin[@]}" "$python" - <<'PY'
import time, math, torch, torchaudio
torch.set_num_threads(1)
def best(f, n=5):
    times = []
    for _ in range(n):
        start = time.perf_counter(); f(); times.append(time.perf_counter() - start)
    return min(times) * 1000
t = torch.arange(16000 * 60) / 16000
x = 0.3 * torch.sin(2 * math.pi * 220 * t) + 0.1 * torch.sin(2 * math.pi * 3100 * t)
mel = torchaudio.transforms.MelSpectrogram(sample_rate=16000, n_fft=512, win_length=400, hop_length=160, n_mels=128,
                                           norm="slaney", mel_scale="slaney")
print(f"  torchaudio MelSpectrogram, 128 bands               {best(lambda: torch.log(mel(x) + 5.96e-8)):8.2f} ms")
t48 = torch.arange(48000 * 60) / 48000
x48 = 0.3 * torch.sin(2 * math.pi * 220 * t48)
print("  torchaudio resample 48 kHz to 16 kHz, kaiser_best   %8.2f ms" % best(lambda: torchaudio.functional.resample(
    x48, 48000, 16000, lowpass_filter_width=64, rolloff=0.9475, resampling_method="kaiser_window",
    beta=14.769656459379492)))
PY
fi
if has_python_module scipy; then
  "${pin[@]}" "$python" - <<'PY'
import time
import numpy as np
from scipy.signal import resample_poly
x = (0.3 * np.sin(2 * np.pi * 220 * np.arange(48000 * 60) / 48000)).astype(np.float32)
times = []
for _ in range(5):
    start = time.perf_counter(); resample_poly(x, 1, 3); times.append(time.perf_counter() - start)
print("  scipy resample_poly 48 kHz to 16 kHz                %8.2f ms" % (min(times) * 1000))
PY
fi

echo
echo "== Long audio (10 minutes) with instant models, by worker count (median of 5)"
"$build/tests/speech/ASR/parakeet_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
  awk '/_median/ { split($1, p, "/"); key = p[1] "/" p[2]; ms[key] = $2
                   printf "  %-16s %d worker(s) %8.1f ms\n", p[1], p[2], $2 }
       END { if (ms["BM_LongAudio/1"] && ms["BM_LongAudio/4"])
               printf "  whole pipeline, 1 to 4 workers: %.2fx\n", ms["BM_LongAudio/1"] / ms["BM_LongAudio/4"]
             if (ms["BM_EnergyScans/1"] && ms["BM_EnergyScans/4"])
               printf "  energy scans, 1 to 4 workers: %.2fx\n", ms["BM_EnergyScans/1"] / ms["BM_EnergyScans/4"] }'
