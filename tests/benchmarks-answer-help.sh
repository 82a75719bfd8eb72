#!/usr/bin/env bash
# Runs every benchmark of TABLE ("name<TAB>source<TAB>program" lines, which
# the build writes) with --help: each must end at once, successfully, with
# its name and the opening comment of its source, having timed nothing.
#
#   tests/benchmarks-answer-help.sh build/tests/benchmark-sources.txt
set -uo pipefail
table="$1"
checked=0
failed=0
while IFS=$'\t' read -r name source program; do
  [ -x "$program" ] || continue
  checked=$((checked + 1))
  out="$(timeout 60 "$program" --help 2>&1)"
  status=$?
  first="$(head -n 3 "$source" | sed -n 's|^// \{0,1\}||p' | head -n 1)"
  # Read from here-strings, not pipes: bash's printf writes a line at a
  # time, and grep -q leaving at its match made the next write fail with
  # SIGPIPE, which pipefail took for the benchmark's failure.
  if [ "$status" -ne 0 ] || [ "$(head -n 1 <<<"$out")" != "$name ($source)" ] ||
     ! grep -qF -- "$first" <<<"$out"; then
    echo "$name --help: status $status, printed:"
    printf '%s\n' "$out" | head -n 5
    failed=$((failed + 1))
  fi
done < "$table"
echo "$checked benchmarks answered --help, $failed of them wrongly"
[ "$checked" -gt 0 ] && [ "$failed" -eq 0 ]
