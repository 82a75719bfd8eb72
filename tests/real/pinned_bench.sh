# Sourced by the real-weights benchmarks that time one real test's whole set
# on a few pinned cores.
#
# pinned_bench NAME TESTS_SCRIPT RUNNER [TEST ARGS...] -- [--threads T] [--keep DIR]
#   Reads the benchmark's own options (after --), keeps the run's files in
#   DIR or a temporary folder, pins TESTS_SCRIPT RUNNER TEST ARGS --threads T
#   to the first T cores this process may use (default 2, the cores CI has),
#   prints the processor, its vector width (VD_ML_ISA=avx2 forces eight lanes),
#   the cores, the load before and after and the whole run's time. Sets `work`
#   (the run's files) and `status` (the test's exit).
#
# vector_width
#   The vector width the model layer takes here, "forced" where VD_ML_ISA
#   chooses it.
#
# bench_table MANIFEST
#   After pinned_bench: both sides' word error rates (short sentences, the
#   passage, all; MANIFEST says which utterance is the passage), the short
#   sentences whose tokens are equal, each side's transcription time and
#   real-time factor and the recogniser's peak resident memory.
vector_width() {
  local flags
  flags="$(grep -m1 '^flags' /proc/cpuinfo)"
  case "${VD_ML_ISA:-}" in
    portable) echo "portable (no vector kernels), forced" ;;
    avx2) echo "AVX2 (8 lanes), forced" ;;
    *) if grep -qw avx512f <<< "$flags"; then echo "AVX-512 (16 lanes)"
       elif grep -qw avx2 <<< "$flags"; then echo "AVX2 (8 lanes)"; else echo "portable (no vector kernels)"; fi ;;
  esac
}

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
  echo "vector width: $(vector_width)"
  echo "load before: $(cut -d' ' -f1-4 /proc/loadavg)"
  local started=$SECONDS
  VD_REAL_KEEP="$work" taskset -c "$cores" "$tests" "$runner" "${test_args[@]}" --threads "$threads"
  status=$?
  echo "load after: $(cut -d' ' -f1-4 /proc/loadavg); the whole run $((SECONDS - started)) s"
}

bench_table() {
  python3 - "$work" "$1" <<'PY'
import json, sys
work, manifest = sys.argv[1], sys.argv[2]
score = json.load(open(f"{work}/score.json"))
program = json.load(open(f"{work}/program.json"))
reference = json.load(open(f"{work}/reference.json"))
long_ids = {u["id"] for u in json.load(open(manifest))["utterances"] if u.get("long")}


def seconds(result, long):
    return sum(u["seconds"] for u in result["utterances"] if (u["id"] in long_ids) == long)


print(f"\n{'':<18} {'WER % ref':>9} {'ours':>6} {'tokens equal':>13} {'time s ref':>10} {'ours':>7}")
for name, long in (("short sentences", False), ("passage", True)):
    part = score["long" if long else "short"]
    equal = f"{part['tokens_equal']}/{part['utterances']}" if not long else "-"
    print(f"{name:<18} {part['wer_reference']:>9.2f} {part['wer_program']:>6.2f} {equal:>13} "
          f"{seconds(reference, long):>10.1f} {seconds(program, long):>7.1f}")
everything = score["all"]
rtf = lambda v: f"{v:.3f}" if v is not None else "-"
print(f"{'all':<18} {everything['wer_reference']:>9.2f} {everything['wer_program']:>6.2f} {'':>13} "
      f"RTF {rtf(everything.get('rtf_reference'))} beside ours {rtf(everything.get('rtf_program'))}")
print(f"the recogniser's peak resident memory: {program.get('peak_rss_mb', 0):.0f} MB")
PY
}
