#!/usr/bin/env bash
# Every speed figure of qelsim in one go, from one build:
#   1. the plug-in path against its floor: instructions per step of the default scenario through
#      the plug-ins and with the model functions called directly (callgrind, repeatable), and the
#      two loops' speed in processor time (engine_bench); goal: within 1.5x;
#   2. a whole `qelsim run`: peak memory of 10, 60 and 120 simulated seconds (flat), and the 10-s
#      run with every output against the engine alone; goal: 85 %;
#   3. the fixed cost of a run whatever its length (start-up, loading the plug-ins, the plot, the
#      files): a run of one millisecond, and its parts: the start-up alone in processor time, the
#      1-ms run's instructions by part (callgrind);
#   4. the shipped Monte Carlo sweep with one worker and with two: speed-up (goal: 1.85) and the
#      cost per point beyond its simulation (goal: under 2 ms).
#
#   scripts/bench-run.sh [BUILD_DIR]      (default: build; needs qelsim, the plug-ins, engine_bench
#                                          and engine_steps; valgrind for the instruction counts)
#
# Wall times scatter on a busy machine: every timing is the best of a few runs
# (QEL_BENCH_RUNS, default 3), also given in processor time (user + system), which other programs
# on the machine disturb less. The load average is printed with the figures.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
qelsim="$build/bin/qelsim"
bench="$build/bin/engine_bench"
steps="$build/bin/engine_steps"
runs=${QEL_BENCH_RUNS:-3}
for tool in "$qelsim" "$bench" "$steps" /usr/bin/time /usr/bin/valgrind; do
  [ -x "$tool" ] || { echo "bench-run: $tool is missing (build it, or scripts/install-deps.sh)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"

# ---- 1. The plug-in path against the direct floor
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect='qelbench::runSteps*' \
    "$steps" "$1" 20000 2>&1 | sed -n 's/^==[0-9]*== Collected : \([0-9]*\)$/\1/p'
}
plugins=$(count plugins)
direct=$(count direct)
rates=$("$bench" --benchmark_repetitions="$runs" --benchmark_format=json 2>/dev/null |
        awk '/"name":/ { name = $2 }
             /"sim_s_per_s"/ { gsub(/,/, "", $2); if ($2 > best[name]) best[name] = $2 }
             END { print best["\"BM_DefaultScenarioThroughPlugins\","], best["\"BM_DefaultScenarioDirect\","] }')
read -r engine floor <<<"$rates"
echo "plug-in path, default scenario (goal: within 1.5x of the direct floor)"
awk -v p="$plugins" -v d="$direct" -v e="$engine" -v f="$floor" 'BEGIN {
  printf "  instructions per step: through the plug-ins %.0f, direct %.0f: %.2fx\n", p / 20000, d / 20000, p / d
  printf "  simulated s per processor s (best of the runs): through the plug-ins %.2f, direct %.2f: %.2fx\n", e, f, f / e }'

# ---- 2. A whole run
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
# The best (smallest) wall and processor times of `runs` runs: prints "<wall s> <cpu s>".
best_of() {
  local bestWall="" bestCpu=""
  for _ in $(seq "$runs"); do
    read -r _ wall cpu < <(measure "$1")
    bestWall=$(awk -v a="$wall" -v b="$bestWall" 'BEGIN { print (b == "" || a < b) ? a : b }')
    bestCpu=$(awk -v a="$cpu" -v b="$bestCpu" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  echo "$bestWall $bestCpu"
}

echo "qelsim run, default scenario, every output ($qelsim)"
for t in 10 60 120; do
  read -r rss wall _ < <(measure "$t")
  awk -v t="$t" -v rss="$rss" -v wall="$wall" 'BEGIN { printf "  %4s s simulated: peak %6.1f MB, %6.2f s wall\n", t, rss / 1024, wall }'
done
read -r wall10 cpu10 < <(best_of 10)
read -r wallShort cpuShort < <(best_of 0.001)
awk -v runs="$runs" -v wall="$wall10" -v cpu="$cpu10" -v engine="$engine" -v ws="$wallShort" -v cs="$cpuShort" 'BEGIN {
  printf "throughput of a 10-s run (best of %s), simulated s per s (goal: 85 %% of the engine alone):\n", runs
  printf "  engine alone %.2f (processor time); whole process %.2f by wall time (%.0f %%), %.2f by processor time (%.0f %%)\n",
         engine, 10 / wall, 100 * 10 / wall / engine, 10 / cpu, 100 * 10 / cpu / engine
  printf "fixed cost of a run (best of %s): a 1-ms run takes %.3f s wall, %.3f s processor;\n", runs, ws, cs
  printf "  the 10-s run beyond the engine'\''s 10 s: %.3f s processor\n", cpu - 10 / engine }'

