"""Times the numpy reference (../reference/speaker_cache.py) on the arrays
the C++ benchmark times: one Sortformer update that compresses the cache,
and one Nemotron-3 compression.

    speaker_cache_bench.py INPUT REPEATS

Prints the median seconds of each, on one line.
"""

import copy
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "reference"))
import speaker_cache as sc  # noqa: E402

SORTFORMER = {"fifoLen": 40, "spkcacheLen": 188, "spkcacheUpdatePeriod": 31, "spkcacheSilFramesPerSpk": 3,
              "silenceThreshold": 0.2, "predScoreThreshold": 0.25, "scoresBoostLatest": 0.05,
              "strongBoostRate": 0.75, "weakBoostRate": 1.5, "minPosScoresRate": 0.5}
NEMOTRON = {"chunkLen": 9, "chunkLeftContext": 0, "chunkRightContext": 4, "fifoLen": 40, "spkcacheLen": 264,
            "spkcacheUpdatePeriod": 40, "spkcacheSilFramesPerSpk": 1, "predScoreThreshold": 0.25,
            "scoresBoostLatest": 0.05, "strongBoostRate": 0.75, "weakBoostRate": 1.5, "minPosScoresRate": 0.5}


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    data = np.fromfile(sys.argv[1], "<f4").astype(np.float32)
    repeats = int(sys.argv[2])
    at = 0

    def take(rows, cols):
        nonlocal at
        out = data[at : at + rows * cols].reshape(rows, cols)
        at += rows * cols
        return out

    state = sc.SortformerState(512)
    state.spkcache = take(186, 512).copy()
    state.spkcache_preds = take(186, 4).copy()
    state.fifo = take(36, 512).copy()
    state.fifo_preds = take(36, 4).copy()
    chunk = take(14, 512)
    preds = take(186 + 36 + 14, 4)
    updater = sc.SortformerUpdater(SORTFORMER)
    times = []
    for _ in range(repeats):
        fresh = copy.deepcopy(state)
        begin = time.perf_counter()
        updater.streaming_update(fresh, chunk, preds, 1, 7)
        times.append(time.perf_counter() - begin)
    sortformer = median(times)

    embs = take(304, 512)
    cache_preds = take(304, 8)
    silence = take(1, 512)[0]
    times = []
    for _ in range(repeats):
        begin = time.perf_counter()
        sc.compress(embs, cache_preds, 264, 1, silence, NEMOTRON, True)
        times.append(time.perf_counter() - begin)
    print(f"{sortformer:.9f} {median(times):.9f}")


if __name__ == "__main__":
    main()
