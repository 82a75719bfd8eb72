"""Reference of the streaming diarizers' speaker-cache and FIFO update, in
numpy, written from the update's description rather than from our C++: the
tests run it on the same inputs as the C++ update and compare the states
after every chunk.

Everything is float32, in the same order of operations as described (sums
over a frame's speakers run speaker by speaker), so results agree to the
last bit or close to it.

Run as a program it replays a file of chunks written by the test:

    speaker_cache.py sortformer|nemotron CONFIG_JSON INPUT OUTPUT

Each record of INPUT is a chunk (int64 counts, then float32 arrays); each
record of OUTPUT is the state after that chunk (see write_* below).
"""

import json
import math
import struct
import sys

import numpy as np

F32 = np.float32
LN2 = F32(0.6931472)
NEG_INF = F32(-np.inf)


# ---------------------------------------------------------------- scoring


def log_pred_scores(preds, threshold):
    """preds: (T, S) float32 -> (T, S) scores."""
    threshold = F32(threshold)
    lp = np.log(np.maximum(preds, threshold))
    l1 = np.log1p(-np.clip(preds, F32(0), F32(1) - threshold))
    total = l1[:, 0].copy()
    for s in range(1, preds.shape[1]):
        total = total + l1[:, s]
    return ((lp - l1) + LN2) + total[:, None]


def disable_low_scores(preds, scores, min_pos):
    positive = (preds > F32(0.5)) & (scores > 0)
    counts = positive.sum(axis=0)
    out = scores.copy()
    out[~(preds > F32(0.5))] = NEG_INF
    drop = (preds > F32(0.5)) & ~(scores > 0) & (counts >= min_pos)[None, :]
    out[drop] = NEG_INF
    return out


def boost_top_k(scores, k, scale):
    out = scores.copy()
    frames = np.arange(scores.shape[0])
    for s in range(scores.shape[1]):
        column = out[:, s]
        valid = frames[column != NEG_INF]
        if len(valid) == 0 or k <= 0:
            continue
        order = valid[np.lexsort((valid, -column[valid]))]
        chosen = order[:k]
        out[chosen, s] = column[chosen] + F32(scale)
    return out


def top_k_indices(scores, k, silence_frames, max_index):
    n, speakers = scores.shape
    if k < 1:
        return np.zeros(0, np.int64), np.zeros(0, bool)
    values = scores.T.reshape(-1)  # flat f = s * n + t
    flat = np.arange(n * speakers)
    order = flat[np.lexsort((flat, -values))]
    kept = order[: min(n * speakers, k)]
    sentinel = max(max_index, n * speakers)
    entries = np.full(k, sentinel, np.int64)
    entries[: len(kept)] = np.where(values[kept] == NEG_INF, sentinel, kept)
    entries = np.sort(entries)
    disabled = entries == sentinel
    frames = entries % n
    disabled |= frames >= n - silence_frames
    return np.where(disabled, 0, frames), disabled


def compress(embs, preds, capacity, silence_frames, silence_embedding, cfg, bonus_only_when_positive):
    frames, speakers = preds.shape
    quota = capacity // speakers - silence_frames
    strong = int(F32(cfg["strongBoostRate"]) * F32(quota))
    weak = int(F32(cfg["weakBoostRate"]) * F32(quota))
    min_pos = int(F32(cfg["minPosScoresRate"]) * F32(quota))
    scores = log_pred_scores(preds, cfg["predScoreThreshold"])
    scores = disable_low_scores(preds, scores, min_pos)
    bonus = F32(cfg["scoresBoostLatest"])
    if frames > capacity:
        newest = scores[capacity:]
        if not bonus_only_when_positive:
            scores[capacity:] = newest + bonus
        elif bonus > 0:
            scores[capacity:] = np.where(newest != NEG_INF, newest + bonus, newest)
    if strong >= 1:
        scores = boost_top_k(scores, min(frames, strong), F32(2) * LN2)
    if weak >= 1:
        scores = boost_top_k(scores, min(frames, weak), LN2)
    scores = np.concatenate([scores, np.full((silence_frames, speakers), np.inf, F32)])
    indices, disabled = top_k_indices(scores, capacity, silence_frames, cfg.get("maxIndex", 99999))
    new_embs = np.where(disabled[:, None], silence_embedding[None, :], embs[indices])
    new_preds = np.where(disabled[:, None], F32(0), preds[indices])
    return new_embs.astype(F32), new_preds.astype(F32)


