"""A Paraformer model set of the real architecture with random weights, and
a reference that transcribes with the same "model.pt" files by the
recogniser's rules.

  export FOLDER NAMES.json
      writes the preprocessor, encoder, predictor and decoder folders and
      the vocabulary under FOLDER, named as NAMES says (keys preprocessor,
      encoder, cifAlphas, decoder, vocabulary; optional encoderLayers (50)
      and decoderLayers (16))
  transcribe FOLDER NAMES.json REQUEST.json
      REQUEST: audio (float32 .npy files of 16 kHz samples in [-1, 1]),
      threads, repeats (timed runs of each clip, 1 by default), output;
      OUTPUT: per clip ids (the decoder's best id per token slot), text,
      segments ([start, end, text]), frames, fireFrames; and seconds (the
      fastest run of all the clips together)
  steps FOLDER NAMES.json REQUEST.json
      the benchmark's peers for single steps (FOLDER is not read): REQUEST
      rows ([T, 512]), alphas, audio, pieces, logits ([R, V], narrowed to float16) as
      .npy files and runs; OUTPUT: median milliseconds of the numpy replay
      of integrate-and-fire ("cif") and of the timestamps ("timestamps"),
      and of numpy's argmax over the widened logits ("argmax")

Shapes follow paraformer-large: 560 low-frame-rate features (80 bands, 7
frames every 6th), a SAN-M encoder of width 512 (4 heads, feed-forward
2048, memory kernel 11), a predictor of one convolution and a sigmoid
weight per frame, and a decoder whose layers run a feed-forward block, a
memory block over the token embeddings and attention over the encoder
rows, then a projection onto 8,404 pieces.
"""

import os
import sys

# One OpenBLAS thread, as our model layer keeps it (libtorch's own threads
# do the parallel work): read when numpy and torch load, so set first.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402
import torch  # noqa: E402
from torch import Tensor, nn  # noqa: E402
from typing import Dict  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "support", "TorchParity"))
sys.path.insert(0, HERE)
import paraformer_reference  # noqa: E402
import sanm  # noqa: E402
import torch_parity  # noqa: E402

WIDTH = 512
VOCAB = 8404
BUCKETS = [128, 256, 512, 1024, 1800]
DECODER_FRAMES = 512
DECODER_TOKENS = 128
WORD_START = "\u2581"


class Preprocessor(nn.Module):
    def __init__(self):
        super().__init__()
        self.front = sanm.LfrFrontEnd()

    def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
        return {"features": self.front(waveform)}


class Encoder(nn.Module):
    def __init__(self, layers: int):
        super().__init__()
        self.encoder = sanm.SanmEncoder(layers)

    def forward(self, speech: Tensor, speech_lengths: Tensor) -> Dict[str, Tensor]:
        return {"enc_out": self.encoder(speech, speech_lengths)}


class Predictor(nn.Module):
    """One weight in (0, 1) per encoder row."""

    def __init__(self):
        super().__init__()
        self.conv = nn.Conv1d(WIDTH, WIDTH, 3, padding=1)
        self.weight = nn.Linear(WIDTH, 1)

    def forward(self, enc_out: Tensor) -> Dict[str, Tensor]:
        h = torch.relu(self.conv(enc_out.transpose(1, 2)).transpose(1, 2) + enc_out)
        return {"alphas": torch.sigmoid(self.weight(h)).squeeze(-1)}


class DecoderLayer(nn.Module):
    def __init__(self, heads: int = 4, hidden: int = 2048, kernel: int = 11):
        super().__init__()
        self.norm1 = nn.LayerNorm(WIDTH)
        self.ffn = sanm.FeedForward(WIDTH, hidden)
        self.norm2 = nn.LayerNorm(WIDTH)
        self.memory = sanm.Memory(WIDTH, kernel)
        self.norm3 = nn.LayerNorm(WIDTH)
        self.query = nn.Linear(WIDTH, WIDTH)
        self.key_value = nn.Linear(WIDTH, 2 * WIDTH)
        self.out = nn.Linear(WIDTH, WIDTH)
        self.heads = heads
        self.width = WIDTH

    def forward(self, x: Tensor, token_mask: Tensor, enc: Tensor, enc_mask: Tensor) -> Tensor:
        x = x + self.memory(self.norm2(self.ffn(self.norm1(x))), token_mask)
        k, v = self.key_value(enc).split(self.width, dim=-1)
        return x + self.out(sanm.attend(self.query(self.norm3(x)), k, v, enc_mask, self.heads))


class Decoder(nn.Module):
    def __init__(self, layers: int):
        super().__init__()
        self.layers = nn.ModuleList([DecoderLayer() for _ in range(layers)])
        self.norm = nn.LayerNorm(WIDTH)
        self.project = nn.Linear(WIDTH, VOCAB)

    def forward(self, enc: Tensor, elen: Tensor, ac: Tensor, tn: Tensor) -> Dict[str, Tensor]:
        enc_mask = sanm.length_mask(enc.size(1), elen)
        token_mask = sanm.length_mask(ac.size(1), tn)
        x = ac
        for layer in self.layers:
            x = layer(x, token_mask, enc, enc_mask)
        return {"logits": self.project(self.norm(x))}


def pieces():
    """Blank, start and end, then CJK characters, whole English words and
    word parts that continue into the next piece."""
    out = ["<blank>", "<s>", "</s>"]
    for i in range(3, VOCAB):
        kind = i % 7
        out.append("w%d@@" % i if kind == 0 else WORD_START + "e%d" % i if kind == 1 else chr(0x4E00 + i))
    return out


