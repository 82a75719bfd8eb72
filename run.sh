#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program with the given
# arguments (none: the application).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bash "$root/tools/setup.sh" vellumox-dadez
exec "${VD_BUILD_DIR:-$root/build}/bin/vellumox-dadez" "$@"
