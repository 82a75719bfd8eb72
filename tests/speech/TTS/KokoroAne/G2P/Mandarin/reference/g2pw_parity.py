"""A g2pW-shaped polyphone classifier with random weights, and a reference
of how its scores choose a reading.

  export FOLDER NAMES.json   writes FOLDER/<model> (TorchScript "model.pt"
                             and "metadata.json" declaring the six inputs
                             and "probs"); NAMES: model, vocab_size, labels,
                             chars, length, hidden, layers, heads, seed
  choose FOLDER NAMES.json REQUEST.json
                             REQUEST: vocab (tokens by id), labels (catalogue
                             labels by index), label_pinyin (each label's
                             reading as tone-digit pinyin), candidates
                             (character -> label indices), char_index,
                             taiwan (character -> label -> mainland label),
                             mainland_pinyin (mainland label -> reading),
                             cases ([{chars, targets, readings: {position:
                             [tone-digit pinyin, default first]}}]), output;
                             answer: for each case, position -> label

The classifier is BERT's: word, position and token-type embeddings,
post-norm transformer layers over the masked sentence; the hidden state of
the target character's token, joined with an embedding of the character,
goes through a linear layer to one logit per label; labels outside the
character's candidates are masked out before the softmax.

The choice follows the rules of the front end's polyphone step, written
here over pinyin readings instead of phoneme symbols: scores are summed per
reading the dictionary allows (a label spelling another reading counts for
the default, a Taiwan label for its mainland reading), and a reading other
than the default answers with its label; without dictionary readings the
best candidate answers.
"""

import math
import os
import sys
from typing import Dict

import torch
from torch import Tensor, nn

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "..", "..", "support", "TorchParity"))
import torch_parity  # noqa: E402


class Layer(nn.Module):
    def __init__(self, hidden: int, heads: int):
        super().__init__()
        self.heads = heads
        self.qkv = nn.Linear(hidden, 3 * hidden)
        self.out = nn.Linear(hidden, hidden)
        self.norm1 = nn.LayerNorm(hidden, eps=1e-12)
        self.up = nn.Linear(hidden, 4 * hidden)
        self.down = nn.Linear(4 * hidden, hidden)
        self.norm2 = nn.LayerNorm(hidden, eps=1e-12)

    def forward(self, x: Tensor, bias: Tensor) -> Tensor:
        b, t, h = x.shape
        d = h // self.heads
        qkv = self.qkv(x).view(b, t, 3, self.heads, d).permute(2, 0, 3, 1, 4)
        q, k, v = qkv[0], qkv[1], qkv[2]
        scores = torch.matmul(q, k.transpose(-1, -2)) / math.sqrt(d) + bias
        context = torch.matmul(torch.softmax(scores, dim=-1), v).transpose(1, 2).reshape(b, t, h)
        x = self.norm1(x + self.out(context))
        return self.norm2(x + self.down(torch.nn.functional.gelu(self.up(x))))


class G2pw(nn.Module):
    def __init__(self, sizes):
        super().__init__()
        hidden = sizes["hidden"]
        self.words = nn.Embedding(sizes["vocab_size"], hidden)
        self.positions = nn.Embedding(sizes["length"], hidden)
        self.types = nn.Embedding(2, hidden)
        self.norm = nn.LayerNorm(hidden, eps=1e-12)
        self.layers = nn.ModuleList([Layer(hidden, sizes["heads"]) for _ in range(sizes["layers"])])
        self.chars = nn.Embedding(sizes["chars"], hidden)
        self.classifier = nn.Linear(2 * hidden, sizes["labels"])

    def forward(self, input_ids: Tensor, attention_mask: Tensor, token_type_ids: Tensor, phoneme_mask: Tensor,
                char_ids: Tensor, position_ids: Tensor) -> Dict[str, Tensor]:
        ids = input_ids.long()
        t = ids.shape[1]
        steps = torch.arange(t, device=ids.device).unsqueeze(0)
        x = self.norm(self.words(ids) + self.positions(steps) + self.types(token_type_ids.long()))
        bias = (1.0 - attention_mask.float())[:, None, None, :] * -10000.0
        for layer in self.layers:
            x = layer(x, bias)
        target = x[0, position_ids.long()]
        joined = torch.cat([target, self.chars(char_ids.long())], dim=-1)
        logits = self.classifier(joined) + (1.0 - phoneme_mask) * -10000.0
        return {"probs": torch.softmax(logits, dim=-1)}


