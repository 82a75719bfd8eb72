# Sourced by the benchmarks' run-peer-bench.sh scripts: installs
# onnxruntime-node (the npm package that ships ONNX Runtime's CPU library)
# into a cache folder of its own, once, and points NODE_PATH at it. Without
# npm it does nothing: the benchmark then says the peer is missing.
ort_peer="${XDG_CACHE_HOME:-$HOME/.cache}/vellumox-dadez/ort-peer"
if command -v npm > /dev/null; then
  mkdir -p "$ort_peer"
  if [[ ! -d "$ort_peer/node_modules/onnxruntime-node" ]]; then
    # The package's install script only fetches GPU builds; its CPU library
    # is in the package itself.
    (cd "$ort_peer" && npm install --no-audit --no-fund --ignore-scripts onnxruntime-node@1.31.1 > "$ort_peer/npm.log" 2>&1) ||
      echo "onnxruntime-node could not be installed (see $ort_peer/npm.log)"
  fi
  export NODE_PATH="$ort_peer/node_modules"
fi
