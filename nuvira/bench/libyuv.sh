#!/usr/bin/env bash
# nuvira's SSSE3 rows against libyuv's held to SSSE3 (MaskCpuFlags), every
# frame format at 1920x1080, BT.601 limited range to RGB24 also at 1280x720
# and 3840x2160, and that pair on the best rows of both (nuvira_libyuv_bench,
# libyuv_bench.cpp). All benchmarks run in one session, each repeated and
# the repetitions interleaved at random; per pair the median processor time
# per frame of each side with its range (min-max over the repetitions), the
# ratio of the medians (nuvira / libyuv: below 1 nuvira is faster) and the
# ratio's range (fastest nuvira / slowest libyuv to slowest / fastest), and
# how much libyuv's bytes differ from nuvira's (exact) ones.
#
#   nuvira/bench/libyuv.sh <bin-dir> [repetitions] [min-time]
#   e.g. nuvira/bench/libyuv.sh build/bin 9 0.1
set -euo pipefail
bin=${1:?usage: $0 <bin-dir> [repetitions] [min-time]}
repetitions=${2:-9}
min_time=${3:-0.1}

echo "== $bin/nuvira_libyuv_bench, $repetitions repetitions of ${min_time}s interleaved at random"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')"
"$bin/nuvira_libyuv_bench" --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
    --benchmark_enable_random_interleaving=true --benchmark_filter=-/640/480 \
    --benchmark_format=csv 2>/dev/null |
  awk -F, -v sort="sort -k1,1r -k2,2 -k3,3n" '
    NR == 1 { for (i = 1; i <= NF; i++) { h = $i; gsub(/"/, "", h); col[h] = i }; next }
    {
      name = $1; gsub(/"/, "", name)
      if (name ~ /_(mean|median|stddev|cv)$/) next
      if ($col["error_occurred"] == "true") { print "error: " name ": " $col["error_message"]; bad = 1; next }
      # side/format/width/height
      split(name, p, "/"); side = p[1]; key = p[2] " " p[3] "x" p[4]
      sub(/^(nuvira|libyuv)_/, "", side); who = substr(name, 1, 6)
      pair = side " " key
      n = ++count[who, pair]; t[who, pair, n] = $col["cpu_time"]
      differ[pair] = $col["differ_pct"]; most[pair] = $col["max_diff"]
      if (!(pair in seen)) { seen[pair] = 1; order[++pairs] = pair }
    }
    function sorted_at(who, pair, k,    i, j, m, v, a) {
      m = count[who, pair]
      for (i = 1; i <= m; i++) a[i] = t[who, pair, i]
      for (i = 2; i <= m; i++) { v = a[i]; for (j = i - 1; j >= 1 && a[j] > v; j--) a[j + 1] = a[j]; a[j + 1] = v }
      return k == "min" ? a[1] : k == "max" ? a[m] : a[int((m + 1) / 2)]
    }
    END {
      printf "%-6s %-26s %-9s %20s %20s %6s %12s %14s\n", "rows", "format", "size",
             "nuvira us (range)", "libyuv us (range)", "ratio", "range", "libyuv off"
      worst = 0
      for (i = 1; i <= pairs; i++) {
        pr = order[i]; split(pr, k, " ")
        nm = sorted_at("nuvira", pr, "median"); lm = sorted_at("libyuv", pr, "median")
        nlo = sorted_at("nuvira", pr, "min"); nhi = sorted_at("nuvira", pr, "max")
        llo = sorted_at("libyuv", pr, "min"); lhi = sorted_at("libyuv", pr, "max")
        r = nm / lm
        if (k[1] == "ssse3" && r > worst) { worst = r; worst_at = k[2] " " k[3] }
        if (k[1] == "ssse3") { ssse3++; if (r <= 1) under++ }
        printf "%-6s %-26s %-9s %7.0f (%5.0f-%5.0f) %7.0f (%5.0f-%5.0f) %6.2f %5.2f-%5.2f %6.2f%% by %d\n",
               k[1], k[2], k[3], nm, nlo, nhi, lm, llo, lhi, r, nlo / lhi, nhi / llo, differ[pr],
               most[pr] | sort
      }
      close(sort)
      printf "SSSE3: %d of %d pairs at or below 1.00; the highest ratio %.2f (%s)\n", under, ssse3, worst, worst_at
      exit bad
    }'
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
