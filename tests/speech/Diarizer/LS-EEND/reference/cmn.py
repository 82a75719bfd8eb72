"""Running-mean normalisation of log-mel frames, as the LS-EEND front end
does it: natural-log frames turned into base-10 ones, then each band minus
the mean of every frame so far, the frame itself included.

usage: cmn.py frames.npy out.npy   (frames: [count, bands], float32)
"""
import sys

import numpy as np

frames = np.load(sys.argv[1]).astype(np.float64) * np.log10(np.e)
counts = np.arange(1, frames.shape[0] + 1, dtype=np.float64)[:, None]
means = np.cumsum(frames, axis=0) / counts
np.save(sys.argv[2], (frames - means).astype(np.float32))
