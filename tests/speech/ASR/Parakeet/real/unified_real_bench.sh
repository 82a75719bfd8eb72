#!/usr/bin/env bash
# The application's unified recogniser on real trained weights, timed: every
# short sentence and the 113 s passage beside transformers' ParakeetForTDT,
# both pinned to the same cores:
#
#   unified_real_bench.sh RUNNER [--threads T] [--keep DIR]
#
# Runs unified_real_tests.sh RUNNER --all --fresh --threads T (default 2, the
# cores CI has) under taskset on the first T cores this process may use,
# then prints the vector width the model layer takes (VD_ML_ISA=avx2 forces
# AVX2 where the processor has more), both word error rates (short
# sentences, passage, all), the short sentences whose tokens are equal, each
# side's transcription time and real-time factor (the models' load left
# out) and the recogniser's peak resident memory. Run by hand; ctest runs
# none of it.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../../../../real/pinned_bench.sh
source "$here/../../../../real/pinned_bench.sh"
pinned_bench unified "$here/unified_real_tests.sh" "$1" --all --fresh -- "${@:2}"
[ -f "$work/score.json" ] || exit "$status"

bench_table "${VD_REAL_CACHE:-$HOME/.cache/vellumox-dadez/real}/sentences/manifest.json"
exit "$status"
