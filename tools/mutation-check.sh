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
# module found beside them first. It runs each of those tests once on its
# own without a fault (each must pass), logging which kernels its model's
# program runs (VD_ML_FAULT_LOG), then every program once for each kernel
# family with that family's fault switched on (VD_ML_FAULT=<family>: every
# float result of the family's kernels 1% off, every integer result one
# further on; a shape operation's values all moved one position on), and
# prints which tests caught which fault:
#
#   caught   the test failed (or its program crashed or hung) under the fault
#   MISSED   the test passed although its model runs a kernel of the family
#   .        its model runs no kernel of the family
#
# It fails when any test missed a fault of a family its model runs.
#
# Families: products convolution normalisation attention recurrent
# elementwise reductions gathers shapes (all, when none is named).
# Environment: VD_BUILD_DIR (the tests' build, default build/),
# VD_FAULTS_BUILD_DIR (default build-faults/), VD_BUILD_JOBS (default 4),
# VD_TEST_JOBS (test programs at once, default 3), VD_MUTATION_PROGRAMS (an
# extended regular expression: only the test programs whose names match),
# VD_MUTATION_TIMEOUT (seconds one program may run, default 1200; a program
# still running then counts as having failed), VD_MUTATION_KEEP (a folder:
# the runs' logs, reports and kernel lists are kept there).
# Runs outside CI: it builds the module again and runs every program-form
# test ten times.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VD_BUILD_DIR:-$root/build}"
faults="${VD_FAULTS_BUILD_DIR:-$root/build-faults}"
jobs="${VD_BUILD_JOBS:-4}"
parallel="${VD_TEST_JOBS:-3}"
all=(products convolution normalisation attention recurrent elementwise reductions gathers shapes)
families=("$@")
[ "${#families[@]}" -gt 0 ] || families=("${all[@]}")
for f in "${families[@]}"; do
  [[ " ${all[*]} " == *" $f "* ]] || { echo "mutation-check: no kernel family $f (${all[*]})" >&2; exit 2; }
done

[ -f "$build/build.ninja" ] || { echo "mutation-check: build the tests first ($build)" >&2; exit 2; }
if [ ! -f "$faults/build.ninja" ]; then
  cmake -S "$root" -B "$faults" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVD_ML_FAULTS=ON >/dev/null
fi
cmake --build "$faults" --parallel "$jobs" --target vd_ml_torch
module="$faults/lib/libvd_ml_torch.so"

if [ -n "${VD_MUTATION_KEEP:-}" ]; then
  work="$VD_MUTATION_KEEP"
  rm -rf "$work"
  mkdir -p "$work"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/vd-mutation.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi
work="$(cd "$work" && pwd)"

