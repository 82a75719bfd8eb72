"""SplitMix64 as the engines draw from it: one 64-bit step per uniform
(the top 53 bits), Box-Muller Gaussians from two uniforms with the first
kept at 1e-12 or above, and a run of Gaussians computed at once from the
state's closed form. Shared by the Python references of the speech-token
engines' parity tests."""

import math

import numpy as np

MASK = (1 << 64) - 1


class SplitMix64:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
        return z ^ (z >> 31)

    def uniform(self):
        return (self.next() >> 11) * 2.0 ** -53

    def gaussian(self):
        u1 = max(self.uniform(), 1e-12)
        u2 = self.uniform()
        return np.float32(math.sqrt(-2.0 * math.log(u1)) * math.cos(2.0 * math.pi * u2))

    def gaussians(self, count):
        # The state after k draws is the seed plus k increments, so a run of
        # draws is computed at once.
        with np.errstate(over="ignore"):
            steps = np.arange(1, 2 * count + 1, dtype=np.uint64)
            z = np.uint64(self.state) + steps * np.uint64(0x9E3779B97F4A7C15)
            z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
            z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
            z = z ^ (z >> np.uint64(31))
        self.state = (self.state + 2 * count * 0x9E3779B97F4A7C15) & MASK
        u = (z >> np.uint64(11)).astype(np.float64) * 2.0 ** -53
        u1 = np.maximum(u[0::2], 1e-12)
        return (np.sqrt(-2.0 * np.log(u1)) * np.cos(2.0 * math.pi * u[1::2])).astype(np.float32)
