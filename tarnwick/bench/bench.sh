#!/usr/bin/env bash
# tarnwick signing and verification against the hashes they are bound by, in
# one run on the same files: a 1 GiB file of random bytes, and a 5 GiB sparse
# file for the streamed (-H) modes.
#
# Floors: one pass of libsodium's SHA-512 (whole-message Ed25519 hashes the
# message once to verify, twice to sign) and of BLAKE2b-512 (the prehash) over
# the file already in memory, timed inside the program: BLAKE2b by each engine
# tarnwick links (libsodium's, and on x86-64 libb2's for the processor and
# its portable code), the floor being the fastest in each round. Beside them
# the tools a user would pick instead for a checksum: sha512sum and b2sum.
# Every floor's digest is checked against sha512sum's or b2sum's of the same
# file, so the engines are seen to agree on 1 GiB.
#
# The commands run in turn, round after round; each row gives the median wall
# time, its ratio to the floor it is bound by (times the passes and the file
# size it needs), the least and greatest of the rounds' own ratios (each run
# against the floor of its round), the same ratio for the median processor
# time (user and system), the median system time and the largest peak
# resident memory of its runs. The -H modes are also set against b2sum of
# the same round. On a machine shared with other work
# the wall times carry the time spent waiting for a core; the processor times
# do not, but they leave out waiting for the disk, which the cold rounds are
# about. Whole-file -V and -S read the pages ahead of the hash on a second
# thread: their processor time counts that thread too.
#
# The signing key is sealed with small scrypt limits, so that the key
# derivation does not hide the hashing; the cost of a key sealed at full cost
# by -G is measured once, separately.
#
# Usage: tarnwick/bench/bench.sh [--rounds N] [--cold] [--smoke] [build directory]
#   --rounds N  rounds in page cache (default 5)
#   --cold      also N rounds of the reading modes with the page cache dropped
#               before each command (root only; writes /proc/sys/vm/drop_caches)
#   --smoke     4 MiB and 64 MiB files, one round, no full-cost key: checks
#               that the benchmark runs, in seconds; its figures mean nothing
# The build directory (default build) must hold the native preset's programs.
# Files live in a fresh directory under $TMPDIR (or /tmp), the sparse file in
# /dev/shm where it can; both are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
arguments=("$@")

usage() {
  echo "usage: tarnwick/bench/bench.sh [--rounds N] [--cold] [--smoke] [build directory]" >&2
  exit 2
}
rounds=5
cold=0
smoke=0
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    --cold) cold=1; shift ;;
    --smoke) smoke=1; shift ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || usage
[[ $rounds =~ ^[1-9][0-9]*$ ]] || usage
build=${1:-build}
if [ "$smoke" = 1 ]; then
  rounds=1
  cold=0
  file_mib=4
  big_mib=64
else
  file_mib=1024
  big_mib=5120
fi
if [ "$cold" = 1 ] && [ "$(id -u)" != 0 ]; then
  echo "bench: --cold drops the page cache and needs root" >&2
  exit 2
fi

tool=$build/bin/tarnwick
baseline=$build/bin/tarnwick_hash_baseline
run=$build/bin/tarnwick_run_measured
for program in "$tool" "$build/bin/make_test_key" "$baseline" "$run"; do
  [ -x "$program" ] || { echo "bench: $program missing; build the native preset first" >&2; exit 2; }
done
for program in sha512sum b2sum; do
  command -v "$program" >/dev/null || { echo "bench: $program missing (coreutils)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-bench.XXXXXX")
sparse_dir=$work
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  # tmpfs reads the holes of a sparse file without filling the page cache.
  sparse_dir=$(mktemp -d /dev/shm/tarnwick-bench.XXXXXX)
fi
trap 'rm -rf "$work" "$sparse_dir"' EXIT
results=$work/results
mkdir "$results"

