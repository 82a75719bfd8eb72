#!/usr/bin/env python3
"""A two-voice meeting from the spoken sentences, and what a recording of it
got right.

    meeting.py build --manifest M --out FOLDER
    meeting.py reference-manifest --meeting R.json --out FOLDER
    meeting.py score --plan FOLDER/plan.json --meeting R.json --reference REF.json [--json F]

build: the microphone's voice (ljspeech) and the call's (cori) take turns,
with pauses between and the call starting before the microphone has
finished twice, in two 16 kHz mono WAVs of the same length (mic.wav,
system.wav) and plan.json, which says who said what when.

reference-manifest: the two tracks the program stored (R.json, written by
meeting_real_record), at 16 kHz, as a manifest reference.py reads whole.

score: each track's text, live and final, against what its voice said, beside
transformers reading the same stored track; then, sentence by sentence, what
was lost: words cut at an utterance's edges, sentences dropped, text doubled,
words heard on the wrong track, microphone words the final pass lost.
Exit status 0 when every figure is within its bound, 1 otherwise.

Standard library only apart from score.py's own.
"""

import argparse
import json
import subprocess
import sys
import wave
from array import array
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import realcommon as rc  # noqa: E402
import score  # noqa: E402

RATE = 16000
# (track, sentence number, pause before it in seconds; a negative pause
# starts it that long before the other voice's last sentence ends).
PLAN = [
    ("mic", 1, 1.0),
    # The call says the microphone's sentence again just after it: both
    # lines are the speakers' own, neither an echo of the other.
    ("system", 1, 0.3),
    ("system", 2, 0.8),
    ("mic", 3, -1.2),
    ("system", 5, 0.9),
    # Two sentences with a breath between, the call cutting in at the end:
    # one utterance longer than the live pass's 8 s, which it cuts wherever
    # the 8 s end.
    ("mic", 4, 1.0),
    ("mic", 9, 0.3),
    ("system", 17, -0.8),
]
VOICE = {"mic": "ljspeech", "system": "cori"}
# The bounds the test holds: points of word error rate above transformers
# reading the same track whole. Each word of the microphone's 50 is 2
# points, and the passes read the track cut into turns: tiny.en hears
# "half past three" as "half pass free" in some recordings' final cut.
LIVE_BOUND = 10.0
FINAL_BOUND = 10.0
# How far the call's track may sit from the microphone's, in seconds.
PLACEMENT_SLACK = 0.1


