#!/usr/bin/env python3
"""The model converters' folder and command line, on the Whisper converter:
a conversion that fails part way leaves no half folder and keeps the one
that was there; a wrong call and a failure say so in one line. Each
converter's usage names its own inputs and options, and the Parakeet
converter's unified kind refuses a checkpoint it cannot read that way."""

import contextlib
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOLS = Path(__file__).resolve().parents[2] / "tools"
CONVERTER = TOOLS / "whisper-convert"
sys.path.insert(0, str(TOOLS))
import mlprogram  # noqa: E402


def run(*args, converter=CONVERTER):
    return subprocess.run([sys.executable, str(converter), *map(str, args)], capture_output=True, text=True,
                          timeout=120)


def snapshot_without_weights(folder):
    """A Whisper snapshot whose settings are whole but whose weights file holds
    no tensor: the front end converts, the encoder does not."""
    folder.mkdir()
    (folder / "config.json").write_text(json.dumps({
        "model_type": "whisper", "num_mel_bins": 8, "d_model": 8, "encoder_layers": 1,
        "encoder_attention_heads": 2, "encoder_ffn_dim": 16, "max_source_positions": 10}))
    (folder / "preprocessor_config.json").write_text(json.dumps({
        "n_fft": 64, "hop_length": 16, "sampling_rate": 16000, "feature_size": 8, "n_samples": 320}))
    (folder / "tokenizer.json").write_text("{}")
    (folder / "tokenizer_config.json").write_text("{}")
    header = b"{}"
    (folder / "model.safetensors").write_bytes(struct.pack("<Q", len(header)) + header)


def tree(folder):
    """Every file below FOLDER with its bytes."""
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


class FolderTest(unittest.TestCase):
    def setUp(self):
        self.work = Path(tempfile.mkdtemp())
        self.snapshot = self.work / "snapshot"
        snapshot_without_weights(self.snapshot)
        self.out = self.work / "model"

    def tearDown(self):
        subprocess.run(["rm", "-rf", str(self.work)], check=False)

    def assert_fails_naming_the_weights(self, result):
        self.assertEqual(result.returncode, 1, result.stderr)
        lines = result.stderr.strip().splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith("error: "), lines[0])
        self.assertIn(str(self.snapshot / "model.safetensors"), lines[0])

    def test_a_conversion_that_fails_part_way_leaves_no_folder(self):
        self.assert_fails_naming_the_weights(run(self.snapshot, self.out))
        self.assertEqual(sorted(os.listdir(self.work)), ["snapshot"])

    def test_a_failed_conversion_keeps_the_folder_that_was_there(self):
        (self.out / "AudioEncoder.mlmodelc").mkdir(parents=True)
        (self.out / "AudioEncoder.mlmodelc" / "model.mil").write_bytes(b"program 1.0\n")
        (self.out / "tokenizer.json").write_bytes(b'{"kept": true}')
        before = tree(self.out)
        self.assert_fails_naming_the_weights(run(self.snapshot, self.out))
        self.assertEqual(tree(self.out), before)
        self.assertEqual(sorted(os.listdir(self.work)), ["model", "snapshot"])


class CommandLineTest(unittest.TestCase):
    def test_calls(self):
        # (arguments, status, the stream that speaks, what it starts with)
        cases = [
            ((), 2, "stderr", "error: usage: whisper-convert SNAPSHOT_DIR OUT_DIR"),
            (("one",), 2, "stderr", "error: usage: whisper-convert SNAPSHOT_DIR OUT_DIR"),
            (("a", "b", "c"), 2, "stderr", "error: usage: whisper-convert SNAPSHOT_DIR OUT_DIR"),
            (("--help",), 0, "stdout", "Write a Whisper checkpoint as the model folder"),
            (("/nonexistent/snapshot", "/nonexistent/out"), 1, "stderr", "error: /nonexistent/snapshot"),
        ]
        for args, status, stream, opening in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertTrue(getattr(result, stream).startswith(opening), getattr(result, stream))


