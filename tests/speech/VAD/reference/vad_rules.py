"""The two speech detectors' decision rules, replayed in plain Python.

    vad_rules.py CASES OUTPUT

CASES is a JSON object:
    "silero": [{"probabilities": [...], "total": samples, "threshold": t,
                "config": {"minSpeechDuration": s, "minSilenceDuration": s,
                           "maxSpeechDuration": s or null (infinite),
                           "speechPadding": s, "silenceThresholdForSplit": p,
                           "negativeThreshold": p or null,
                           "negativeThresholdOffset": p,
                           "minSilenceAtMaxSpeech": s,
                           "useMaxPossibleSilenceAtMaxSpeech": bool}}, ...]
    "fsmn": [[silence probability of each 10 ms frame], ...]
OUTPUT gets {"silero": [[[start, end], ...], ...], "fsmn": [[[startMs, endMs], ...], ...]}.

Silero: padded speech ranges in samples of 4,096-sample chunks; the
thresholds, offsets and probabilities are single-precision values, compared
and subtracted as such. FSMN: segments over a 20-frame window of speech
flags. Written from the rules' description, not from the C++ code the test
compares it with.
"""

import json
import math
import sys

import numpy as np

RATE = 16000
CHUNK = 4096
CEILING = 1 << 53

f32 = np.float32


def samples_of(seconds):
    value = seconds * RATE
    if not value < CEILING:
        return CEILING
    return int(value)


def thresholds(config, base):
    offset = f32(config["negativeThresholdOffset"])
    if config["negativeThreshold"] is not None:
        negative = f32(config["negativeThreshold"])
        return min(f32(negative + offset), f32(1.0)), negative
    speech = f32(base)
    derived = f32(speech - offset)
    return speech, (derived if derived > f32(0.01) else f32(0.01))


def silero_ranges(probabilities, length, base, config):
    if not probabilities or length < 1:
        return []
    speech_t, silence_t = thresholds(config, base)
    min_speech = samples_of(config["minSpeechDuration"])
    pad = samples_of(config["speechPadding"])
    min_silence = samples_of(config["minSilenceDuration"])
    min_candidate = samples_of(config["minSilenceAtMaxSpeech"])
    max_speech = None
    if config["maxSpeechDuration"] is not None:
        max_speech = max(0, samples_of(config["maxSpeechDuration"]) - CHUNK - 2 * pad)
    split_t = f32(config["silenceThresholdForSplit"])
    longest = config["useMaxPossibleSilenceAtMaxSpeech"]

    triggered = False
    start = 0
    temp_end = None
    low = None
    candidates = []  # (start, duration, lowest probability)
    ranges = []

    def end_speech_if_silent_long_enough(c):
        nonlocal triggered, temp_end, low, candidates
        if c - temp_end >= min_silence:
            if temp_end > start and temp_end - start >= min_speech:
                ranges.append([start, min(temp_end, length)])
            triggered = False
            temp_end = None
            low = None
            candidates = []

    for i, p in enumerate(probabilities):
        p = f32(p)
        c = i * CHUNK
        is_speech = p >= speech_t
        is_silent = p < silence_t
        if is_speech:
            if temp_end is not None and c - temp_end > min_candidate:
                candidates.append((temp_end, c - temp_end, low if low is not None else f32(1.0)))
            if not triggered:
                triggered = True
                start = c
                temp_end = None
                low = None
                continue
            temp_end = None
            low = None
        if not triggered:
            continue
        if max_speech is not None and c - start > max_speech:
            split = None
            quiet = [x for x in candidates if x[2] <= split_t]
            pool = quiet if quiet else (candidates if longest else [])
            if pool:
                split = pool[0]
                for x in pool[1:]:
                    if x[1] > split[1]:
                        split = x
            elif candidates:
                split = candidates[-1]
            end = split[0] if split else c
            if end > start and end - start >= min_speech:
                ranges.append([start, min(end, length)])
            candidates = []
            temp_end = None
            low = None
            if split and split[0] + split[1] < c:
                triggered = True
                start = split[0] + split[1]
                if is_silent:
                    temp_end = c
                    low = p
                    end_speech_if_silent_long_enough(c)
            else:
                triggered = False
            continue
        if not is_silent:
            continue
        if temp_end is None:
            temp_end = c
        low = p if low is None else min(low, p)
        end_speech_if_silent_long_enough(c)
    if triggered and start < length and length - start >= min_speech:
        ranges.append([start, length])

    if ranges:
        ranges[0][0] = max(0, ranges[0][0] - pad)
        for k in range(len(ranges) - 1):
            gap = ranges[k + 1][0] - ranges[k][1]
            share = int(gap / 2) if gap < 2 * pad else pad
            ranges[k][1] = min(ranges[k][1] + share, length)
            ranges[k + 1][0] = max(0, ranges[k + 1][0] - share)
        ranges[-1][1] = min(ranges[-1][1] + pad, length)
    out = []
    for s, e in ranges:
        s = min(max(s, 0), length)
        e = min(max(e, s), length)
        if s < e:
            out.append([s, e])
    return out


def fsmn_segments(silence):
    flags = [0] * 20
    count = 0
    open_ = False
    confirmed = False
    trailing = 0
    start = 0
    out = []
    for i, p in enumerate(silence):
        speech = 1 if f32(p) <= f32(0.2) else 0
        count += speech - flags[i % 20]
        flags[i % 20] = speech
        if not open_:
            if count > 14:
                open_, confirmed, trailing, start = True, True, 0, max(i - 35, 0)
        elif confirmed:
            if count > 15:
                trailing = 0
            else:
                confirmed = False
                trailing += 1
        elif count > 14:
            confirmed, trailing = True, 0
        else:
            trailing += 1
        if open_ and trailing >= 80:
            out.append([start * 10, (i - 70) * 10])
            open_, confirmed = False, False
        elif open_ and i - start >= 6000:
            out.append([start * 10, i * 10])
            open_, confirmed = False, False
    if open_:
        out.append([start * 10, len(silence) * 10])
    return out


def main():
    with open(sys.argv[1]) as f:
        cases = json.load(f)
    result = {
        "silero": [silero_ranges(c["probabilities"], c["total"], c["threshold"], c["config"])
                   for c in cases.get("silero", [])],
        "fsmn": [fsmn_segments(s) for s in cases.get("fsmn", [])],
    }
    with open(sys.argv[2], "w") as f:
        json.dump(result, f)


if __name__ == "__main__":
    main()
