#!/usr/bin/env bash
# Checks that each family file of nuvira's kernel library defines no external
# symbol but its table of rows: the rest of what it compiles for its
# instruction set (its kernels, the row loop's instances, the portable tail)
# is internal to it, so the linker can never take an AVX2 or NEON copy of a
# function for the one another file built for every CPU.
#
#   rows_symbols_test.sh NM LIBRARY
set -u
nm=$1
library=$2
failed=0
checked=0
for family in portable sse2 ssse3 avx2 avx512 neon; do
    member=rows_$family.cpp.o
    # Defined, external, weak included: "library:member:address type name";
    # not constant data that every file shares (the forms as template
    # arguments) or AddressSanitizer's markers of the table.
    symbols=$("$nm" -A -C --defined-only --extern-only "$library" 2>/dev/null |
        sed -n "s/^.*:$member:[0-9a-f]* [A-Za-z] //p" |
        grep -v -e '^template parameter object for ' -e '^__odr_asan\.')
    # A family this processor lacks compiles to nothing.
    [[ -z $symbols ]] && continue
    checked=$((checked + 1))
    if [[ $symbols != "nuvira::${family}_rows" ]]; then
        echo "FAIL: $member defines more than nuvira::${family}_rows:"
        printf '  %s\n' "$symbols"
        failed=$((failed + 1))
    fi
done
if ((checked == 0)); then
    echo "FAIL: no family file in $library"
    exit 1
fi
echo "family files: $((checked - failed)) passed, $failed failed"
((failed == 0))
