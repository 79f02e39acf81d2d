#!/usr/bin/env bash
# Installs a host build into a scratch directory, as a package build would
# (DESTDIR=... cmake --install <build> --prefix /usr), and checks the tree:
# exactly the expected files, the programs stripped and runnable, each with a
# debug link that names and matches its debug file under lib/debug/.build-id,
# and the manual pages as written.
#
#   scripts/install_test.sh <build dir>
set -euo pipefail
build=$1
root="$(cd "$(dirname "$0")/.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$work cmake --install "$build" --prefix /usr > /dev/null
# The toolkit's version, as the build's cache holds it.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no version in $build/CMakeCache.txt"
tree=$work/usr

# The files, with build ids written as <id>: no test or benchmark program,
# no simulated board.
(cd "$work" && find . -type f | sed -E 's|/\.build-id/[0-9a-f]{2}/[0-9a-f]+\.debug$|/.build-id/<id>.debug|' |
    LC_ALL=C sort) > "$work.files"
cat > "$work.expected" <<'LIST'
./usr/bin/nuvira
./usr/bin/tarnwick
./usr/bin/tintra
./usr/lib/debug/.build-id/<id>.debug
./usr/lib/debug/.build-id/<id>.debug
./usr/lib/debug/.build-id/<id>.debug
./usr/share/bash-completion/completions/nuvira
./usr/share/bash-completion/completions/tarnwick
./usr/share/bash-completion/completions/tintra
./usr/share/doc/tarnwick-board-dbgsym/changelog.gz
./usr/share/doc/tarnwick-board-dbgsym/copyright
./usr/share/doc/tarnwick-board/README.md
./usr/share/doc/tarnwick-board/changelog.gz
./usr/share/doc/tarnwick-board/copyright
./usr/share/doc/tarnwick-dbgsym/changelog.gz
./usr/share/doc/tarnwick-dbgsym/copyright
./usr/share/doc/tarnwick/README.md
./usr/share/doc/tarnwick/changelog.gz
./usr/share/doc/tarnwick/copyright
./usr/share/man/man1/nuvira.1.gz
./usr/share/man/man1/tarnwick.1.gz
./usr/share/man/man1/tintra.1.gz
LIST
if ! diff -u "$work.expected" "$work.files"; then
    rm -f "$work.expected" "$work.files"
    fail "installed files differ from the expected list"
fi
rm -f "$work.expected" "$work.files"

for program in tarnwick tintra nuvira; do
    binary=$tree/bin/$program
    [[ $(file -b "$binary") == *", stripped"* ]] || fail "$program is not stripped"
    ! LC_ALL=C readelf -SW "$binary" | grep -qE '\.(symtab|debug_info|comment) ' ||
        fail "$program keeps symbols, debug information or compiler notes"
    id=$(LC_ALL=C readelf -n "$binary" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
    debug=$tree/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [[ -f $debug ]] || fail "$program: no debug file for build id $id"
    LC_ALL=C readelf -SW "$debug" 2>/dev/null | grep -q '\.debug_info ' || fail "$debug holds no debug information"
    # The debug link: the file name, padding, and the CRC-32 of the debug file.
    objcopy --dump-section .gnu_debuglink="$work/link" "$binary" "$work/scratch"
    python3 - "$work/link" "$debug" <<'PY' || fail "$program: its debug link does not match $debug"
import os, struct, sys, zlib
link = open(sys.argv[1], "rb").read()
name = link[:link.index(b"\0")].decode()
(crc,) = struct.unpack("<I", link[-4:])
data = open(sys.argv[2], "rb").read()
sys.exit(0 if name == os.path.basename(sys.argv[2]) and crc == zlib.crc32(data) else 1)
PY
    # The page as written, its footer naming the toolkit and its version.
    cmp -s <(gzip -dc "$tree/share/man/man1/$program.1.gz") \
        <(sed "s/^\\.Os\$/.Os tarnwick toolkit $version/" "$root/man/$program.1") ||
        fail "$program.1.gz is not man/$program.1 with its footer"
    gzip -dc "$tree/share/man/man1/$program.1.gz" | grep -qx "\.Os tarnwick toolkit $version" ||
        fail "$program.1.gz does not name the toolkit's version $version in its footer"
done

[[ $("$tree/bin/tarnwick" -v) == "tarnwick 0.9" ]] || fail "the installed tarnwick -v"
status=0
"$tree/bin/nuvira" > /dev/null || status=$?
[[ $status -eq 1 ]] || fail "the installed nuvira without arguments: status $status"
echo "install tree: as expected"
