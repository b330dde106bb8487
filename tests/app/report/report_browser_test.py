"""report.html in a real browser (headless Chromium): a shipped scenario's run report and a sweep's
report load without a console error and without any request beyond the page itself; what the plots
draw is read back from the page and compared with signals.csv; zooming through the charting
library's API moves every plot to the same time span; screenshots are left in the work folder.

    /usr/bin/python3 report_browser_test.py QELSIM SCENARIO_DIR WORK_DIR
"""

import csv
import json
import math
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp import Browser  # noqa: E402

QELSIM, SCENARIOS, WORK = (os.path.abspath(a) for a in sys.argv[1:4])
del sys.argv[1:4]


def read_csv(file):
    with open(file, newline="") as f:
        rows = list(csv.reader(f))
    header = rows[0]
    columns = [[float(r[c]) for r in rows[1:]] for c in range(len(header))]
    return header, columns


def run(*args):
    result = subprocess.run([QELSIM, *args], capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"qelsim {' '.join(args)}: exit {result.returncode}: {result.stderr}")
    return result


class RunReport(unittest.TestCase):
    """The shipped position loop of the dq motor, its whole 0.5 s."""

    @classmethod
    def setUpClass(cls):
        cls.out = os.path.join(WORK, "dq_position_loop")
        shutil.rmtree(cls.out, ignore_errors=True)
        run("run", os.path.join(SCENARIOS, "dq_position_loop.json"), "--out", cls.out, "--quiet")
        cls.header, cls.csv = read_csv(os.path.join(cls.out, "signals.csv"))
        with open(os.path.join(cls.out, "summary.json")) as f:
            cls.summary = json.load(f)
        cls.browser = Browser()
        cls.browser.open("file://" + os.path.join(cls.out, "report.html"))
        cls.browser.wait_for("window.qelReport && qelReport.ready")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def test_loads_alone_without_errors(self):
        b = self.browser
        errors = [m for m in b.console if m[0] in ("error", "assert", "warning")]
        self.assertEqual(errors, [])
        self.assertEqual(b.exceptions, [])
        self.assertEqual(b.evaluate("qelReport.errors"), [])
        page = "file://" + os.path.join(self.out, "report.html")
        self.assertEqual([u for u in b.requests if u != page], [])
        self.assertEqual(os.listdir(self.out).count("report.html"), 1)
        self.assertIn("completed", b.evaluate("document.getElementById('status').textContent"))

    def test_embedded_data_is_signals_csv(self):
        columns = self.browser.evaluate("qelReport.loadAll().then(c => c.map(a => Array.from(a)))")
        self.assertEqual(self.browser.evaluate("qelReport.columnNames"), self.header)
        self.assertEqual(len(columns), len(self.csv))
        for name, page, expected in zip(self.header, columns, self.csv):
            self.assertEqual(page, expected, name)

    def test_panels_units_and_references(self):
        charts = self.browser.evaluate("""qelReport.charts.slice(0, 6).map(c => ({
            title: c.title, x: c.uplot.axes[0].label, y: c.uplot.axes[1].label,
            series: c.uplot.series.slice(1).map(s => s.label), dash: c.uplot.series.slice(1).map(s => !!s.dash)}))""")
        self.assertEqual([c["title"] for c in charts], ["Position", "Error", "Speed", "Currents", "Phase voltages", "Torque"])
        self.assertEqual({c["x"] for c in charts}, {"time [s]"})
        self.assertEqual([c["y"] for c in charts], ["Position [deg]", "Error [deg]", "Speed [rpm]", "Currents [A]",
                                                    "Phase voltages [V]", "Torque [N m]"])
        # The analysed reference is drawn dashed, as steps; what tracks it is not.
        self.assertEqual(charts[0]["dash"], [True, False])
        self.assertEqual(charts[0]["series"], ["reference [deg]", "measured [deg]"])
        self.assertEqual(charts[3]["series"], ["id [A]", "iq [A]"])

    def plotted(self):
        return self.browser.evaluate("""qelReport.charts.map(c => ({columns: c.columns,
            min: c.uplot.scales.x.min, max: c.uplot.scales.x.max, data: c.uplot.data.map(a => Array.from(a))}))""")

    def test_whole_run_drawn_as_envelope_of_the_samples(self):
        self.browser.evaluate("qelReport.setView(qelReport.fullRange[0], qelReport.fullRange[1])")
        time = self.csv[0]
        for chart in self.plotted():
            self.assertEqual((chart["min"], chart["max"]), (time[0], time[-1]))
            x = chart["data"][0]
            # Fewer points than samples (5001), at most two per pixel column.
            self.assertLess(len(x), len(time))
            self.assertTrue(all(a <= b for a, b in zip(x, x[1:])))
            self.assertTrue(set(x) <= set(time))
            for column, ys in zip(chart["columns"], chart["data"][1:]):
                values = self.csv[column]
                # Every point drawn is a sample, and the highest and lowest are all drawn.
                self.assertTrue({y for y in ys if y is not None} <= set(values))
                self.assertEqual(max(ys), max(values))
                self.assertEqual(min(ys), min(values))

    def test_zoom_through_the_library_moves_every_plot_and_shows_every_sample(self):
        b = self.browser
        # Through uPlot's own API on one chart, as a drag across it does.
        b.evaluate("qelReport.charts[2].uplot.setScale('x', {min: 0.0195, max: 0.0405})")
        b.evaluate("qelReport.settled()")
        time = self.csv[0]
        first = next(i for i, t in enumerate(time) if t >= 0.0195) - 1
        last = next(i for i, t in enumerate(time) if t >= 0.0405)
        for chart in self.plotted():
            self.assertEqual((chart["min"], chart["max"]), (0.0195, 0.0405))
            self.assertEqual(chart["data"][0], time[first:last + 1])
            for column, ys in zip(chart["columns"], chart["data"][1:]):
                self.assertEqual(ys, self.csv[column][first:last + 1])
        self.assertIn("0.0195 s to 0.0405 s", b.evaluate("document.getElementById('range').textContent"))
        # The value axis follows what is in view: the speed between 0.0195 s and 0.0405 s, which
        # spans far less than the whole run's.
        y = b.evaluate("[qelReport.charts[2].uplot.scales.y0.min, qelReport.charts[2].uplot.scales.y0.max]")
        speed = self.csv[self.header.index("motor.measuredSpeed")]
        shown = speed[first + 1:last]
        self.assertLessEqual(y[0], min(shown))
        self.assertGreaterEqual(y[1], max(shown))
        self.assertLess(y[1] - y[0], 1.5 * (max(shown) - min(shown)))
        self.assertLess(max(shown) - min(shown), 0.8 * (max(speed) - min(speed)))
        b.screenshot(os.path.join(WORK, "run_report_zoomed.png"))
        b.evaluate("qelReport.setView(qelReport.fullRange[0], qelReport.fullRange[1])")

    def test_any_logged_signal_can_be_plotted(self):
        b = self.browser
        b.evaluate("document.querySelector('input[data-column=\"motor.electricalAngle\"]').click()")
        b.evaluate("document.querySelector('input[data-column=\"loadTorque.out\"]').click()")
        b.evaluate("qelReport.settled()")
        chart = b.evaluate("""(() => { const c = qelReport.charts[qelReport.charts.length - 1];
            return {title: c.title, columns: c.columns, axes: c.uplot.axes.slice(1).map(a => a.label)}; })()""")
        self.assertEqual(chart["title"], "Chosen signals")
        self.assertEqual(chart["columns"], sorted([self.header.index("motor.electricalAngle"), self.header.index("loadTorque.out")]))
        units = {s["name"]: s["unit"] for s in self.summary["signals"]}
        # One axis per unit, labelled with it.
        expected = ["[" + u + "]" if u else "no unit" for u in dict.fromkeys([units["loadTorque.out"], units["motor.electricalAngle"]])]
        self.assertEqual(chart["axes"], expected)
        # Unticked again, the chart goes.
        b.evaluate("document.querySelectorAll('.chooser input:checked').forEach(i => i.click())")
        self.assertEqual(b.evaluate("qelReport.charts.length"), 6)

    def test_figures_and_run_record(self):
        text = self.browser.evaluate("document.body.innerText")
        position = self.summary["analysis"][0]
        self.assertIn("overshootPercent", text)
        for key in ("riseTime", "settlingTime"):
            self.assertIn(f"{float(f'{position[key] * 1e3:.4g}'):g} ms", text)
        run_record = self.summary["run"]
        for item in (run_record["program"], run_record["scenarioSha256"], "ode4, fixed step 1e-5 s"):
            self.assertIn(item, text)
        self.assertIn("every logged sample (5001 rows of 15 signals", text)
        # The load step stays inside its band: said in words, as the run's text says it, not "0 ms".
        self.assertEqual(self.summary["analysis"][0]["recoveryTime"], 0.0)
        self.assertIn("recoveryTime\tnever left the band", text)
        self.assertNotIn("recoveryTime\t0 ms", text)

    def test_screenshot(self):
        self.browser.screenshot(os.path.join(WORK, "run_report.png"))