# The test programs with program-form tests, each copied beside the module,
# and their tests ("Suite.Test", one a line) in $work/NAME.tests.
mapfile -t programs < <(ctest --test-dir "$build" --show-only=json-v1 |
  python3 -c 'import json, sys
seen = set()
for t in json.load(sys.stdin)["tests"]:
    command = t.get("command") or [""]
    # Test programs run through the launcher that gives each a session.
    if command[0].endswith("/vd_test_session") and len(command) > 1:
        command = command[1:]
    program = command[0]
    if program and program not in seen:
        seen.add(program)
        print(program)')
picked=()
for program in "${programs[@]}"; do
  [ -x "$program" ] || continue
  [[ "$(basename "$program")" =~ ${VD_MUTATION_PROGRAMS:-.} ]] || continue
  listed="$("$program" --gtest_list_tests --gtest_filter='*ProgramForm*' 2>/dev/null)" || continue
  tests="$(printf '%s\n' "$listed" | awk '/^[^ ]/ { suite = $1 } /^  / { print suite $1 }')"
  [ -n "$tests" ] || continue
  name="$(basename "$program")"
  mkdir -p "$work/$name"
  cp "$program" "$work/$name/"
  cp "$module" "$work/$name/"
  printf '%s\n' "$tests" >"$work/$name.tests"
  picked+=("$name")
done
[ "${#picked[@]}" -gt 0 ] || { echo "mutation-check: no program-form tests in $build" >&2; exit 2; }
echo "mutation-check: ${#picked[@]} test programs: ${picked[*]}"

# run NAME FAULT [TEST]: the program-form tests of one program (or the one
# TEST), their results in $work/results/FAULT/NAME[.TEST].json ("none" runs
# without a fault and logs the kernels run in $work/kernels/TEST).
run() {
  local name="$1" fault="$2" test="${3:-}" out="$work/results/$2" filter='*ProgramForm*' stem="$1"
  mkdir -p "$out" "$work/kernels"
  if [ -n "$test" ]; then filter="$test"; stem="$name.${test//\//_}"; fi
  (cd "$work/$name" &&
    if [ "$fault" = none ]; then
      unset VD_ML_FAULT
      export VD_ML_FAULT_LOG="$work/kernels/${test//\//_}"
    else
      export VD_ML_FAULT="$fault"
      unset VD_ML_FAULT_LOG
    fi &&
    VD_TEST_NO_KEYRING=1 timeout -k 10 "${VD_MUTATION_TIMEOUT:-1200}" \
      bash "$root/tools/test-env.sh" "./$name" --gtest_filter="$filter" \
      --gtest_output="json:$out/$stem.json" >"$out/$stem.log" 2>&1) || true
}
export -f run
export work root

for name in "${picked[@]}"; do
  while read -r test; do printf '%s %s\n' "$name" "$test"; done <"$work/$name.tests"
done | xargs -P "$parallel" -L 1 bash -c 'run "$1" none "$2"' _
echo "mutation-check: ran every test on its own without a fault"
for fault in "${families[@]}"; do
  printf '%s\n' "${picked[@]}" | xargs -P "$parallel" -I{} bash -c 'run "$1" "$2"' _ {} "$fault"
  # A program that crashed or hung under the fault: each of its tests on
  # its own, so that only the ones that crash count as having caught it.
  for name in "${picked[@]}"; do
    [ -f "$work/results/$fault/$name.json" ] && continue
    [ "$(wc -l <"$work/$name.tests")" -gt 1 ] || continue
    while read -r test; do printf '%s %s\n' "$name" "$test"; done <"$work/$name.tests"
  done | xargs -r -P "$parallel" -L 1 bash -c 'run "$2" "$1" "$3"' _ "$fault"
  echo "mutation-check: ran with fault $fault"
done

python3 - "$work" "${families[@]}" <<'PY'
import glob, json, os, sys
work, families = sys.argv[1], sys.argv[2:]
results = os.path.join(work, "results")

def outcomes(fault):
    """Test name -> passed, for the runs with FAULT; the tests of a program
    that ended without its report (a crash, a hang) all failed."""
    found = {}
    for listing in sorted(glob.glob(os.path.join(work, "*.tests"))):
        program = os.path.basename(listing)[:-6]
        tests = open(listing).read().split()
        reports = [os.path.join(results, fault, program + ".json")] + \
                  [os.path.join(results, fault, program + "." + t.replace("/", "_") + ".json") for t in tests]
        reports = [r for r in reports if os.path.exists(r)]
        for t in tests:
            found[t] = False
        for report in reports:
            for suite in json.load(open(report)).get("testsuites", []):
                for case in suite.get("testsuite", []):
                    name = suite["name"] + "." + case["name"]
                    if case.get("result") == "SKIPPED" or case.get("status") == "NOTRUN":
                        found[name] = None
                    else:
                        found[name] = not case.get("failures")
    return found

def kernels(test):
    """Family -> the operations of it the test's program ran."""
    ran = {}
    path = os.path.join(work, "kernels", test.replace("/", "_"))
    if os.path.exists(path):
        for line in open(path):
            family, _, operation = line.strip().partition(" ")
            ran.setdefault(family, set()).add(operation)
    return ran

control = outcomes("none")
broken = sorted(t for t, ok in control.items() if ok is False)
skipped = sorted(t for t, ok in control.items() if ok is None)
if broken:
    print("mutation-check: these fail without any fault:", ", ".join(broken))
if skipped:
    print("mutation-check: these skip:", ", ".join(skipped))
tests = sorted(t for t, ok in control.items() if ok)
if not tests:
    sys.exit("mutation-check: no test passed without a fault")
caught = {f: outcomes(f) for f in families}
ran = {t: kernels(t) for t in tests}
width = max(len(t) for t in tests)
short = {f: f[:6] for f in families}
print()
print("test".ljust(width), " ".join(short[f].rjust(6) for f in families))
missed = []
for t in tests:
    row = []
    for f in families:
        if caught[f].get(t) is False:
            row.append("caught")
        elif f in ran[t]:
            row.append("MISSED")
            missed.append((t, f))
        else:
            row.append(".")
    print(t.ljust(width), " ".join(c.rjust(6) for c in row))
print()
for f in families:
    users = [t for t in tests if f in ran[t]]
    n = sum(1 for t in tests if caught[f].get(t) is False)
    line = f"{f}: caught by {n} of {len(tests)} tests; run by {len(users)}"
    if users and n == 0:
        line += " (no test sees this family's fault)"
    print(line)
print()
print("kernels run, by family (tests):")
found = set().union(*(ran[t].keys() for t in tests))
for f in families + sorted(found - set(families) - {"-"}) + ["-"]:
    operations = sorted(set().union(*(ran[t].get(f, set()) for t in tests)))
    if operations:
        print(f"  {f}: {' '.join(operations)}")
if missed:
    print()
    for t, f in missed:
        print(f"missed: {t} runs {f} ({' '.join(sorted(ran[t][f]))}) and passed under its fault")
    sys.exit(1)
PY
