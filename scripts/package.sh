#!/usr/bin/env bash
# Builds the Debian packages into packages/: tarnwick for the x86-64 host
# (native preset) and tarnwick-board for 32-bit ARM boards (arm preset, armhf),
# each with its -dbgsym package of debug information. Installs what is
# missing first, and builds only what the packages hold (no tests).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh native arm packages

mkdir -p packages
rm -f packages/*.deb
for preset in native arm; do
  case $preset in
    native) build=build ;;
    arm) build=build-arm ;;
  esac
  echo "=== packages of the $preset preset ==="
  cmake --preset "$preset" > /dev/null
  cmake --build --preset "$preset" --target toolkit_install_files > /dev/null
  rm -rf "$build/packages"
  (cd "$build" && cpack --config CPackConfig.cmake > cpack.log 2>&1) || {
    cat "$build/cpack.log" >&2
    exit 1
  }
  for deb in "$build"/packages/*.deb; do
    cp "$deb" packages/
    printf '%-44s %8s bytes\n' "packages/$(basename "$deb")" "$(stat -c %s "$deb")"
  done
done