def export(folder, names):
    torch_parity.seed(names.get("seed", 7))
    module = G2pw(names)
    path = os.path.join(folder, names["model"])
    length, labels = names["length"], names["labels"]
    torch_parity.save_folder(module, path, [
        ("input_ids", "int32", [1, length]), ("attention_mask", "int32", [1, length]),
        ("token_type_ids", "int32", [1, length]), ("phoneme_mask", "float32", [1, labels]),
        ("char_ids", "int32", [1]), ("position_ids", "int32", [1])])
    metadata = torch_parity.read_json(os.path.join(path, "metadata.json"))
    metadata["outputs"] = [{"name": "probs", "dataType": "float32", "shape": [1, labels]}]
    torch_parity.write_json(os.path.join(path, "metadata.json"), metadata)


def encode(chars, vocab, length):
    ids = [vocab["[CLS]"]]
    positions = []
    for c in chars:
        if c.isspace():
            positions.append(len(ids))
            continue
        if len(ids) > length - 2:
            break
        positions.append(len(ids))
        ids.append(vocab.get(c, vocab["[UNK]"]))
    ids.append(vocab["[SEP]"])
    mask = [1] * len(ids) + [0] * (length - len(ids))
    ids += [vocab["[PAD]"]] * (length - len(ids))
    return ids, mask, positions


def neutral(reading):
    return reading[:-1] + "5"


def bins(char, readings, request):
    """label index -> reading, reading -> label, default; or None."""
    if not readings:
        return None
    default = readings[0]
    allowed = set(readings) | {neutral(r) for r in readings}
    key_for_label, label_for_key, matches = {}, {}, False
    pinyin = request["label_pinyin"]
    taiwan = request["taiwan"].get(char, {})
    for index in request["candidates"][char]:
        label, reading = request["labels"][index], pinyin[index]
        if reading in allowed:
            key_for_label[index] = reading
            label_for_key[reading] = label
        elif label in taiwan:
            mainland = taiwan[label]
            key = request["mainland_pinyin"][mainland]
            key_for_label[index] = key
            label_for_key.setdefault(key, mainland)
        else:
            key_for_label[index] = default
        if reading == default or reading[:-1] == default[:-1]:
            matches = True
    if not matches or len(set(key_for_label.values())) < 2:
        return None
    return key_for_label, label_for_key, default


def choose(module, request, case, length):
    vocab = {token: i for i, token in enumerate(request["vocab"])}
    ids, mask, positions = encode(case["chars"], vocab, length)
    labels = len(request["labels"])
    answers = {}
    with torch.no_grad():
        for p in case["targets"]:
            if p < 0 or p >= len(case["chars"]) or p >= len(positions):
                continue
            c = case["chars"][p]
            candidates = request["candidates"].get(c)
            if not candidates or c not in request["char_index"]:
                continue
            chosen = None
            readings = case["readings"].get(str(p))
            if readings is not None:
                chosen = bins(c, readings, request)
                if chosen is None:
                    continue
            phoneme_mask = [0.0] * labels
            for i in candidates:
                phoneme_mask[i] = 1.0
            probs = module(torch.tensor([ids], dtype=torch.int32), torch.tensor([mask], dtype=torch.int32),
                           torch.zeros(1, length, dtype=torch.int32), torch.tensor([phoneme_mask]),
                           torch.tensor([request["char_index"][c]], dtype=torch.int32),
                           torch.tensor([positions[p]], dtype=torch.int32))["probs"].reshape(-1).tolist()
            if chosen is not None:
                key_for_label, label_for_key, default = chosen
                sums = {}
                for index, key in key_for_label.items():
                    if index < len(probs) and math.isfinite(probs[index]):
                        sums[key] = sums.get(key, 0.0) + probs[index]
                if not sums:
                    continue
                best = max(sums, key=lambda k: sums[k])
                if best != default and best in label_for_key:
                    answers[str(p)] = label_for_key[best]
            else:
                best = candidates[0]
                best_score = -math.inf
                for i in candidates:
                    if i < len(probs) and probs[i] > best_score:
                        best, best_score = i, probs[i]
                answers[str(p)] = request["labels"][best]
    return answers


def main():
    command, folder, names_file = sys.argv[1], sys.argv[2], sys.argv[3]
    names = torch_parity.read_json(names_file)
    if command == "export":
        export(folder, names)
        return
    request = torch_parity.read_json(sys.argv[4])
    module = torch_parity.load(os.path.join(folder, names["model"]))
    answers = [choose(module, request, case, names["length"]) for case in request["cases"]]
    torch_parity.write_json(request["output"], {"answers": answers})


if __name__ == "__main__":
    main()
