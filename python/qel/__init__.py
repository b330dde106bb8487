"""qel from Python: closed-loop drive simulations and single blocks, the same runs as qelsim.

    import qel
    r = qel.run("scenarios/velocity_loop.json", set={"controller.speedGain": 3}, stop_time=0.2)
    r.time, r["motor.measuredSpeed"], r.units["motor.measuredSpeed"], r.summary
    r.to_csv("signals.csv"); r.to_mat("signals.mat"); r.plot("plot.png")

    with qel.Simulation("scenarios/velocity_loop.json") as sim:
        sim.advance(0.1)
        sim.set("speedReference.final", 50)     # a built-in source's parameter, from now on
        sim.advance(0.2)
        r = sim.result()

    qel.blocks(); qel.info("Qel_Lib_wexa_velocity_controller_sub")
    b = qel.Block("Qel_Lib_wexa_velocity_controller_sub", speedGain=3, ...)
    out = b.run({"speedReference": ref, "speedMeasured": meas})

Every failure raises qel.Error with the one-line message qelsim prints. The blocks' plug-ins keep
per-process state, so one simulation runs at a time in a process: concurrent qel.run calls from
threads take turns, and while a Simulation or Block is open every other one is refused. For
simulations side by side use processes (multiprocessing, concurrent.futures.ProcessPoolExecutor)
or `qelsim sweep`. docs/python.md has the whole story.
"""

import json
import os

import numpy as np

from . import _qel

__all__ = ["Error", "Result", "Simulation", "Block", "State", "FrequencyResponse", "run", "freqresp", "blocks", "info",
           "load_state", "plugin_dir"]

Error = _qel.Error
State = _qel.State

# The plug-ins of the build tree this module was built in; QEL_PLUGIN_DIR, or assigning
# qel.plugin_dir, chooses others.
plugin_dir = os.environ.get("QEL_PLUGIN_DIR") or os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "plugins"))


def _scenario_source(scenario):
    if scenario is None:
        return None, None
    if isinstance(scenario, dict):
        return None, json.dumps(scenario)
    if isinstance(scenario, (str, os.PathLike)):
        return os.fspath(scenario), None
    raise TypeError("scenario: expected a file name, a dict or None, got " + type(scenario).__name__)


def _settings(settings):
    # The values go over as they are (numbers, arrays, texts); the module converts them exactly.
    if settings is None:
        return []
    if not isinstance(settings, dict):
        raise TypeError("set: expected a dict of 'block.name': value")
    for name in settings:
        if not isinstance(name, str):
            raise TypeError("set: the names are texts 'block.name', got " + type(name).__name__)
    return list(settings.items())


def _request(scenario, set, stop_time, solver, plugin_dir_):
    file, text = _scenario_source(scenario)
    return (file, text, _settings(set), None if stop_time is None else float(stop_time), solver,
            os.fspath(plugin_dir_ if plugin_dir_ is not None else plugin_dir))


