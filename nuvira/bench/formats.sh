#!/usr/bin/env bash
# The frame formats' speed and a stream's cost, in one session:
#  1. every colour standard and layout at 1920x1080 against the default
#     formula on the same instruction set (nuvira_bench, CPU time; ratio =
#     format / default);
#  2. a stream of N frames through pipes against N single runs' conversion
#     time (N file-to-file runs less N runs of a 2x2 frame, the process
#     start-ups); the stream's output is checked against the single runs';
#  3. peak memory (maximum resident set) of an N-frame stream against a
#     one-frame stream;
#  4. a 1280x720 frame filled to 240x240 (--fill 240x240: its middle 720x720
#     resized 3:1, then converted) on each path, against the whole 1280x720
#     frame's conversion on the same path, and the resize alone.
#
#   nuvira/bench/formats.sh <bin-dir> [frames] [min-time] [rounds]
#   e.g. nuvira/bench/formats.sh build/bin 100 0.5 5
set -euo pipefail
bin=${1:?usage: $0 <bin-dir> [frames] [min-time] [rounds]}
frames=${2:-100}
min_time=${3:-0.5}
rounds=${4:-5}
w=1920
h=1080

echo "== 1. kernels at ${w}x${h}: CPU time per frame (median of 9, interleaved), ratio to the default formula"
"$bin/nuvira_bench" --benchmark_filter="kernel_.*/$w/$h|format_" \
    --benchmark_min_time="$min_time" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  grep '_median"' | sed 's/_median"/"/' |
  awk -F, '
    /^"kernel_/ { name = $1; gsub(/"/, "", name); split(name, p, "/"); path = p[1];
                  sub(/^kernel_/, "", path); sub(/_best$/, "", path); base[path] = $4; next }
    /^"format_/ { name = $1; gsub(/"/, "", name); split(name, p, "/"); n = p[1];
                  sub(/^format_/, "", n); path = n; sub(/_.*/, "", path); fmt = n;
                  sub(/^[^_]*_/, "", fmt); t[path, fmt] = $4; order[++count] = path SUBSEP fmt }
    END {
      printf "%-8s %-16s %12s %12s %7s\n", "path", "format", "format us", "default us", "ratio"
      for (i = 1; i <= count; i++) {
        split(order[i], k, SUBSEP)
        printf "%-8s %-16s %12.0f %12.0f %7.2f\n", k[1], k[2], t[k[1], k[2]], base[k[1]],
               t[k[1], k[2]] / base[k[1]] | "sort -k1,1 -k2,2"
      }
    }'

dir=$(mktemp -d /dev/shm/nuvira-formats.XXXXXX)
trap 'rm -rf "$dir"' EXIT
head -c $((w * h * 3 / 2)) /dev/urandom > "$dir/frame.nv12"
head -c 6 /dev/urandom > "$dir/tiny.nv12"
for _ in $(seq "$frames"); do cat "$dir/frame.nv12"; done > "$dir/stream.nv12"

now() { echo "${EPOCHREALTIME/./}"; }

echo
echo "== 2. $frames frames through pipes against $frames single runs (wall time, median of $rounds rounds)"
"$bin/nuvira" "$dir/frame.nv12" "$dir/single.rgb" $w $h > /dev/null  # warm up
# Each round times the three one after another, so that a busy moment of a
# shared machine falls on all three alike; the medians speak for the rounds.
singles=() startup_runs=() streams=()
for _ in $(seq "$rounds"); do
  start=$(now)
  for _ in $(seq "$frames"); do "$bin/nuvira" "$dir/frame.nv12" "$dir/single.rgb" $w $h > /dev/null; done
  singles+=($(( $(now) - start )))
  start=$(now)
  for _ in $(seq "$frames"); do "$bin/nuvira" "$dir/tiny.nv12" "$dir/tiny.rgb" 2 2 > /dev/null; done
  startup_runs+=($(( $(now) - start )))
  start=$(now)
  cat "$dir/stream.nv12" | "$bin/nuvira" - - $w $h 2> /dev/null | cat > /dev/null
  streams+=($(( $(now) - start )))
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
single=$(median "${singles[@]}")
startups=$(median "${startup_runs[@]}")
stream=$(median "${streams[@]}")
# The stream's bytes are the single runs' end to end.
cat "$dir/stream.nv12" | "$bin/nuvira" - - $w $h 2> /dev/null | head -c $((w * h * 3 * 3)) > "$dir/three.rgb" || true
for _ in 1 2 3; do cat "$dir/single.rgb"; done | cmp - "$dir/three.rgb"
conversion=$(( single - startups ))
echo "single runs:          $single us ($frames runs)"
echo "start-ups (2x2 runs): $startups us"
echo "single conversions:   $conversion us"
echo "stream through pipes: $stream us"
awk -v s="$stream" -v c="$conversion" 'BEGIN { printf "ratio:                %.3f (stream / conversions)\n", s / c }'

echo
echo "== 3. peak memory (maximum resident set)"
# The largest resident set among the pipeline's processes (nuvira's: cat and
# the shell stay small), from the kernel's accounting of waited-for children.
peak() {
  python3 - "$1" <<'PY'
import resource, subprocess, sys
subprocess.run(['sh', '-c', sys.argv[1]], check=True)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}
head -c $((w * h * 3 / 2)) "$dir/stream.nv12" > "$dir/one.nv12"
one=$(peak "cat '$dir/one.nv12' | '$bin/nuvira' - - $w $h 2>/dev/null | cat > /dev/null")
many=$(peak "cat '$dir/stream.nv12' | '$bin/nuvira' - - $w $h 2>/dev/null | cat > /dev/null")
echo "one frame:   $one KiB"
echo "$frames frames: $many KiB"
awk -v a="$many" -v b="$one" 'BEGIN { printf "ratio:       %.3f\n", a / b }'

echo
echo "== 4. 1280x720 --fill 240x240: CPU time per frame (median of 9, interleaved), ratio to the whole 1280x720 frame"
"$bin/nuvira_bench" --benchmark_filter="kernel_.*/1280/720|fill_|resize_" \
    --benchmark_min_time="$min_time" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=csv 2>/dev/null |
  grep '_median"' | sed 's/_median"/"/' |
  awk -F, '
    { name = $1; gsub(/"/, "", name); split(name, p, "/"); n = p[1] }
    n ~ /^kernel_/ { path = n; sub(/^kernel_/, "", path); sub(/_best$/, "", path); whole[path] = $4; next }
    n ~ /^fill_/ { path = n; sub(/^fill_/, "", path); fill[path] = $4; order[++count] = path; next }
    n ~ /^resize_/ { path = n; sub(/^resize_/, "", path); resize[path] = $4 }
    END {
      printf "%-8s %10s %10s %10s %7s\n", "path", "whole us", "fill us", "resize us", "ratio"
      for (i = 1; i <= count; i++) {
        k = order[i]
        printf "%-8s %10.0f %10.0f %10.0f %7.2f\n", k, whole[k], fill[k], resize[k], fill[k] / whole[k]
      }
    }'
