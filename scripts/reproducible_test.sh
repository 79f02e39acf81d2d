#!/usr/bin/env bash
# Checks that the released files are reproducible: builds the programs and
# their packages a second time, from a copy of the sources in another
# directory and into other build directories, and compares the result byte
# for byte with what scripts/package.sh built (the native and arm presets'
# stripped programs and the four packages in packages/). Any path of either
# tree, or any time of either build, in any of them shows as a difference.
#
# The second build is the programs alone (-DTOOLKIT_TESTS=OFF), with
# GoogleTest, Google Benchmark and libpng made unfindable: it also shows that
# the programs and packages build without them, and that the tests' presence
# changes no byte of what ships. Both builds take the same SOURCE_DATE_EPOCH
# (the environment's, or by default the release's date).
#
#   scripts/reproducible_test.sh     (after scripts/package.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
fail() { echo "FAIL: $*" >&2; exit 1; }

released=(build/stripped/tarnwick build-arm/stripped/tintra build-arm/stripped/nuvira
          build-arm/stripped/tarnwick)
for file in "${released[@]}"; do
    [[ -f $file ]] || fail "$file is missing: run scripts/package.sh first"
done
shopt -s nullglob
packages=(packages/*.deb)
[[ ${#packages[@]} -eq 4 ]] || fail "expected four packages in packages/: run scripts/package.sh first"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sources as they stand (tracked and new files, nothing ignored), in a
# directory of another name and depth than this one.
source=$work/elsewhere/toolkit-source
mkdir -p "$source"
git ls-files -z --cached --others --exclude-standard |
    (cd "$root" && xargs -0 cp --parents -t "$source" 2> /dev/null || true)
[[ -f $source/CMakeLists.txt ]] || fail "could not copy the sources"

# Programs alone: a find_package of a test library, REQUIRED or not, fails
# the configuration, and so would GoogleTest built from its sources.
programs_only=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOOLKIT_TESTS=OFF
               -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON
               -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON -DTOOLKIT_GTEST_SOURCE=/nonexistent)
build_and_package() {
    local build=$1
    shift
    cmake -S "$source" -B "$build" "${programs_only[@]}" "$@" > "$build.log" 2>&1 &&
        nice cmake --build "$build" >> "$build.log" 2>&1 &&
        (cd "$build" && cpack --config CPackConfig.cmake) >> "$build.log" 2>&1 ||
        { tail -n 30 "$build.log" >&2; fail "the second build in $build"; }
}
echo "second build: tarnwick alone, for the host"
build_and_package "$work/host" -DTOOLKIT_BOARD_PROGRAMS=OFF
echo "second build: tintra, nuvira and tarnwick, for the board"
build_and_package "$work/arm" \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/arm-linux-gnueabihf.cmake"

differ=0
compare() {
    if cmp -s "$1" "$2"; then
        echo "same: $1"
    else
        echo "DIFFERENT: $1 and $2"
        differ=1
    fi
}
compare build/stripped/tarnwick "$work/host/stripped/tarnwick"
compare build-arm/stripped/tintra "$work/arm/stripped/tintra"
compare build-arm/stripped/nuvira "$work/arm/stripped/nuvira"
compare build-arm/stripped/tarnwick "$work/arm/stripped/tarnwick"
for deb in "${packages[@]}"; do
    name=$(basename "$deb")
    case $name in
        *_armhf.deb) compare "$deb" "$work/arm/packages/$name" ;;
        *) compare "$deb" "$work/host/packages/$name" ;;
    esac
done
[[ $differ -eq 0 ]] || fail "the two builds differ"
echo "reproducible: two builds in two directories give the same programs and packages"