# Where the fixed cost goes. Processor time of the start-up alone (the libraries loaded, then
# the help printed), and the instructions of a 1-ms run by part (callgrind, repeatable under load):
# loading the libraries before main, the plot (and its PNG encoding within it), the digests of
# the inputs for the run record, and the rest (scenario, plug-ins, simulation, other files).
startCpu=""
for _ in $(seq "$runs"); do
  /usr/bin/time -f '%U %S' -o "$work/start-time.txt" "$qelsim" --help >/dev/null
  cpu=$(awk '{ print $1 + $2 }' "$work/start-time.txt")
  startCpu=$(awk -v a="$cpu" -v b="$startCpu" 'BEGIN { print (b == "" || a < b) ? a : b }')
done
valgrind --tool=callgrind --callgrind-out-file="$work/run.cg" "$qelsim" run --stop-time 0.001 --out "$work/cg-out" --quiet \
  >/dev/null 2>&1
callgrind_annotate --inclusive=yes --threshold=100 --auto=no "$work/run.cg" >"$work/run-cg.txt"
# The inclusive count of the first function whose line matches (the largest, should it recur).
inclusive() {
  awk -v pattern="$1" '$0 ~ pattern { gsub(/,/, "", $1); if ($1 + 0 > best) best = $1 + 0 } END { print best + 0 }' "$work/run-cg.txt"
}
total=$(inclusive 'PROGRAM TOTALS')
awk -v runs="$runs" -v start="$startCpu" -v total="$total" -v main="$(inclusive ':main \\[')" \
    -v plot="$(inclusive ':qelsim::run::writePlot\\(')" -v png="$(inclusive ':qelsim::run::writePng\\(')" \
    -v digests="$(inclusive ':qelsim::run::sha256Hex')" 'BEGIN {
  printf "  its parts: the start-up alone (qelsim --help, best of %s) %.3f s processor;\n", runs, start
  printf "  instructions of a 1-ms run: %.0f M; loading the libraries before main %.0f %%, the plot %.0f %% (its PNG encoding %.0f %%),\n",
         total / 1e6, 100 * (total - main) / total, 100 * plot / total, 100 * png / total
  printf "  the digests of the inputs for the run record %.0f %%, the rest (scenario, plug-ins, simulation, other files) %.0f %%\n",
         100 * digests / total, 100 * (main - plot - digests) / total }'

# ---- 3. The shipped Monte Carlo sweep
sweep="$root/scenarios/sweeps/dq_position_tolerances.json"
# One sweep: prints "<wall s> <cpu s>" of qelsim and its workers.
sweep_run() {
  /usr/bin/time -f '%e %U %S' -o "$work/sweep-time.txt" "$qelsim" sweep "$sweep" --out "$work/sweep-$1" --jobs "$1" --quiet
  awk '{ print $1, $2 + $3 }' "$work/sweep-time.txt"
}
read -r oneWall oneCpu < <(sweep_run 1)
read -r twoWall twoCpu < <(sweep_run 2)
cmp -s "$work/sweep-1/sweep.csv" "$work/sweep-2/sweep.csv" || { echo "bench-run: the two sweeps' sweep.csv differ" >&2; exit 1; }
read -r points simWall simCpu < <(/usr/bin/python3 - "$work/sweep-1/points" <<'EOF'
import json, pathlib, sys
points = [json.loads(p.read_text()) for p in pathlib.Path(sys.argv[1]).glob("*.json")]
print(len(points), sum(p["seconds"] for p in points) / len(points), sum(p["cpuSeconds"] for p in points) / len(points))
EOF
)
awk -v n="$points" -v ow="$oneWall" -v oc="$oneCpu" -v tw="$twoWall" -v tc="$twoCpu" -v sw="$simWall" -v sc="$simCpu" 'BEGIN {
  printf "shipped Monte Carlo sweep (%d points; goals: speed-up 1.85 on 2 cores, under 2 ms a point beyond the simulation)\n", n
  printf "  --jobs 1: %.2f s wall, %.2f s processor; --jobs 2: %.2f s wall, %.2f s processor; speed-up %.2f\n", ow, oc, tw, tc, ow / tw
  printf "  per point: %.2f ms wall, %.2f ms processor, of which the simulation %.2f ms wall, %.2f ms processor\n",
         1e3 * ow / n, 1e3 * oc / n, 1e3 * sw, 1e3 * sc
  printf "  beyond the simulation: %.2f ms wall, %.2f ms processor a point\n", 1e3 * (ow / n - sw), 1e3 * (oc / n - sc) }'
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
