#!/usr/bin/env bash
# The whole real-voice Lorvane set, timed: all 20 short sentences and the
# two-minute passage spoken by the engine and by piper, both pinned to the
# same cores:
#
#   lorvane_real_bench.sh RUNNER [--threads T] [--keep DIR]
#
# Runs lorvane_real_tests.sh RUNNER --threads T (default 2, the cores
# CI has) under taskset on the first T cores this process may use, then
# prints both word error rates, the audio each side made, each side's
# synthesis time and real-time factor (the models' load left out) and the
# engine's peak resident memory. Run by hand; ctest runs none of it.
set -uo pipefail

runner="$1"
shift
threads=2
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --threads) threads="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    *) echo "usage: lorvane_real_bench.sh RUNNER [--threads T] [--keep DIR]" >&2; exit 2 ;;
  esac
done
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ -n "$keep" ]; then work="$keep"; mkdir -p "$work"; else
  work="$(mktemp -d "${TMPDIR:-/tmp}/lorvane-bench.XXXXXX")"; trap 'rm -rf "$work"' EXIT; fi
cores="$(python3 -c 'import os, sys
print(",".join(map(str, sorted(os.sched_getaffinity(0))[:int(sys.argv[1])])))' "$threads")"
echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
  "pinned to cores $cores, $threads threads"
echo "load before: $(cut -d' ' -f1-4 /proc/loadavg)"
started=$SECONDS
VD_REAL_KEEP="$work" taskset -c "$cores" "$here/lorvane_real_tests.sh" "$runner" --threads "$threads"
status=$?
echo "load after: $(cut -d' ' -f1-4 /proc/loadavg); the whole run $((SECONDS - started)) s"
[ -f "$work/program.json" ] || exit "$status"
python3 - "$work" <<'PY'
import json, sys
program = json.load(open(sys.argv[1] + "/program.json"))
print(f"the engine's peak resident memory: {program.get('peak_rss_mb', 0):.0f} MB")
PY
exit "$status"
