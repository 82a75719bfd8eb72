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

bench_table "$work/manifest.json"
exit "$status"
