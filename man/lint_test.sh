#!/usr/bin/env bash
# Lints manual pages with mandoc at every level: any message about a page, or
# a non-zero status, fails. (mandoc may also note that the system's manual
# index is out of date when it looks up a cross reference; that line is about
# the machine, not the page, and is shown but not counted.)
#
#   man/lint_test.sh PAGE...
set -u
failed=0
for page in "$@"; do
    status=0
    output=$(mandoc -T lint -W all "$page" 2>&1) || status=$?
    if [[ -n $output ]]; then
        printf '%s\n' "$output"
    fi
    if [[ $status -ne 0 ]] || grep -qF "$page:" <<< "$output"; then
        echo "FAIL: $page"
        failed=$((failed + 1))
    fi
done
echo "manual pages: $(($# - failed)) passed, $failed failed"
[[ $failed -eq 0 ]]
