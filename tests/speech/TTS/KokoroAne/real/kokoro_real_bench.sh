#!/usr/bin/env bash
# The Kokoro real-weights set, timed: the 20 short sentences spoken by the
# engine and by onnxruntime (the export's own graph), both pinned to the
# same cores:
#
#   kokoro_real_bench.sh RUNNER [--threads T] [--keep DIR]
#
# Runs kokoro_real_tests.sh RUNNER --threads T (default 2, the cores CI
# has) under taskset on the first T cores this process may use, then prints
# both word error rates, each side's real-time factor (the models' load
# left out) and the engine's peak resident memory. Run by hand; ctest runs
# none of it.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../../../../real/pinned_bench.sh
source "$here/../../../../real/pinned_bench.sh"
pinned_bench kokoro "$here/kokoro_real_tests.sh" "$1" -- "${@:2}"
[ -f "$work/program.json" ] || exit "$status"
python3 - "$work" <<'PY'
import json, sys
program = json.load(open(sys.argv[1] + "/program.json"))
print(f"the engine's peak resident memory: {program.get('peak_rss_mb', 0):.0f} MB")
PY
exit "$status"
