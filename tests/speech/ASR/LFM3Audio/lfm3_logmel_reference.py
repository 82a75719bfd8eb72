"""The audio language model's log-mel frames as torchaudio computes them: a
400-point power spectrogram every 160 samples with a periodic Hann window
and no centring, Slaney mel bands and normalisation, then log10 clipped at
-12 and x * 0.25 + 1. Prints the largest difference from our frames and the
frame count.

Usage: lfm3_logmel_reference.py FOLDER  (audio.npy: padded samples, mel.npy: ours)
"""
import os
import sys

os.environ["OPENBLAS_NUM_THREADS"] = "1"
os.environ["OMP_NUM_THREADS"] = "1"

import numpy as np
import torch
import torchaudio

# The filter bank's edges in double precision: a band edge that falls next to
# a strong bin makes the band's value sensitive to the last bits of the edge.
torch.set_default_dtype(torch.float64)

folder = sys.argv[1]
audio = torch.from_numpy(np.load(folder + "/audio.npy").astype(np.float64))
ours = np.load(folder + "/mel.npy")

spectrogram = torchaudio.transforms.MelSpectrogram(
    sample_rate=16000, n_fft=400, win_length=400, hop_length=160, f_min=0.0, f_max=8000.0, n_mels=128,
    window_fn=torch.hann_window, power=2.0, center=False, norm="slaney", mel_scale="slaney").double()
mel = spectrogram(audio)
reference = (torch.clamp(torch.log10(mel), min=-12.0) * 0.25 + 1.0).numpy()
print(float(np.abs(reference - ours).max()), reference.shape[1])