class Result:
    """A finished run: `time` and every logged signal as numpy arrays, the summary as a dict.

    `signals` maps "block.port" to a 1-D array (one value per logged time) or, for a wider port,
    a 2-D array of one row per time; `units` maps the same names to their unit ("" when the
    block does not declare one). r["motor.measuredCurrent[1]"] picks one element, and a block's
    bare name its one output (r["speedReference"] is r["speedReference.out"]). The arrays are
    read-only views of the run's log, which is not copied; copy one to change it.
    """

    def __init__(self, record):
        self._record = record
        self.name = record.name
        # The log as the run kept it, handed over once and never copied: every array here is a
        # read-only view of it (copy one to change it).
        self.time = record.time
        self._values = record.values
        self.signals = {}
        self.units = {}
        for name, first, width, unit in record.logged:
            self.signals[name] = self._values[:, first] if width == 1 else self._values[:, first:first + width]
            self.units[name] = unit
        self.columns = list(record.column_names)
        self.summary = json.loads(record.summary_json)

    def __getitem__(self, name):
        if name == "time":
            return self.time
        if name in self.signals:
            return self.signals[name]
        if name in self.columns:
            return self._values[:, self.columns.index(name)]
        # A block's bare name stands for its one output, as in a scenario file.
        output = self._only_output(name)
        if output is not None:
            return self.signals[output]
        raise KeyError("no logged signal '" + name + "' (logged: " + ", ".join(self.signals) + ")")

    def __contains__(self, name):
        return name == "time" or name in self.signals or name in self.columns or self._only_output(name) is not None

    def _only_output(self, block):
        """The logged signal of `block` when the block has one output port; else None."""
        logged = [name for name in self.signals if name.split(".", 1)[0] == block]
        if len(logged) != 1:
            return None
        # A plug-in block is named in the run record; every other one is built in, with one output.
        models = {p["block"]: p["model"] for p in self.summary.get("run", {}).get("plugins", [])}
        if block in models and len(info(models[block])["outputs"]) != 1:
            return None
        return logged[0]

    def __repr__(self):
        return "<qel.Result %s: %d rows to %g s, %s>" % (self.name, len(self.time), self.time[-1] if len(self.time) else 0.0,
                                                         ", ".join(self.signals))

    def to_csv(self, file):
        """Writes the signals as `qelsim run` writes signals.csv."""
        self._record.to_csv(os.fspath(file))

    def to_mat(self, file):
        """Writes the signals as `qelsim run` writes signals.mat."""
        self._record.to_mat(os.fspath(file))

    def save(self, folder):
        """Writes every file of `qelsim run` into `folder`: signals.csv, signals.mat, plot.png, summary.json, report.html."""
        self._record.save(os.fspath(folder))

    def plot(self, file=None, signals=None):
        """Draws the scenario's plot panels (or the given signal names, one panel) with matplotlib.

        Returns the figure; with `file`, also saves it there (without opening a window).
        """
        if file is not None:
            from matplotlib.figure import Figure
            figure = Figure(figsize=(10, 8))
        else:
            import matplotlib.pyplot as plt
            figure = plt.figure(figsize=(10, 8))
        if signals is not None:
            panels = [{"title": "", "unit": "", "time_range": None,
                       "lines": [(name, name) for name in signals]}]
        else:
            panels = self._record.panels
        axes = figure.subplots(len(panels), 1, sharex=False, squeeze=False)[:, 0]
        for ax, panel in zip(axes, panels):
            for column, label in panel["lines"]:
                y = self[column] if isinstance(column, str) else self._values[:, column]
                ax.plot(self.time, y, label=label)
            ax.set_title(panel["title"])
            ax.set_ylabel(panel["unit"])
            if panel["time_range"]:
                ax.set_xlim(*panel["time_range"])
            ax.grid(True)
            ax.legend(loc="best", fontsize="small")
        axes[-1].set_xlabel("time (s)")
        if signals is None and self._record.plot_title:
            figure.suptitle(self._record.plot_title)
        figure.tight_layout()
        if file is not None:
            figure.savefig(os.fspath(file))
        return figure


def run(scenario=None, set=None, stop_time=None, solver=None, plugin_dir=None):
    """Runs a scenario to its stop time and returns a Result.

    scenario: a scenario file's name, a dict with a scenario's contents, or None for the
    built-in default (the dq position loop). set: {"block.name": value} as qelsim run --set.
    stop_time (s) and solver ("ode4" or "ode1") replace the scenario's.
    """
    return Result(_qel.run(*_request(scenario, set, stop_time, solver, plugin_dir)))


