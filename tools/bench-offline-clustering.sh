#!/usr/bin/env bash
# Times the offline diarizer's clustering, PLDA and VBx for the windows and
# embeddings of one hour of meeting (instant models), as a fraction of real
# time, then our centroid linkage and SciPy's on the very same embeddings
# when SciPy is installed: the two take turns round by round (ours, SciPy,
# ours, SciPy …) on one core, each timing only its linkage call, and the
# median of the rounds' ratios is printed, so a busy machine slows both
# alike. SciPy (python3-scipy) is only this comparison's peer, never a
# dependency of the program.
#
#   tools/bench-offline-clustering.sh [--minutes N] [--rounds N] [--core N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VD_BUILD_DIR:-$root/build}"
minutes=60
rounds=7
core=2
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes="$2"; shift ;;
    --rounds) rounds="$2"; shift ;;
    --core) core="$2"; shift ;;
    *) echo "usage: $0 [--minutes N] [--rounds N] [--core N]" >&2; exit 2 ;;
  esac
  shift
done

# The benchmarks are built only on request.
cmake -S "$root" -B "$build" -DVD_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target diarizer_offline_bench --parallel 4 >/dev/null
bench="$build/tests/speech/Diarizer/Offline/diarizer_offline_bench"
dump="$(mktemp /tmp/vd-clustering-XXXXXX)"
trap 'rm -f "$dump" "$dump.heights" "$dump.scipy.py"' EXIT
pin=(taskset -c "$core")
"${pin[@]}" "$bench" --dump "$dump" --minutes "$minutes"

python=""
for candidate in /usr/bin/python3 python3; do
  if command -v "$candidate" >/dev/null 2>&1 && "$candidate" -c 'import scipy' 2>/dev/null; then
    python="$candidate"
    break
  fi
done
if [ -z "$python" ]; then
  echo "  scipy: not installed (apt-get install python3-scipy to compare)"
  exit 0
fi

# SciPy's side of a round: the seconds of its linkage call alone (not the
# interpreter's start-up), then, with --check, how far its merge heights are
# from ours.
cat >"$dump.scipy.py" <<'PY'
import sys
import time

import numpy as np
from scipy.cluster.hierarchy import linkage

x = np.fromfile(sys.argv[1], dtype=np.float64).reshape(-1, 256)
start = time.perf_counter()
z = linkage(x, method="centroid")
seconds = time.perf_counter() - start
if len(sys.argv) > 2:
    ours = np.fromfile(sys.argv[1] + ".heights", dtype=np.float64)
    print(f"{np.max(np.abs(np.sort(z[:, 2]) - np.sort(ours))):.3g}")
else:
    print(f"{seconds:.6f}")
PY

ours=()
scipy=()
for ((round = 0; round < rounds; round++)); do
  ours+=("$("${pin[@]}" "$bench" --linkage "$dump")")
  scipy+=("$("${pin[@]}" "$python" "$dump.scipy.py" "$dump")")
done
"$python" - "$rounds" "${ours[@]}" "${scipy[@]}" <<'PY'
import statistics
import sys

rounds = int(sys.argv[1])
ours = [float(v) for v in sys.argv[2:2 + rounds]]
scipy = [float(v) for v in sys.argv[2 + rounds:2 + 2 * rounds]]
ratios = [s / o for o, s in zip(ours, scipy)]
print(f"centroid linkage, {rounds} interleaved rounds on one core (median; min-max):")
print(f"  ours                      {statistics.median(ours):8.3f} s  ({min(ours):.3f}-{max(ours):.3f})")
print(f"  scipy linkage(centroid)   {statistics.median(scipy):8.3f} s  ({min(scipy):.3f}-{max(scipy):.3f})")
print(f"  scipy / ours, median of the rounds' ratios: {statistics.median(ratios):.2f}"
      f"  ({min(ratios):.2f}-{max(ratios):.2f})")
PY
echo "  largest merge-height difference from ours: $("${pin[@]}" "$python" "$dump.scipy.py" "$dump" --check)"
