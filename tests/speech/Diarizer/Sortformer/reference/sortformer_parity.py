"""A random-weight model of the streaming Sortformer's shape, and its replay.

    sortformer_parity.py export FOLDER SEED
        Writes FOLDER/model.pt (TorchScript) and FOLDER/metadata.json: an 8x
        subsampling convolution over the chunk's mel frames gives the 512-value
        pre-encoder embeddings; attention over the valid speaker-cache, FIFO
        and chunk frames (length masks) and a sigmoid head give four speaker
        probabilities per frame, listed cache frames first, then FIFO frames,
        then chunk frames, as the streaming update reads them.

    sortformer_parity.py bench FOLDER SECONDS
        Times the whole-recording loop on SECONDS of noise the way our
        diarizer runs it: log-mel features (numpy), then window after window
        the model and the numpy speaker-cache update. Prints the processor
        seconds it took.

    sortformer_parity.py replay FOLDER INPUTS OUTPUTS
        INPUTS holds chunks.npy [windows, 112, 128], lengths.npy [windows] and
        contexts.npy [windows, 2] (left and right context in output frames).
        Runs the model on each window with its own speaker cache and FIFO,
        updates them with the numpy reference of the speaker-cache update, and
        writes preds_K.npy (the rows the update reads), fifo_K.npy,
        cache_K.npy and confirmed.npy (every window's confirmed rows).

Written from the model contract and the update's description, not from the
C++ code the test compares it with.
"""

import json
import math
import os
import sys

import numpy as np
import torch

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import speaker_cache  # noqa: E402

CACHE, FIFO, DIMS, MELS, SPEAKERS, CHUNK_MEL = 188, 40, 512, 128, 4, 112

FAST = {"fifoLen": 40, "spkcacheLen": 188, "spkcacheUpdatePeriod": 31, "spkcacheSilFramesPerSpk": 3,
        "silenceThreshold": 0.2, "predScoreThreshold": 0.25, "scoresBoostLatest": 0.05,
        "strongBoostRate": 0.75, "weakBoostRate": 1.5, "minPosScoresRate": 0.5}


class TinySortformer(torch.nn.Module):
    def __init__(self, hidden: int = 64):
        super().__init__()
        self.subsample = torch.nn.Conv1d(MELS, DIMS, kernel_size=8, stride=8)
        self.query = torch.nn.Linear(DIMS, hidden)
        self.key = torch.nn.Linear(DIMS, hidden)
        self.value = torch.nn.Linear(DIMS, hidden)
        self.head = torch.nn.Linear(hidden, SPEAKERS)
        self.scale = 1.0 / math.sqrt(hidden)

    def forward(self, chunk, chunk_lengths, fifo, fifo_lengths, spkcache, spkcache_lengths):
        embs = self.subsample(chunk.transpose(1, 2)).transpose(1, 2)
        frames = embs.size(1)
        chunk_len = (chunk_lengths.long() + 7) // 8
        c = int(spkcache_lengths[0])
        f = int(fifo_lengths[0])
        n = int(chunk_len[0])
        cache_rows = spkcache.size(1)
        fifo_rows = fifo.size(1)
        seq = torch.cat([spkcache, fifo, embs], 1)
        pos = torch.arange(seq.size(1))
        in_fifo = (pos >= cache_rows) & (pos < cache_rows + f)
        in_chunk = (pos >= cache_rows + fifo_rows) & (pos < cache_rows + fifo_rows + n)
        valid = (pos < c) | in_fifo | in_chunk
        q = self.query(seq)
        k = self.key(seq)
        v = self.value(seq)
        scores = torch.matmul(q, k.transpose(1, 2)) * self.scale
        scores = scores.masked_fill(~valid.reshape(1, 1, -1), -1.0e9)
        hidden = torch.matmul(torch.softmax(scores, -1), v)
        probs = torch.sigmoid(self.head(hidden))
        order = torch.cat([torch.arange(c), cache_rows + torch.arange(f), cache_rows + fifo_rows + torch.arange(n)])
        rows = probs[:, order]
        preds = torch.zeros([1, cache_rows + fifo_rows + frames, probs.size(2)])
        preds[:, 0:rows.size(1)] = rows
        return {"speaker_preds": preds, "chunk_pre_encoder_embs": embs, "chunk_pre_encoder_lengths": chunk_len}


