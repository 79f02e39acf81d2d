#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test suite: the x86-64
# host build, the 32-bit ARM build under qemu-arm user-mode emulation, the
# AddressSanitizer + UndefinedBehaviorSanitizer build, and the ARM programs on
# a real ARM kernel in the emulated board (boardvm/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
for preset in native arm asan; do
  echo "=== $preset ==="
  cmake --workflow --preset "$preset"
done
echo "=== board-vm ==="
ctest --preset board-vm
