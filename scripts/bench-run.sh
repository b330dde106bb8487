#!/usr/bin/env bash
# What a whole `qelsim run` costs: peak memory of default runs of 10, 60 and 120 simulated
# seconds, and the whole process's throughput on a 10-s run with every output against the
# engine alone (build/bin/engine_bench, the same build). Goals: a 60-s run peaks under 60 MB;
# the 10-s run reaches at least 75 % of the engine's throughput.
#
#   scripts/bench-run.sh [BUILD_DIR]      (default: build; needs qelsim, the plug-ins, engine_bench)
#
# Wall times scatter on a busy machine: the throughputs are the best of a few runs each, and
# also given in CPU time (user + system), which the engine benchmark's rate is measured in and
# which other programs on the machine disturb less.
set -euo pipefail
build=${1:-build}
qelsim="$build/bin/qelsim"
bench="$build/bin/engine_bench"
runs=${QEL_BENCH_RUNS:-3}
for tool in "$qelsim" "$bench" /usr/bin/time; do
  [ -x "$tool" ] || { echo "bench-run: $tool is missing (build it, or scripts/install-deps.sh)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One run: prints "<peak kB> <wall s> <cpu s>".
measure() {
  /usr/bin/time -v -o "$work/time.txt" "$qelsim" run --stop-time "$1" --out "$work/out" --quiet
  local rss wall user system
  rss=$(sed -n 's/^\s*Maximum resident set size (kbytes): //p' "$work/time.txt")
  user=$(sed -n 's/^\s*User time (seconds): //p' "$work/time.txt")
  system=$(sed -n 's/^\s*System time (seconds): //p' "$work/time.txt")
  wall=$(sed -n 's/^\s*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt" |
         awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }')
  echo "$rss $wall $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')"
}

echo "qelsim run, default scenario, every output ($qelsim)"
for t in 10 60 120; do
  read -r rss wall _ < <(measure "$t")
  awk -v t="$t" -v rss="$rss" -v wall="$wall" 'BEGIN { printf "  %4s s simulated: peak %6.1f MB, %6.2f s wall\n", t, rss / 1024, wall }'
done

best=0
bestCpu=0
for _ in $(seq "$runs"); do
  read -r _ wall cpu < <(measure 10)
  best=$(awk -v wall="$wall" -v best="$best" 'BEGIN { rate = 10 / wall; print (rate > best ? rate : best) }')
  bestCpu=$(awk -v cpu="$cpu" -v best="$bestCpu" 'BEGIN { rate = 10 / cpu; print (rate > best ? rate : best) }')
done
engine=$("$bench" --benchmark_filter=ThroughPlugins --benchmark_repetitions="$runs" --benchmark_format=json 2>/dev/null |
         sed -n 's/^\s*"sim_s_per_s": \([0-9.e+-]*\).*/\1/p' | sort -g | tail -1)
awk -v runs="$runs" -v best="$best" -v cpu="$bestCpu" -v engine="$engine" 'BEGIN {
  printf "throughput of a 10-s run (best of %s), simulated s per s: engine alone %.2f (CPU time);\n", runs, engine
  printf "  whole process %.2f by wall time (%.0f %%), %.2f by CPU time (%.0f %%)\n", best, 100 * best / engine, cpu, 100 * cpu / engine }'
