#!/usr/bin/env bash
# Throughput of tarnwick signing and verification on a 1 GiB file, whole and
# prehashed, next to same-machine baselines over the same file in the same run:
# sha512sum and libsodium's own SHA-512 (whole-message Ed25519 is SHA-512 bound:
# signing hashes the message twice, verifying once), b2sum and libsodium's own
# BLAKE2b (the prehash). Then the peak memory of -V on a prehashed 4 GiB file.
#
# Usage: tarnwick/bench/bench.sh [build directory, default build]
# The key is sealed with small scrypt limits so the key derivation (a few
# milliseconds) does not weigh on the signing times. Files live in /dev/shm and
# are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
tool=$build/bin/tarnwick
baseline=$build/bin/tarnwick_hash_baseline
peak=$build/bin/tarnwick_peak_memory
for program in "$tool" "$build/bin/make_test_key" "$baseline" "$peak"; do
  [ -x "$program" ] || { echo "bench: $program missing; build the native preset first" >&2; exit 2; }
done

work=$(mktemp -d /dev/shm/tarnwick-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/bin/make_test_key" "$work" k pw >/dev/null
head -c $((1 << 30)) /dev/urandom >"$work/file"

runs=3
# Best wall time of $runs runs of a command, in seconds.
best_time() {
  local best="" start end t
  for _ in $(seq "$runs"); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(awk "BEGIN { print $end - $start }")
    if [ -z "$best" ] || awk "BEGIN { exit !($t < $best) }"; then best=$t; fi
  done
  echo "$best"
}
sign_whole()    { echo pw | "$tool" -S -s "$work/k.key" -t bench -x "$work/whole.sig" -m "$work/file"; }
sign_prehash()  { echo pw | "$tool" -S -H -s "$work/k.key" -t bench -x "$work/prehash.sig" -m "$work/file"; }
verify_whole()  { "$tool" -V -q -p "$work/k.pub" -x "$work/whole.sig" -m "$work/file"; }
verify_prehash(){ "$tool" -V -q -p "$work/k.pub" -x "$work/prehash.sig" -m "$work/file"; }

sign_whole && sign_prehash && verify_whole && verify_prehash  # warm the page cache, check

t_sha512=$(best_time sha512sum "$work/file")
t_b2sum=$(best_time b2sum "$work/file")
t_sodium=$(best_time "$baseline" "$work/file")
t_sodium_sha=$(best_time "$baseline" sha512 "$work/file")
t_sign_whole=$(best_time sign_whole)
t_verify_whole=$(best_time verify_whole)
t_sign_prehash=$(best_time sign_prehash)
t_verify_prehash=$(best_time verify_prehash)

mib_per_s() { awk "BEGIN { printf \"%.0f\", 1024 / $1 }"; }
ratio() { awk "BEGIN { printf \"%.2f\", $2 / $1 }"; }  # tool time $1 against baseline time $2
printf '%-34s %8s %10s\n' "1 GiB file, best of $runs" "seconds" "MiB/s"
for row in "sha512sum:$t_sha512" "libsodium SHA-512:$t_sodium_sha" "b2sum:$t_b2sum" \
           "libsodium BLAKE2b-512:$t_sodium" \
           "tarnwick -S (whole):$t_sign_whole" "tarnwick -V (whole):$t_verify_whole" \
           "tarnwick -S -H (prehashed):$t_sign_prehash" "tarnwick -V (prehashed):$t_verify_prehash"; do
  printf '%-34s %8.3f %10s\n' "${row%%:*}" "${row##*:}" "$(mib_per_s "${row##*:}")"
done
echo
echo "throughput ratios (tool / baseline; 1.00 = as fast as the baseline):"
echo "  sign whole      / sha512sum         $(ratio "$t_sign_whole" "$t_sha512")"
echo "  verify whole    / sha512sum         $(ratio "$t_verify_whole" "$t_sha512")"
echo "  sign whole      / libsodium SHA-512 $(ratio "$t_sign_whole" "$t_sodium_sha")  (two SHA-512 passes: 0.50 is the bound)"
echo "  verify whole    / libsodium SHA-512 $(ratio "$t_verify_whole" "$t_sodium_sha")"
echo "  sign prehashed  / b2sum             $(ratio "$t_sign_prehash" "$t_b2sum")"
echo "  sign prehashed  / libsodium BLAKE2b $(ratio "$t_sign_prehash" "$t_sodium")"
echo "  verify prehashed/ b2sum             $(ratio "$t_verify_prehash" "$t_b2sum")"
echo "  verify prehashed/ libsodium BLAKE2b $(ratio "$t_verify_prehash" "$t_sodium")"

# Peak resident memory (KiB) of a command.
peak_kib() { "$peak" "$@" 2>&1 >/dev/null | tail -1; }
rm -f "$work/file" "$work"/*.sig
head -c $((4 << 30)) /dev/urandom >"$work/big"
head -c $((1 << 20)) /dev/urandom >"$work/small"
for f in big small; do
  echo pw | "$tool" -S -H -s "$work/k.key" -m "$work/$f" >/dev/null 2>&1
done
echo
echo "peak resident memory of -V on a prehashed file:"
echo "  4 GiB file: $(peak_kib "$tool" -V -q -p "$work/k.pub" -m "$work/big") KiB"
echo "  1 MiB file: $(peak_kib "$tool" -V -q -p "$work/k.pub" -m "$work/small") KiB"
echo "  4 GiB file with -o: $(peak_kib "$tool" -V -o -q -p "$work/k.pub" -m "$work/big" ) KiB"
