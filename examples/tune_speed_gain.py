"""Tunes the speed gain of the velocity loop: runs it with a few gains and overlays the step
responses of the measured speed in one figure.

    PYTHONPATH=build/python /usr/bin/python3 examples/tune_speed_gain.py [FIGURE.png]
"""
import os
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

import qel

SCENARIO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scenarios", "velocity_loop.json")


def main(figure_file="speed_gain.png"):
    fig, ax = plt.subplots(figsize=(9, 5))
    for gain in (2, 4, 7.54, 15):
        r = qel.run(SCENARIO, set={"controller.speedGain": gain}, stop_time=0.15)
        step = r.summary["analysis"][0]
        ax.plot(1000 * r.time, r["motor.measuredSpeed"],
                label="speedGain %g: overshoot %.1f %%, settling %s" % (
                    gain, step["overshootPercent"],
                    "-" if step["settlingTime"] is None else "%.1f ms" % (1000 * step["settlingTime"])))
    ax.plot(1000 * r.time, r["speedReference.out"], "k--", label="reference")
    ax.set_xlabel("time (ms)")
    ax.set_ylabel("speed (rpm)")
    ax.set_title("Velocity loop: speed step response for a few speed gains")
    ax.grid(True)
    ax.legend(loc="lower right")
    fig.tight_layout()
    fig.savefig(figure_file, dpi=100)
    print("figure saved in", figure_file)


if __name__ == "__main__":
    main(*sys.argv[1:])
