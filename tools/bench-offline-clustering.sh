#!/usr/bin/env bash
# Times the offline diarizer's clustering, PLDA and VBx for the windows and
# embeddings of one hour of meeting (instant models), as a fraction of real
# time, and SciPy's centroid linkage on the very same embeddings when SciPy
# is installed. SciPy (python3-scipy) is only this comparison's peer, never
# a dependency of the program.
#
#   tools/bench-offline-clustering.sh [--minutes N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VD_BUILD_DIR:-$root/build}"

cmake --build "$build" --target diarizer_offline_bench --parallel 4 >/dev/null
dump="$(mktemp /tmp/vd-clustering-XXXXXX)"
trap 'rm -f "$dump" "$dump.heights"' EXIT
"$build/tests/speech/Diarizer/Offline/diarizer_offline_bench" --dump "$dump" "$@"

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
"$python" - "$dump" <<'PY'
import sys
import time

import numpy as np
from scipy.cluster.hierarchy import linkage

x = np.fromfile(sys.argv[1], dtype=np.float64).reshape(-1, 256)
start = time.perf_counter()
z = linkage(x, method="centroid")
seconds = time.perf_counter() - start
ours = np.fromfile(sys.argv[1] + ".heights", dtype=np.float64)
print(f"  scipy linkage(centroid)   {seconds:8.3f} s  ({x.shape[0]} x {x.shape[1]})")
print(f"  largest merge-height difference from ours: {np.max(np.abs(np.sort(z[:, 2]) - np.sort(ours))):.3g}")
PY
