#!/usr/bin/env python3
"""How style.json was made: one style row for Kokoro, whose export comes
with no voice.

    fit_style.py SET_FOLDER WHISPER_FOLDER TOKENIZER_JSON OUT.json [--steps N] [--rate R]

The zero style (or any row drawn at random) speaks noise. This fits the 256
values by gradient descent, from zero, so that a recogniser hears four
calibration sentences of its own (none of the test's): SET_FOLDER is the
converted stage set (tools/kokoro-convert), chained here with its
durations held fixed at each step; WHISPER_FOLDER is openai/whisper-tiny
(multilingual), whose loss on the sentence's text is what is lowered. The
tests score with another model (whisper-tiny.en), and the engine and the
export's own graph both speak with the same row, so the row favours
neither side. Run once by hand in the test venv (torch 2, transformers);
not part of the suite. 200 steps took about 8 minutes on two cores.
"""

import argparse
import json
import subprocess

CALIBRATION = [
    "Turn left at the next corner and walk two blocks.",
    "She keeps a small garden behind the old house.",
    "The train was late again this morning.",
    "Could you bring me a glass of water, please?",
]
SPELLING = [("eɪ", "A"), ("aɪ", "I"), ("oʊ", "O"), ("aʊ", "W"), ("ɔɪ", "Y"), ("dʒ", "ʤ"), ("tʃ", "ʧ"), ("ɝ", "ɜɹ")]


def phonemes(text):
    out = " ".join(subprocess.run(["espeak-ng", "-q", "--ipa", "-v", "en-us", text], capture_output=True,
                                  text=True, check=True).stdout.split())
    for ipa, symbol in SPELLING:
        out = out.replace(ipa, symbol)
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("set", help="the converted stage folder")
    parser.add_argument("whisper", help="openai/whisper-tiny's folder")
    parser.add_argument("tokenizer", help="the export's tokenizer.json")
    parser.add_argument("out")
    parser.add_argument("--steps", type=int, default=200)
    parser.add_argument("--rate", type=float, default=0.02)
    args = parser.parse_args()

    import numpy as np
    import torch
    from transformers import WhisperForConditionalGeneration, WhisperProcessor

    torch.set_num_threads(2)
    vocab = json.load(open(args.tokenizer, encoding="utf-8"))["model"]["vocab"]
    stage = {n: torch.jit.load(f"{args.set}/Kokoro{n}.mlmodelc/model.pt")
             for n in ("Albert", "PostAlbert", "Alignment", "Prosody_v2", "Noise_v2", "Vocoder", "Tail_v2")}
    processor = WhisperProcessor.from_pretrained(args.whisper)
    whisper = WhisperForConditionalGeneration.from_pretrained(args.whisper).eval()
    for p in whisper.parameters():
        p.requires_grad_(False)
    processor.tokenizer.set_prefix_tokens(language="en", task="transcribe")
    mel = torch.tensor(processor.feature_extractor.mel_filters, dtype=torch.float32)
    window = torch.hann_window(400)

    def features(audio24k):
        # Whisper's log-mel features of the audio at 16 kHz (band-limited
        # by the spectrum), in torch so the loss reaches the style.
        n = audio24k.shape[0]
        m = n * 2 // 3
        audio = torch.fft.irfft(torch.fft.rfft(audio24k)[:m // 2 + 1], m) * (m / n)
        audio = torch.cat([audio, torch.zeros(480000 - m)])
        power = torch.stft(audio, 400, 160, window=window, return_complex=True)[:, :-1].abs() ** 2
        log = torch.log10(torch.clamp(mel.T @ power, min=1e-10))
        log = torch.maximum(log, log.max() - 8.0)
        return ((log + 4) / 4)[None]

    items = []
    for text in CALIBRATION:
        ids = torch.tensor([[0] + [vocab[c] for c in phonemes(text) if c in vocab] + [0]], dtype=torch.int32)
        labels = torch.tensor([processor.tokenizer(text.lower().rstrip(".?")).input_ids])
        with torch.no_grad():
            bert = stage["Albert"](ids, torch.ones_like(ids))["bert_dur"]
        items.append((ids, bert, labels))
    style = torch.zeros(1, 256, requires_grad=True)
    optimiser = torch.optim.Adam([style], lr=args.rate)
    for step in range(args.steps):
        ids, bert, labels = items[step % len(items)]
        prosody_style, timbre = style[:, 128:], style[:, :128]
        post = stage["PostAlbert"](bert, ids, prosody_style, torch.ones(1), torch.ones_like(ids))
        durations = torch.clamp(torch.round(post["duration"].detach()), min=1).to(torch.int32)
        aligned = stage["Alignment"](durations, post["d"], post["t_en"])
        curves = stage["Prosody_v2"](aligned["en"], prosody_style)
        # The harmonic source's phase has no useful gradient (atan of empty
        # bins): the pitch reaches the noise stage as a constant.
        source = stage["Noise_v2"](curves["F0"].detach(), timbre)
        x = stage["Vocoder"](aligned["asr"], curves["F0"], curves["N"], source["x_source_0"], source["x_source_1"],
                             timbre)["x_pre"]
        audio = stage["Tail_v2"](x)["audio"].reshape(-1)
        audio = audio / (audio.abs().max().detach() + 1e-6) * 0.5
        loss = whisper(input_features=features(audio), labels=labels).loss
        optimiser.zero_grad()
        loss.backward()
        optimiser.step()
        print(f"step {step}: loss {loss.item():.3f}", flush=True)
    json.dump({"style": [float(v) for v in style.detach().numpy().reshape(-1).astype(np.float32)]},
              open(args.out, "w"))


if __name__ == "__main__":
    main()
