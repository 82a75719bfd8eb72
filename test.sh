#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
# Exits non-zero when anything fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${VD_BUILD_DIR:-$root/build}"

t0=$(date +%s)
bash "$root/tools/setup.sh"
t1=$(date +%s)

status=0
bash "$root/tools/test-env.sh" ctest --test-dir "$build" --output-on-failure \
  --parallel "$(nproc)" --timeout 600 "$@" || status=$?
t2=$(date +%s)

echo "set-up and build: $((t1 - t0)) s; tests: $((t2 - t1)) s"
exit "$status"
