#!/usr/bin/env bash
# The application's unified recogniser on real trained weights, timed: every
# short sentence and the 113 s passage beside transformers' ParakeetForTDT,
# both pinned to the same cores:
#
#   unified_real_bench.sh RUNNER [--threads T] [--keep DIR]
#
# Runs unified_real_tests.sh RUNNER --fresh --threads T (default 2, the
# cores CI has) under taskset on the first T cores this process may use,
# then prints the vector width the model layer takes (VD_ML_ISA=avx2 forces
# AVX2 where the processor has more), both word error rates (short
# sentences, passage, all), the short sentences whose tokens are equal, each
# side's transcription time and real-time factor (the models' load left
# out) and the recogniser's peak resident memory. Run by hand; ctest runs
# none of it.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
flags="$(grep -m1 '^flags' /proc/cpuinfo)"
case "${VD_ML_ISA:-}" in
  portable) width="portable (no vector kernels), forced" ;;
  avx2) width="AVX2 (8 lanes), forced" ;;
  *) if grep -qw avx512f <<< "$flags"; then width="AVX-512 (16 lanes)"
     elif grep -qw avx2 <<< "$flags"; then width="AVX2 (8 lanes)"; else width="portable (no vector kernels)"; fi ;;
esac
echo "vector width: $width"
# shellcheck source=../../../../real/pinned_bench.sh
source "$here/../../../../real/pinned_bench.sh"
pinned_bench unified "$here/unified_real_tests.sh" "$1" --fresh -- "${@:2}"
[ -f "$work/score.json" ] || exit "$status"

python3 - "$work" "${VD_REAL_CACHE:-$HOME/.cache/vellumox-dadez/real}/sentences/manifest.json" <<'PY'
import json, sys
work, manifest = sys.argv[1], sys.argv[2]
score = json.load(open(f"{work}/score.json"))
program = json.load(open(f"{work}/program.json"))
reference = json.load(open(f"{work}/reference.json"))
long_ids = {u["id"] for u in json.load(open(manifest))["utterances"] if u.get("long")}


def seconds(result, long):
    return sum(u["seconds"] for u in result["utterances"] if (u["id"] in long_ids) == long)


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
