#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the program, its
# desktop entry and its icon land where desktops look for them.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/orvel share/applications/orvel.desktop share/icons/hicolor/scalable/apps/orvel.svg; do
  [ -e "$prefix/$f" ] || { echo "missing $f"; exit 1; }
done
[ -x "$prefix/bin/orvel" ] || { echo "bin/orvel not executable"; exit 1; }
grep -qx 'Exec=orvel' "$prefix/share/applications/orvel.desktop"
grep -qx 'Icon=orvel' "$prefix/share/applications/orvel.desktop"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$prefix/share/applications/orvel.desktop"; fi
echo "install layout ok"
