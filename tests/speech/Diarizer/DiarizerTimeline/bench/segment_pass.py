"""The timeline's segment making in Python and numpy, written from its
description, timed over the same chunks the C++ benchmark feeds:

    segment_pass.py FRAMES_FILE SLOTS FINALIZED TENTATIVE

FRAMES_FILE holds float32 frame-major probabilities. Each chunk finalizes
FINALIZED frames and re-examines the TENTATIVE frames after them from the
saved per-slot state, as the timeline does. Prints the seconds taken and
the number of finalized and tentative segments of the last chunk.
"""

import sys
import time

import numpy as np


def run(frames, slots, fin, tent, onset=0.5, offset=0.5):
    n_frames = frames.shape[0]
    # Per slot: speaking, has_segment, start, end, sum, count, run_start, run_sum, run_count
    state = [[False, False, 0, 0, 0.0, 0, 0, 0.0, 0] for _ in range(slots)]
    finalized = 0
    last_tentative = 0
    cursor = 0
    while cursor < n_frames:
        block = frames[cursor : cursor + fin]
        after = frames[cursor + fin : cursor + fin + tent]
        for s in range(slots):
            st = state[s]
            for final, data, base in ((True, block, cursor), (False, after, cursor + len(block))):
                work = st if final else list(st)
                speaking, has, start, end, total, count, run_start, run_sum, run_count = work
                column = data[:, s]
                for i in range(len(column)):
                    p = float(column[i])
                    f = base + i
                    if not speaking:
                        if p > onset:
                            run_start, run_sum, run_count, speaking = f, p, 1, True
                            if has and end < run_start:
                                finalized += final
                                start, total, count = run_start, 0.0, 0
                            elif not has:
                                start = run_start
                            has = False
                    elif p >= offset:
                        run_sum += p
                        run_count += 1
                    else:
                        speaking = False
                        count += run_count
                        total += run_sum
                        end, has = f, True
                if final:
                    if not speaking and has and end < base + len(data):
                        finalized += 1
                        has, total, count = False, 0.0, 0
                    st[:] = [speaking, has, start, end, total, count, run_start, run_sum, run_count]
                else:
                    last_tentative = int(has) + int(speaking)
        cursor += len(block)
    return finalized, last_tentative


def main():
    path, slots, fin, tent = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    frames = np.fromfile(path, "<f4").astype(np.float32).reshape(-1, slots)
    begin = time.perf_counter()
    finalized, tentative = run(frames, slots, fin, tent)
    print(f"{time.perf_counter() - begin:.6f} {finalized} {tentative}")


if __name__ == "__main__":
    main()
