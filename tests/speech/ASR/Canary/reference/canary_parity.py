"""A Canary-shaped model set with random weights, and a reference greedy
decoder over the same folders.

  export FOLDER NAMES.json   writes the preprocessor, encoder, decoder and
                             projection folders and the vocabulary under
                             FOLDER, named as NAMES says (keys preprocessor,
                             encoders, decoders, projection, vocabulary;
                             optional capacity, the decoder's sequence length)
  decode FOLDER NAMES.json REQUEST.json
                             REQUEST: audio (raw float32 samples at 16 kHz),
                             windows ([start, end) sample ranges), prompt,
                             encoder, decoder (folder names), merged (whether
                             to also decode the whole audio in overlapping
                             windows merged at their seams), threads, output;
                             answer: tokens per window, merged, seconds

Shapes: 128 mel bins every 10 ms (1,501 frames per 15 s window), an 8x
strided convolution to 188 frames of 1,024 channels and 2 transformer
layers; a 2-layer transformer decoder over the whole masked sequence
(self-attention causal and limited to the filled positions, cross-attention
to the valid encoder frames); a projection to 16,384 entries. The names may narrow the feed-forward
blocks ("ffn"), the encoder's depth ("encoder_layers") and factor the
tables ("table_rank").
"""

import os
import sys
import time

import numpy as np
import torch
from torch import Tensor, nn
from typing import Dict

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "support", "TorchParity"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "SlidingWindow", "bench"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "real"))
import torch_parity  # noqa: E402
from parakeet_tdt_peer import Preprocessor as MelPreprocessor  # noqa: E402
from reference import merged_windows  # noqa: E402

HIDDEN = 1024
FRAMES = 188
VOCAB = 16384
WINDOW = 240000
EOS = 3


class Preprocessor(nn.Module):
    def __init__(self):
        super().__init__()
        self.mel = MelPreprocessor()

    def forward(self, audio_signal: Tensor, audio_length: Tensor) -> Dict[str, Tensor]:
        out = self.mel(audio_signal, audio_length)
        return {"processed": out["mel"], "processed_length": out["mel_length"]}


def table(count: int, width: int, rank: int) -> nn.Module:
    """An embedding table, factored through RANK columns when RANK > 0 so
    that the saved folder stays small; seen from outside it is count x width."""
    if rank > 0:
        return nn.Sequential(nn.Embedding(count, rank), nn.Linear(rank, width, bias=False))
    return nn.Embedding(count, width)


class Encoder(nn.Module):
    def __init__(self, sizes):
        super().__init__()
        self.subsample = nn.Conv1d(128, HIDDEN, 8, stride=8, padding=3)
        self.layers = nn.TransformerEncoder(
            nn.TransformerEncoderLayer(HIDDEN, 8, sizes["ffn"], dropout=0.0, batch_first=True),
            sizes["encoder_layers"], enable_nested_tensor=False)

    def forward(self, features: Tensor, features_length: Tensor) -> Dict[str, Tensor]:
        x = self.subsample(features).transpose(1, 2)
        x = self.layers(x)
        length = torch.div(features_length + 7, 8, rounding_mode="floor")
        return {"encoder": x.transpose(1, 2).contiguous(), "encoder_length": length.int()}


class Decoder(nn.Module):
    def __init__(self, capacity: int, sizes):
        super().__init__()
        self.embed = table(VOCAB, HIDDEN, sizes["table_rank"])
        self.position = nn.Embedding(capacity, HIDDEN)
        self.layers = nn.TransformerDecoder(
            nn.TransformerDecoderLayer(HIDDEN, 8, sizes["ffn"], dropout=0.0, batch_first=True), 2)
        self.capacity = capacity

    def forward(self, input_ids: Tensor, decoder_mask: Tensor, encoder_embeddings: Tensor,
                encoder_mask: Tensor) -> Dict[str, Tensor]:
        n = input_ids.shape[1]
        positions = torch.arange(n, device=input_ids.device)
        x = self.embed(input_ids.long()) + self.position(positions).unsqueeze(0)
        causal = torch.triu(torch.full([n, n], float("-inf")), 1)
        out = self.layers(x, encoder_embeddings, tgt_mask=causal, tgt_key_padding_mask=decoder_mask < 0.5,
                          memory_key_padding_mask=encoder_mask < 0.5)
        return {"decoder": out}


class Projection(nn.Module):
    def __init__(self, sizes):
        super().__init__()
        rank = sizes["table_rank"]
        self.out = (nn.Sequential(nn.Linear(HIDDEN, rank, bias=False), nn.Linear(rank, VOCAB)) if rank > 0
                    else nn.Linear(HIDDEN, VOCAB))

    def forward(self, hidden: Tensor) -> Dict[str, Tensor]:
        return {"logits": self.out(hidden)}


