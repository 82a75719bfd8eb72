"""Peers of the audio language model's benchmark; each prints a median in ms.

  lfm3_peer.py mel AUDIO.npy        torchaudio's log-mel of the same frames
  lfm3_peer.py bpe REQUEST.json     the Python byte-level BPE reference over
                                    the text (REQUEST: {"tokenizer", "lines"})
"""
import json
import os
import subprocess
import sys
import tempfile
import time

mode, path = sys.argv[1], sys.argv[2]

if mode == "mel":
    import numpy as np
    import torch
    import torchaudio
    torch.set_num_threads(len(os.sched_getaffinity(0)))
    audio = torch.from_numpy(np.load(path))
    transform = torchaudio.transforms.MelSpectrogram(
        sample_rate=16000, n_fft=400, win_length=400, hop_length=160, n_mels=128, power=2.0, center=False,
        norm="slaney", mel_scale="slaney")
    times = []
    for _ in range(30):
        start = time.perf_counter()
        out = torch.clamp(torch.log10(transform(audio)), min=-12.0) * 0.25 + 1.0
        times.append((time.perf_counter() - start) * 1000)
    times.sort()
    print(times[len(times) // 2])
else:
    reference = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lfm3_bpe_reference.py")
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out.json")
        start = time.perf_counter()
        subprocess.run([sys.executable, reference, path, out], check=True)
        print((time.perf_counter() - start) * 1000)
