# The Nemotron streaming mel front end written from its description with
# torch and torchaudio: pre-emphasis 0.97 from silence, half an FFT of zeros
# on each side, a symmetric 400-sample Hann window centred in a 512-point
# transform every 160 samples, power spectrum, the Slaney mel bank over
# 0-8 kHz, log of x + 2^-24. Prints the largest difference from ours, its 99.9th
# percentile and the mean.
import sys

import numpy as np
import torch
import torchaudio

folder = sys.argv[1]
audio = torch.from_numpy(np.load(folder + "/audio.npy").astype(np.float32))
ours = np.load(folder + "/ours.npy")
n_mels = ours.shape[1]

emphasised = torch.cat([audio[:1], audio[1:] - 0.97 * audio[:-1]])
# Frames are counted over the 400-sample window, (N + 512 - 400) // 160 + 1
# of them, so the last transform reaches up to 112 zeros past the padding.
frames = (audio.numel() + 512 - 400) // 160 + 1
padded = torch.nn.functional.pad(emphasised, (256, 256 + 112))
window = torch.hann_window(400, periodic=False, dtype=torch.float32)
spectrum = torch.stft(padded, n_fft=512, hop_length=160, win_length=400, window=window, center=False,
                      return_complex=True)
power = spectrum[:, :frames].abs() ** 2
# The bank in double precision: torchaudio's single-precision one is itself
# up to 0.14 % off in the small edge weights.
torch.set_default_dtype(torch.float64)
bank = torchaudio.functional.melscale_fbanks(257, 0.0, 8000.0, n_mels, 16000, norm="slaney", mel_scale="slaney")
torch.set_default_dtype(torch.float32)
bank = bank.to(torch.float32)
mel = torch.log(bank.T @ power + 2.0 ** -24)
reference = mel.unsqueeze(0).numpy()
if reference.shape != ours.shape:
    print("shape", reference.shape, ours.shape, file=sys.stderr)
    sys.exit(1)
d = np.abs(reference - ours)
# Largest difference, its 99.9th percentile, the mean.
print(float(d.max()), float(np.quantile(d, 0.999)), float(d.mean()))