def export(folder, names):
    torch_parity.seed(41)
    capacity = int(names.get("capacity", 128))
    torch_parity.save_folder(Preprocessor(), os.path.join(folder, names["preprocessor"]),
                             [("audio_signal", "float32", [1, WINDOW]), ("audio_length", "int32", [1])])
    # The inner sizes are free: a test narrows them to stay in seconds, the
    # benchmark keeps the full ones. The shapes the recogniser reads are fixed.
    sizes = {"ffn": int(names.get("ffn", 4 * HIDDEN)), "encoder_layers": int(names.get("encoder_layers", 2)),
             "table_rank": int(names.get("table_rank", 0))}
    encoder = Encoder(sizes)
    decoder = Decoder(capacity, sizes)
    # Every precision's names hold the same weights: parity per name.
    for name in names["encoders"]:
        torch_parity.save_folder(encoder, os.path.join(folder, name),
                                 [("features", "float32", [1, 128, -1]), ("features_length", "int32", [1])])
    for name in names["decoders"]:
        torch_parity.save_folder(decoder, os.path.join(folder, name),
                                 [("input_ids", "int32", [1, capacity]), ("decoder_mask", "float32", [1, capacity]),
                                  ("encoder_embeddings", "float32", [1, FRAMES, HIDDEN]),
                                  ("encoder_mask", "float32", [1, FRAMES])])
    torch_parity.save_folder(Projection(sizes), os.path.join(folder, names["projection"]),
                             [("hidden", "float32", [1, HIDDEN])])
    vocab = {str(i): "\u2581w%d" % i for i in range(VOCAB)}
    torch_parity.write_json(os.path.join(folder, names["vocabulary"]), vocab)


class Reference:
    """The greedy window decoder: the whole sequence re-run every step, the
    hidden state of the last filled position projected, EOS stops."""

    def __init__(self, folder, names, request):
        self.pre = torch_parity.load(os.path.join(folder, names["preprocessor"]))
        self.enc = torch_parity.load(os.path.join(folder, request["encoder"]))
        self.dec = torch_parity.load(os.path.join(folder, request["decoder"]))
        self.proj = torch_parity.load(os.path.join(folder, names["projection"]))
        self.capacity = int(names.get("capacity", 128))
        self.prompt = [int(t) for t in request["prompt"]]

    def window(self, samples):
        signal = torch.zeros(1, WINDOW)
        signal[0, :len(samples)] = torch.from_numpy(samples)
        out = self.pre(signal, torch.tensor([len(samples)], dtype=torch.int32))
        enc = self.enc(out["processed"], out["processed_length"][:1].int())
        frames = enc["encoder"]
        valid = int(enc["encoder_length"].reshape(-1)[0]) if "encoder_length" in enc else FRAMES
        valid = min(max(valid, 1), FRAMES)
        embeddings = frames[:, :, :FRAMES].transpose(1, 2).contiguous()
        encoder_mask = torch.zeros(1, FRAMES)
        encoder_mask[0, :valid] = 1.0
        ids = torch.zeros(1, self.capacity, dtype=torch.int32)
        mask = torch.zeros(1, self.capacity)
        n = min(len(self.prompt), self.capacity)
        ids[0, :n] = torch.tensor(self.prompt[:n], dtype=torch.int32)
        mask[0, :n] = 1.0
        tokens = []
        if len(self.prompt) >= self.capacity:
            return tokens
        pos = len(self.prompt)
        while pos < self.capacity:
            hidden = self.dec(ids, mask, embeddings, encoder_mask)["decoder"][:, pos - 1, :]
            logits = self.proj(hidden.contiguous())["logits"].reshape(-1)
            token = int(torch.argmax(logits))
            if token == EOS:
                break
            tokens.append(token)
            ids[0, pos] = token
            mask[0, pos] = 1.0
            pos += 1
        return tokens


def decode(folder, names, request):
    torch_parity.set_threads(int(request.get("threads", 0)))
    audio = np.fromfile(request["audio"], dtype=np.float32)
    reference = Reference(folder, names, request)
    answer = {}
    with torch.no_grad(), torch_parity.Stopwatch() as watch:
        answer["windows"] = [reference.window(audio[s:e]) for (s, e) in request.get("windows", [])]
        if request.get("merged"):
            answer["merged"] = merged_windows(audio, reference.window)
    answer["seconds"] = watch.wall
    torch_parity.write_json(request["output"], answer)


def main():
    command, folder = sys.argv[1], sys.argv[2]
    names = torch_parity.read_json(sys.argv[3])
    if command == "export":
        export(folder, names)
    elif command == "decode":
        decode(folder, names, torch_parity.read_json(sys.argv[4]))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