def export(folder, seed):
    torch.manual_seed(seed)
    model = TinySortformer().eval()
    os.makedirs(folder, exist_ok=True)
    torch.jit.script(model).save(os.path.join(folder, "model.pt"))
    metadata = {
        "inputs": [
            {"name": "chunk", "dataType": "float32", "shape": [1, CHUNK_MEL, MELS]},
            {"name": "chunk_lengths", "dataType": "int32", "shape": [1]},
            {"name": "fifo", "dataType": "float32", "shape": [1, FIFO, DIMS]},
            {"name": "fifo_lengths", "dataType": "int32", "shape": [1]},
            {"name": "spkcache", "dataType": "float32", "shape": [1, CACHE, DIMS]},
            {"name": "spkcache_lengths", "dataType": "int32", "shape": [1]},
        ],
        "outputs": [
            {"name": "speaker_preds", "dataType": "float32"},
            {"name": "chunk_pre_encoder_embs", "dataType": "float32"},
            {"name": "chunk_pre_encoder_lengths", "dataType": "int32"},
        ],
        "userDefinedMetadata": {"chunk_len": "6", "chunk_left_context": "1", "chunk_right_context": "7",
                                "fifo_len": "40", "spkcache_len": "188"},
    }
    with open(os.path.join(folder, "metadata.json"), "w") as out:
        json.dump(metadata, out)


def padded(frames, rows):
    out = np.zeros((1, rows, DIMS), np.float32)
    out[0, : frames.shape[0]] = frames
    return torch.from_numpy(out)


def run_window(model, state, chunk, length):
    """One model call with the state's cache and FIFO: (preds, embs, chunk_len)."""
    with torch.no_grad():
        out = model(
            torch.from_numpy(np.ascontiguousarray(chunk, np.float32)).reshape(1, CHUNK_MEL, MELS),
            torch.tensor([length], dtype=torch.int32),
            padded(state.fifo, FIFO),
            torch.tensor([state.fifo.shape[0]], dtype=torch.int32),
            padded(state.spkcache, CACHE),
            torch.tensor([state.spkcache.shape[0]], dtype=torch.int32),
        )
    return (out["speaker_preds"][0].numpy(), out["chunk_pre_encoder_embs"][0].numpy(),
            int(out["chunk_pre_encoder_lengths"][0]))


def replay(folder, inputs, outputs):
    model = torch.jit.load(os.path.join(folder, "model.pt")).eval()
    chunks = np.load(os.path.join(inputs, "chunks.npy")).astype(np.float32)
    lengths = np.load(os.path.join(inputs, "lengths.npy"))
    contexts = np.load(os.path.join(inputs, "contexts.npy"))
    updater = speaker_cache.SortformerUpdater(FAST)
    state = speaker_cache.SortformerState(DIMS)
    confirmed_all = []
    for k in range(chunks.shape[0]):
        cache, fifo = state.spkcache.shape[0], state.fifo.shape[0]
        preds, embs, chunk_len = run_window(model, state, chunks[k], int(lengths[k]))
        rows = cache + fifo + chunk_len
        read = preds[:rows].astype(np.float32)
        confirmed, _ = updater.streaming_update(state, embs[:chunk_len].astype(np.float32), read,
                                                int(contexts[k][0]), int(contexts[k][1]))
        confirmed_all.append(confirmed)
        np.save(os.path.join(outputs, f"preds_{k}.npy"), read)
        np.save(os.path.join(outputs, f"fifo_{k}.npy"), state.fifo.astype(np.float32))
        np.save(os.path.join(outputs, f"cache_{k}.npy"), state.spkcache.astype(np.float32))
    np.save(os.path.join(outputs, "confirmed.npy"), np.concatenate(confirmed_all).astype(np.float32))