"$build/bin/make_test_key" "$work" k pw >/dev/null
printf 'pw\n' >"$work/password"
file=$work/file
big=$sparse_dir/big
head -c $((file_mib << 20)) /dev/urandom >"$file"
truncate -s $((big_mib << 20)) "$big"
sign_to() {  # message, signature path, options
  local message=$1 signature=$2
  shift 2
  "$tool" -S "$@" -s "$work/k.key" -t bench -x "$signature" -m "$message" \
    <"$work/password" >/dev/null 2>&1
}
sign_to "$file" "$work/whole.sig"
sign_to "$file" "$work/prehashed.sig" -H
sign_to "$big" "$work/big.sig" -H
verify_args=(-V -q -p "$work/k.pub")

# The digests the floors must give: sha512sum's and b2sum's of the file.
read -r digest_sha512 _ < <(sha512sum "$file")
read -r digest_blake2b _ < <(b2sum "$file")
# The BLAKE2b engines of this build and the one tarnwick takes for large
# files here.
mapfile -t blake2b_engines < <("$baseline" engines)
read -r _ _ _ chosen_engine < <("$baseline" blake2b "$work/password")

# Runs one command through the launcher and appends "<seconds> <KiB>
# <processor seconds> <system seconds>" to the results of `name`. A floor
# reports the seconds of its own in-memory pass (and 0 system seconds), after
# its digest is checked; what the others write on standard output (-o) goes to
# /dev/null.
measure() {
  local name=$1 line out=/dev/null expected digest
  shift
  if [[ $name == floor_* ]]; then
    out=$work/out
  fi
  if ! "$run" "$@" <"$work/password" >"$out" 2>"$work/err"; then
    echo "bench: $name failed:" >&2
    cat "$work/err" >&2
    exit 1
  fi
  line=$(tail -1 "$work/err")
  if [[ $name == floor_* ]]; then
    expected=$digest_blake2b
    [[ $name == floor_sha512* ]] && expected=$digest_sha512
    digest=$(cut -d' ' -f3 "$work/out")
    if [ "$digest" != "$expected" ]; then
      echo "bench: $name gave the digest $digest, not $expected" >&2
      exit 1
    fi
    line="$(cut -d' ' -f1 "$work/out") $(echo "$line" | cut -d' ' -f2) $(cut -d' ' -f2 "$work/out") 0"
  fi
  echo "$line" >>"$results/$name"
}

# The commands by name.
run_command() {
  local name=$1 results_name=$1${2:+_$2}
  case $name in
    floor_sha512) measure "$results_name" "$baseline" sha512 "$file" ;;
    floor_blake2b)
      for engine in "${blake2b_engines[@]}"; do
        measure "${results_name/floor_blake2b/floor_blake2b_$engine}" "$baseline" \
          "blake2b-$engine" "$file"
      done
      ;;
    sha512sum) measure "$results_name" sha512sum "$file" ;;
    b2sum) measure "$results_name" b2sum "$file" ;;
    verify) measure "$results_name" "$tool" "${verify_args[@]}" -x "$work/whole.sig" -m "$file" ;;
    verify_output) measure "$results_name" "$tool" "${verify_args[@]}" -o -x "$work/whole.sig" -m "$file" ;;
    sign) measure "$results_name" "$tool" -S -s "$work/k.key" -t bench -x "$work/s.sig" -m "$file" ;;
    verify_prehashed)
      measure "$results_name" "$tool" "${verify_args[@]}" -x "$work/prehashed.sig" -m "$file"
      ;;
    sign_prehashed)
      measure "$results_name" "$tool" -S -H -s "$work/k.key" -t bench -x "$work/s.sig" -m "$file"
      ;;
    verify_prehashed_output)
      measure "$results_name" "$tool" "${verify_args[@]}" -o -x "$work/prehashed.sig" -m "$file"
      ;;
    verify_prehashed_big) measure "$results_name" "$tool" "${verify_args[@]}" -x "$work/big.sig" -m "$big" ;;
    sign_prehashed_big)
      measure "$results_name" "$tool" -S -H -s "$work/k.key" -t bench -x "$work/s.sig" -m "$big"
      ;;
  esac
}

load_average() { cut -d' ' -f1-3 /proc/loadavg; }
load_at_start=$(load_average)

