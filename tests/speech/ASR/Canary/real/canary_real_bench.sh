#!/usr/bin/env bash
# The whole real-weights Canary set, timed: every short sentence and the
# 113 s passage through the recogniser beside transformers' Canary, both
# pinned to the same cores:
#
#   canary_real_bench.sh RUNNER [--threads T] [--keep DIR]
#
# Runs canary_real_tests.sh RUNNER --all --fresh --threads T (default 2, the
# cores CI has) under taskset on the first T cores this process may use,
# then prints both word error rates (short sentences, passage, all), the
# short sentences whose tokens are equal, each side's transcription time
# and real-time factor (the models' load left out) and the recogniser's
# peak resident memory. Run by hand; ctest runs none of it.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../../../../real/pinned_bench.sh
source "$here/../../../../real/pinned_bench.sh"
pinned_bench canary "$here/canary_real_tests.sh" "$1" --all --fresh -- "${@:2}"
[ -f "$work/score.json" ] || exit "$status"

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
score = json.load(open(f"{work}/score.json"))
program = json.load(open(f"{work}/program.json"))
reference = json.load(open(f"{work}/reference.json"))


def seconds(result, long):
    manifest = {u["id"]: u for u in json.load(open(f"{work}/manifest.json"))["utterances"]}
    return sum(u["seconds"] for u in result["utterances"] if manifest[u["id"]]["long"] == long)


print(f"\n{'':<18} {'WER % ref':>9} {'ours':>6} {'tokens equal':>13} {'time s ref':>10} {'ours':>7}")
for name, long in (("short sentences", False), ("passage", True)):
    part = score["long" if long else "short"]
    equal = f"{part['tokens_equal']}/{part['utterances']}" if not long else "-"
    print(f"{name:<18} {part['wer_reference']:>9.2f} {part['wer_program']:>6.2f} {equal:>13} "
          f"{seconds(reference, long):>10.1f} {seconds(program, long):>7.1f}")
everything = score["all"]
rtf = lambda v: f"{v:.3f}" if v is not None else "-"
print(f"{'all':<18} {everything['wer_reference']:>9.2f} {everything['wer_program']:>6.2f} {'':>13} "
      f"RTF {rtf(everything.get('rtf_reference'))} beside ours {rtf(everything.get('rtf_program'))}")
print(f"the recogniser's peak resident memory: {program.get('peak_rss_mb', 0):.0f} MB")
PY
exit "$status"
