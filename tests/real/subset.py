#!/usr/bin/env python3
"""Writes the manifest of the sentences one real-weights test takes.

    subset.py SOURCE TARGET [--per-voice N] [--opening-from SECONDS] [--all] [--name TEST]

SOURCE is the preparer's manifest. TARGET gets, in SOURCE's order, the first
N short utterances of each voice (default 4) and the long passage: whole, or
with --opening-from only its opening, cut in the middle of its first pause
(300 ms quieter than -50 dBFS) after that many seconds. The cut audio is
kept beside the sentences under a name of its own ("<id>-opening"), so that
a reference's cache finds it again; it is written aside and moved in whole.
--all takes every utterance and the whole passage (the benchmarks do).
What it took is said on stderr, after "TEST: " when --name is given.
The audio of the others stays where the preparer put it: TARGET names it by
absolute path.

Every window costs a recogniser a full model window however short the
sentence, so the tests read a few sentences of each voice and leave the
whole set to the benchmarks. Standard library only.
"""

import argparse
import array
import json
import os
import sys
import wave


def opening(u: dict, folder: str, opening_from: float) -> dict:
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


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source")
    parser.add_argument("target")
    parser.add_argument("--per-voice", type=int, default=4)
    parser.add_argument("--opening-from", type=float)
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--name")
    args = parser.parse_args()
    if args.per_voice < 1:
        parser.error("--per-voice must be at least 1")
    try:
        utterances = json.load(open(args.source))["utterances"]
    except (OSError, ValueError, KeyError, TypeError) as e:
        sys.exit(f"error: {args.source}: not a sentence manifest ({e})")
    folder = os.path.dirname(os.path.abspath(args.source))
    taken, counts = [], {}
    for u in utterances:
        if not args.all:
            if u["long"]:
                taken.append(dict(u, wav=os.path.join(folder, u["wav"])) if args.opening_from is None
                             else opening(u, folder, args.opening_from))
                continue
            if counts.get(u["voice"], 0) >= args.per_voice:
                continue
            counts[u["voice"]] = counts.get(u["voice"], 0) + 1
        taken.append(dict(u, wav=os.path.join(folder, u["wav"])))
    partial = f"{args.target}.{os.getpid()}.partial"
    with open(partial, "w") as f:
        json.dump({"utterances": taken}, f, indent=1)
    os.replace(partial, args.target)
    what = "" if args.all else (" (the passage's opening)" if args.opening_from is not None else "")
    print(f"{args.name + ': ' if args.name else ''}{len(taken)} of the {len(utterances)} utterances{what}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