class UsageTest(unittest.TestCase):
    def call(self, argv, usage, flags):
        """converter_main's status, what it printed and what it converted."""
        calls = []
        stderr = io.StringIO()
        with contextlib.redirect_stderr(stderr):
            status = mlprogram.converter_main(["tool", *argv], "tool", "doc", lambda *a: calls.append(a),
                                              usage=usage, flags=flags)
        return status, stderr.getvalue().strip(), calls

    def test_each_converter_names_its_own_inputs_and_options(self):
        # (argv, usage, flags, status, message, the conversion's arguments)
        voice = "error: usage: tool VOICE.onnx OUT_DIR"
        unified = "error: usage: tool [--unified] SNAPSHOT_DIR OUT_DIR"
        cases = [
            (("one",), "VOICE.onnx OUT_DIR", (), 2, voice, []),
            (("a", "b"), "VOICE.onnx OUT_DIR", (), 0, "", [("a", "b")]),
            (("--unified", "a", "b"), "SNAPSHOT_DIR OUT_DIR", ("--unified",), 0, "", [("a", "b", {"--unified"})]),
            (("a", "--unified", "b"), "SNAPSHOT_DIR OUT_DIR", ("--unified",), 0, "", [("a", "b", {"--unified"})]),
            (("a", "b"), "SNAPSHOT_DIR OUT_DIR", ("--unified",), 0, "", [("a", "b", set())]),
            (("--unified", "a"), "SNAPSHOT_DIR OUT_DIR", ("--unified",), 2, unified, []),
            (("--unified", "--unified", "a", "b"), "SNAPSHOT_DIR OUT_DIR", ("--unified",), 2, unified, []),
            (("--tdt", "a", "b"), "SNAPSHOT_DIR OUT_DIR", ("--unified",), 2, unified, []),
            (("--unified", "a", "b"), "VOICE.onnx OUT_DIR", (), 2, voice, []),
        ]
        for argv, usage, flags, status, message, calls in cases:
            with self.subTest(argv=argv, flags=flags):
                self.assertEqual(self.call(argv, usage, flags), (status, message, calls))

    def test_the_parakeet_converter_says_its_option(self):
        for argv in (("one",), ("--unified", "one"), ("--ctc", "a", "b")):
            with self.subTest(argv=argv):
                result = run(*argv, converter=TOOLS / "parakeet-convert")
                self.assertEqual((result.returncode, result.stderr.strip()),
                                 (2, "error: usage: parakeet-convert [--unified] SNAPSHOT_DIR OUT_DIR"))


def transducer_snapshot(folder, config=None, features=None):
    """A TDT snapshot whose settings are the unified recogniser's (with CONFIG's
    and FEATURES' changes) and which holds no tensor or tokenizer."""
    folder.mkdir()
    settings = {"model_type": "parakeet_tdt", "vocab_size": 8193, "blank_token_id": 8192,
                "decoder_hidden_size": 640, "num_decoder_layers": 2, "durations": [0, 1, 2, 3, 4],
                "encoder_config": {"num_mel_bins": 128, "hidden_size": 1024}}
    settings.update(config or {})
    extractor = {"feature_size": 128, "hop_length": 160, "n_fft": 512, "win_length": 400, "preemphasis": 0.97,
                 "sampling_rate": 16000}
    extractor.update(features or {})
    (folder / "config.json").write_text(json.dumps(settings))
    (folder / "processor_config.json").write_text(json.dumps({"feature_extractor": extractor}))
    header = b"{}"
    (folder / "model.safetensors").write_bytes(struct.pack("<Q", len(header)) + header)


class UnifiedKindTest(unittest.TestCase):
    def test_a_checkpoint_the_recogniser_would_misread_is_refused_naming_the_setting(self):
        # The recogniser computes its own log-mel features and runs a 2 x 640
        # prediction network with the blank at 1024: a checkpoint made
        # otherwise would load and transcribe nonsense.
        cases = [
            ({}, {}, "{s}: no tokenizer.json"),  # every setting taken: the tokens are read next
            ({"num_decoder_layers": 1}, {}, "{s}/config.json: num_decoder_layers is 1; the recogniser takes 2"),
            ({"decoder_hidden_size": 320}, {}, "{s}/config.json: decoder_hidden_size is 320; the recogniser takes 640"),
            ({"encoder_config": {"num_mel_bins": 80, "hidden_size": 1024}}, {"feature_size": 80},
             "{s}/config.json: num_mel_bins is 80; the recogniser takes 128"),
            ({}, {"preemphasis": None}, "{s}/processor_config.json: preemphasis is 0.0; the recogniser's front end "
                                        "takes 0.97"),
            ({}, {"n_fft": 400}, "{s}/processor_config.json: n_fft is 400; the recogniser's front end takes 512"),
            ({}, {"win_length": 320}, "{s}/processor_config.json: win_length is 320; the recogniser's front end "
                                      "takes 400"),
            ({}, {"hop_length": 320}, "{s}/processor_config.json: hop_length is 320; the recogniser's front end "
                                      "takes 160"),
        ]
        for config, features, message in cases:
            with self.subTest(config=config, features=features), tempfile.TemporaryDirectory() as work:
                snapshot = Path(work) / "snapshot"
                transducer_snapshot(snapshot, config, features)
                result = run("--unified", snapshot, Path(work) / "model", converter=TOOLS / "parakeet-convert")
                self.assertEqual((result.returncode, result.stderr.strip()),
                                 (1, "error: " + message.format(s=snapshot)))
                self.assertEqual(sorted(os.listdir(work)), ["snapshot"])

    def test_a_checkpoint_without_a_transducer_is_refused_naming_its_settings(self):
        with tempfile.TemporaryDirectory() as work:
            snapshot = Path(work) / "snapshot"
            snapshot.mkdir()
            (snapshot / "config.json").write_text(json.dumps({"model_type": "parakeet_ctc", "encoder_config": {}}))
            out = Path(work) / "model"
            result = run("--unified", snapshot, out, converter=TOOLS / "parakeet-convert")
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertEqual(result.stderr.strip(), f"error: {snapshot}/config.json: model_type is 'parakeet_ctc', "
                                                    f"not parakeet_tdt")
            self.assertEqual(sorted(os.listdir(work)), ["snapshot"])


if __name__ == "__main__":
    unittest.main()