warm=(floor_sha512 floor_blake2b sha512sum b2sum verify verify_output sign verify_prehashed
      sign_prehashed verify_prehashed_output verify_prehashed_big sign_prehashed_big)
cat "$file" >/dev/null
for _ in $(seq "$rounds"); do
  for name in "${warm[@]}"; do
    run_command "$name"
  done
done
load_after_warm=$(load_average)

cold_names=(sha512sum b2sum verify verify_prehashed sign_prehashed)
if [ "$cold" = 1 ]; then
  for _ in $(seq "$rounds"); do
    for name in "${cold_names[@]}"; do
      sync
      echo 3 >/proc/sys/vm/drop_caches
      run_command "$name" cold
    done
  done
fi
load_at_end=$(load_average)

# Median of a field (default the first, wall seconds) and largest second field
# of a results file.
median_seconds() { cut -d' ' -f"${2:-1}" "$1" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
peak_kib() { cut -d' ' -f2 "$1" | sort -n | tail -1; }
# The least and greatest of the rounds' ratios: line i of a results file (round
# i) over line i of another (the same round's floor or b2sum) times a factor.
round_ratios() {  # results, against, factor
  paste -d' ' <(cut -d' ' -f1 "$1") <(cut -d' ' -f1 "$2") | awk -v f="$3" '
    { r = $1 / ($2 * f); if (NR == 1 || r < lo) lo = r; if (NR == 1 || r > hi) hi = r }
    END { printf "%.2f-%.2f", lo, hi }'
}

# The BLAKE2b floor of each round: the fastest engine's pass.
paste -d' ' "${blake2b_engines[@]/#/$results/floor_blake2b_}" | awk '{
  best = 1; for (i = 5; i <= NF; i += 4) if ($i < $best) best = i
  print $best, $(best + 1), $(best + 2), $(best + 3) }' >"$results/floor_blake2b"

floor_sha512=$(median_seconds "$results/floor_sha512")
floor_blake2b=$(median_seconds "$results/floor_blake2b")
floor_sha512_cpu=$(median_seconds "$results/floor_sha512" 3)
floor_blake2b_cpu=$(median_seconds "$results/floor_blake2b" 3)
big_factor=$((big_mib / file_mib))

# row <label> <results name> <floor: sha512 or blake2b> <times the floor> <bound> <target>
# The rounds' spread pairs each run with its round's floor; the cold rows, run
# in rounds of their own, with the warm rounds' median floor.
row() {
  local label=$1 name=$2 times=$4 bound=$5 target=$6 floor floor_cpu seconds cpu spread
  floor=floor_$3
  floor_cpu=${floor}_cpu
  seconds=$(median_seconds "$results/$name")
  cpu=$(median_seconds "$results/$name" 3)
  if [[ $name == *_cold ]]; then
    spread=$(round_ratios "$results/$name" <(yes "${!floor}" | head -"$rounds") "$times")
  else
    spread=$(round_ratios "$results/$name" "$results/$floor" "$times")
  fi
  printf '%-38s %8.3f %6.2f %10s %8.3f %6.2f %6.2f  %-13s %-10s %8s\n' "$label" "$seconds" \
    "$(awk "BEGIN { print $seconds / (${!floor} * $times) }")" "$spread" "$cpu" \
    "$(awk "BEGIN { print $cpu / (${!floor_cpu} * $times) }")" \
    "$(median_seconds "$results/$name" 4)" "$bound" "$target" "$(peak_kib "$results/$name")"
}
header() {
  echo "$1"
  printf '%-38s %8s %6s %10s %8s %6s %6s  %-13s %-10s %8s\n' "" "wall s" ratio rounds "cpu s" \
    ratio "sys s" "bound by" target "peak KiB"
}
# against_b2sum <label> <results name> <target>: the median wall time over
# b2sum's, and the rounds' spread, each run against b2sum of its round.
against_b2sum() {
  local seconds b2sum
  seconds=$(median_seconds "$results/$2")
  b2sum=$(median_seconds "$results/b2sum")
  printf '%-38s %8.3f %6.2f %10s  %s\n' "$1" "$seconds" \
    "$(awk "BEGIN { print $seconds / $b2sum }")" "$(round_ratios "$results/$2" "$results/b2sum" 1)" "$3"
}

