#!/usr/bin/env bash
# Prints the compiler time of the program's composition units in two
# revisions of the tree: the wiring, the meeting page's assembly, the
# window's content, the floating panel and the shell's delegate, each
# compiled on its own without ccache, two at a time on two cores, with the
# flags the build gives the program. A unit the build compiles into several
# targets (the wiring: the program and the test programs that link it)
# counts once per target.
#
#   tools/bench-composition-build.sh BEFORE [AFTER]
#
# BEFORE and AFTER are revisions (AFTER: the working tree). Needs a
# configured build folder (VD_BUILD_DIR, default build/) for the flags.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VD_BUILD_DIR:-$root/build}"
[ $# -ge 1 ] || { echo "usage: $0 BEFORE [AFTER]" >&2; exit 2; }
before="$1"
after="${2:-}"
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure first" >&2; exit 2; }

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

# The program's own compile line, for every unit (its source and output
# replaced).
command="$(python3 - "$build/compile_commands.json" <<'PY'
import json, sys
for entry in json.load(open(sys.argv[1])):
    if "/vellumox-dadez.dir/" in entry.get("output", "") + entry["command"] and entry["file"].endswith(".cxx"):
        print(entry["command"]); break
PY
)"
[ -n "$command" ] || { echo "the program's compile line is not in compile_commands.json" >&2; exit 2; }
command="$(sed -E 's/ -o [^ ]+/ -o \/dev\/null/; s/ -c [^ ]+$//' <<<"$command")"

units=(app/Wiring.cpp app/shell/AppDelegate.cpp app/shell/AppDelegateMenus.cpp app/shell/AppDelegateDictation.cpp
  app/shell/AppDelegateWindows.cpp app/MeetingWorkspace/Page/view/MeetingPageHost.cpp
  app/MeetingWorkspace/Page/view/MeetingPageParts.cpp app/library/Root/view/WindowContent.cpp
  app/MeetingPanel/view/FloatingMeetingPanel.cpp app/MeetingWorkspace/WebNotes/NotesLiveSyncServices.cpp)

# Prints "unit cpu-seconds" for every unit TREE has.
measure() {
  local tree="$1" list=()
  for unit in "${units[@]}"; do [ -f "$tree/$unit" ] && list+=("$unit"); done
  local line="${command//-I$root /-I$tree }"
  cd "$build"
  printf '%s\n' "${list[@]}" | CCACHE_DISABLE=1 taskset -c 0,1 xargs -P2 -I{} bash -c '
    out="$(mktemp)"
    /usr/bin/time -f "%U %S" -o "$out" bash -c "$1 -c $2/{}" >/dev/null 2>&1 || { echo "{} failed" >&2; exit 1; }
    read -r user sys <"$out"; rm -f "$out"
    echo "{} $(echo "$user + $sys" | bc)"' _ "$line" "$tree"
}

# How many targets compile the wiring (the program and each test or
# benchmark that lists it).
wiring_targets() {
  local n
  n="$(grep -rl --include=CMakeLists.txt 'app/Wiring.cpp' "$1/tests" 2>/dev/null | xargs -r grep -c 'app/Wiring.cpp' | awk -F: '{s+=$NF} END {print s+0}')"
  echo $((n + 1))
}

report() {
  local label="$1" tree="$2" total=0 weight seconds unit
  local targets; targets="$(wiring_targets "$tree")"
  echo "$label ($(git -C "$tree" rev-parse --short HEAD)$([ "$tree" = "$root" ] && ! git -C "$root" diff --quiet && echo ", with changes")):"
  while read -r unit seconds; do
    weight=1
    [ "$unit" = app/Wiring.cpp ] && weight="$targets"
    printf '  %-58s %6.1f s%s\n' "$unit" "$seconds" "$([ "$weight" -gt 1 ] && echo " x $weight targets")"
    total="$(echo "$total + $seconds * $weight" | bc)"
  done < <(measure "$tree" | sort)
  printf '  %-58s %6.1f CPU-s\n' "total, as a clean build compiles them" "$total"
}

report "before" "$work/before"
report "after" "$after_tree"