class FrequencyResponse:
    """What qel.freqresp measured; the figures of qelsim freqresp's frf.csv and frf.json.

    frequency: the frequencies run (Hz), each adjusted so that a window holds whole periods.
    status: per frequency "ok", "not steady" or "failed"; message says what was not steady or why
    it failed. responses: by measured signal, the closed-loop response from the injected sine,
    each a dict of numpy arrays gain_db, phase_deg (unwrapped), real, imag, harmonic_content,
    drift, and its -3 dB bandwidth (Hz or None). loop: the loop gain at the injection point in the
    same form, with crossover_frequency, phase_margin, phase_crossover_frequency, gain_margin
    and closed_loop_bandwidth (None where absent); None when the wire is outside any loop.
    """

    def __init__(self, table):
        self.name = table["name"]
        self.frequency = table["frequency"]
        self.status = list(table["status"])
        self.message = list(table["message"])
        self.amplitude = table["amplitude"]
        self.responses = dict(table["responses"])
        self.loop = table["loop"]

    def response(self, name):
        """The complex response to a measured signal ("loop" for the loop gain), a numpy array."""
        r = self.loop if name == "loop" else self.responses[name]
        return r["real"] + 1j * r["imag"]

    def __repr__(self):
        return "<qel.FrequencyResponse %s: %d frequencies>" % (self.name, len(self.frequency))


def freqresp(study, plugin_dir=None):
    """Measures a frequency response by simulation, as qelsim freqresp does (docs/freqresp.md).

    study: a frequency-response file's name, or a dict with its contents (a relative scenario
    name is then taken from the current folder). The frequencies run one after the other in this
    process; qelsim freqresp runs the same on every core. Returns a FrequencyResponse.
    """
    if isinstance(study, dict):
        table = _qel.freqresp(None, json.dumps(study), plugin_dir or _default_plugin_dir())
    else:
        table = _qel.freqresp(os.fspath(study), None, plugin_dir or _default_plugin_dir())
    return FrequencyResponse(table)


class Simulation:
    """A simulation run step by step: advance, change values, look, continue.

    sim.advance(t) runs on to t seconds (and may be called again); sim.set(name, value) changes a
    built-in block's parameter or a plug-in block's model argument from the current time on;
    sim.result() is everything logged so far. save_state() takes the state at the current time;
    restore_state(state) continues from one, before the first advance (in this simulation or a
    new one of the same scenario). Close it (or use `with`) to let another simulation run.
    """

    def __init__(self, scenario=None, set=None, stop_time=None, solver=None, plugin_dir=None):
        self._simulation = _qel.Simulation(*_request(scenario, set, stop_time, solver, plugin_dir))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self._simulation.close()

    @property
    def time(self):
        """The time reached (s)."""
        return self._simulation.time

    @property
    def stop_time(self):
        return self._simulation.stop_time

    @property
    def step_size(self):
        return self._simulation.step_size

    def advance(self, time=None):
        """Runs on to `time` seconds (rounded to whole steps); without it, to the stop time."""
        if time is None:
            self._simulation.run()
        else:
            self._simulation.advance(float(time))

    def set(self, name, value):
        """Changes "block.name" (a built-in block's parameter or a plug-in's model argument) from now on."""
        if not isinstance(name, str):
            raise TypeError("set: the name is a text 'block.name', got " + type(name).__name__)
        self._simulation.set(name, value)

    def save_state(self):
        return self._simulation.save_state()

    def restore_state(self, state):
        self._simulation.restore_state(state)

    def result(self):
        """Everything logged so far, as a Result."""
        return Result(self._simulation.record())


def load_state(file):
    """A state saved by State.save(file, name) or by qelsim run --save-state."""
    return _qel.load_state(os.fspath(file))


def blocks():
    """The eight blocks: a list of {"model", "description"}."""
    return json.loads(_qel.block_list_json())


def info(name):
    """The reference of one block: its ports (with unit and meaning), model arguments (with unit,
    meaning, valid range and default), continuous states and record fields."""
    return json.loads(_qel.block_reference_json(name))


