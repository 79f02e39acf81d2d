#!/usr/bin/env bash
# Checks the Debian packages that scripts/package.sh left in packages/:
#
#  - dpkg-deb --info and --contents: names, architectures, dependencies, and
#    the files each package holds (programs, manual pages, completions,
#    documents; no test program, no simulated board);
#  - dpkg-shlibdeps' dependencies and each program's needed libraries;
#  - lintian: no error, and none of the hardening and large-file tags at any
#    level (other warnings and notes are shown);
#  - the host package installed on this machine (as root): the installed
#    /usr/bin/tarnwick signs and verifies with a cheap key and refuses a
#    tampered file; the package is removed again afterwards unless it was
#    installed before;
#  - the board package unpacked into a directory together with the armhf
#    packages it depends on, as a board's root: its programs run under
#    qemu-arm with that root (as root, with the host's ARM libraries hidden,
#    so the declared dependencies are all they have), and its tintra draws
#    on the simulated board what the tested build draws.
#
# It builds nothing: besides the packages it needs the native preset's
# make_test_key and the arm preset's tintra and simulated board, built
# (scripts/test.sh packages builds them first).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
for needed in build/bin/make_test_key build-arm/bin/tintra build-arm/lib/libboardsim.so; do
    if [[ ! -f $needed ]]; then
        echo "FAIL: $needed is missing: build it first (cmake --build --preset native" \
             "--target make_test_key; cmake --build --preset arm --target tintra boardsim)" >&2
        exit 1
    fi
