"""The split graph's host projection: a chunk of mel frames viewed as rows
of eight frames (1024 values) times the 1024 x 512 table, every row
projected.

usage: split_projection.py chunk.npy table.npy out.npy
  chunk: [frames, 128] float32, frames a multiple of 8; table: [1024, 512]
"""
import sys

import numpy as np

chunk = np.load(sys.argv[1]).astype(np.float64)
table = np.load(sys.argv[2]).astype(np.float64)
rows = chunk.reshape(-1, 1024)
np.save(sys.argv[3], (rows @ table).astype(np.float32))
