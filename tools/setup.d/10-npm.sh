#!/usr/bin/env bash
# npm builds the web notes editor page. Debian ships it apart from nodejs
# (tools/packages.txt); a Node.js of another origin that brings its own npm
# conflicts with Debian's package, so npm is installed only when missing.
# Never fails the set-up: without npm the build leaves the page out and the
# program uses its native notes editor.
set -uo pipefail

command -v npm >/dev/null 2>&1 && exit 0
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 && SUDO="sudo"
fi
echo "setup: installing npm"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends npm ||
  echo "setup: npm could not be installed; the web notes editor is left out of the build" >&2
exit 0
