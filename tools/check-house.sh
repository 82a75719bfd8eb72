#!/usr/bin/env bash
# Checks the layering of the tree by its #include lines; exits 1 and names
# every offending line when a rule is broken.
#
#   tools/check-house.sh [ROOT]      (ROOT: the repository, by default this one)
#
# The rules:
#   1. speech/, whisper/, textnorm/, shims/ and platform/ include nothing
#      from app/ and no Qt header: below the application there is no Qt.
#   2. platform/ includes nothing from speech/ or whisper/: the platform
#      layers know no speech.
#   3. app/ includes from speech/ only the fronts, speech/<Capability>.hpp;
#      everything deeper is the speech library's own detail.
set -uo pipefail

root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
cd "$root" || exit 2

# ---- Known exceptions: to be emptied ------------------------------------
# app/ files that still include a speech header other than a front, as
# "<file>:<included header>". These go when the app reaches recognition
# through its front; an entry that no longer matches an include fails the
# check, so the list can only shrink.
known_app_speech_includes=()
# ---- End of known exceptions ----------------------------------------------

failures=0
fail() {
  echo "house: $1" >&2
  failures=$((failures + 1))
}

# Prints "file:line:included path" for every #include in the given folders
# (those that exist) whose path matches the extended regex PATTERN.
includes_matching() {
  local pattern="$1"
  shift
  local dirs=()
  for d in "$@"; do [ -d "$d" ] && dirs+=("$d"); done
  [ "${#dirs[@]}" -eq 0 ] && return 0
  grep -rnE --include='*.hpp' --include='*.h' --include='*.cpp' --include='*.cc' --include='*.c' \
    "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)[>\"]" "${dirs[@]}" |
    sed -E 's/^([^:]+):([0-9]+):[^<"]*[<"]([^>"]*)[>"].*$/\1:\2:\3/'
}

qt='Qt[A-Za-z]*/[^>"]*|Q[A-Z][A-Za-z0-9_]*'

while IFS= read -r hit; do
  [ -n "$hit" ] && fail "$hit: below the application nothing includes app/ or Qt"
done < <(includes_matching "app/[^>\"]*|$qt" speech whisper textnorm shims platform)

while IFS= read -r hit; do
  [ -n "$hit" ] && fail "$hit: platform/ never includes the speech library or the Whisper package"
done < <(includes_matching '(speech|whisper)/[^>"]*' platform)

declare -A seen=()
while IFS= read -r hit; do
  [ -z "$hit" ] && continue
  file="${hit%%:*}"
  header="${hit##*:}"
  # A front: exactly one name below speech/.
  [[ "$header" =~ ^speech/[^/]+\.hpp$ ]] && continue
  known=0
  for entry in "${known_app_speech_includes[@]}"; do
    if [ "$entry" = "$file:$header" ]; then
      known=1
      seen["$entry"]=1
    fi
  done
  [ "$known" -eq 1 ] && continue
  fail "$hit: app/ includes only a speech front, speech/<Capability>.hpp"
done < <(includes_matching 'speech/[^>"]*' app)

for entry in "${known_app_speech_includes[@]}"; do
  [ -n "${seen[$entry]:-}" ] ||
    fail "$entry: listed as a known exception but no longer included; remove it from tools/check-house.sh"
done

if [ "$failures" -gt 0 ]; then
  echo "house: $failures broken rule(s)" >&2
  exit 1
fi
echo "house: layering rules hold"
