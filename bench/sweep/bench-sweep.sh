#!/usr/bin/env bash
# Speed of qelsim sweep: a Monte Carlo sweep of short points of the default scenario, run with one
# worker and with one per core. Reports points per second, the speed-up, and the per-point overhead
# beyond the simulation itself: wall time per point with one worker minus the mean time the points'
# simulations ran (each point file records it). The overhead holds building the model (loading the
# plug-ins once, wiring, initial conditions), the metrics, the point's file and the order passing.
#
# usage: bench/sweep/bench-sweep.sh [QELSIM] [POINTS] [STOP_TIME]
#        (defaults: build/bin/qelsim, 240 points, 0.05 s of simulated time each)
set -euo pipefail
cd "$(dirname "$0")/../.."
qelsim=${1:-build/bin/qelsim}
points=${2:-240}
stop=${3:-0.05}
cores=$(nproc)
[ -x "$qelsim" ] || { echo "no $qelsim: build it first (cmake --build --preset default --target qelsim)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/bench.json" <<JSON
{
  "name": "bench",
  "stopTime": $stop,
  "monteCarlo": {"seed": 1, "points": $points, "parameters": {
    "motor.inertia": {"tolerance": 0.3},
    "controller.positionGain": {"uniform": [30, 50]}
  }},
  "metrics": ["position.overshootPercent", "position.riseTime"]
}
JSON

# Wall seconds of one sweep into a fresh folder.
run() {
  local jobs=$1 out=$2 start end
  start=$(date +%s.%N)
  "$qelsim" sweep "$work/bench.json" --out "$out" --jobs "$jobs" --quiet
  end=$(date +%s.%N)
  /usr/bin/python3 -c "print($end - $start)"
}

# Mean of the points' own simulation times.
simulation_mean() {
  /usr/bin/python3 - "$1" <<'PY'
import json, pathlib, sys
times = [json.loads(p.read_text())["seconds"] for p in pathlib.Path(sys.argv[1], "points").glob("*.json")]
print(sum(times) / len(times))
PY
}

one=$(run 1 "$work/one")
all=$(run "$cores" "$work/all")
cmp -s "$work/one/sweep.csv" "$work/all/sweep.csv" || { echo "the two runs' sweep.csv differ" >&2; exit 1; }
sim=$(simulation_mean "$work/one")
/usr/bin/python3 - "$points" "$stop" "$cores" "$one" "$all" "$sim" <<'PY'
import sys
points, stop, cores, one, many, sim = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), *map(float, sys.argv[4:])
per_point = one / points
overhead = per_point - sim
speedup = one / many
print(f"{points} points of {stop:g} s simulated each, {cores} cores; load average at the end: {open('/proc/loadavg').read().split()[0]}")
print(f"  --jobs 1:  {one:7.2f} s  {points / one:8.1f} points/s  ({per_point * 1e3:.2f} ms per point, of which the simulation {sim * 1e3:.2f} ms)")
print(f"  --jobs {cores}:  {many:7.2f} s  {points / many:8.1f} points/s")
print(f"  speed-up {speedup:.2f} on {cores} cores ({speedup / cores:.2f} x cores; goal 0.9)")
print(f"  per-point overhead beyond the simulation: {overhead * 1e3:.2f} ms (goal under 5 ms)")
PY