def read_wav(path: Path):
    with wave.open(str(path), "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2:
            rc.fail(f"{path}: not mono 16-bit")
        rate = w.getframerate()
        data = array("h", w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        data.byteswap()
    return rate, data


def write_wav(path: Path, samples) -> None:
    data = array("h", samples)
    if sys.byteorder != "little":
        data.byteswap()
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())


def trimmed(samples):
    """SAMPLES without the silence the sentence files carry either side."""
    loud = [i for i, s in enumerate(samples) if abs(s) > 300]
    return samples[loud[0]:loud[-1] + 1] if loud else samples[:0]


def build(args) -> int:
    manifest = rc.load_json(args.manifest, "manifest")
    by_id = {u["id"]: u for u in manifest["utterances"]}
    tracks = {"mic": array("h"), "system": array("h")}
    said = []
    end = 0.0  # where the last sentence ended, in seconds
    for track, number, pause in PLAN:
        u = by_id.get(f"{VOICE[track]}-{number:02d}")
        if u is None:
            rc.fail(f"{args.manifest}: no {VOICE[track]}-{number:02d}")
        rate, samples = read_wav(args.manifest.parent / u["wav"])
        if rate != RATE:
            rc.fail(f"{u['wav']}: {rate} Hz, not {RATE}")
        samples = trimmed(samples)
        start = max(0.0, end + pause)
        at = int(start * RATE)
        out = tracks[track]
        if len(out) < at:
            out.extend([0] * (at - len(out)))
        out.extend(samples)
        stop = at + len(samples)
        said.append({"track": track, "id": u["id"], "text": u["text"], "start": round(at / RATE, 3),
                     "end": round(stop / RATE, 3)})
        end = max(end, stop / RATE)
    length = max(len(t) for t in tracks.values()) + RATE  # a second of quiet at the end
    args.out.mkdir(parents=True, exist_ok=True)
    for name, samples in tracks.items():
        samples.extend([0] * (length - len(samples)))
    if args.echo:
        # The loudspeakers heard by the microphone: the call, ECHO as loud,
        # 40 ms late (the way from a loudspeaker to a microphone).
        delay = RATE * 40 // 1000
        mic, system = tracks["mic"], tracks["system"]
        for i in range(delay, length):
            mic[i] = max(-32768, min(32767, mic[i] + int(args.echo * system[i - delay])))
    for name, samples in tracks.items():
        write_wav(args.out / f"{name}.wav", samples)
    rc.write_json(args.out / "plan.json", {"seconds": length / RATE, "said": said, "echo": args.echo})
    print(f"meeting: {length / RATE:.1f} s, {len(said)} sentences in {args.out}")
    return 0


def reference_manifest(args) -> int:
    meeting = rc.load_json(args.meeting, "meeting")
    args.out.mkdir(parents=True, exist_ok=True)
    utterances = []
    for track in ("mic", "system"):
        source = Path(meeting[f"{track}Track"])
        target = args.out / f"{track}-16k.wav"
        # The stored track (48 kHz) as the reference reads audio; sox without
        # dither, so the same track gives the same bytes.
        subprocess.run(["sox", "-D", str(source), "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer",
                        str(target)], check=True, capture_output=True, timeout=120)
        utterances.append({"id": track, "wav": target.name, "long": True, "text": ""})
    rc.write_json(args.out / "manifest.json", {"utterances": utterances})
    return 0


def words(text: str):
    return score.normalise(text)


def track_of(key: str) -> str:
    return "mic" if key == "mic" or key.startswith("room_") else "system"


def onset(path: Path) -> float:
    """Seconds to the first loud 30 ms of a stored track."""
    rate, samples = read_wav(path)
    frame = rate * 30 // 1000
    for at in range(0, len(samples) - frame, frame):
        chunk = samples[at:at + frame]
        if sum(s * s for s in chunk) / frame > 300 ** 2:
            return at / rate
    return 0.0


def track_offsets(plan, meeting):
    """How far each stored track's first loud moment sits from its first
    sentence in the plan, in seconds: the same for both when the recording
    put the two voices where they were said."""
    out = {}
    for track in ("mic", "system"):
        first = next(s for s in plan["said"] if s["track"] == track)
        out[track] = onset(Path(meeting[f"{track}Track"])) - first["start"]
    return out


def covering(segments, start, end, slack=0.3):
    return [s for s in segments if s["startMs"] / 1000 < end + slack and s["endMs"] / 1000 > start - slack]


def lost_words(truth, heard):
    """The words of TRUTH missing from HEARD, by an alignment of the two."""
    t, h = words(truth), words(heard)
    # Longest common subsequence: what is left of the truth is lost.
    table = [[0] * (len(h) + 1) for _ in range(len(t) + 1)]
    for i in range(len(t) - 1, -1, -1):
        for j in range(len(h) - 1, -1, -1):
            table[i][j] = table[i + 1][j + 1] + 1 if t[i] == h[j] else max(table[i + 1][j], table[i][j + 1])
    i = j = 0
    missing = []
    while i < len(t):
        if j < len(h) and t[i] == h[j]:
            i, j = i + 1, j + 1
        elif j < len(h) and table[i][j + 1] >= table[i + 1][j]:
            j += 1
        else:
            missing.append(t[i])
            i += 1
    return missing


def doubled(segments):
    """Runs of three or more words a segment repeats from the one before on
    its track."""
    found = []
    for a, b in zip(segments, segments[1:]):
        wa, wb = words(a["text"]), words(b["text"])
        for n in range(min(len(wa), len(wb)), 2, -1):
            tails = {tuple(wa[i:i + n]) for i in range(len(wa) - n + 1)}
            hit = next((wb[i:i + n] for i in range(len(wb) - n + 1) if tuple(wb[i:i + n]) in tails), None)
            if hit:
                found.append(" ".join(hit))
                break
    return found


def score_meeting(args) -> int:
    plan = rc.load_json(args.plan, "plan")
    meeting = rc.load_json(args.meeting, "meeting")
    reference = {u["id"]: u["text"] for u in rc.load_json(args.reference, "reference")["utterances"]}
    # Where the plan's clock sits on the recording's: the first loud moment
    # of the stored microphone track is the first microphone sentence.
    offsets = track_offsets(plan, meeting)
    offset = offsets["mic"]
    apart = offsets["system"] - offsets["mic"]
    placed = abs(apart) <= PLACEMENT_SLACK
    print(f"meeting: {meeting['model']}, {plan['seconds']:.1f} s; the tracks start {offset:+.2f} s from the plan, "
          f"the call's {apart:+.2f} s from the microphone's (at most {PLACEMENT_SLACK:.2f} s): "
          f"{'pass' if placed else 'FAIL'}")
    figures, ok = {"callPlacedSeconds": round(apart, 3)}, placed
    for name in ("live", "final"):
        segments = sorted(meeting[name], key=lambda s: s["startMs"])
        for track in ("mic", "system"):
            mine = [s for s in segments if track_of(s["speakerKey"]) == track]
            truth = " ".join(s["text"] for s in plan["said"] if s["track"] == track)
            ours = 100 * score.wer(truth, " ".join(s["text"] for s in mine))
            theirs = 100 * score.wer(truth, reference[track])
            bound = LIVE_BOUND if name == "live" else FINAL_BOUND
            verdict = "pass" if ours <= theirs + bound else "FAIL"
            ok &= verdict == "pass"
            figures[f"{name}/{track}"] = {"wer": round(ours, 2), "reference": round(theirs, 2)}
            print(f"{name:5s} {track:6s}: word error rate {ours:6.2f} % beside transformers' {theirs:6.2f} % on the "
                  f"stored track (at most {bound:.0f} points more): {verdict}; {len(mine)} segments, keys "
                  f"{sorted({s['speakerKey'] for s in mine})}")
        # Sentence by sentence.
        for said in plan["said"]:
            start, end = said["start"] + offset, said["end"] + offset
            own = [s for s in covering(segments, start, end) if track_of(s["speakerKey"]) == said["track"]]
            other = [s for s in covering(segments, start, end) if track_of(s["speakerKey"]) != said["track"]]
            missing = lost_words(said["text"], " ".join(s["text"] for s in own))
            notes = []
            if not own:
                notes.append("dropped: no segment on its track")
            elif missing:
                notes.append(f"lost {missing}")
            if len(own) > 1:
                notes.append(f"cut into {len(own)} segments at " +
                             ", ".join(f"{s['endMs'] / 1000:.2f} s" for s in own[:-1]))
            spilled = [w for w in words(said["text"]) if len(w) > 3 and
                       w in set(words(" ".join(s["text"] for s in other))) and
                       w not in set(words(" ".join(p["text"] for p in plan["said"] if p["track"] != said["track"])))]
            if spilled:
                notes.append(f"heard on the other track too: {spilled}")
            print(f"  {name:5s} {said['id']:12s} {start:6.2f}-{end:6.2f} s: " + ("; ".join(notes) or "whole"))
        for track in ("mic", "system"):
            twice = doubled([s for s in segments if track_of(s["speakerKey"]) == track])
            if twice:
                print(f"  {name:5s} {track}: doubled across segments: {twice}")
    for name in ("live", "final"):
        print(f"{name} transcript:")
        for s in sorted(meeting[name], key=lambda s: s["startMs"]):
            print(f"  {s['startMs'] / 1000:6.2f}-{s['endMs'] / 1000:6.2f} {s['speakerKey']:9s} {s['text']}")
    if args.json:
        rc.write_json(args.json, figures)
    return 0 if ok else 1


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    b = sub.add_parser("build")
    b.add_argument("--manifest", required=True, type=Path)
    b.add_argument("--out", required=True, type=Path)
    b.add_argument("--echo", type=float, default=0.0, help="the call's level in the microphone's track (0: none)")
    r = sub.add_parser("reference-manifest")
    r.add_argument("--meeting", required=True, type=Path)
    r.add_argument("--out", required=True, type=Path)
    s = sub.add_parser("score")
    s.add_argument("--plan", required=True, type=Path)
    s.add_argument("--meeting", required=True, type=Path)
    s.add_argument("--reference", required=True, type=Path)
    s.add_argument("--json", type=Path)
    args = parser.parse_args()
    return {"build": build, "reference-manifest": reference_manifest, "score": score_meeting}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
