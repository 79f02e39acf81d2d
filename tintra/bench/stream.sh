#!/usr/bin/env bash
# tintra's stream mode on the simulated board: three clips of 240x240 PPM
# pictures from tintra_clip, each piped into "tintra stream -" with the
# board's picture report on (BOARDSIM_PICTURE_REPORT), and per clip the
# figures of its pictures after the first (the first is the panel's
# start-up):
#   - bytes and transfers on the SPI bus per picture, as the board counts them;
#   - the bus time they take, 8 bits a byte at the device's speed (40 MHz)
#     and BOARDSIM_SPI_TRANSFER_US (default 10) a transfer, and the pictures
#     a second that this allows: a modelled figure, the same on any machine;
#   - tintra's own processor time per picture (user and system), the
#     process's less the board's simulated devices, which the board measures
#     around its own work: a measured figure, of this machine.
# Clips: "still" (one picture 100 times), "box" (a 40x40 box moving over a
# still picture) and "motion" (every pixel different in every picture). The
# bus's own limit for whole 240x240 pictures in RGB565 is 921600 bits a
# picture: 43.4 a second at 40 MHz.
#
# Usage: tintra/bench/stream.sh [--check] [--pictures N] [build directory]
#   --check        end with status 1 unless the modelled figures reach their
#                  goals: motion at least 0.97 times the bus's own limit,
#                  box at least 60 pictures a second, still at most 16 bytes
#                  a picture; and every picture was shown (the processor
#                  time is printed, never checked)
#   --pictures N   pictures per clip (default 100)
# The build directory (default build) must hold a native build with its
# tests (bin/tintra, bin/tintra_clip, lib/libboardsim.so).
set -euo pipefail
cd "$(dirname "$0")/../.."

usage() {
  echo "usage: tintra/bench/stream.sh [--check] [--pictures N] [build directory]" >&2
  exit 2
}
check=0
pictures=100
while [ $# -gt 0 ]; do
  case $1 in
    --check) check=1; shift ;;
    --pictures) [ $# -ge 2 ] || usage; pictures=$2; shift 2 ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -le 1 ] || usage
build=${1:-build}
for file in bin/tintra bin/tintra_clip lib/libboardsim.so; do
  [ -e "$build/$file" ] || { echo "stream.sh: no $build/$file" >&2; exit 2; }
done
[ "$pictures" -ge 2 ] 2>/dev/null || usage

work=$(mktemp -d "${TMPDIR:-/tmp}/tintra-stream-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
transfer_us=${BOARDSIM_SPI_TRANSFER_US:-10}

echo "tintra/bench/stream.sh --pictures $pictures $build" \
     "(40 MHz, $transfer_us us a transfer; load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-7s %14s %10s %12s %11s %11s %13s\n' clip "bytes/picture" transfers "bus us" \
       "bus fps" "x limit" "tintra cpu us"
failed=0
for clip in still box motion; do
  report=$work/$clip.report
  status=0
  "$build/bin/tintra_clip" "$clip" "$pictures" |
    env -i PATH=/usr/bin:/bin BOARDSIM_PICTURE_REPORT="$report" \
        BOARDSIM_SPI_TRANSFER_US="$transfer_us" LD_PRELOAD="$build/lib/libboardsim.so" \
        "$build/bin/tintra" stream - || status=$?
  if [ "$status" -ne 0 ]; then
    echo "stream.sh: tintra stream ended with status $status on the $clip clip" >&2
    exit 1
  fi
  # report lines: picture N bytes B transfers T bus-us U pixels P
  # program-cpu-us C board-cpu-us D
  line=$(awk -v clip="$clip" -v want="$pictures" -v check="$check" '
    NR > 1 { bytes += $4; transfers += $6; bus += $8; cpu += $12; n++ }
    END {
      limit = 40e6 / 921600
      fps = 1e6 / (bus / n)
      printf "%-7s %14.0f %10.1f %12.1f %11.1f %11.2f %13.0f\n", clip, bytes / n,
             transfers / n, bus / n, fps, fps / limit, cpu / n
      bad = NR != want
      if (check && clip == "still") bad = bad || bytes / n > 16
      if (check && clip == "box") bad = bad || fps < 60
      if (check && clip == "motion") bad = bad || fps < 0.97 * limit
      exit bad
    }' "$report") || failed=1
  echo "$line"
done
if [ "$failed" -ne 0 ]; then
  if [ "$check" -eq 1 ]; then
    echo "stream.sh: a clip missed its goal, or not every picture was shown" >&2
  else
    echo "stream.sh: not every picture was shown" >&2
  fi
  exit 1
fi