def slaney_filterbank(sr=16000, n_fft=512, n_mels=128):
    def to_mel(f):
        f = np.asarray(f, np.float64)
        linear = f / (200.0 / 3)
        log_part = 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0)
        return np.where(f >= 1000.0, log_part, linear)

    def to_hz(m):
        m = np.asarray(m, np.float64)
        linear = m * (200.0 / 3)
        log_part = 1000.0 * np.exp(np.log(6.4) / 27.0 * (m - 15.0))
        return np.where(m >= 15.0, log_part, linear)

    bins = np.linspace(0, sr / 2, n_fft // 2 + 1)
    edges = to_hz(np.linspace(to_mel(0.0), to_mel(sr / 2.0), n_mels + 2))
    bank = np.zeros((n_mels, bins.size))
    for m in range(n_mels):
        lo, mid, hi = edges[m], edges[m + 1], edges[m + 2]
        rise = (bins - lo) / (mid - lo)
        fall = (hi - bins) / (hi - mid)
        bank[m] = np.maximum(0, np.minimum(rise, fall)) * 2.0 / (hi - lo)
    return bank.astype(np.float32)


def log_mel(audio):
    y = np.empty_like(audio)
    y[0] = audio[0]
    y[1:] = audio[1:] - 0.97 * audio[:-1]
    y = np.concatenate([np.zeros(256, np.float32), y, np.zeros(256, np.float32)])
    frames = (len(audio) + 112) // 160 + 1
    window = np.zeros(512, np.float32)
    window[56:456] = np.hanning(400).astype(np.float32)
    bank = slaney_filterbank()
    out = np.empty((frames, 128), np.float32)
    for start in range(0, frames, 4096):
        n = min(4096, frames - start)
        idx = (start + np.arange(n))[:, None] * 160 + np.arange(512)[None, :]
        block = np.take(y, np.minimum(idx, len(y) - 1)) * (idx < len(y)) * window
        power = np.abs(np.fft.rfft(block, axis=1)) ** 2
        out[start : start + n] = np.log(power.astype(np.float32) @ bank.T + np.float32(5.9604645e-08))
    return out


def bench(folder, seconds):
    import time

    model = torch.jit.load(os.path.join(folder, "model.pt")).eval()
    rng = np.random.default_rng(1)
    audio = rng.uniform(-0.3, 0.3, int(seconds * 16000)).astype(np.float32)
    begin = time.process_time()
    features = log_mel(audio)
    updater = speaker_cache.SortformerUpdater(FAST)
    state = speaker_cache.SortformerState(DIMS)
    total = features.shape[0]
    start = 0
    while start < total:
        end = min(start + 48, total)
        left = min(start, 8)
        right = min(total - end, 56)
        window = np.zeros((CHUNK_MEL, MELS), np.float32)
        length = end + right - (start - left)
        window[:length] = features[start - left : end + right]
        cache, fifo = state.spkcache.shape[0], state.fifo.shape[0]
        preds, embs, chunk_len = run_window(model, state, window, length)
        updater.streaming_update(state, embs[:chunk_len], preds[: cache + fifo + chunk_len], (left + 4) // 8,
                                 (right + 7) // 8)
        start = end
    print(f"{time.process_time() - begin:.6f}")


def main(argv):
    if argv[1] == "export":
        export(argv[2], int(argv[3]))
    elif argv[1] == "bench":
        bench(argv[2], float(argv[3]))
    elif argv[1] == "replay":
        replay(argv[2], argv[3], argv[4])
    else:
        raise SystemExit("unknown mode " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
