#!/usr/bin/python3
"""Speed of qelsim sweep: a Monte Carlo sweep of short points of the default scenario, run with one
worker and with one per core.

Reports points per second, the speed-up, and the per-point overhead beyond the simulation itself:
the time per point of the whole sweep with one worker minus the mean time the points' simulations
ran (each point file records both its wall and its processor time). The overhead holds building
the model (the plug-ins stay loaded; wiring, initial conditions), the metrics, the point's file,
the order passing and the start of the worker. Both are given in wall time and in processor time:
on a busy machine the wall figures carry the waiting for a core, the processor figures do not.

usage: /usr/bin/python3 bench/sweep/bench_sweep.py [--qelsim build/bin/qelsim] [--points 240]
                                                  [--stop-time 0.05] [--jobs N]
"""
import argparse
import json
import os
import pathlib
import resource
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]


def run(qelsim, sweep, out, jobs):
    """Wall and processor seconds (of qelsim and its workers) of one sweep into a fresh folder."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    subprocess.run([qelsim, "sweep", str(sweep), "--out", str(out), "--jobs", str(jobs), "--quiet"], check=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qelsim", default=str(ROOT / "build" / "bin" / "qelsim"))
    parser.add_argument("--points", type=int, default=240)
    parser.add_argument("--stop-time", type=float, default=0.05)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        sweep = work / "bench.json"
        sweep.write_text(json.dumps({
            "name": "bench",
            "stopTime": args.stop_time,
            "monteCarlo": {"seed": 1, "points": args.points, "parameters": {
                "motor.inertia": {"tolerance": 0.3},
                "controller.positionGain": {"uniform": [30, 50]},
            }},
            "metrics": ["position.overshootPercent", "position.riseTime"],
        }))
        one_wall, one_cpu = run(args.qelsim, sweep, work / "one", 1)
        many_wall, _ = run(args.qelsim, sweep, work / "many", args.jobs)
        if (work / "one" / "sweep.csv").read_bytes() != (work / "many" / "sweep.csv").read_bytes():
            raise SystemExit("the two runs' sweep.csv differ")
        points = [json.loads(p.read_text()) for p in (work / "one" / "points").glob("*.json")]
        sim_wall = sum(p["seconds"] for p in points) / len(points)
        sim_cpu = sum(p["cpuSeconds"] for p in points) / len(points)

    n = args.points
    speedup = one_wall / many_wall
    print(f"{n} points of {args.stop_time:g} s simulated each; {os.cpu_count()} cores, "
          f"load average {os.getloadavg()[0]:.1f} at the end")
    print(f"  --jobs 1: {one_wall:7.2f} s  {n / one_wall:7.1f} points/s   "
          f"per point {one_wall / n * 1e3:.2f} ms wall, {one_cpu / n * 1e3:.2f} ms processor")
    print(f"  --jobs {args.jobs}: {many_wall:7.2f} s  {n / many_wall:7.1f} points/s")
    print(f"  speed-up {speedup:.2f} with {args.jobs} jobs ({speedup / args.jobs:.2f} x jobs; goal 0.9)")
    print(f"  simulation alone per point: {sim_wall * 1e3:.2f} ms wall, {sim_cpu * 1e3:.2f} ms processor")
    print(f"  per-point overhead beyond the simulation: {(one_wall / n - sim_wall) * 1e3:.2f} ms wall, "
          f"{(one_cpu / n - sim_cpu) * 1e3:.2f} ms processor (goal under 5 ms)")


if __name__ == "__main__":
    main()
