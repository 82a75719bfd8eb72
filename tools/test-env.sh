#!/usr/bin/env bash
# Runs a command inside the environment the tests expect: the offscreen Qt
# platform and a private runtime folder, so nothing of the developer's own
# session leaks into a test.
set -uo pipefail

export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
XDG_RUNTIME_DIR="$(mktemp -d /tmp/vd-runtime-XXXXXX)"
export XDG_RUNTIME_DIR
chmod 700 "$XDG_RUNTIME_DIR"

"$@"
status=$?
rm -rf "$XDG_RUNTIME_DIR"
exit "$status"
