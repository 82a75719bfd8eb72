# Sourced by the real-weights benchmarks that time one real test's whole set
# on a few pinned cores.
#
# pinned_bench NAME TESTS_SCRIPT RUNNER [TEST ARGS...] -- [--threads T] [--keep DIR]
#   Reads the benchmark's own options (after --), keeps the run's files in
#   DIR or a temporary folder, pins TESTS_SCRIPT RUNNER TEST ARGS --threads T
#   to the first T cores this process may use (default 2, the cores CI has),
#   prints the processor, the cores, the load before and after and the whole
#   run's time. Sets `work` (the run's files) and `status` (the test's exit).
pinned_bench() {
  local name="$1" tests="$2" runner="$3"
  shift 3
  local test_args=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do test_args+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  local threads=2 keep=""
  while [ $# -gt 0 ]; do
    case "$1" in
      --threads) threads="$2"; shift 2 ;;
      --keep) keep="$2"; shift 2 ;;
      *) echo "usage: ${name}_real_bench.sh RUNNER [--threads T] [--keep DIR]" >&2; exit 2 ;;
    esac
  done
  if [ -n "$keep" ]; then work="$keep"; mkdir -p "$work"; else
    work="$(mktemp -d "${TMPDIR:-/tmp}/$name-bench.XXXXXX")"
    # shellcheck disable=SC2064  # the folder is known now
    trap "rm -rf '$work'" EXIT
  fi
  local cores
  cores="$(python3 -c 'import os, sys
print(",".join(map(str, sorted(os.sched_getaffinity(0))[:int(sys.argv[1])])))' "$threads")"
  echo "processor: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')," \
    "pinned to cores $cores, $threads threads"
  echo "load before: $(cut -d' ' -f1-4 /proc/loadavg)"
  local started=$SECONDS
  VD_REAL_KEEP="$work" taskset -c "$cores" "$tests" "$runner" "${test_args[@]}" --threads "$threads"
  status=$?
  echo "load after: $(cut -d' ' -f1-4 /proc/loadavg); the whole run $((SECONDS - started)) s"
}
