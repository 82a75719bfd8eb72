#!/usr/bin/env bash
# ml_program_bench beside ONNX Runtime: installs onnxruntime-node (the npm
# package that ships ONNX Runtime's CPU library) into a cache folder of its
# own, builds the benchmark and runs it pinned to CORES (default: four
# cores from 8), so our runtime and the peer see the same processors.
#
#   tests/platform/ml/bench/run-peer-bench.sh [--cores 8-11] [benchmark arguments...]
#
# Without npm or the package, the benchmark says so and prints our figures.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
build="${VD_BUILD_DIR:-$root/build}"
cores="8-11"
if [[ "${1:-}" == "--cores" ]]; then cores="$2"; shift 2; fi
peer="${XDG_CACHE_HOME:-$HOME/.cache}/vellumox-dadez/ort-peer"
if command -v npm > /dev/null; then
  mkdir -p "$peer"
  if [[ ! -d "$peer/node_modules/onnxruntime-node" ]]; then
    # The package's install script only fetches GPU builds; its CPU library
    # is in the package itself.
    (cd "$peer" && npm install --no-audit --no-fund --ignore-scripts onnxruntime-node@1.31.1 > "$peer/npm.log" 2>&1) ||
      echo "onnxruntime-node could not be installed (see $peer/npm.log)"
  fi
  export NODE_PATH="$peer/node_modules"
fi
cmake -S "$root" -B "$build" -DVD_BUILD_BENCHMARKS=ON > /dev/null
cmake --build "$build" --parallel 4 --target vd_ml_torch ml_program_bench
exec taskset -c "$cores" "$build/tests/platform/ml_program_bench" "$@"