def export(folder, names):
    torch_parity.seed(67)
    torch_parity.save_folder(Preprocessor(), os.path.join(folder, names["preprocessor"]),
                             [("waveform", "float32", [1, -1])])
    torch_parity.save_folder(Encoder(int(names.get("encoderLayers", 50))), os.path.join(folder, names["encoder"]),
                             [("speech", "float32", [1, -1, sanm.FEATURES]), ("speech_lengths", "int32", [1])])
    torch_parity.save_folder(Predictor(), os.path.join(folder, names["cifAlphas"]),
                             [("enc_out", "float32", [1, -1, WIDTH])])
    torch_parity.save_folder(Decoder(int(names.get("decoderLayers", 16))), os.path.join(folder, names["decoder"]),
                             [("enc", "float32", [1, DECODER_FRAMES, WIDTH]), ("elen", "int32", [1]),
                              ("ac", "float32", [1, DECODER_TOKENS, WIDTH]), ("tn", "int32", [1])])
    torch_parity.write_json(os.path.join(folder, names["vocabulary"]), pieces())


class Models:
    def __init__(self, folder, names):
        self.preprocessor = torch_parity.load(os.path.join(folder, names["preprocessor"]))
        self.encoder = torch_parity.load(os.path.join(folder, names["encoder"]))
        self.predictor = torch_parity.load(os.path.join(folder, names["cifAlphas"]))
        self.decoder = torch_parity.load(os.path.join(folder, names["decoder"]))
        self.vocabulary = torch_parity.read_json(os.path.join(folder, names["vocabulary"]))


def transcribe_clip(models, audio):
    """The recogniser's steps: features, the encoder on the smallest bucket
    that holds them (at most 512 frames), one weight per frame, integrate
    and fire, the decoder over at most 128 token slots, then the text and
    the timed segments."""
    empty = {"ids": [], "text": "", "segments": [], "frames": 0, "fireFrames": []}
    if len(audio) == 0:
        return empty
    features = models.preprocessor(torch.from_numpy(audio).unsqueeze(0) * 32768.0)["features"]
    frames = min(int(features.shape[1]), DECODER_FRAMES)
    if frames == 0:
        return empty
    bucket = next((b for b in BUCKETS if b >= frames), BUCKETS[-1])
    speech = torch.zeros(1, bucket, sanm.FEATURES)
    speech[0, :frames] = features[0, :frames]
    enc_out = models.encoder(speech, torch.tensor([frames], dtype=torch.int32))["enc_out"]
    alphas = models.predictor(enc_out)["alphas"][0, :frames].numpy().astype(np.float32)
    rows = enc_out[0, :frames, :WIDTH].numpy()
    fired = paraformer_reference.integrate_and_fire(rows, alphas)
    embeds = fired["embeds"]
    tokens = min(len(embeds), DECODER_TOKENS)
    if tokens == 0:
        return dict(empty, frames=frames)
    enc = torch.zeros(1, DECODER_FRAMES, WIDTH)
    enc[0, :frames] = torch.from_numpy(rows)
    ac = torch.zeros(1, DECODER_TOKENS, WIDTH)
    ac[0, :tokens] = torch.tensor(embeds[:tokens], dtype=torch.float32)
    logits = models.decoder(enc, torch.tensor([frames], dtype=torch.int32), ac,
                            torch.tensor([tokens], dtype=torch.int32))["logits"][0, :tokens].numpy()
    # numpy's argmax keeps the first of equal values, as the recogniser does.
    ids = [int(np.argmax(row)) for row in logits]
    vocabulary = models.vocabulary
    kept = [vocabulary[i] for i in ids if 2 < i < len(vocabulary)]
    text = "".join(kept).replace(WORD_START, " ").strip(" \t")
    segments = paraformer_reference.timestamps([p for p in kept if p], alphas.tolist(), audio)
    return {"ids": ids, "text": text, "segments": segments, "frames": frames, "fireFrames": fired["fireFrames"]}


def transcribe(folder, names, request):
    torch_parity.set_threads(int(request.get("threads", 0)))
    models = Models(folder, names)
    clips = [np.load(path).astype(np.float32) for path in request["audio"]]
    best = None
    results = []
    with torch.no_grad():
        for _ in range(max(1, int(request.get("repeats", 1)))):
            with torch_parity.Stopwatch() as watch:
                results = [transcribe_clip(models, clip) for clip in clips]
            best = watch.wall if best is None else min(best, watch.wall)
    torch_parity.write_json(request["output"], {"clips": results, "seconds": best})


def median_ms(runs, body):
    times = []
    for _ in range(runs):
        with torch_parity.Stopwatch() as watch:
            body()
        times.append(watch.wall * 1000.0)
    return sorted(times)[len(times) // 2]


def steps(request):
    rows = np.load(request["rows"]).astype(np.float32)
    alphas = np.load(request["alphas"]).astype(np.float32)
    audio = np.load(request["audio"]).astype(np.float32)
    logits = np.load(request["logits"]).astype(np.float16)
    pieces = request["pieces"]
    runs = int(request.get("runs", 20))
    answer = {
        "cif": median_ms(runs, lambda: paraformer_reference.integrate_and_fire(rows, alphas[: len(rows)])),
        "timestamps": median_ms(runs, lambda: paraformer_reference.timestamps(pieces, alphas.tolist(), audio)),
        "argmax": median_ms(runs * 10, lambda: np.argmax(logits.astype(np.float32), axis=1)),
    }
    torch_parity.write_json(request["output"], answer)


def main():
    command, folder = sys.argv[1], sys.argv[2]
    names = torch_parity.read_json(sys.argv[3])
    if command == "export":
        export(folder, names)
    elif command == "transcribe":
        transcribe(folder, names, torch_parity.read_json(sys.argv[4]))
    elif command == "steps":
        steps(torch_parity.read_json(sys.argv[4]))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
