"""A SenseDadez model set of the real architecture with random weights, and
a reference that transcribes with the same "model.pt" files by the
recogniser's rules.

  export FOLDER NAMES.json
      writes the preprocessor and encoder folders and the vocabulary under
      FOLDER, named as NAMES says (keys preprocessor, encoder, vocabulary;
      optional layers (70), vocabularySize (25055) and frameCounts, the
      encoder's enumerated frame counts ([250, 500] by default))
  transcribe FOLDER NAMES.json REQUEST.json
      REQUEST: audio (float32 .npy files of 16 kHz samples in [-1, 1]),
      settings ([language id, text-normalisation id] pairs, [[0, 15]] by
      default), threads, repeats (timed runs, 1 by default), output;
      OUTPUT: runs, per setting and clip raw, tags, text, language, scores
      (as sensedadez_reference.py gives them), frames and validRows; and
      seconds (the fastest run of all the settings and clips together)
  steps FOLDER NAMES.json REQUEST.json
      the benchmark's peer for the greedy decoding (FOLDER is not read):
      REQUEST logits ([R, V] .npy), runs; OUTPUT: median milliseconds of
      numpy's argmax over the rows and the collapse of repeats and blanks
      ("decode")

Shapes follow sensevoice-small: 560 low-frame-rate features, four query
rows from an embedding of the language id, two fixed queries and the
text-normalisation id put before the frames, a SAN-M encoder of 70 layers
of width 512 and a projection onto 25,055 pieces. Trained weights make the query rows
name a language, an emotion, an event and a text-normalisation choice; the
random ones get a bias per query row towards the tags of its kind (random
amounts, so that every candidate has its own score), and the blank is
raised so that the frames mix blanks and pieces.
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
import sanm  # noqa: E402
import sensedadez_reference  # noqa: E402
import torch_parity  # noqa: E402

WIDTH = 512
QUERIES = 4
WORD_START = "\u2581"
TEXT_NORMS = ["withitn", "woitn"]


def pieces(size):
    """Blank, the tags (languages, emotions, events, text normalisation),
    then words, word parts and CJK characters."""
    tags = (sensedadez_reference.LANGUAGES + sensedadez_reference.EMOTIONS + sensedadez_reference.EVENTS
            + TEXT_NORMS)
    out = ["<unk>"] + ["<|%s|>" % t for t in tags]
    for i in range(len(out), size):
        kind = i % 5
        out.append(WORD_START + "w%d" % i if kind == 0 else "p%d" % i if kind == 1 else chr(0x4E00 + i % 20000))
    return out


class Preprocessor(nn.Module):
    def __init__(self):
        super().__init__()
        self.front = sanm.LfrFrontEnd()

    def forward(self, waveform: Tensor) -> Dict[str, Tensor]:
        return {"features": self.front(waveform)}


class Encoder(nn.Module):
    def __init__(self, layers: int, vocabulary: int):
        super().__init__()
        self.queries = nn.Embedding(16, sanm.FEATURES)
        self.encoder = sanm.SanmEncoder(layers)
        self.project = nn.Linear(WIDTH, vocabulary)
        self.register_buffer("query_bias", torch.zeros(QUERIES, vocabulary))

    def forward(self, speech: Tensor, speech_lengths: Tensor, language: Tensor,
                textnorm: Tensor) -> Dict[str, Tensor]:
        ids = torch.cat([language.long(), torch.tensor([1, 2]), textnorm.long()]).clamp(0, 15)
        x = torch.cat([self.queries(ids).unsqueeze(0), speech], 1)
        logits = self.project(self.encoder(x, speech_lengths + 4))
        return {"ctc_logits": torch.cat([logits[:, :4] + self.query_bias, logits[:, 4:]], 1)}


def export(folder, names):
    torch_parity.seed(144)
    size = int(names.get("vocabularySize", 25055))
    vocabulary = pieces(size)
    torch_parity.save_folder(Preprocessor(), os.path.join(folder, names["preprocessor"]),
                             [("waveform", "float32", [1, -1])])
    encoder = Encoder(int(names.get("layers", 70)), size).eval()
    index = {p: i for i, p in enumerate(vocabulary)}
    kinds = [sensedadez_reference.LANGUAGES, sensedadez_reference.EMOTIONS, sensedadez_reference.EVENTS, TEXT_NORMS]
    with torch.no_grad():
        for row, kind in enumerate(kinds):
            for name in kind:
                encoder.query_bias[row, index["<|%s|>" % name]] = 20.0 + 2.0 * float(torch.rand(1))
        # Raise the blank to the median margin of the best piece over it on
        # noise, so that about half the frames are blank.
        noise = 0.1 * torch.randn(1, 160000)
        features = Preprocessor()(noise * 32768.0)["features"]
        frames = features.shape[1]
        logits = encoder(features, torch.tensor([frames], dtype=torch.int32), torch.tensor([0], dtype=torch.int32),
                         torch.tensor([15], dtype=torch.int32))["ctc_logits"][0, 4:]
        margin = logits[:, 1:].max(dim=1).values - logits[:, 0]
        encoder.project.bias[0] += float(torch.median(margin))
    frame_counts = names.get("frameCounts", [250, 500])
    speech = os.path.join(folder, names["encoder"])
    torch_parity.save_folder(encoder, speech,
                             [("speech", "float32", [1, -1, sanm.FEATURES]), ("speech_lengths", "int32", [1]),
                              ("language", "int32", [1]), ("textnorm", "int32", [1])])
    # The frame counts the encoder was exported for, as enumerated shapes.
    metadata = torch_parity.read_json(os.path.join(speech, "metadata.json"))
    metadata["inputs"][0]["enumeratedShapes"] = [[1, n, sanm.FEATURES] for n in frame_counts]
    torch_parity.write_json(os.path.join(speech, "metadata.json"), metadata)
    torch_parity.write_json(os.path.join(folder, names["vocabulary"]), vocabulary)


class Models:
    def __init__(self, folder, names):
        self.preprocessor = torch_parity.load(os.path.join(folder, names["preprocessor"]))
        self.encoder = torch_parity.load(os.path.join(folder, names["encoder"]))
        self.vocabulary = torch_parity.read_json(os.path.join(folder, names["vocabulary"]))
        metadata = torch_parity.read_json(os.path.join(folder, names["encoder"], "metadata.json"))
        self.frame_counts = sorted(shape[1] for shape in metadata["inputs"][0]["enumeratedShapes"])
        self.candidates = sensedadez_reference.candidates(self.vocabulary)


def transcribe_clip(models, audio, language, textnorm):
    """The recogniser's steps: features, the encoder on the smallest frame
    count it takes that holds them (cut to the largest), then the greedy
    decoding, tags and scores over the query rows and the valid frames."""
    # Audio too short for one frame is not put to the encoder: nothing heard.
    nothing = {"raw": "", "tags": [], "text": "", "language": None,
               "scores": {"language": [], "emotion": [], "event": []}, "frames": 0, "validRows": 0}
    if len(audio) == 0:
        return nothing
    features = models.preprocessor(torch.from_numpy(audio).unsqueeze(0) * 32768.0)["features"]
    if features.shape[1] == 0:
        return nothing
    limit = models.frame_counts[-1]
    frames = min(int(features.shape[1]), limit)
    bucket = next((b for b in models.frame_counts if b >= frames), limit)
    speech = torch.zeros(1, bucket, sanm.FEATURES)
    speech[0, :frames] = features[0, :frames]
    logits = models.encoder(speech, torch.tensor([frames], dtype=torch.int32),
                            torch.tensor([language], dtype=torch.int32),
                            torch.tensor([textnorm], dtype=torch.int32))["ctc_logits"].numpy()
    result = sensedadez_reference.decode(logits, frames + QUERIES, models.vocabulary, models.candidates)
    result.update({"frames": frames, "validRows": frames + QUERIES})
    return result


def transcribe(folder, names, request):
    torch_parity.set_threads(int(request.get("threads", 0)))
    models = Models(folder, names)
    clips = [np.load(path).astype(np.float32) for path in request["audio"]]
    settings = request.get("settings", [[0, 15]])
    best = None
    runs = []
    with torch.no_grad():
        for _ in range(max(1, int(request.get("repeats", 1)))):
            with torch_parity.Stopwatch() as watch:
                runs = [[transcribe_clip(models, clip, language, textnorm) for clip in clips]
                        for language, textnorm in settings]
            best = watch.wall if best is None else min(best, watch.wall)
    torch_parity.write_json(request["output"], {"runs": runs, "seconds": best})


def steps(request):
    logits = np.load(request["logits"]).astype(np.float32)
    times = []
    for _ in range(int(request.get("runs", 20))):
        with torch_parity.Stopwatch() as watch:
            ids = np.argmax(logits, axis=1)
            keep = (ids != 0) & np.concatenate([[True], ids[1:] != ids[:-1]])
            ids[keep].tolist()
        times.append(watch.wall * 1000.0)
    torch_parity.write_json(request["output"], {"decode": sorted(times)[len(times) // 2]})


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
