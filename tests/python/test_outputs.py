# Result.save, to_csv and to_mat keep qelsim run's rule for outputs: a folder is written only when
# it is new, empty or a run's results (its marker), and no output replaces a file the run read.
import json
import os
import subprocess

import pytest

import qel


@pytest.fixture
def run_with_csv_input(tmp_path, scenario):
    """A run of a scenario in tmp_path that reads tmp_path/profile.csv; returns (result, files)."""
    with open(scenario("dq_position_loop")) as f:
        document = json.load(f)
    document["blocks"]["zero"] = {"type": "csv", "file": "profile.csv", "column": "speed"}
    files = {tmp_path / "run.json": json.dumps(document), tmp_path / "profile.csv": "time,speed\n0,0\n1,0\n"}
    for path, text in files.items():
        path.write_text(text)
    return qel.run(tmp_path / "run.json", stop_time=0.01), files


def unchanged(files):
    return all(path.read_text() == text for path, text in files.items())


def test_outputs_never_replace_an_input(run_with_csv_input, tmp_path):
    r, files = run_with_csv_input
    cases = [
        (lambda: r.save(tmp_path), "save: the output folder %s holds the scenario" % tmp_path),
        (lambda: r.to_csv(tmp_path / "run.json"), "to_csv: %s is the scenario" % (tmp_path / "run.json")),
        (lambda: r.to_csv(tmp_path / "." / "profile.csv"), "to_csv: %s is the CSV input" % (tmp_path / "." / "profile.csv")),
        (lambda: r.to_mat(tmp_path / "profile.csv"), "to_mat: %s is the CSV input" % (tmp_path / "profile.csv")),
    ]
    for write, message in cases:
        with pytest.raises(qel.Error) as caught:
            write()
        assert str(caught.value).startswith(message), str(caught.value)
        assert "\n" not in str(caught.value)
        assert unchanged(files)
    assert sorted(os.listdir(tmp_path)) == ["profile.csv", "run.json"]


def test_a_saved_state_never_replaces_an_input(tmp_path, scenario):
    """State.save keeps the rule of qelsim run --save-state: not over a file the run read, also
    under another name (a hard link is told by device and inode)."""
    with open(scenario("dq_position_loop")) as f:
        document = json.load(f)
    document["blocks"]["zero"] = {"type": "csv", "file": "profile.csv", "column": "speed"}
    files = {tmp_path / "run.json": json.dumps(document), tmp_path / "profile.csv": "time,speed\n0,0\n1,0\n"}
    for path, text in files.items():
        path.write_text(text)
    (tmp_path / "links").mkdir()
    os.link(tmp_path / "run.json", tmp_path / "links" / "state.mat")
    with qel.Simulation(tmp_path / "run.json", stop_time=0.01) as sim:
        sim.advance(0.005)
        state = sim.save_state()
    cases = [
        (tmp_path / "run.json", "save: %s is the scenario %s" % (tmp_path / "run.json", tmp_path / "run.json")),
        (tmp_path / "." / "profile.csv", "save: %s is the CSV input" % (tmp_path / "." / "profile.csv")),
        (tmp_path / "links" / "state.mat", "save: %s is the scenario %s" % (tmp_path / "links" / "state.mat", tmp_path / "run.json")),
    ]
    for file, message in cases:
        with pytest.raises(qel.Error) as caught:
            state.save(file, "position_loop")
        assert str(caught.value).startswith(message), str(caught.value)
        assert "\n" not in str(caught.value)
        assert unchanged(files)
    assert sorted(os.listdir(tmp_path)) == ["links", "profile.csv", "run.json"]
    # Elsewhere it is written, and loads.
    state.save(tmp_path / "state.mat", "position_loop")
    assert qel.load_state(tmp_path / "state.mat").step == state.step


def test_a_folder_is_replaced_only_when_it_holds_a_run_result(tmp_path, qelsim, scenario):
    r = qel.run(stop_time=0.01)
    (tmp_path / "mine").mkdir()
    (tmp_path / "mine" / "signals.csv").write_text("my own table")
    with pytest.raises(qel.Error, match="is not marked as a result of qelsim run"):
        r.save(tmp_path / "mine")
    assert (tmp_path / "mine" / "signals.csv").read_text() == "my own table"

    sweep = tmp_path / "study.json"
    sweep.write_text(json.dumps({"stopTime": 0.01, "grid": {"controller.positionGain": [40]},
                                 "metrics": ["final.motor.measuredAngle"]}))
    subprocess.run([qelsim, "sweep", str(sweep), "--out", str(tmp_path / "sweep"), "--quiet"], check=True)
    with pytest.raises(qel.Error, match="holds the results of a sweep, not a result of qelsim run"):
        r.save(tmp_path / "sweep")

    # A run's results, by this module or by qelsim run, are replaced whole.
    r.save(tmp_path / "out")
    qel.run(stop_time=0.02).save(tmp_path / "out")
    subprocess.run([qelsim, "run", "--quiet", "--stop-time", "0.01", "--out", str(tmp_path / "out")], check=True)
    assert sorted(os.listdir(tmp_path / "out")) == [".qelsim-results", "plot.png", "report.html", "signals.csv", "signals.mat",
                                                    "summary.json"]
