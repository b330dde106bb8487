# qel.Block against qelsim trace: the same inputs give the same outputs and records, bit for bit.
import json
import subprocess

import numpy as np
import pytest

import qel


def scenario_arguments(path, block):
    with open(path) as f:
        return json.load(f)["blocks"][block]["arguments"]


@pytest.mark.parametrize("file,block,steps", [("velocity_loop", "controller", 60), ("velocity_loop", "motor", 20),
                                               ("dq_position_loop", "controller", 40)])
def test_block_matches_qelsim_trace(file, block, steps, scenario, qelsim, tmp_path):
    arguments = scenario_arguments(scenario(file), block)
    with open(scenario(file)) as f:
        model = json.load(f)["blocks"][block]["model"]
    rng = np.random.default_rng(7)
    with qel.Block(model, **arguments) as b:
        reference = qel.info(model)
        inputs = {p["name"]: rng.uniform(-2, 2, (steps, p["width"])).squeeze(axis=1) if p["width"] == 1
                  else rng.uniform(-2, 2, (steps, p["width"])) for p in reference["inputs"]}
        states = rng.uniform(-1, 1, (steps, len(reference["states"]))) if reference["states"] else None
        out = b.run(inputs, states=states)

        # The same steps as a trace input file, in the block's column order.
        columns = b._block.input_columns
        rows = []
        for k in range(steps):
            row = []
            for p in reference["inputs"]:
                row += list(np.atleast_1d(inputs[p["name"]][k]))
            for a in reference["arguments"]:
                row += list(np.atleast_1d(np.asarray(arguments[a["name"]], dtype=float)))
            if states is not None:
                row += list(states[k])
            rows.append(row)
    with open(tmp_path / "in.csv", "w") as f:
        f.write(",".join(columns) + "\n")
        for row in rows:
            f.write(",".join(repr(float(v)) for v in row) + "\n")
    subprocess.run([qelsim, "trace", model, "--in", str(tmp_path / "in.csv"), "--out", str(tmp_path / "out.csv")],
                   check=True)
    with open(tmp_path / "out.csv") as f:
        header = f.readline().strip().split(",")
        table = np.array([[float(x) for x in line.split(",")] for line in f])
    assert len(table) == steps
    for p in reference["outputs"]:
        names = [p["name"]] if p["width"] == 1 else ["%s[%d]" % (p["name"], i) for i in range(p["width"])]
        expected = table[:, [header.index(n) for n in names]]
        assert np.array_equal(out[p["name"]].reshape(steps, -1), expected), p["name"]
    for record in ("rtb", "rtdw"):
        for field in reference[record]:
            name = record + "." + field["name"]
            assert np.array_equal(out[name], table[:, header.index(name)]), name
    if states is not None:
        dx = table[:, [header.index("dx[%d]" % i) for i in range(len(reference["states"]))]]
        assert np.array_equal(out["dx"], dx)


def test_block_runs_continue_where_they_ended(scenario):
    arguments = scenario_arguments(scenario("velocity_loop"), "controller")
    model = "Qel_Lib_wexa_velocity_controller_sub"
    inputs = {"speedReference": np.linspace(0, 100, 30), "speedMeasured": np.zeros(30)}
    with qel.Block(model, **arguments) as b:
        whole = b.run(inputs)["controllerOutput"]
    with qel.Block(model, **arguments) as b:
        first = b.run({k: v[:12] for k, v in inputs.items()})["controllerOutput"]
        rest = b.run({k: v[12:] for k, v in inputs.items()})["controllerOutput"]
    assert np.array_equal(np.concatenate([first, rest]), whole)


def test_block_errors(scenario):
    arguments = scenario_arguments(scenario("velocity_loop"), "controller")
    with pytest.raises(qel.Error, match='unknown model "Nothing"'):
        qel.Block("Nothing")
    with qel.Block("Qel_Lib_wexa_velocity_controller_sub", **arguments) as b:
        with pytest.raises(qel.Error, match="unknown input 'speed'"):
            b.run({"speed": [1, 2]})
        with pytest.raises(qel.Error, match="input speedMeasured: expected"):
            b.run({"speedReference": [1, 2, 3], "speedMeasured": [1, 2]}, steps=3)


@pytest.mark.parametrize("model", [b["model"] for b in qel.blocks() if "velocity" in b["model"] or "position" in b["model"]])
def test_speed_gain_is_in_amperes_per_rev_per_second(model):
    # The speed PI works on rev/s, whatever unit the speeds arrive in.
    gain = next(a for a in qel.info(model)["arguments"] if a["name"] == "speedGain")
    assert gain["unit"] == "A/(rev/s)"


def test_inputs_left_out_are_zeros_of_their_width():
    # The dq current controller has a three-wide input (the phase currents) beside one-wide ones.
    model = "Qel_Lib_wexa_current_controller_dq_sub"
    reference = qel.info(model)
    widths = {p["name"]: p["width"] for p in reference["inputs"]}
    assert 3 in widths.values()
    steps = 20
    given = {name: np.linspace(0.5, 2.0, steps) if width == 1 else np.zeros((steps, width))
             for name, width in widths.items()}
    wide = [name for name, width in widths.items() if width > 1]
    with qel.Block(model) as b:
        explicit = b.run(given)
    with qel.Block(model) as b:
        omitted = b.run({name: value for name, value in given.items() if name not in wide})
    for name in explicit:
        assert np.array_equal(omitted[name], explicit[name]), name


def test_omitted_arguments_take_their_defaults():
    model = "Qel_Lib_wexa_current_controller_sub"
    reference = qel.info(model)
    integral = next(a for a in reference["arguments"] if a["name"] == "integralTime")
    assert (integral["unit"], integral["range"]) == ("s", "> 0")
    assert integral["meaning"]
    defaults = {a["name"]: a["default"] for a in reference["arguments"]}
    inputs = {p["name"]: np.linspace(-1, 1, 30) for p in reference["inputs"]}
    with qel.Block(model, proportionalGain=2.0) as b:
        omitted = b.run(inputs)
    with qel.Block(model, **dict(defaults, proportionalGain=2.0)) as b:
        given = b.run(inputs)
    for name in given:
        assert np.array_equal(omitted[name], given[name]), name


def test_a_closed_block_refuses_every_call():
    model = "Qel_Lib_wexa_current_controller_sub"
    closed = qel.Block(model)
    closed.close()
    with qel.Block(model) as left:
        pass
    for block in (closed, left):
        calls = [lambda: block.run({}, steps=3), lambda: block._block.run(np.zeros((3, 1))),
                 lambda: block._block.input_columns, lambda: block._block.output_columns, lambda: block._block.model]
        for call in calls:
            with pytest.raises(qel.Error, match="the block is closed"):
                call()
        block.close()   # again: nothing to do
    with qel.Block(model) as again:   # the slot was given back
        assert again.run({}, steps=2)
