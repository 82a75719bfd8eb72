#!/usr/bin/env bash
# Builds the whole suite with sanitizers in a build folder of its own and
# runs it inside the suite's environment (tools/test-env.sh).
#
#   tools/sanitize.sh [address|thread] [CTEST ARGS…]
#
#   address  AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/
#            (the default); the first report fails the test.
#   thread   ThreadSanitizer, in build-tsan/; the races of libraries that
#            are not ours are suppressed in tools/tsan.supp, one reason a
#            line. A test with any other report fails.
#
# Extra arguments go to ctest (`tools/sanitize.sh thread -R platform_tests`).
# Environment: VD_SANITIZE_BUILD_DIR (build folder), VD_BUILD_JOBS (compile
# jobs, default 3), VD_TEST_JOBS (tests at once, default 3).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-address}"
[ "$#" -gt 0 ] && shift
case "$kind" in
  address) sanitizers="address,undefined"; folder="build-asan" ;;
  thread) sanitizers="thread"; folder="build-tsan" ;;
  *) echo "sanitize: the first argument is address or thread, not '$kind'" >&2; exit 2 ;;
esac
build="${VD_SANITIZE_BUILD_DIR:-$root/$folder}"

# The kept fuzz inputs (fuzz_replay) run under the sanitizers too.
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVD_SANITIZE="$sanitizers" -DVD_BUILD_BENCHMARKS=OFF -DVD_FUZZ_REPLAY=ON
fi
cmake --build "$build" --parallel "${VD_BUILD_JOBS:-3}"

# libtorch and Qt keep allocations for the life of the process, so leaks
# are not checked. Any undefined behaviour fails the test that shows it.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Every report is printed; a process with any ends with status 66.
export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$root/tools/tsan.supp:second_deadlock_stack=1:history_size=4}"

exec bash "$root/tools/test-env.sh" ctest --test-dir "$build" --output-on-failure \
  --parallel "${VD_TEST_JOBS:-3}" --timeout 3600 "$@"
