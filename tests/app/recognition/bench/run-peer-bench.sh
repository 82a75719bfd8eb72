#!/usr/bin/env bash
# recognition_parakeet_bench beside ONNX Runtime: installs onnxruntime-node
# (tests/platform/ml/bench/install-ort-peer.sh), builds the benchmark,
# exports the set's ONNX twins once into a cache folder (python3-torch,
# about 4 GB of memory; on CORES too, before the benchmark starts, since
# torch would otherwise take every core), then runs it pinned to CORES.
#
#   tests/app/recognition/bench/run-peer-bench.sh [--cores 7-14] [benchmark arguments...]
#
# Give as many cores as the largest --threads (default 4,8: eight cores).
# The weights are the same every run, so the ONNX files are kept; delete
# the cache folder after changing the set. Without npm, the package or
# python3-torch, the benchmark says so and prints our figures alone.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
build="${VD_BUILD_DIR:-$root/build}"
cores="7-14"
if [[ "${1:-}" == "--cores" ]]; then cores="$2"; shift 2; fi
source "$root/tests/platform/ml/bench/install-ort-peer.sh"
cmake -S "$root" -B "$build" -DVD_BUILD_BENCHMARKS=ON > /dev/null
cmake --build "$build" --parallel 4 --target vd_ml_torch recognition_parakeet_bench
bench="$build/tests/app/recognition/recognition_parakeet_bench"
onnx="${XDG_CACHE_HOME:-$HOME/.cache}/vellumox-dadez/parakeet-onnx"
if [[ ! -f "$onnx/parakeet_unified_joint_decision_single_step.onnx" ]]; then
  taskset -c "$cores" "$bench" --export-only "$onnx" || true
fi
exec taskset -c "$cores" "$bench" --onnx "$onnx" "$@"
