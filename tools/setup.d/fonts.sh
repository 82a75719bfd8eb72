#!/usr/bin/env bash
# Gathers the two type faces of the design system into .cache/fonts/ at the
# repository root; the build copies whatever lies there into the "Fonts"
# folder beside the program.
#
# - JetBrains Mono comes from Debian's fonts-jetbrains-mono.
# - Schibsted Grotesk comes from the npm registry's Google-Fonts package
#   (static TTF faces). When the registry cannot be reached the step says so
#   and goes on: text then falls back to the system sans-serif face.
#
# Idempotent and quick once everything is in place; never fails the set-up.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cache="$root/.cache/fonts"
mkdir -p "$cache"

grotesk_pkg="@expo-google-fonts/schibsted-grotesk@0.4.2"
grotesk_faces=(400Regular 500Medium 600SemiBold 700Bold)
mono_dir="/usr/share/fonts/truetype/jetbrains-mono"
mono_faces=(Regular Medium)

# JetBrains Mono: copy the two faces the program uses.
for face in "${mono_faces[@]}"; do
  src="$mono_dir/JetBrainsMono-$face.ttf"
  dst="$cache/JetBrainsMono-$face.ttf"
  if [ -f "$src" ] && ! cmp -s "$src" "$dst"; then
    cp "$src" "$dst"
  fi
done
if [ ! -f "$cache/JetBrainsMono-Regular.ttf" ]; then
  echo "fonts: JetBrains Mono not found in $mono_dir (package fonts-jetbrains-mono); figures fall back to the system monospaced face" >&2
fi

have_grotesk=1
for face in "${grotesk_faces[@]}"; do
  [ -f "$cache/SchibstedGrotesk_$face.ttf" ] || have_grotesk=0
done
if [ "$have_grotesk" -eq 1 ]; then
  exit 0
fi

if ! command -v npm >/dev/null 2>&1; then
  echo "fonts: npm is not installed; Schibsted Grotesk not fetched, text falls back to the system sans-serif face" >&2
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
if ! (cd "$work" && timeout 120 npm pack --loglevel=error "$grotesk_pkg" >/dev/null 2>"$work/npm.err"); then
  echo "fonts: could not fetch $grotesk_pkg from the npm registry ($(grep -m1 -i "err" "$work/npm.err" 2>/dev/null | sed "s/^npm ERR! //")); text falls back to the system sans-serif face" >&2
  exit 0
fi
tarball="$(ls "$work"/*.tgz 2>/dev/null | head -n 1)"
if [ -z "$tarball" ] || ! tar -xzf "$tarball" -C "$work"; then
  echo "fonts: the $grotesk_pkg package could not be unpacked; text falls back to the system sans-serif face" >&2
  exit 0
fi
for face in "${grotesk_faces[@]}"; do
  src="$work/package/$face/SchibstedGrotesk_$face.ttf"
  if [ -f "$src" ]; then
    cp "$src" "$cache/SchibstedGrotesk_$face.ttf"
  else
    echo "fonts: $grotesk_pkg lacks the $face face" >&2
  fi
done
[ -f "$work/package/LICENSE_FONT" ] && cp "$work/package/LICENSE_FONT" "$cache/SchibstedGrotesk-OFL.txt"
echo "fonts: Schibsted Grotesk installed in $cache"
exit 0
