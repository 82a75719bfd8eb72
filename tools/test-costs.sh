#!/usr/bin/env bash
# Prints tests/test-costs.txt afresh from the timings ctest kept in a build
# folder (Testing/Temporary/CTestCostData.txt): the tests of 5 s or more,
# longest first, after the tests that run alone or count for more than one
# of ctest's jobs (PROCESSORS): ctest starts a test only when that many jobs
# are free at once, which later in the run may not happen until the end.
# Use a run on two cores.
#
#   tools/test-costs.sh BUILD-FOLDER > tests/test-costs.txt
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: tools/test-costs.sh BUILD-FOLDER}"
data="$build/Testing/Temporary/CTestCostData.txt"
[ -f "$data" ] || { echo "test-costs: no $data (run the tests there first)" >&2; exit 1; }
serial="$(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, sys
for t in json.load(sys.stdin)["tests"]:
    properties = {p["name"]: p["value"] for p in t.get("properties", [])}
    if properties.get("RUN_SERIAL") or int(properties.get("PROCESSORS", 1)) > 1:
        print(t["name"])')"
sed -n '1,/^[^#]/p' "$root/tests/test-costs.txt" | sed '$d'
python3 - "$data" "$serial" <<'PY'
import sys
serial = [s for s in sys.argv[2].split("\n") if s]
costs = {}
for line in open(sys.argv[1]):
    if line.startswith("---"):
        break
    parts = line.split()
    if len(parts) == 3:
        costs[parts[0]] = float(parts[2])
for rank, name in enumerate(sorted(serial, key=lambda n: -costs.get(n, 0))):
    print(f"{name} {10000 - rank}")
for name, cost in sorted(costs.items(), key=lambda c: -c[1]):
    if cost >= 5 and name not in serial:
        print(f"{name} {round(cost)}")
PY