class Block:
    """One block alone, driven the way `qelsim trace` drives it.

    Block(model, **arguments) loads the block with its model arguments (an omitted one takes its
    default, as qel.info(model) lists it; a value may also be an array of one value per step to
    change it during a run). run() takes
    the inputs as arrays of one value (or one row, for a wider port) per step, and returns a dict
    of arrays: every output port, "dx" (state derivatives, plants), and every record field as
    "rtb.<field>" / "rtdw.<field>". Each step is 1e-4 s with a hit of every rate; the continuous
    states of a plant are given per step (`states`), not integrated. Calls continue where the
    last one ended. Close it (or use `with`) to let another simulation run.
    """

    def __init__(self, model, plugin_dir=None, **arguments):
        self._arguments = {}
        reference = info(model)
        names = [a["name"] for a in reference["arguments"]]
        unknown = [name for name in arguments if name not in names]
        if unknown:
            raise Error("unknown model argument '%s' of %s (its arguments: %s)"
                        % (unknown[0], reference["model"], ", ".join(names)))
        self._reference = reference
        self._arguments = {a["name"]: np.asarray(arguments.get(a["name"], a["default"]), dtype=float)
                           for a in reference["arguments"]}
        self._block = _qel.Block(reference["model"], os.fspath(plugin_dir if plugin_dir is not None else _default_plugin_dir()))
        self.model = reference["model"]
        self.input_names = [p["name"] for p in reference["inputs"]]
        self.output_names = [p["name"] for p in reference["outputs"]]
        self.num_states = len(reference["states"])

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self._block.close()

    def run(self, inputs, states=None, steps=None):
        """Runs len(inputs' arrays) steps (or `steps`; absent inputs are 0, every element) and returns the outputs."""
        widths = {p["name"]: p["width"] for p in self._reference["inputs"]}
        unknown = [name for name in inputs if name not in widths]
        if unknown:
            raise Error("unknown input '%s' of %s (its inputs: %s)" % (unknown[0], self.model, ", ".join(widths)))
        arrays = {name: np.asarray(value, dtype=float) for name, value in inputs.items()}
        if steps is None:
            lengths = {len(a) for a in arrays.values() if a.ndim > 0}
            if states is not None:
                lengths.add(len(np.asarray(states)))
            if len(lengths) != 1:
                raise Error("give steps=, or inputs (and states) of one common length; got lengths %s" % sorted(lengths))
            steps = lengths.pop()
        columns = []
        for port in self._reference["inputs"]:
            # An input left out is zeros of its width.
            absent = 0.0 if port["width"] == 1 else np.zeros(port["width"])
            columns.append(self._per_step(arrays.get(port["name"], absent), port["width"], steps, "input " + port["name"]))
        for argument in self._reference["arguments"]:
            columns.append(self._per_step(self._arguments[argument["name"]], argument["width"], steps,
                                          "argument " + argument["name"]))
        if self.num_states:
            columns.append(self._per_step(np.zeros(self.num_states) if states is None else np.asarray(states, dtype=float),
                                          self.num_states, steps, "states"))
        rows = np.ascontiguousarray(np.hstack(columns)) if columns else np.zeros((steps, 0))
        out = self._block.run(rows)
        result = {}
        first = 0
        for port in self._reference["outputs"]:
            width = port["width"]
            result[port["name"]] = out[:, first] if width == 1 else out[:, first:first + width]
            first += width
        if self.num_states:
            result["dx"] = out[:, first:first + self.num_states]
            first += self.num_states
        for record in ("rtb", "rtdw"):
            for field in self._reference[record]:
                result[record + "." + field["name"]] = out[:, first]
                first += 1
        return result

    @staticmethod
    def _per_step(value, width, steps, what):
        value = np.asarray(value, dtype=float)
        if value.ndim == 0 and width == 1:
            return np.full((steps, 1), float(value))
        if value.ndim == 1 and width > 1 and value.shape[0] == width:
            return np.tile(value, (steps, 1))
        if value.ndim == 1 and width == 1 and value.shape[0] == steps:
            return value.reshape(steps, 1)
        if value.ndim == 2 and value.shape == (steps, width):
            return value
        raise Error("%s: expected %s, got an array of shape %s"
                    % (what, "one value or %d values" % steps if width == 1
                       else "%d values or a %d x %d array" % (width, steps, width), value.shape))


def _default_plugin_dir():
    return plugin_dir
