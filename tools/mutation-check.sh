#!/usr/bin/env bash
# Mutation check of the model runtime's program interpreter: do the
# program-form tests notice when a kernel computes the wrong thing?
#
#   tools/mutation-check.sh [FAMILY…]
#
# Builds the runtime module (libvd_ml_torch.so) once more, in build-faults/,
# with its deliberate faults compiled in (-DVD_ML_FAULTS=ON; the shipped
# build has none), and puts it beside a copy of every test program of
# build/ that holds program-form tests (*ProgramForm*): the programs load the
# module found beside them first. It runs those tests once as they are
# (each must pass) and then once for each kernel family with that family's
# fault switched on (VD_ML_FAULT=<family>: every float result of the
# family's kernels 1% off, every integer result one further on), and
# prints which tests caught which fault.
#
# Families: products convolution normalisation attention recurrent
# elementwise reductions gathers (all, when none is named).
# Environment: VD_BUILD_DIR (the tests' build, default build/),
# VD_FAULTS_BUILD_DIR (default build-faults/), VD_BUILD_JOBS (default 4),
# VD_TEST_JOBS (test programs at once, default 3), VD_MUTATION_PROGRAMS (an
# extended regular expression: only the test programs whose names match).
# Runs outside CI: it builds the module again and runs every program-form
# test nine times.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VD_BUILD_DIR:-$root/build}"
faults="${VD_FAULTS_BUILD_DIR:-$root/build-faults}"
jobs="${VD_BUILD_JOBS:-4}"
parallel="${VD_TEST_JOBS:-3}"
families=("$@")
[ "${#families[@]}" -gt 0 ] ||
  families=(products convolution normalisation attention recurrent elementwise reductions gathers)

[ -f "$build/build.ninja" ] || { echo "mutation-check: build the tests first ($build)" >&2; exit 2; }
if [ ! -f "$faults/build.ninja" ]; then
  cmake -S "$root" -B "$faults" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVD_ML_FAULTS=ON >/dev/null
fi
cmake --build "$faults" --parallel "$jobs" --target vd_ml_torch
module="$faults/lib/libvd_ml_torch.so"

work="$(mktemp -d "${TMPDIR:-/tmp}/vd-mutation.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The test programs with program-form tests, each copied beside the module.
mapfile -t programs < <(ctest --test-dir "$build" --show-only=json-v1 |
  python3 -c 'import json, sys
for t in json.load(sys.stdin)["tests"]:
    print(t["command"][0])')
picked=()
for program in "${programs[@]}"; do
  [ -x "$program" ] || continue
  [[ "$(basename "$program")" =~ ${VD_MUTATION_PROGRAMS:-.} ]] || continue
  if "$program" --gtest_list_tests --gtest_filter='*ProgramForm*' 2>/dev/null | grep -q '^  '; then
    name="$(basename "$program")"
    mkdir -p "$work/$name"
    cp "$program" "$work/$name/"
    cp "$module" "$work/$name/"
    picked+=("$name")
  fi
done
[ "${#picked[@]}" -gt 0 ] || { echo "mutation-check: no program-form tests in $build" >&2; exit 2; }
echo "mutation-check: ${#picked[@]} test programs: ${picked[*]}"

# run NAME FAULT: the program-form tests of one program, their results in
# $work/results/FAULT/NAME.json ("none" runs without a fault).
run() {
  local name="$1" fault="$2" out="$work/results/$2"
  mkdir -p "$out"
  (cd "$work/$name" &&
    if [ "$fault" = none ]; then unset VD_ML_FAULT; else export VD_ML_FAULT="$fault"; fi &&
    bash "$root/tools/test-env.sh" "./$name" --gtest_filter='*ProgramForm*' \
      --gtest_output="json:$out/$name.json" >"$out/$name.log" 2>&1) || true
}
export -f run
export work root

for fault in none "${families[@]}"; do
  printf '%s\n' "${picked[@]}" | xargs -P "$parallel" -I{} bash -c 'run "$1" "$2"' _ {} "$fault"
  echo "mutation-check: ran with fault $fault"
done

python3 - "$work/results" "${families[@]}" <<'PY'
import json, os, sys
results, families = sys.argv[1], sys.argv[2:]

def outcomes(fault):
    """Test name -> passed, for the runs with FAULT; a program that ended
    without its report (a crash) fails every test it was to run."""
    found = {}
    folder = os.path.join(results, fault)
    for entry in sorted(os.listdir(folder)):
        if not entry.endswith(".log"):
            continue
        name = entry[:-4]
        report = os.path.join(folder, name + ".json")
        if not os.path.exists(report):
            found[name + " (crashed)"] = False
            continue
        for suite in json.load(open(report)).get("testsuites", []):
            for case in suite.get("testsuite", []):
                if case.get("result") == "SKIPPED" or case.get("status") == "NOTRUN":
                    continue
                found[suite["name"] + "." + case["name"]] = not case.get("failures")
    return found

control = outcomes("none")
broken = sorted(t for t, ok in control.items() if not ok)
if broken:
    print("mutation-check: these fail without any fault:", ", ".join(broken))
tests = sorted(t for t, ok in control.items() if ok)
caught = {f: outcomes(f) for f in families}
width = max(len(t) for t in tests)
short = {f: f[:6] for f in families}
print()
print("test".ljust(width), " ".join(short[f].rjust(6) for f in families))
for t in tests:
    row = []
    for f in families:
        ok = caught[f].get(t)
        row.append(("-" if ok else "caught").rjust(6) if ok is not None else "crash".rjust(6))
    print(t.ljust(width), " ".join(row))
print()
for f in families:
    n = sum(1 for t in tests if not caught[f].get(t, False))
    print(f"{f}: caught by {n} of {len(tests)} tests")
missed = [t for t in tests if all(caught[f].get(t, False) for f in families)]
if missed:
    print("caught no fault:", ", ".join(missed))
    sys.exit(1)
PY
