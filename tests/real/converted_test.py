#!/usr/bin/env python3
"""converted.sh's converted_folder, with a stand-in converter: a kind of
folder chosen by a flag gets a folder of its own, converted with the flag,
and clearing old folders of one kind never takes another kind's."""

import json
import os
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = "vendor--model"

# Writes OUT with the arguments it was given.
CONVERTER = """import json, os, sys
os.makedirs(sys.argv[-1])
with open(os.path.join(sys.argv[-1], "args.json"), "w") as f:
    json.dump(sys.argv[1:-1], f)
"""


# Notes its run in RUNS, then waits for GO before writing OUT.
WAITING_CONVERTER = """import os, sys, time
with open(os.environ["RUNS"], "a") as f:
    f.write("run\\n")
while not os.path.exists(os.environ["GO"]):
    time.sleep(0.05)
os.makedirs(sys.argv[-1])
"""


class ConvertedFolder(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = Path(self.dir.name) / "checkout"
        (self.root / "tools").mkdir(parents=True)
        (self.root / "tools" / "shared.py").write_text("# a module the converters import\n")
        self.converter = self.root / "tools" / "model-convert"
        self.converter.write_text(CONVERTER)
        self.cache = Path(self.dir.name) / "cache"
        (self.cache / "hf" / REPO).mkdir(parents=True)
        (self.cache / "hf" / REPO / ".vd-files.json").write_text('{"model.safetensors": "abc"}')

    def tearDown(self):
        self.dir.cleanup()

    def script(self, *flag):
        extra = ' "" ' + " ".join(flag) if flag else ""
        return (f'root="{self.root}"; cache="{self.cache}"; python=/usr/bin/python3; '
                f'source "{HERE / "converted.sh"}"; converted_folder {REPO} "{self.converter}"{extra}')

    def convert(self, *flag):
        """The folder converted_folder prints, given FLAG (after no FILE)."""
        done = subprocess.run(["bash", "-c", self.script(*flag)], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return Path(done.stdout.strip())

    def converted(self):
        return sorted(p.name for p in (self.cache / "converted").iterdir())

    def test_a_flag_makes_a_folder_of_its_own_converted_with_it(self):
        plain = self.convert()
        unified = self.convert("--unified")
        self.assertEqual(plain.parent, self.cache / "converted")
        self.assertRegex(plain.name, rf"^{REPO}-[0-9a-f]{{16}}$")
        self.assertRegex(unified.name, rf"^{REPO}-unified-[0-9a-f]{{16}}$")
        self.assertEqual(json.loads((plain / "args.json").read_text()), [str(self.cache / "hf" / REPO)])
        self.assertEqual(json.loads((unified / "args.json").read_text()), ["--unified", str(self.cache / "hf" / REPO)])
        # Asked again, each is kept, not converted anew.
        os.remove(plain / "args.json")
        self.assertEqual(self.convert(), plain)
        self.assertFalse((plain / "args.json").exists())

    def test_old_folders_of_one_kind_go_and_the_other_kinds_stay(self):
        plain = self.convert()
        unified = self.convert("--unified")
        stale = self.cache / "converted" / f"{REPO}-0123456789abcdef"
        stopped = self.cache / "converted" / f"{REPO}-0123456789abcdef.partial4242"
        stale.mkdir()
        stopped.mkdir()
        hours_ago = time.time() - 2 * 3600
        for folder in (plain, unified, stale, stopped):
            os.utime(folder, (hours_ago, hours_ago))
        self.convert()
        self.assertEqual(self.converted(), sorted([plain.name, unified.name]))
        os.utime(plain, (hours_ago, hours_ago))
        self.convert("--unified")
        self.assertEqual(self.converted(), sorted([plain.name, unified.name]))

    def test_runs_started_together_convert_once_and_share_the_folder(self):
        self.converter.write_text(WAITING_CONVERTER)
        runs, go = Path(self.dir.name) / "runs", Path(self.dir.name) / "go"
        env = dict(os.environ, RUNS=str(runs), GO=str(go))

        def start():
            return subprocess.Popen(["bash", "-c", self.script()], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True, env=env)

        first = start()
        deadline = time.monotonic() + 60
        while not runs.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        second = start()
        # The second run is given time to reach the conversion; only then
        # may the first one finish.
        time.sleep(1.0)
        go.touch()
        outs = [p.communicate(timeout=60) for p in (first, second)]
        self.assertEqual([p.returncode for p in (first, second)], [0, 0], [err for _, err in outs])
        self.assertEqual(outs[0][0], outs[1][0])
        self.assertEqual(runs.read_text(), "run\n")
        self.assertEqual(self.converted(), [Path(outs[0][0].strip()).name])


if __name__ == "__main__":
    unittest.main()