done
work=$(mktemp -d)
installed_here=""
cleanup() {
    if [[ -n $installed_here ]]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 tarnwick \
            > /dev/null || echo "could not remove the tarnwick package again" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

one_file() {
    local matches=("$@")
    [[ ${#matches[@]} -eq 1 && -f ${matches[0]} ]] || fail "expected one package: $*"
    echo "${matches[0]}"
}
host_deb=$(one_file packages/tarnwick_*_amd64.deb)
host_dbgsym=$(one_file packages/tarnwick-dbgsym_*_amd64.deb)
board_deb=$(one_file packages/tarnwick-board_*_armhf.deb)
board_dbgsym=$(one_file packages/tarnwick-board-dbgsym_*_armhf.deb)

# lintian reads only the packages: it runs while the other checks do, and its
# report is read where its checks come.
lintian -I --fail-on error "$host_deb" "$host_dbgsym" "$board_deb" "$board_dbgsym" \
    > "$work/lintian.txt" 2>&1 &
lintian_pid=$!

# ---- dpkg-deb: control fields and contents
field() { dpkg-deb --field "$1" "$2"; }
check_field() {
    local deb=$1 name=$2 pattern=$3 value
    value=$(field "$deb" "$name")
    [[ $value =~ $pattern ]] || fail "$deb: $name is '$value'"
}
# The regular files a package holds, build ids written as <id>.
contents() {
    dpkg-deb --contents "$1" | awk '$1 !~ /^d/ { print $NF }' |
        sed -E 's|/\.build-id/[0-9a-f]{2}/[0-9a-f]+\.debug$|/.build-id/<id>.debug|' | LC_ALL=C sort
}
check_contents() {
    local deb=$1
    shift
    if ! diff -u <(printf '%s\n' "$@") <(contents "$deb"); then
        fail "$deb holds other files than expected"
    fi
}

for deb in "$host_deb" "$host_dbgsym" "$board_deb" "$board_dbgsym"; do
    echo "--- $deb ($(stat -c %s "$deb") bytes)"
    dpkg-deb --field "$deb"
done

check_field "$host_deb" Package '^tarnwick$'
check_field "$host_deb" Architecture '^amd64$'
# The packages a package depends on (names, without versions), as
# dpkg-shlibdeps computed them from the programs' needed libraries.
check_depends() {
    local deb=$1 expected=$2 names
    names=$(field "$deb" Depends | tr ',' '\n' | sed -E 's/^ *([^ (]+).*/\1/' | LC_ALL=C sort | xargs)
    [[ $names == "$expected" ]] || fail "$deb depends on '$names', not '$expected'"
}
check_field "$host_deb" Depends '(^|, )libc6 \(>= [0-9.]+\)'
# libb2, tarnwick's other BLAKE2b engines on x86-64, comes from its archive:
# no libb2-1 (nor the libgomp its shared library would bring).
check_depends "$host_deb" "libc6 libgcc-s1 libsodium23 libstdc++6"
check_contents "$host_deb" \
    ./usr/bin/tarnwick \
    ./usr/share/bash-completion/completions/tarnwick \
    ./usr/share/doc/tarnwick/README.md \
    ./usr/share/doc/tarnwick/changelog.gz \
    ./usr/share/doc/tarnwick/copyright \
    ./usr/share/man/man1/tarnwick.1.gz

check_field "$board_deb" Package '^tarnwick-board$'
check_field "$board_deb" Architecture '^armhf$'
check_field "$board_deb" Depends '(^|, )libc6 \(>= [0-9.]+\)'
check_field "$board_deb" Depends '(^|, )libstdc\+\+6( |,|$)'
check_depends "$board_deb" "libc6 libgcc-s1 libsodium23 libstdc++6"
check_contents "$board_deb" \
    ./usr/bin/nuvira \
    ./usr/bin/tarnwick \
    ./usr/bin/tintra \
    ./usr/share/bash-completion/completions/nuvira \
    ./usr/share/bash-completion/completions/tarnwick \
    ./usr/share/bash-completion/completions/tintra \
    ./usr/share/doc/tarnwick-board/README.md \
    ./usr/share/doc/tarnwick-board/changelog.gz \
    ./usr/share/doc/tarnwick-board/copyright \
    ./usr/share/man/man1/nuvira.1.gz \
    ./usr/share/man/man1/tarnwick.1.gz \
    ./usr/share/man/man1/tintra.1.gz

# Each -dbgsym package depends on its package and holds the debug file of
# every program in it, under the program's build id.
check_debug_package() {
    local deb=$1 dbgsym=$2 package version program id
    package=$(field "$deb" Package)
    version=$(field "$deb" Version)
    check_field "$dbgsym" Depends "^$package \\(= $version\\)\$"
    check_field "$dbgsym" Section '^debug$'
    dpkg-deb -x "$deb" "$work/$package"
    local listing
    listing=$(dpkg-deb --contents "$dbgsym")
    for program in "$work/$package"/usr/bin/*; do
        id=$(LC_ALL=C readelf -n "$program" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
        grep -q "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug\$" <<< "$listing" ||
            fail "$dbgsym has no debug file for $(basename "$program") ($id)"
    done
}
# The shared libraries each packaged program needs, in the order linked.
check_needed() {
    local program=$1 expected=$2 needed
    needed=$(LC_ALL=C readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | xargs)
    [[ $needed == "$expected" ]] || fail "$(basename "$program") needs '$needed', not '$expected'"
}
dpkg-deb -x "$host_deb" "$work/needed-host"
dpkg-deb -x "$board_deb" "$work/needed-board"
check_needed "$work/needed-host/usr/bin/tarnwick" "libsodium.so.23 libstdc++.so.6 libgcc_s.so.1 libc.so.6"
check_needed "$work/needed-board/usr/bin/tarnwick" "libsodium.so.23 libstdc++.so.6 libgcc_s.so.1 libc.so.6"
check_needed "$work/needed-board/usr/bin/tintra" "libstdc++.so.6 libgcc_s.so.1 libc.so.6"
check_needed "$work/needed-board/usr/bin/nuvira" "libgcc_s.so.1 libc.so.6"

check_debug_package "$host_deb" "$host_dbgsym"
check_debug_package "$board_deb" "$board_dbgsym"
echo "dpkg-deb: fields and contents as expected"

# ---- lintian: errors fail; warnings and notes are reported
echo "--- lintian"
status=0
wait "$lintian_pid" || status=$?
grep -v '^running with root privileges' "$work/lintian.txt" || true
[[ $status -eq 0 ]] || fail "lintian reports errors (status $status)"
# Nor any of the tags a distribution's hardening and large-file support
# answer, at any level.
hardening='hardening-no-(bindnow|fortify-functions|relro|pie)|binary-file-built-without-LFS-support'
if grep -E ": ($hardening)( |\$)" "$work/lintian.txt" > "$work/hardening.txt"; then
    fail "lintian: the programs lack hardening: $(cat "$work/hardening.txt")"
fi
echo "lintian: no errors, no hardening or large-file tags"

# ---- the host package, installed
if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: installing the host package needs root"
else
    if ! dpkg-query -W -f='${Status}' tarnwick 2>/dev/null | grep -q 'install ok installed'; then
        installed_here=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 \
        "$root/$host_deb" > "$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install"; }
    [[ $(dpkg-query -W -f='${Version}' tarnwick) == "$(field "$host_deb" Version)" ]] ||
        fail "the installed tarnwick is not this package's version"
    tarnwick=/usr/bin/tarnwick
    [[ $("$tarnwick" -v) == "tarnwick $(field "$host_deb" Version)" ]] || fail "installed tarnwick -v"
    man -w tarnwick > /dev/null || fail "man does not find tarnwick(1)"

    mkdir "$work/keys"
    build/bin/make_test_key "$work/keys" alice 'package test' > /dev/null
    printf 'signed by the installed tarnwick\n' > "$work/message.txt"
    printf 'package test\n' |
        "$tarnwick" -S -s "$work/keys/alice.key" -m "$work/message.txt" > /dev/null 2>&1 ||
        fail "installed tarnwick -S"
    "$tarnwick" -V -p "$work/keys/alice.pub" -m "$work/message.txt" > "$work/verify.txt" ||
        fail "installed tarnwick -V"
    grep -q '^Signature and comment signature verified$' "$work/verify.txt" || fail "installed -V output"
    printf 'tampered\n' >> "$work/message.txt"
    status=0
    "$tarnwick" -V -q -p "$work/keys/alice.pub" -m "$work/message.txt" || status=$?
    [[ $status -eq 1 ]] || fail "installed tarnwick -V accepted a tampered file (status $status)"
    echo "installed /usr/bin/tarnwick: signs, verifies, refuses a tampered file"
fi

# ---- the board package, unpacked into a board's root with its dependencies
board_root=$work/board-root
dpkg-deb -x "$board_deb" "$board_root"
# The armhf packages it depends on, and theirs, copied from this machine's
# installed armhf packages (dpkg -L), as a board would have them installed.
declare -A copied=()
queue=($(field "$board_deb" Depends | tr ',' '\n' | sed -E 's/^ *([^ |(]+).*/\1/'))
while [[ ${#queue[@]} -gt 0 ]]; do
    package=${queue[0]}
    queue=("${queue[@]:1}")
    [[ -z ${copied[$package]-} ]] || continue
    copied[$package]=1
    dpkg-query -W "$package:armhf" > /dev/null 2>&1 || fail "$package:armhf is not installed here"
    while IFS= read -r path; do
        if [[ -f $path || -L $path ]] && [[ ! -d $path ]]; then
            cp -P --parents "$path" "$board_root"
        fi
    done < <(dpkg -L "$package:armhf")
    queue+=($(dpkg-query -W -f='${Depends}' "$package:armhf" | tr ',' '\n' |
        sed -E 's/^ *([^ |(:]+).*/\1/' | grep -v '^$' || true))
done
echo "board root: tarnwick-board with ${!copied[*]}"

run_board_programs() {
    local status=0 output
    output=$(qemu-arm -L "$board_root" "$board_root/usr/bin/tintra" 2>&1) || status=$?
    [[ $status -eq 2 && $output == "usage: tintra"* ]] || fail "packaged tintra: $status, $output"
    status=0
    output=$(qemu-arm -L "$board_root" "$board_root/usr/bin/tintra" diag 2>&1) || status=$?
    # No panel here: the missing device ends the display run with 1.
    [[ $status -eq 1 && $output == "tintra: /dev/spidev0.0 not available"* ]] ||
        fail "packaged tintra diag: $status, $output"
    # (100, 128, 228) gives (237, 30, 100)
    printf '\144\144\144\144\200\344' > "$work/frame.nv12"
    qemu-arm -L "$board_root" "$board_root/usr/bin/nuvira" "$work/frame.nv12" "$work/frame.rgb" 2 2 \
        > /dev/null || fail "packaged nuvira"
    [[ $(od -An -tu1 -v "$work/frame.rgb" | xargs) == "237 30 100 237 30 100 237 30 100 237 30 100" ]] ||
        fail "packaged nuvira: $(od -An -tu1 -v "$work/frame.rgb" | xargs)"
    # The board's tarnwick verifies a signed update and refuses a tampered one.
    local fixtures=tarnwick/tests/fixtures
    qemu-arm -L "$board_root" "$board_root/usr/bin/tarnwick" -V -q -p $fixtures/fixture.pub \
        -m $fixtures/message -x $fixtures/message.prehashed.tarnwick || fail "packaged tarnwick -V"
    { cat $fixtures/message; printf 'tampered'; } > "$work/tampered"
    status=0
    qemu-arm -L "$board_root" "$board_root/usr/bin/tarnwick" -V -q -p $fixtures/fixture.pub \
        -m "$work/tampered" -x $fixtures/message.whole.tarnwick || status=$?
    [[ $status -eq 1 ]] || fail "packaged tarnwick -V accepted a tampered file (status $status)"
}
run_board_programs
echo "board package: its programs run under qemu-arm -L <unpacked root>"
if [[ $(id -u) -eq 0 ]] && unshare --mount true 2>/dev/null; then
    export -f run_board_programs fail
    export board_root work
    unshare --mount bash -euo pipefail -c '
        mount -t tmpfs tmpfs /usr/lib/arm-linux-gnueabihf
        mount -t tmpfs tmpfs /usr/arm-linux-gnueabihf
        run_board_programs'
    echo "board package: and with the host's ARM libraries hidden"
else
    echo "skipped: hiding the host's ARM libraries needs root for a mount namespace"
fi

# The packaged tintra on the simulated board draws what the tested build draws.
draw() {
    BOARDSIM_PNG=$1 qemu-arm -L /usr/arm-linux-gnueabihf \
        -E LD_PRELOAD="$root/build-arm/lib/libboardsim.so" "$2" yellow "Package" "board root" \
        > /dev/null 2>&1
}
draw "$work/packaged.png" "$board_root/usr/bin/tintra"
draw "$work/tested.png" build-arm/bin/tintra
[[ -s $work/tested.png ]] || fail "no picture from the tested tintra"
cmp -s "$work/packaged.png" "$work/tested.png" || fail "the packaged tintra draws another picture"
echo "board package: its tintra draws on the simulated board what the tested build draws"
