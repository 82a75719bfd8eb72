#!/usr/bin/env bash
# ml_program_bench beside ONNX Runtime: installs onnxruntime-node
# (install-ort-peer.sh), builds the benchmark and runs it pinned to CORES
# (default: four cores from 8), so our runtime and the peer see the same
# processors.
#
#   tests/platform/ml/bench/run-peer-bench.sh [--cores 8-11] [benchmark arguments...]
#
# Without npm or the package, the benchmark says so and prints our figures.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
build="${VD_BUILD_DIR:-$root/build}"
cores="8-11"
if [[ "${1:-}" == "--cores" ]]; then cores="$2"; shift 2; fi
source "$root/tests/platform/ml/bench/install-ort-peer.sh"
cmake -S "$root" -B "$build" -DVD_BUILD_BENCHMARKS=ON > /dev/null
cmake --build "$build" --parallel 4 --target vd_ml_torch ml_program_bench
exec taskset -c "$cores" "$build/tests/platform/ml_program_bench" "$@"