class SweepReport(unittest.TestCase):
    """A 2 x 2 grid of the velocity gains, outputs kept: table, heat maps, best point, links."""

    @classmethod
    def setUpClass(cls):
        cls.dir = os.path.join(WORK, "sweep")
        shutil.rmtree(cls.dir, ignore_errors=True)
        os.makedirs(cls.dir)
        sweep = {
            "name": "gains", "scenario": os.path.join(SCENARIOS, "dq_velocity_loop.json"), "stopTime": 0.1,
            "grid": {"controller.speedGain": [4, 8], "controller.currentGain": [2, 8]},
            "objective": {"minimize": "speed.settlingTime"}, "keep": "outputs",
        }
        file = os.path.join(cls.dir, "gains.json")
        with open(file, "w") as f:
            json.dump(sweep, f)
        run("sweep", file, "--out", os.path.join(cls.dir, "results"), "--jobs", "2", "--quiet")
        cls.results = os.path.join(cls.dir, "results")
        with open(os.path.join(cls.results, "sweep.json")) as f:
            cls.summary = json.load(f)
        cls.browser = Browser()
        cls.browser.open("file://" + os.path.join(cls.results, "report.html"))
        cls.browser.wait_for("window.qelReport && qelReport.ready")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()

    def test_loads_alone_without_errors(self):
        b = self.browser
        self.assertEqual([m for m in b.console if m[0] in ("error", "assert", "warning")], [])
        self.assertEqual(b.exceptions, [])
        page = "file://" + os.path.join(self.results, "report.html")
        self.assertEqual([u for u in b.requests if u != page], [])

    def test_table_sorts_and_links_to_run_reports(self):
        b = self.browser
        metrics = self.summary["metrics"]
        column = 1 + 2 + metrics.index("speed.settlingTime")
        b.evaluate(f"document.querySelectorAll('#points th')[{column}].click()")
        order = b.evaluate("Array.from(document.querySelectorAll('#points tbody tr')).map(r => Number(r.dataset.index))")
        self.assertEqual(sorted(order), [0, 1, 2, 3])
        values = {}
        with open(os.path.join(self.results, "sweep.csv"), newline="") as f:
            for row in csv.DictReader(f):
                values[int(row["index"])] = float(row["speed.settlingTime"]) if row["speed.settlingTime"] else math.inf
        self.assertEqual([values[i] for i in order], sorted(values[i] for i in order))
        b.evaluate(f"document.querySelectorAll('#points th')[{column}].click()")
        reversed_order = b.evaluate("Array.from(document.querySelectorAll('#points tbody tr')).map(r => Number(r.dataset.index))")
        finite = [i for i in order if values[i] != math.inf]
        self.assertEqual([i for i in reversed_order if values[i] != math.inf], finite[::-1])
        links = b.evaluate("Array.from(document.querySelectorAll('#points tbody a')).map(a => a.getAttribute('href'))")
        self.assertEqual(len(links), 4)
        for link in links:
            self.assertTrue(os.path.exists(os.path.join(self.results, link)), link)

    def test_best_point_and_heat_maps(self):
        b = self.browser
        best = self.summary["objective"]["best"]
        text = b.evaluate("document.getElementById('best').textContent")
        self.assertIn(f"point {best['index']}", text)
        self.assertEqual(b.evaluate("document.querySelectorAll('#pictures canvas').length"), len(self.summary["metrics"]))
        self.assertEqual(b.evaluate("document.querySelector('tr.best-row').dataset.index"), str(best["index"]))
        b.screenshot(os.path.join(WORK, "sweep_report.png"))

    def test_point_report_opens(self):
        b = Browser()
        try:
            page = "file://" + os.path.join(self.results, "points", "000003", "report.html")
            b.open(page)
            b.wait_for("window.qelReport && qelReport.ready")
            self.assertEqual(b.exceptions, [])
            self.assertEqual([u for u in b.requests if u != page], [])
            self.assertIn("controller.currentGain=8", b.evaluate("document.body.innerText"))
        finally:
            b.close()


if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    unittest.main(verbosity=2)
