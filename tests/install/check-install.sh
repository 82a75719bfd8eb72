#!/usr/bin/env bash
# Installs the build in BUILD into a scratch prefix and checks what a desktop
# needs to show the program: the program, its resources, a valid desktop
# entry naming both, and the icon the entry names.
set -euo pipefail
build="$1"
prefix="$(mktemp -d /tmp/vd-install-XXXXXX)"
trap 'rm -rf "$prefix"' EXIT

fail() { echo "install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

[ -x "$prefix/bin/vellumox-dadez" ] || fail "no program in bin/"
[ -f "$prefix/share/vellumox-dadez/VellumoxMark.png" ] || fail "no application mark beside share/"
entry="$prefix/share/applications/vellumox-dadez.desktop"
[ -f "$entry" ] || fail "no desktop entry"

value() { sed -n "s/^$1=//p" "$entry" | head -n1; }
[ "$(sed -n 1p "$entry")" = "[Desktop Entry]" ] || fail "the entry does not start with its group"
[ "$(value Type)" = "Application" ] || fail "Type is not Application"
[ -n "$(value Name)" ] || fail "no Name"
[ "$(value Exec)" = "vellumox-dadez" ] || fail "Exec does not start the program"
icon="$(value Icon)"
[ -f "$prefix/share/icons/hicolor/256x256/apps/$icon.png" ] || fail "the icon $icon is not installed"
png="$prefix/share/icons/hicolor/256x256/apps/$icon.png"
[ "$(od -An -N8 -tx1 "$png" | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the icon is not a PNG"
# Width and height from the header: 256 x 256, as the folder says.
[ "$(od -An -j16 -N8 -tx1 "$png" | tr -d ' \n')" = "0000010000000100" ] || fail "the icon is not 256 x 256"
# The windows name the same entry, so task switchers match them to it.
[ "$(value StartupWMClass)" = "vellumox-dadez" ] || fail "StartupWMClass does not match the program"
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects the entry"
fi

# The installed program runs from its new place.
"$prefix/bin/vellumox-dadez" --self-test >/dev/null || fail "the installed program does not run"
echo "install: ok"
