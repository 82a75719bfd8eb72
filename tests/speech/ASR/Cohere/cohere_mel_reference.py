"""The Cohere Transcribe features as a reference: torchaudio's Slaney mel
filter bank and a numpy front end (pre-emphasis, centred frames with a
symmetric Hann window, power spectrum, natural logarithm with a guard,
per-bin normalisation over the valid frames). Prints the largest difference
from our filter bank and from our features.

Usage: cohere_mel_reference.py FOLDER  (audio.npy, bank.npy, features.npy)
"""
import os
import sys

# One thread for every library: their pools only wait on each other here.
os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np
import torch
import torchaudio

folder = sys.argv[1]
audio = np.load(folder + "/audio.npy").astype(np.float64)
ours_bank = np.load(folder + "/bank.npy")
ours = np.load(folder + "/features.npy")

n_fft, hop, win, n_mels = 512, 160, 400, 128
bank = torchaudio.functional.melscale_fbanks(
    n_freqs=n_fft // 2 + 1, f_min=0.0, f_max=8000.0, n_mels=n_mels, sample_rate=16000,
    norm="slaney", mel_scale="slaney").numpy().T.astype(np.float64)

y = audio.copy()
y[1:] = audio[1:] - 0.97 * audio[:-1]
padded = np.concatenate([np.zeros(n_fft // 2), y, np.zeros(n_fft // 2)])
frames = (len(audio) + 2 * (n_fft // 2) - n_fft) // hop + 1
valid = len(audio) // hop
window = np.zeros(n_fft)
offset = (n_fft - win) // 2
window[offset:offset + win] = 0.5 * (1 - np.cos(2 * np.pi * np.arange(win) / (win - 1)))
index = np.arange(n_fft)[None, :] + hop * np.arange(frames)[:, None]
spectrum = np.abs(np.fft.rfft(padded[index] * window, axis=1)) ** 2
features = np.log(2.0 ** -24 + bank @ spectrum.T)
mean = features[:, :valid].mean(axis=1, keepdims=True)
std = features[:, :valid].std(axis=1, ddof=1, keepdims=True)
features[:, :valid] = (features[:, :valid] - mean) / (1e-5 + std)
features[:, valid:] = 0

print(float(np.abs(bank - ours_bank).max()), float(np.abs(features - ours).max()))
