#!/usr/bin/env bash
# Checks that every C and C++ source the repository tracks is laid out as
# .clang-format says: clang-format --dry-run -Werror names each line that
# would change, and any such line fails. Reformat with
#   git ls-files '*.cpp' '*.h' | xargs clang-format -i
#
#   scripts/format_test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is missing: run scripts/setup.sh native"; exit 1; }
mapfile -t sources < <(git ls-files '*.c' '*.cpp' '*.h')
echo "format: $(clang-format --version), ${#sources[@]} sources"
clang-format --dry-run -Werror "${sources[@]}"
echo "format: every source as .clang-format lays it out"