# ---------------------------------------------------------------- Sortformer


class SortformerState:
    def __init__(self, dims):
        self.spkcache = np.zeros((0, dims), F32)
        self.spkcache_preds = None
        self.fifo = np.zeros((0, dims), F32)
        self.fifo_preds = None
        self.mean_silence = np.zeros(dims, F32)
        self.silence_count = 0


class SortformerUpdater:
    def __init__(self, cfg):
        self.cfg = cfg
        self.speakers = cfg.get("numSpeakers", 4)
        self.dims = cfg.get("preEncoderDims", 512)

    def update_silence(self, state, embs, preds):
        for t in range(embs.shape[0]):
            total = F32(0)
            for s in range(self.speakers):
                total = F32(total + preds[t, s])
            if total < F32(self.cfg["silenceThreshold"]):
                n = F32(state.silence_count)
                state.mean_silence = (state.mean_silence * n + embs[t]) / F32(state.silence_count + 1)
                state.silence_count += 1

    def streaming_update(self, state, chunk, preds, lc, rc):
        """chunk: (G, D), preds: (P, S). Returns (confirmed, tentative)."""
        cfg = self.cfg
        c = state.spkcache.shape[0]
        f = state.fifo.shape[0]
        if f > 0:
            state.fifo_preds = preds[c : c + f].copy()
        core = chunk.shape[0] - lc - rc
        core_embs = chunk[lc : lc + core]
        a = c + f + lc
        b = a + core
        confirmed = preds[a:b].copy()
        tentative = preds[b : b + rc].copy()
        state.fifo = np.concatenate([state.fifo, core_embs])
        state.fifo_preds = confirmed.copy() if state.fifo_preds is None else np.concatenate([state.fifo_preds, confirmed])
        length = state.fifo.shape[0]
        if length > cfg["fifoLen"]:
            pop = min(length, max(cfg["spkcacheUpdatePeriod"], length - cfg["fifoLen"]))
            popped_embs = state.fifo[:pop]
            popped_preds = state.fifo_preds[:pop]
            self.update_silence(state, popped_embs, popped_preds)
            state.fifo = state.fifo[pop:]
            state.fifo_preds = state.fifo_preds[pop:]
            state.spkcache = np.concatenate([state.spkcache, popped_embs])
            if state.spkcache_preds is not None:
                state.spkcache_preds = np.concatenate([state.spkcache_preds, popped_preds])
            if state.spkcache.shape[0] > cfg["spkcacheLen"]:
                if state.spkcache_preds is None:
                    state.spkcache_preds = np.concatenate([preds[:c], popped_preds])
                state.spkcache, state.spkcache_preds = compress(
                    state.spkcache,
                    state.spkcache_preds,
                    cfg["spkcacheLen"],
                    cfg["spkcacheSilFramesPerSpk"],
                    state.mean_silence,
                    cfg,
                    False,
                )
        return confirmed, tentative


# ---------------------------------------------------------------- Nemotron-3


class NemotronState:
    def __init__(self, cfg):
        dims, speakers = 512, 8
        self.spkcache = np.zeros((cfg["spkcacheLen"], dims), F32)
        self.spkcache_preds = np.zeros((cfg["spkcacheLen"], speakers), F32)
        self.spkcache_length = 0
        self.compressed = False
        self.fifo = np.zeros((cfg["fifoLen"], dims), F32)
        self.fifo_preds = np.zeros((cfg["fifoLen"], speakers), F32)
        self.fifo_length = 0


