#!/usr/bin/env bash
# Whole-program comparison: nuvira against the plain converter (nuvira_plain),
# both converting the same 1920x1080 frame from and to files on a RAM-backed
# file system, run alternately in one session. Prints the median wall time of
# each and their ratio, and checks that both outputs are identical.
#
#   nuvira/bench/compare_programs.sh <bin-dir> [runs] [emulator...]
#   e.g. nuvira/bench/compare_programs.sh build/bin 40
#        nuvira/bench/compare_programs.sh build-arm/bin 10 qemu-arm -L /usr/arm-linux-gnueabihf
set -euo pipefail
bin=${1:?usage: $0 <bin-dir> [runs] [emulator...]}
runs=${2:-30}
shift $(( $# >= 2 ? 2 : 1 ))
emulator=("$@")

dir=$(mktemp -d /dev/shm/nuvira-compare.XXXXXX)
trap 'rm -rf "$dir"' EXIT
head -c $((1920 * 1080 * 3 / 2)) /dev/urandom > "$dir/frame.nv12"

# Runs one program once; prints its wall time in microseconds.
time_run() {
  local start end
  start=$EPOCHREALTIME
  "${emulator[@]}" "$bin/$1" "$dir/frame.nv12" "$dir/$1.rgb" 1920 1080 > /dev/null
  end=$EPOCHREALTIME
  echo $(( (${end/./} - ${start/./}) ))
}

median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : int((a[NR / 2] + a[NR / 2 + 1]) / 2) }'; }

time_run nuvira > /dev/null   # warm the file cache and the binaries
time_run nuvira_plain > /dev/null
: > "$dir/fast.times"
: > "$dir/plain.times"
for _ in $(seq "$runs"); do
  time_run nuvira >> "$dir/fast.times"
  time_run nuvira_plain >> "$dir/plain.times"
done
cmp "$dir/nuvira.rgb" "$dir/nuvira_plain.rgb"

fast=$(median < "$dir/fast.times")
plain=$(median < "$dir/plain.times")
echo "runs each:      $runs (alternating)"
echo "nuvira:         $fast us (median)"
echo "nuvira_plain:   $plain us (median)"
awk -v f="$fast" -v p="$plain" 'BEGIN { printf "time ratio:     %.3f (nuvira / plain), plain is %.1fx slower\n", f / p, p / f }'
