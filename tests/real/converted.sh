# Sourced by the real-weight tests and benchmarks, once root (the checkout)
# is set.
#
# real_prepare MODELS REPO FILE...: prepare.py fetches MODELS and speaks the
# sentences (a skip, status 77, or a failure ends the script with its
# status); sets real (tests/real), cache (the real-weight cache), venv,
# python (the test venv's), snapshot (REPO's checkpoint) and manifest (the
# sentences'), and ends the script when the venv's python, the manifest or
# a FILE of the snapshot is not there.
real_prepare() {
  local models="$1" needed
  repo="$2"
  shift 2
  real="$root/tests/real"
  cache="${VD_REAL_CACHE:-$HOME/.cache/vellumox-dadez/real}"
  venv="${VD_TEST_VENV:-$HOME/.cache/vellumox-dadez/test-venv}"
  python3 "$real/prepare.py" --models "$models" || exit $?
  python="$venv/bin/python"
  snapshot="$cache/hf/$repo"
  manifest="$cache/sentences/manifest.json"
  for needed in "$python" "${@/#/$snapshot/}" "$manifest"; do
    [ -e "$needed" ] || { echo "error: prepare.py left no $needed" >&2; exit 1; }
  done
}

# real_work NAME: sets work, the run's folder: VD_REAL_KEEP when set (left
# for a benchmark to read), otherwise a fresh one under TMPDIR removed when
# the script ends.
real_work() {
  if [ -n "${VD_REAL_KEEP:-}" ]; then
    work="$VD_REAL_KEEP"
    mkdir -p "$work"
  else
    work="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
    trap 'rm -rf "$work"' EXIT
  fi
}

# converted_folder REPO CONVERTER [FILE [FLAG]]: prints the model folder CONVERTER
# (one of tools/whisper-convert, tools/parakeet-convert, tools/canary-convert,
# tools/lorvane-convert) makes of the checkpoint $cache/hf/REPO, or of its
# FILE where the repository holds many (a voice; "" for none), given FLAG
# when one is (the kind of folder, e.g. --unified), with $python (both as
# real_prepare sets them, or the caller's own), converting it the first time. The folder
# is kept by the checkpoint's bytes and the converter's (the modules under
# tools/ it imports included), so a
# changed checkpoint or converter is converted again and every script
# reuses the others' folders. A conversion is written aside and moved in
# whole, as another run may be making the same folder; folders of an older
# checkpoint or converter go once no run has used them for an hour.
converted_folder() {
  local repo="$1" converter="$2" snapshot="$cache/hf/$1" source="$cache/hf/$1" name="$1" flag="${4:-}" key folder
  local partial started lock
  if [ -n "${3:-}" ]; then
    source="$snapshot/$3"
    name="$repo--$(basename "${3%.*}")"
  fi
  [ -n "$flag" ] && name="$name-${flag#--}"
  [ -f "$converter" ] || { echo "error: no converter at $converter" >&2; return 1; }
  key="$( (cat "$converter" "$root"/tools/*.py
    if [ "$(basename "$converter")" = whisper-convert ]; then
      for f in "$snapshot"/*; do [ -f "$f" ] && sha256sum "$f" | cut -d' ' -f1; done
    else
      # The preparer's record of the checkpoint's hashes, checked on every run.
      cat "$snapshot/.vd-files.json"
    fi
    if [ -n "${3:-}" ]; then echo "$3"; fi
    if [ -n "$flag" ]; then echo "$flag"; fi) | sha256sum | cut -c1-16)"
  folder="$cache/converted/$name-$key"
  if [ ! -d "$folder" ]; then
    mkdir -p "$cache/converted"
    # One conversion of a name at a time: tests started together on an
    # empty cache wait for the first one's folder instead of each making it.
    exec {lock}>"$cache/.convert-$name.lock"
    flock "$lock"
    if [ ! -d "$folder" ]; then
      echo "converting $source" >&2
      partial="$folder.partial$$"
      rm -rf "$partial"
      started=$SECONDS
      "$python" "$converter" ${flag:+"$flag"} "$source" "$partial" >&2 || { rm -rf "$partial"; exec {lock}>&-; return 1; }
      mv "$partial" "$folder" 2>/dev/null || rm -rf "$partial"
      echo "converted $source in $((SECONDS - started)) s" >&2
    fi
    exec {lock}>&-
  fi
  touch "$folder"
  # Only this name's keys (16 characters) and what a stopped run left of one:
  # REPO's folders of another FLAG are another kind.
  find "$cache/converted" -mindepth 1 -maxdepth 1 \( -name "$name-????????????????" -o \
    -name "$name-????????????????.partial*" \) ! -name "$(basename "$folder")" -mmin +60 -exec rm -rf {} + 2>/dev/null
  echo "$folder"
}