echo "tarnwick benchmark, $(uname -m), $(nproc) cores, libsodium $(pkg-config --modversion libsodium 2>/dev/null || echo '?')"
echo "command: tarnwick/bench/bench.sh ${arguments[*]}"
echo "load average (1, 5, 15 min): $load_at_start at the start, $load_after_warm after the warm rounds, $load_at_end at the end"
echo "BLAKE2b engines: ${blake2b_engines[*]}; tarnwick takes $chosen_engine here"
echo
header "$file_mib MiB file in page cache, median of $rounds"
row "libsodium SHA-512, in memory" floor_sha512 sha512 1 "SHA-512 x1" floor
for engine in "${blake2b_engines[@]}"; do
  row "$engine BLAKE2b-512, in memory" "floor_blake2b_$engine" blake2b 1 "BLAKE2b x1" ""
done
row "fastest BLAKE2b-512 of each round" floor_blake2b blake2b 1 "BLAKE2b x1" floor
row "sha512sum" sha512sum sha512 1 "SHA-512 x1" ""
row "b2sum" b2sum blake2b 1 "BLAKE2b x1" ""
row "tarnwick -V" verify sha512 1 "SHA-512 x1" "<=1.15"
row "tarnwick -V -o" verify_output sha512 1 "SHA-512 x1" ""
row "tarnwick -S" sign sha512 2 "SHA-512 x2" "<=1.15 all"
row "tarnwick -V -H" verify_prehashed blake2b 1 "BLAKE2b x1" "<=1.10"
row "tarnwick -S -H" sign_prehashed blake2b 1 "BLAKE2b x1" "<=1.10"
row "tarnwick -V -H -o" verify_prehashed_output blake2b 1 "BLAKE2b x1" ""
echo
echo "against b2sum of the same file, same rounds"
printf '%-38s %8s %6s %10s  %s\n' "" "wall s" ratio rounds target
against_b2sum "tarnwick -V -H" verify_prehashed "<=1.05"
against_b2sum "tarnwick -S -H" sign_prehashed ""
echo
header "$big_mib MiB sparse file, median of $rounds"
row "tarnwick -V -H" verify_prehashed_big blake2b "$big_factor" "BLAKE2b x$big_factor" "<4096KiB"
row "tarnwick -S -H" sign_prehashed_big blake2b "$big_factor" "BLAKE2b x$big_factor" ""
if [ "$cold" = 1 ]; then
  echo
  header "$file_mib MiB file, page cache dropped, median of $rounds"
  row "sha512sum" sha512sum_cold sha512 1 "SHA-512 x1" ""
  row "b2sum" b2sum_cold blake2b 1 "BLAKE2b x1" ""
  row "tarnwick -V" verify_cold sha512 1 "SHA-512 x1" ""
  row "tarnwick -V -H" verify_prehashed_cold blake2b 1 "BLAKE2b x1" "<=1.20"
  row "tarnwick -S -H" sign_prehashed_cold blake2b 1 "BLAKE2b x1" ""
fi

if [ "$smoke" = 0 ]; then
  # A key sealed by -G at full cost (scrypt at up to 1 GiB), used once on a
  # small file: nearly all of it is the key derivation.
  printf 'pw\npw\n' | "$tool" -G -p "$work/full.pub" -s "$work/full.key" >/dev/null 2>&1
  head -c 1024 /dev/urandom >"$work/small"
  "$run" "$tool" -S -H -s "$work/full.key" -x "$work/small.sig" -m "$work/small" \
    <"$work/password" >/dev/null 2>"$work/err"
  read -r seconds kib _ < <(tail -1 "$work/err")
  echo
  echo "key derivation at full cost: tarnwick -S -H of a 1 KiB file with a key sealed by -G:"
  printf '  %.2f s, peak %s KiB (once, not alternated)\n' "$seconds" "$kib"
fi
