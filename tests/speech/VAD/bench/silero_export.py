"""A random-weight model of the Silero detector's real size, for the benchmark.

    silero_export.py FOLDER

Writes FOLDER/model.pt (TorchScript) and FOLDER/metadata.json with the
detector's contract: "audio_input" [1, 4160] (64 context samples and a
256 ms chunk), "hidden_state" and "cell_state" [1, 128]; outputs
"vad_output", "new_hidden_state", "new_cell_state". Inside, the layers of
the published small detector (about 310,000 weights): a learned short-time
transform (258 filters of 256 samples every 128), four convolutions
(129→128→64→64→128, two of them halving the frame rate), an LSTM cell of
128 carried over the chunk's eight steps, and a sigmoid head.
"""

import json
import os
import sys
from typing import Dict

import torch


class RandomSilero(torch.nn.Module):
    def __init__(self):
        super().__init__()
        self.stft = torch.nn.Conv1d(1, 258, kernel_size=256, stride=128, bias=False)
        self.encoder = torch.nn.Sequential(
            torch.nn.Conv1d(129, 128, 3, padding=1), torch.nn.ReLU(),
            torch.nn.Conv1d(128, 64, 3, stride=2, padding=1), torch.nn.ReLU(),
            torch.nn.Conv1d(64, 64, 3, stride=2, padding=1), torch.nn.ReLU(),
            torch.nn.Conv1d(64, 128, 3, padding=1), torch.nn.ReLU())
        self.cell = torch.nn.LSTMCell(128, 128)
        self.head = torch.nn.Conv1d(128, 1, 1)

    def forward(self, audio_input, hidden_state, cell_state) -> Dict[str, torch.Tensor]:
        x = torch.nn.functional.pad(audio_input.unsqueeze(1), [64, 64], mode="reflect")
        spectrum = self.stft(x)
        magnitude = torch.sqrt(spectrum[:, 0:129, :] ** 2 + spectrum[:, 129:258, :] ** 2)
        features = self.encoder(magnitude)
        h = hidden_state
        c = cell_state
        for t in range(features.size(2)):
            h, c = self.cell(features[:, :, t], (h, c))
        probability = torch.sigmoid(self.head(torch.relu(h).unsqueeze(2))).reshape(1, 1)
        return {"vad_output": probability, "new_hidden_state": h, "new_cell_state": c}


def main():
    folder = sys.argv[1]
    torch.manual_seed(3)
    os.makedirs(folder, exist_ok=True)
    model = RandomSilero().eval()
    torch.jit.script(model).save(os.path.join(folder, "model.pt"))
    with open(os.path.join(folder, "metadata.json"), "w") as f:
        json.dump({"inputs": [{"name": "audio_input", "dataType": "float32", "shape": [1, 4160]},
                              {"name": "hidden_state", "dataType": "float32", "shape": [1, 128]},
                              {"name": "cell_state", "dataType": "float32", "shape": [1, 128]}]}, f)
    print(sum(p.numel() for p in model.parameters()))


if __name__ == "__main__":
    main()
