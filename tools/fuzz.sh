#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on every library) in a build folder of their
# own, then runs each target for SECONDS (default 60).
#
#   tools/fuzz.sh [SECONDS] [TARGET…]      (no target: every target in fuzz/)
#
# Each run starts from the target's seed corpus and its regressions; inputs
# that reach new code are kept in $VD_FUZZ_BUILD_DIR/corpus/<target>/, and a
# failing input is written to $VD_FUZZ_BUILD_DIR/findings/<target>/. Keep a
# finding, once its fault is fixed, in fuzz/regressions/<target>/: the
# regular build's fuzz_replay test runs it from then on.
#
# Environment: VD_FUZZ_BUILD_DIR (default build-fuzz), VD_FUZZ_JOBS (targets
# fuzzed at once, default 1), VD_BUILD_JOBS (compile jobs, default 4),
# VD_FUZZ_ARGS (more libFuzzer flags).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VD_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
[ "$#" -gt 0 ] && shift
case "$seconds" in ''|*[!0-9]*) echo "fuzz: SECONDS must be a whole number" >&2; exit 2 ;; esac

# clang and its sanitizer and libFuzzer runtimes, only for fuzzing: the
# regular build and CI use gcc.
need=()
command -v clang++ >/dev/null 2>&1 || need+=(clang)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" || need+=(libclang-rt-14-dev)
if [ "${#need[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "fuzz: installing ${need[*]}"
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${need[@]}"
fi

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  mapfile -t targets < <(sed -n 's/^vd_fuzz_target(\([a-z0-9_]*\).*/\1/p' "$root/fuzz/CMakeLists.txt")
fi

if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVD_FUZZ=ON -DVD_BUILD_TESTS=OFF -DVD_BUILD_BENCHMARKS=OFF
fi
# Each target on its own, so one that does not build still lets the rest
# be fuzzed; the failures are reported at the end.
unbuilt=()
built=()
for target in "${targets[@]}"; do
  if cmake --build "$build" --parallel "${VD_BUILD_JOBS:-4}" --target "fuzz_$target"; then
    built+=("$target")
  else
    unbuilt+=("$target")
    echo "fuzz: fuzz_$target did not build" >&2
  fi
done
targets=("${built[@]}")

# libtorch and Qt keep allocations for the life of the process.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
export QT_QPA_PLATFORM=offscreen

run_target() {
  local target="$1" corpus="$build/corpus/$1" findings="$build/findings/$1"
  mkdir -p "$corpus" "$findings" "$root/fuzz/regressions/$target"
  local dict=()
  [ -f "$root/fuzz/dictionaries/$target.dict" ] && dict=(-dict="$root/fuzz/dictionaries/$target.dict")
  echo "fuzz: $target for $seconds s"
  # shellcheck disable=SC2086
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" ${VD_FUZZ_ARGS:-} \
    "$corpus" "$root/fuzz/corpus/$target" "$root/fuzz/regressions/$target" \
    >"$build/fuzz-$target.log" 2>&1
}

jobs="${VD_FUZZ_JOBS:-1}"
failed=()
running=0
declare -A pids=()
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" &
  pids[$target]=$!
  running=$((running + 1))
done
for target in "${targets[@]}"; do
  if ! wait "${pids[$target]}"; then failed+=("$target"); fi
done

for target in "${targets[@]}"; do
  # -a: a log holds the bytes libFuzzer found, which would make grep take it for a binary and print nothing.
  stats="$(grep -aE "^stat::number_of_executed_units|^stat::new_units_added" "$build/fuzz-$target.log" | tr '\n' ' ')"
  echo "fuzz: $target: ${stats:-no statistics} (log: $build/fuzz-$target.log)"
done
status=0
if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz: FINDINGS in ${failed[*]}; inputs in $build/findings/" >&2
  for target in "${failed[@]}"; do tail -n 40 "$build/fuzz-$target.log" >&2; done
  status=1
fi
if [ "${#unbuilt[@]}" -gt 0 ]; then
  echo "fuzz: NOT BUILT: ${unbuilt[*]}" >&2
  status=1
fi
exit "$status"
