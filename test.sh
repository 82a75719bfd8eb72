#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
# Exits non-zero when anything fails.
#
# Two steps. First the program and the tests, built and run. Then the
# programs built only on request (the benchmarks with the libtorch start-up
# reference, and fuzz_replay, the test that runs every kept fuzz input): the
# build folder is configured with them, they are built, and fuzz_replay
# runs. The second step is left out when ctest arguments pick tests, when
# VD_TEST_EXTRAS=0, or when the first step took longer than
# VD_TEST_EXTRAS_START_BY minutes (unset: no limit); VD_TEST_EXTRAS=1 runs
# it whatever the time. It adds 2–3 minutes on two cores.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${VD_BUILD_DIR:-$root/build}"

t0=$(date +%s)
bash "$root/tools/setup.sh"
# What only the tests need from PyPI (the real-weights tests' Python
# environment); the program itself needs none of it.
bash "$root/tools/test-venv.sh"
t1=$(date +%s)

# Most test programs wait (on windows, servers, sound, python3 references)
# more than they compute: twice as many run at once as there are cores, up
# to four more than the cores. VD_TEST_JOBS sets the number.
cores="$(nproc)"
jobs="${VD_TEST_JOBS:-$(( cores < 4 ? cores * 2 : cores + 4 ))}"
status=0
bash "$root/tools/test-env.sh" ctest --test-dir "$build" --output-on-failure \
  --parallel "$jobs" --timeout 600 "$@" || status=$?
t2=$(date +%s)
# ctest writes every run's output to the same LastTest.log, and the fuzz
# replay below would put its own over the suite's: the suite's is kept
# beside it.
log="$build/Testing/Temporary/LastTest.log"
[ -f "$log" ] && cp "$log" "$build/Testing/Temporary/LastTest-suite.log"

echo "set-up and build: $((t1 - t0)) s; tests: $((t2 - t1)) s"

used=$(( (t2 - t0) / 60 ))
if [ "$#" -gt 0 ]; then
  echo "benchmarks and fuzz replay: skipped (tests picked by arguments)"
elif [ "${VD_TEST_EXTRAS:-}" = "0" ]; then
  echo "benchmarks and fuzz replay: skipped (VD_TEST_EXTRAS=0)"
elif [ "${VD_TEST_EXTRAS:-}" != "1" ] && [ -n "${VD_TEST_EXTRAS_START_BY:-}" ] &&
     [ "$used" -gt "$VD_TEST_EXTRAS_START_BY" ]; then
  echo "benchmarks and fuzz replay: skipped: the first step took $used min," \
       "above the $VD_TEST_EXTRAS_START_BY min budget"
else
  cmake -S "$root" -B "$build" -DVD_BUILD_BENCHMARKS=ON -DVD_FUZZ_REPLAY=ON >/dev/null
  cmake --build "$build" --parallel "$(nproc)" || status=1
  bash "$root/tools/test-env.sh" ctest --test-dir "$build" --output-on-failure --timeout 600 \
    --no-tests=error -R '^fuzz_replay$' || status=1
  echo "benchmarks and fuzz replay (build and run): $(( $(date +%s) - t2 )) s"
fi
exit "$status"
