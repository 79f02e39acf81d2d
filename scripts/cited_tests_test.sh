#!/usr/bin/env bash
# Checks that the tests the documents cite by name (`Suite.Name` or `Suite.*`
# in SECURITY.md, README.md and docs/) exist in the sources, so that a test
# renamed or moved does not leave a stale citation behind.
#
#   scripts/cited_tests_test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files '*.cpp')
failed=0
checked=0
while read -r cited; do
  suite=${cited%%.*} name=${cited#*.}
  if [ "$name" = "*" ]; then
    pattern="TEST(_F|_P)?\\($suite,"
  else
    pattern="TEST(_F|_P)?\\($suite, *$name\\)"
  fi
  checked=$((checked + 1))
  if ! grep -Eq "$pattern" "${sources[@]}"; then
    echo "FAIL: $cited is cited but no such test exists"
    failed=$((failed + 1))
  fi
done < <(grep -ohE '`[A-Z][A-Za-z0-9]*\.([A-Z][A-Za-z0-9]*|\*)`' SECURITY.md README.md docs/*.md |
           tr -d '`' | sort -u)
echo "cited tests: $checked checked, $failed missing"
[ "$failed" -eq 0 ]
