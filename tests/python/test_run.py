# qel.run against qelsim run: the same scenario gives the same numbers and files, bit for bit,
# and the same faults the same messages.
import json
import os

import numpy as np
import pytest

import qel

# The wall-clock figures of a summary differ from run to run.
WALL = ("wallSeconds", "simulatedSecondsPerWallSecond")


def without_wall(summary):
    return {k: v for k, v in summary.items() if k not in WALL}


def read_csv(path):
    with open(path) as f:
        header = f.readline().strip().split(",")
        rows = [[float(x) for x in line.split(",")] for line in f]
    return header, np.array(rows)


CASES = [
    # (scenario, set, stop_time, solver) as qel.run takes them
    ("velocity_loop", None, 0.05, None),
    ("dq_position_loop", {"controller.speedGain": 3, "loadTorque.final": 1.5}, 0.04, "ode1"),
    (None, None, 0.02, None),
    # the drive's built-in kinds: a switched inverter's edges and a textbook machine
    ("pmsm_velocity_switched", {"inverter.deadTime": 2e-6, "motor.coulombFriction": 0.01}, 0.03, None),
]


def qelsim_args(scenario_file, settings, stop_time, solver):
    args = [] if scenario_file is None else [scenario_file]
    for name, value in (settings or {}).items():
        args += ["--set", "%s=%s" % (name, json.dumps(value))]
    args += ["--stop-time", repr(stop_time)]
    if solver:
        args += ["--solver", solver]
    return args


@pytest.mark.parametrize("name,settings,stop_time,solver", CASES)
def test_same_as_qelsim_run(name, settings, stop_time, solver, scenario, qelsim_run, tmp_path):
    file = None if name is None else scenario(name)
    out = qelsim_run(*qelsim_args(file, settings, stop_time, solver))
    r = qel.run(file, set=settings, stop_time=stop_time, solver=solver)

    header, table = read_csv(out / "signals.csv")
    assert header == ["time"] + r.columns
    # The CSV holds every number in its shortest round-trip form: reading it back is exact.
    assert np.array_equal(table[:, 0], r.time)
    for k, column in enumerate(r.columns):
        assert np.array_equal(table[:, k + 1], r[column]), column

    r.to_csv(tmp_path / "signals.csv")
    assert (tmp_path / "signals.csv").read_bytes() == (out / "signals.csv").read_bytes()
    r.to_mat(tmp_path / "signals.mat")
    # The MAT header's first 116 bytes carry the time of writing.
    assert (tmp_path / "signals.mat").read_bytes()[116:] == (out / "signals.mat").read_bytes()[116:]

    with open(out / "summary.json") as f:
        assert without_wall(r.summary) == without_wall(json.load(f))


def test_scenario_as_dict_is_the_file(scenario):
    with open(scenario("velocity_loop")) as f:
        document = json.load(f)
    from_dict = qel.run(document, stop_time=0.02)
    from_file = qel.run(scenario("velocity_loop"), stop_time=0.02)
    assert from_dict.columns == from_file.columns
    for column in from_file.columns:
        assert np.array_equal(from_dict[column], from_file[column]), column


def _only_logged(signal):
    """The default scenario with one signal logged and no plot or analysis."""
    with open(os.path.join(os.environ["QEL_SOURCE_DIR"], "scenarios", "dq_position_loop.json")) as f:
        scenario = json.load(f)
    scenario["log"] = [signal]
    del scenario["analysis"], scenario["plot"]
    return scenario


def test_signals_by_port_and_element():
    r = qel.run(stop_time=0.01)
    current = r["motor.measuredCurrent"]
    assert current.shape == (len(r.time), 3)
    assert np.array_equal(current[:, 1], r["motor.measuredCurrent[1]"])
    assert r["motor.measuredSpeed"].shape == (len(r.time),)
    assert set(r.units) == set(r.signals)
    # Units from the block descriptions; a built-in block's from the input it feeds.
    assert r.units["motor.measuredSpeed"] == "rev/min"
    assert r.units["motor.measuredCurrent"] == "A"
    assert r.units["positionReference.out"] == "deg"
    with pytest.raises(KeyError, match="no logged signal 'motor.nothing'"):
        r["motor.nothing"]
    # A one-output block by its bare name, as scenario files take it; a block of several outputs
    # is not, even when only one of them is logged.
    assert r["positionReference"] is r["positionReference.out"]
    assert "positionReference" in r
    one = qel.run(stop_time=0.01, scenario=_only_logged("motor.measuredSpeed"))
    assert "motor" not in one
    with pytest.raises(KeyError, match="no logged signal 'motor'"):
        one["motor"]


def test_signals_are_read_only_views_of_one_log():
    r = qel.run(stop_time=0.01)
    current = r["motor.measuredCurrent"]
    assert np.shares_memory(current, r["motor.measuredCurrent[1]"])
    assert np.may_share_memory(current, r["motor.measuredSpeed"])
    for array in (r.time, current, r["motor.measuredCurrent[1]"]):
        assert not array.flags.writeable
        with pytest.raises(ValueError):
            array[0] = 1.0


