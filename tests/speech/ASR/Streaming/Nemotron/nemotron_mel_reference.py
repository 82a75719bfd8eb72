# The Nemotron streaming mel front end written from its description with
# torch and torchaudio: pre-emphasis 0.97 from silence, half an FFT of zeros
# on each side, a symmetric 400-sample Hann window centred in a 512-point
# transform every 160 samples, power spectrum, the Slaney mel bank over
# 0-8 kHz, log of x + 2^-24.
#
# Computed twice: in single precision as torchaudio runs it (the peer), and
# in double precision (the exact value both single-precision pipelines
# round away from). Prints, for ours against the peer, the largest
# difference, its 99.9th percentile and the mean; then the largest
# difference of ours and of the peer from the exact value.
import sys

import numpy as np
import torch
import torchaudio

folder = sys.argv[1]
audio32 = torch.from_numpy(np.load(folder + "/audio.npy").astype(np.float32))
ours = np.load(folder + "/ours.npy")
n_mels = ours.shape[1]
# The bank in double precision: torchaudio's single-precision one is itself
# up to 0.14 % off in the small edge weights.
torch.set_default_dtype(torch.float64)
bank64 = torchaudio.functional.melscale_fbanks(257, 0.0, 8000.0, n_mels, 16000, norm="slaney", mel_scale="slaney")
torch.set_default_dtype(torch.float32)


def log_mel(dtype):
    audio = audio32.to(dtype)
    emphasised = torch.cat([audio[:1], audio[1:] - 0.97 * audio[:-1]])
    # Frames are counted over the 400-sample window, (N + 512 - 400) // 160 + 1
    # of them, so the last transform reaches up to 112 zeros past the padding.
    frames = (audio.numel() + 512 - 400) // 160 + 1
    padded = torch.nn.functional.pad(emphasised, (256, 256 + 112))
    window = torch.hann_window(400, periodic=False, dtype=dtype)
    spectrum = torch.stft(padded, n_fft=512, hop_length=160, win_length=400, window=window, center=False,
                          return_complex=True)
    power = spectrum[:, :frames].abs() ** 2
    return torch.log(bank64.to(dtype).T @ power + 2.0 ** -24).unsqueeze(0).numpy()


peer = log_mel(torch.float32)
exact = log_mel(torch.float64)
if peer.shape != ours.shape:
    print("shape", peer.shape, ours.shape, file=sys.stderr)
    sys.exit(1)
d = np.abs(peer - ours)
print(float(d.max()), float(np.quantile(d, 0.999)), float(d.mean()),
      float(np.abs(ours - exact).max()), float(np.abs(peer - exact).max()))
