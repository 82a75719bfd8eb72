#!/usr/bin/env python3
"""The preparer of the real-weights tests: it keeps a fetched file only when
its bytes are the hub's, trusts its cache only while the files are as they
arrived, and says it skipped, and why, when the hub does not answer."""

import json
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import prepare  # noqa: E402
import realcommon as rc  # noqa: E402

CONTENT = b'{"d_model": 384}\n'


class Hashes(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.file = Path(self.dir.name) / "config.json"
        self.file.write_bytes(CONTENT)

    def tearDown(self):
        self.dir.cleanup()

    def test_etags(self):
        import hashlib

        sha256 = hashlib.sha256(CONTENT).hexdigest()
        git = hashlib.sha1(b"blob %d\0" % len(CONTENT) + CONTENT).hexdigest()
        cases = [
            (sha256, True),
            (f'"{sha256}"', True),
            (git, True),
            (f'W/"{git}"', True),
            ("0" * 64, False),
            ("0" * 40, False),
            (sha256[:-1] + ("0" if sha256[-1] != "0" else "1"), False),
        ]
        for etag, matches in cases:
            with self.subTest(etag=etag):
                self.assertEqual(prepare.matches_etag(self.file, etag), matches)

    def test_a_kept_folder_is_trusted_only_while_its_files_are_as_they_arrived(self):
        folder = Path(self.dir.name)
        record = {"files": {"config.json": {"size": len(CONTENT), "sha256": rc.sha256_file(self.file)}}}
        self.assertTrue(prepare.intact(folder, record, ["config.json"]))
        self.assertFalse(prepare.intact(folder, record, ["config.json", "model.safetensors"]))
        self.file.write_bytes(CONTENT.replace(b"384", b"385"))  # same size, other bytes
        self.assertFalse(prepare.intact(folder, record, ["config.json"]))
        self.file.write_bytes(CONTENT + b" ")
        self.assertFalse(prepare.intact(folder, record, ["config.json"]))
        self.file.unlink()
        self.assertFalse(prepare.intact(folder, record, ["config.json"]))


class WithoutTheHub(unittest.TestCase):
    def run_prepare(self, ci):
        with tempfile.TemporaryDirectory() as cache:
            env = {k: v for k, v in os.environ.items() if k != "CI"}
            # Nothing listens on the discard port of the loopback address.
            env.update(VD_REAL_CACHE=cache, HF_ENDPOINT="http://127.0.0.1:9", HF_HUB_ETAG_TIMEOUT="10",
                       HF_HUB_DOWNLOAD_TIMEOUT="10")
            if ci:
                env["CI"] = "true"
            done = subprocess.run([sys.executable, str(HERE / "prepare.py"), "--no-sentences", "--timeout", "120"],
                                  capture_output=True, text=True, env=env, timeout=180)
            return done, sorted(p.name for p in Path(cache).rglob("*") if p.is_file() and p.name != ".prepare.lock")

    def test_it_skips_and_says_why_and_in_ci_fails(self):
        done, files = self.run_prepare(ci=False)
        self.assertEqual(done.returncode, rc.SKIPPED, done.stdout + done.stderr)
        self.assertTrue(done.stdout.startswith("skipped: "), done.stdout)
        if "no test venv" not in done.stdout:
            self.assertIn("cannot reach the hub", done.stdout)
            self.assertNotIn("Traceback", done.stderr)
        self.assertEqual(files, [])
        done, _ = self.run_prepare(ci=True)
        self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
        self.assertIn("failed: ", done.stderr)


if __name__ == "__main__":
    unittest.main()