def test_save_writes_every_output_file(tmp_path):
    r = qel.run(stop_time=0.01)
    r.save(tmp_path / "out")
    assert sorted(os.listdir(tmp_path / "out")) == [".qelsim-results", "plot.png", "report.html", "signals.csv", "signals.mat", "summary.json"]


ERRORS = [
    # (qel.run arguments, qelsim run arguments, where qel and qelsim say the fault is)
    (dict(set={"controller.nope": 3}), ["--set", "controller.nope=3"], ("set controller.nope", "--set controller.nope=3")),
    (dict(set={"nothing.speedGain": 3}), ["--set", "nothing.speedGain=3"],
     ("set nothing.speedGain", "--set nothing.speedGain=3")),
    (dict(set={"motor.inertia": [1, 2]}), ["--set", "motor.inertia=[1, 2]"], ("set motor.inertia", "--set motor.inertia=[1, 2]")),
    # Out of range: checked in the one place every front end's values go through.
    (dict(set={"controller.speedIntegralTime": -1}), ["--set", "controller.speedIntegralTime=-1"],
     ("set controller.speedIntegralTime", "--set controller.speedIntegralTime=-1")),
    # What qelsim run refuses, no front end takes: not finite, the wrong width, a text for a number.
    (dict(set={"controller.speedGain": float("nan")}), ["--set", "controller.speedGain=nan"],
     ("set controller.speedGain", "--set controller.speedGain=nan")),
    (dict(set={"controller.speedGain": float("-inf")}), ["--set", "controller.speedGain=-inf"],
     ("set controller.speedGain", "--set controller.speedGain=-inf")),
    (dict(set={"motor.angleErrorTable": [1, 2]}), ["--set", "motor.angleErrorTable=[1,2]"],
     ("set motor.angleErrorTable", "--set motor.angleErrorTable=[1,2]")),
    (dict(set={"controller.speedGain": "abc"}), ["--set", "controller.speedGain=abc"],
     ("set controller.speedGain", "--set controller.speedGain=abc")),
    (dict(scenario="no/such/scenario.json"), ["no/such/scenario.json"], None),
]


@pytest.mark.parametrize("kwargs,args,places", ERRORS)
def test_errors_carry_qelsim_messages(kwargs, args, places, qelsim_error):
    expected = qelsim_error("run", "--quiet", *args)
    with pytest.raises(qel.Error) as caught:
        qel.run(**kwargs, stop_time=0.01)
    message = str(caught.value)
    if places is None:
        assert message == expected
    else:
        qel_place, qelsim_place = places
        assert expected.startswith(qelsim_place + ": ")
        assert message == qel_place + ": " + expected[len(qelsim_place) + 2:]


@pytest.mark.parametrize("value", [1e-16, 5e-324, 1.0000000000000002, 0.1, np.float32(0.1), np.int64(3)])
def test_settings_reach_the_model_exactly(value):
    # The default scenario logs its position reference, a step to the value set.
    expected = float(value)
    r = qel.run(set={"positionReference.final": value, "positionReference.time": 0.001}, stop_time=0.002)
    assert r["positionReference.out"][-1] == expected
    with qel.Simulation(stop_time=0.002) as sim:
        sim.set("positionReference.final", value)
        sim.set("positionReference.time", 0.001)
        sim.advance()
        assert sim.result()["positionReference.out"][-1] == expected


@pytest.mark.parametrize("value,kind", [(True, "a bool"), (1j, "complex"), ([[1.0, 2.0]], "2 dimensions"),
                                        (None, "object"), ({"a": 1}, "object")])
def test_settings_of_other_types_are_refused_naming_them(value, kind):
    with pytest.raises(qel.Error, match=r"^set controller\.speedGain: expected a number, a 1-D array of numbers or a text, got .*"
                       + kind):
        qel.run(set={"controller.speedGain": value}, stop_time=0.01)


@pytest.mark.parametrize("kwargs,option,args", [
    (dict(stop_time=-1), "stop_time", ["--stop-time", "-1"]),
    (dict(solver="euler"), "solver", ["--solver", "euler"]),
])
def test_option_errors_name_the_argument(kwargs, option, args, qelsim_error):
    expected = qelsim_error("run", "--quiet", *args)
    with pytest.raises(qel.Error) as caught:
        qel.run(**kwargs)
    # qelsim names its option, qel the keyword; the rest is the same.
    message = str(caught.value)
    assert message.startswith(option + ": ")
    assert expected.startswith(args[0] + ": ")
    assert message[len(option) + 2:] == expected[len(args[0]) + 2:].removesuffix(" (see 'qelsim run --help')")


def test_bad_scenario_text_names_the_place():
    with pytest.raises(qel.Error, match=r"^scenario \(dict\):1: "):
        qel.run({"name": "x", "blocks": {}, "stopTime": "soon"})


def test_plugin_dir_is_found_and_can_be_overridden(tmp_path):
    assert os.path.isdir(qel.plugin_dir)
    with pytest.raises(qel.Error, match="plug-in"):
        qel.run(stop_time=0.01, plugin_dir=tmp_path)
