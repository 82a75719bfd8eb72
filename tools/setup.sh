#!/usr/bin/env bash
# Installs the Debian packages that are missing, runs the extra set-up steps
# in tools/setup.d, then configures and builds. Idempotent: with everything in
# place it only runs an incremental build.
#
#   tools/setup.sh [build targets…]     (no target: build everything)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "setup: not root and no sudo; install the packages in tools/packages.txt by hand" >&2
  fi
fi

missing=()
while read -r pkg; do
  pkg="${pkg%%#*}"; pkg="$(echo "$pkg" | tr -d '[:space:]')"
  [ -z "$pkg" ] && continue
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done < tools/packages.txt

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Another install may hold the package lock (a second checkout building):
  # wait for it rather than fail.
  $SUDO apt-get -o DPkg::Lock::Timeout=900 update -q
  $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends "${missing[@]}"
fi

for step in tools/setup.d/*.sh; do
  [ -e "$step" ] || continue
  bash "$step"
done

build="${VD_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VD_BUILD_TYPE:-Release}" ${VD_CMAKE_ARGS:-}
fi

jobs="$(nproc)"
if [ "$#" -gt 0 ]; then
  cmake --build "$build" --parallel "$jobs" --target "$@"
else
  cmake --build "$build" --parallel "$jobs"
fi