class NemotronUpdater:
    def __init__(self, cfg, silence_embedding):
        self.cfg = cfg
        self.silence = silence_embedding
        self.speakers = 8
        self.upsample = 8

    def update(self, state, chunk_embs, chunk_enc_length, preds, hires, lc, rc):
        cfg = self.cfg
        c, f = state.spkcache_length, state.fifo_length
        capacity = cfg["chunkLen"] + cfg["chunkLeftContext"] + cfg["chunkRightContext"]
        core = max(0, min(chunk_enc_length, capacity) - lc - rc)
        if f > 0:
            state.fifo_preds[:f] = preds[c : c + f]
        a = c + f + lc
        b = a + core
        probabilities = hires[a * self.upsample : b * self.upsample].copy()
        run_embs = np.concatenate([state.fifo[:f], chunk_embs[lc : lc + core]])
        run_preds = np.concatenate([state.fifo_preds[:f], preds[a:b]])
        frames = f + core
        if core == 0:
            pop = frames
        elif frames > cfg["fifoLen"]:
            pop = min(frames, max(cfg["spkcacheUpdatePeriod"], frames - cfg["fifoLen"]))
        else:
            pop = 0
        if pop > 0:
            grown = c + pop
            if grown > cfg["spkcacheLen"]:
                cache_preds = state.spkcache_preds[:c] if state.compressed else preds[:c]
                embs = np.concatenate([state.spkcache[:c], run_embs[:pop]])
                scored = np.concatenate([cache_preds, run_preds[:pop]])
                state.spkcache, state.spkcache_preds = compress(
                    embs, scored, cfg["spkcacheLen"], cfg["spkcacheSilFramesPerSpk"], self.silence, cfg, True
                )
                state.spkcache_length = cfg["spkcacheLen"]
                state.compressed = True
            else:
                state.spkcache[c:grown] = run_embs[:pop]
                state.spkcache_preds[c:grown] = run_preds[:pop]
                state.spkcache_length = grown
        kept = frames - pop
        state.fifo[:] = 0
        state.fifo_preds[:] = 0
        state.fifo[:kept] = run_embs[pop:]
        state.fifo_preds[:kept] = run_preds[pop:]
        state.fifo_length = kept
        return probabilities, core * self.upsample


# ---------------------------------------------------------------- files


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def done(self):
        return self.at >= len(self.data)

    def int(self):
        (value,) = struct.unpack_from("<q", self.data, self.at)
        self.at += 8
        return value

    def floats(self, count, shape):
        values = np.frombuffer(self.data, "<f4", count, self.at).astype(F32).reshape(shape)
        self.at += 4 * count
        return values


def write_array(out, array):
    if array is None:
        out.write(struct.pack("<q", -1))
        return
    flat = np.ascontiguousarray(array, F32).reshape(-1)
    out.write(struct.pack("<q", flat.size))
    out.write(flat.astype("<f4").tobytes())


def replay_sortformer(cfg, reader, out):
    speakers, dims = cfg.get("numSpeakers", 4), cfg.get("preEncoderDims", 512)
    updater = SortformerUpdater(cfg)
    state = SortformerState(dims)
    while not reader.done():
        frames, lc, rc, pred_frames = reader.int(), reader.int(), reader.int(), reader.int()
        chunk = reader.floats(frames * dims, (frames, dims))
        preds = reader.floats(pred_frames * speakers, (pred_frames, speakers))
        confirmed, tentative = updater.streaming_update(state, chunk, preds, lc, rc)
        for array in (confirmed, tentative, state.fifo, state.fifo_preds, state.spkcache, state.spkcache_preds,
                      state.mean_silence):
            write_array(out, array)
        out.write(struct.pack("<q", state.silence_count))


def replay_nemotron(cfg, reader, out):
    speakers, dims, upsample = 8, 512, 8
    silence = reader.floats(dims, (dims,))
    updater = NemotronUpdater(cfg, silence)
    state = NemotronState(cfg)
    capacity = cfg["chunkLen"] + cfg["chunkLeftContext"] + cfg["chunkRightContext"]
    packed = cfg["fifoLen"] + cfg["spkcacheLen"] + capacity
    while not reader.done():
        enc_length, lc, rc = reader.int(), reader.int(), reader.int()
        embs = reader.floats(capacity * dims, (capacity, dims))
        preds = reader.floats(packed * speakers, (packed, speakers))
        hires = reader.floats(packed * upsample * speakers, (packed * upsample, speakers))
        probabilities, frame_count = updater.update(state, embs, enc_length, preds, hires, lc, rc)
        write_array(out, probabilities)
        for array in (state.fifo, state.fifo_preds, state.spkcache, state.spkcache_preds):
            write_array(out, array)
        out.write(struct.pack("<qqqq", frame_count, state.fifo_length, state.spkcache_length, int(state.compressed)))


def main(argv):
    mode, cfg, source, target = argv[1], json.loads(argv[2]), argv[3], argv[4]
    with open(source, "rb") as f:
        reader = Reader(f.read())
    with open(target, "wb") as out:
        if mode == "sortformer":
            replay_sortformer(cfg, reader, out)
        elif mode == "nemotron":
            replay_nemotron(cfg, reader, out)
        else:
            raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main(sys.argv)
