#!/usr/bin/env bash
# Prints the compiler time of the application in two revisions of the tree,
# each unit compiled as a clean build compiles it: the same unity batches,
# each with its own target's flags, without ccache, two at a time on two
# cores. First the units that hold a source of app/ the change between the
# two revisions moved, added, removed or edited (in any target, the test
# programs that compile the wiring too), then every unit of app/ (the
# libraries and the program, their moc units included).
#
#   tools/bench-composition-build.sh BEFORE [AFTER]
#
# BEFORE and AFTER are revisions (AFTER: the working tree). Each tree is
# configured in a folder of its own (Release, Ninja, as test.sh does) and
# its moc sources generated there first; CPU seconds are user + system
# time. VD_BENCH_CORES picks the two cores (default 0,1).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[ $# -ge 1 ] || { echo "usage: $0 BEFORE [AFTER]" >&2; exit 2; }
before="$1"
after="${2:-}"
cores="${VD_BENCH_CORES:-0,1}"

work="$(mktemp -d)"
cleanup() {
  git -C "$root" worktree remove --force "$work/before" >/dev/null 2>&1 || true
  [ -n "$after" ] && git -C "$root" worktree remove --force "$work/after" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
git -C "$root" worktree add --detach "$work/before" "$before" >/dev/null 2>&1
after_tree="$root"
if [ -n "$after" ]; then
  git -C "$root" worktree add --detach "$work/after" "$after" >/dev/null 2>&1
  after_tree="$work/after"
fi

# The sources of app/ the change touched, by their path in either tree.
changed="$work/changed"
if [ -n "$after" ]; then
  git -C "$root" diff --name-only "$before" "$after" -- 'app/*.cpp' >"$changed"
else
  { git -C "$root" diff --name-only "$before" -- 'app/*.cpp'
    git -C "$root" ls-files --others --exclude-standard -- 'app/*.cpp'; } >"$changed"
fi
# A rename names both of its ends.
git -C "$root" diff --name-status -M "$before" ${after:+"$after"} -- app/ |
  awk '$1 ~ /^R/ {print $2; print $3}' | grep '\.cpp$' >>"$changed" || true
sort -u -o "$changed" "$changed"

# Configures TREE in BUILD and generates what its units compile (moc and
# rcc output) without building anything they link; prints nothing.
configure() {
  local tree="$1" build="$2" step
  cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; exit 1; }
  # Only each generator's own command: its build edge would first build
  # every library the target links.
  while IFS= read -r step; do
    (cd "$build" && bash -c "$(ninja -t commands -s "$step")") >>"$build.generate.log" 2>&1 ||
      { tail -20 "$build.generate.log" >&2; exit 1; }
  done < <(ninja -C "$build" -t targets all | sed -n 's#^\([^:]*_autogen/timestamp\): .*#\1#p' | sort -u)
  # The resource sources rcc writes.
  python3 - "$build" <<'PY' | while IFS= read -r step; do
import json, os, sys
build = sys.argv[1]
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    if not os.path.exists(entry["file"]):
        print(os.path.relpath(entry["file"], build))
PY
    (cd "$build" && bash -c "$(ninja -t commands -s "$step")") >>"$build.generate.log" 2>&1 ||
      { tail -20 "$build.generate.log" >&2; exit 1; }
  done
}

# Writes the units of BUILD (a configured TREE) to LIST, one a line:
# "kind<TAB>place<TAB>label<TAB>directory<TAB>command": kind "moved" for a
# unit that holds a changed source, "other" for the rest; place "app" for
# a unit of app/, "tests" for a test program's.
select_units() {
  local tree="$1" build="$2" list="$3"
  python3 - "$tree" "$build" "$changed" >"$list" <<'PY'
import json, os, re, sys
tree, build, changed_file = sys.argv[1:4]
changed = {line.strip() for line in open(changed_file) if line.strip()}
for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
    command, source = entry["command"], entry["file"]
    out = re.search(r" -o (\S+)", command).group(1)
    sources = [source]
    if source.endswith(".cxx"):  # a unity batch: the sources it includes
        sources = re.findall(r'#include "([^"]+)"', open(source).read())
    relative = [os.path.relpath(s, tree) for s in sources]
    moved = any(r in changed for r in relative)
    if not (moved or out.startswith("app/")):
        continue
    target = out.split("/CMakeFiles/")[1].split(".dir/")[0] if "/CMakeFiles/" in out else out
    names = " ".join(os.path.basename(r) for r in relative if not r.startswith(".."))
    if "mocs_compilation" in source:
        names = "moc"
    label = f"{target}: {names}"
    command = re.sub(r" -o \S+", " -o /dev/null", command)
    print("moved" if moved else "other", "app" if out.startswith("app/") else "tests", label, entry["directory"],
          command, sep="\t")
PY
}

# Prints "seconds<TAB>kind<TAB>place<TAB>label" for every unit of LIST,
# two at a time on the two cores.
measure() {
  local list="$1"
  # Each line runs from its own directory; time writes to a file of its own.
  CCACHE_DISABLE=1 taskset -c "$cores" xargs -d '\n' -P2 -I{} bash -c '
    IFS=$'"'"'\t'"'"' read -r kind place label directory command <<<"$1"
    out="$(mktemp)"
    (cd "$directory" && /usr/bin/time -f "%U %S" -o "$out" bash -c "$command" >/dev/null 2>&1) ||
      { echo "failed: $label" >&2; rm -f "$out"; exit 1; }
    read -r user sys <"$out"; rm -f "$out"
    printf "%s\t%s\t%s\t%s\n" "$(echo "$user + $sys" | bc)" "$kind" "$place" "$label"' _ {} <"$list"
}

report() {
  local name="$1" tree="$2" build="$work/build-$1" list="$work/units-$1" times="$work/times-$1"
  configure "$tree" "$build"
  select_units "$tree" "$build" "$list"
  measure "$list" >"$times"
  echo "$name ($(git -C "$tree" rev-parse --short HEAD)$([ "$tree" = "$root" ] && ! git -C "$root" diff --quiet && echo ", with changes")):"
  echo "  units holding a source the change moved or edited:"
  awk -F'\t' '$2 == "moved" {printf "    %6.1f s  %s%s\n", $1, $4, $3 == "tests" ? " (a test program)" : ""}' "$times" |
    sort -k3
  awk -F'\t' '
    $2 == "moved" {m += $1; n++}
    $3 == "app" {a += $1; k++}
    END {
      printf "  %-56s %7.1f CPU-s (%d units)\n", "the units above", m, n
      printf "  %-56s %7.1f CPU-s (%d units)\n", "all of app/, as a clean build compiles it", a, k
    }' "$times"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg); cores $cores"
report before "$work/before"
report after "$after_tree"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
