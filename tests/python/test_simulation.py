# qel.Simulation: a run in pieces is the run in one, values changed between advances take effect
# from then on, states carry a run over into another simulation.
import os
import signal
import threading

import numpy as np
import pytest

import qel


def same(a, b):
    assert a.columns == b.columns
    assert np.array_equal(a.time, b.time)
    for column in a.columns:
        assert np.array_equal(a[column], b[column]), column


def test_advancing_in_pieces_is_one_run(scenario):
    whole = qel.run(scenario("velocity_loop"), stop_time=0.03)
    with qel.Simulation(scenario("velocity_loop"), stop_time=0.03) as sim:
        sim.advance(0.01)
        assert sim.time == pytest.approx(0.01)
        sim.result()   # reading the log between advances changes nothing
        sim.advance(0.02)
        sim.advance()
        same(sim.result(), whole)


def test_setting_the_same_value_changes_nothing(scenario):
    whole = qel.run(scenario("velocity_loop"), stop_time=0.03)
    with qel.Simulation(scenario("velocity_loop"), stop_time=0.03) as sim:
        sim.advance(0.015)
        sim.set("speedReference.final", 500)
        sim.set("controller.speedGain", 7.54)
        sim.advance(0.03)
        same(sim.result(), whole)


@pytest.mark.parametrize("name,value", [("speedReference.final", 250), ("controller.speedGain", 3.0)])
def test_a_changed_value_acts_from_the_change_on(name, value, scenario):
    # The same as a run with the value from the start, once the value was changed before the
    # reference step at 0.01 s, when nothing has moved yet.
    changed_from_start = qel.run(scenario("velocity_loop"), set={name: value}, stop_time=0.1)
    with qel.Simulation(scenario("velocity_loop"), stop_time=0.1) as sim:
        sim.advance(0.005)
        sim.set(name, value)
        sim.advance(0.1)
        r = sim.result()
    after = r.time >= 0.005
    assert np.array_equal(r["motor.measuredSpeed"][after], changed_from_start["motor.measuredSpeed"][after])
    original = qel.run(scenario("velocity_loop"), stop_time=0.1)
    assert not np.array_equal(r["motor.measuredSpeed"], original["motor.measuredSpeed"])


def test_a_refused_setting_leaves_the_simulation_running(scenario):
    whole = qel.run(scenario("velocity_loop"), stop_time=0.02)
    with qel.Simulation(scenario("velocity_loop"), stop_time=0.02) as sim:
        sim.advance(0.01)
        with pytest.raises(qel.Error, match="zero.out -> controller.currentFeedForward: width 2 does not match width 1"):
            sim.set("zero.value", [1, 2])   # a wider constant would change the wiring
        with pytest.raises(qel.Error, match="no argument 'nope'"):
            sim.set("controller.nope", 1)
        with pytest.raises(qel.Error, match=r"^set controller\.speedIntegralTime: controller\.speedIntegralTime = -1: must be"):
            sim.set("controller.speedIntegralTime", -1)
        sim.advance(0.02)
        same(sim.result(), whole)


def test_state_carries_a_run_into_a_new_simulation(scenario, tmp_path):
    with qel.Simulation(scenario("velocity_loop"), stop_time=0.03) as sim:
        sim.advance(0.01)
        state = sim.save_state()
        sim.advance(0.03)
        whole = sim.result()
    state.save(tmp_path / "state.mat", "velocity_loop")
    for saved in (state, qel.load_state(tmp_path / "state.mat")):
        with qel.Simulation(scenario("velocity_loop"), stop_time=0.03) as sim:
            sim.restore_state(saved)
            sim.advance(0.03)
            tail = sim.result()
        keep = whole.time >= 0.01
        assert np.array_equal(tail.time, whole.time[keep])
        assert np.array_equal(tail["motor.measuredSpeed"], whole["motor.measuredSpeed"][keep])


def test_state_continues_only_its_own_run(scenario, tmp_path):
    with qel.Simulation(scenario("velocity_loop"), stop_time=0.02) as sim:
        sim.advance(0.01)
        state = sim.save_state()
    state.save(tmp_path / "state.mat", "velocity_loop")
    for saved in (state, qel.load_state(tmp_path / "state.mat")):
        with qel.Simulation(scenario("velocity_loop"), set={"controller.speedGain": 4}, stop_time=0.02) as sim:
            with pytest.raises(qel.Error, match="another scenario or with other --set values"):
                sim.restore_state(saved)


def test_advance_errors(scenario):
    with qel.Simulation(scenario("velocity_loop")) as sim:
        sim.advance(0.01)
        with pytest.raises(qel.Error, match=r"cannot run to 0.005 s: the simulation is at 0.01 s"):
            sim.advance(0.005)
        with pytest.raises(qel.Error, match="only before the simulation runs"):
            sim.restore_state(sim.save_state())
    with pytest.raises(qel.Error, match="closed"):
        sim.advance(0.02)


def test_a_closed_simulation_refuses_every_call(scenario):
    with qel.Simulation(scenario("velocity_loop")) as open_one:
        state = open_one.save_state()
    sim = qel.Simulation(scenario("velocity_loop"))
    sim.close()
    calls = [lambda: sim.advance(0.01), lambda: sim.advance(), lambda: sim.set("controller.speedGain", 3),
             lambda: sim.time, lambda: sim.stop_time, lambda: sim.step_size, sim.save_state,
             lambda: sim.restore_state(state), sim.result]
    for call in calls:
        with pytest.raises(qel.Error, match="the simulation is closed"):
            call()
    sim.close()


def interrupt_soon():
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def test_ctrl_c_stops_an_advance_and_the_simulation_goes_on(scenario):
    with qel.Simulation(scenario("velocity_loop"), stop_time=50) as sim:
        timer = interrupt_soon()
        with pytest.raises(KeyboardInterrupt):
            sim.advance(50)
        timer.join()
        reached = sim.time
        assert 0 < reached < 50
        # It stands where it stopped, as if asked to stop there, and continues from there.
        end = reached + 0.01
        sim.advance(end)
        tail = sim.result()
    whole = qel.run(scenario("velocity_loop"), stop_time=end)
    same(tail, whole)


def test_ctrl_c_stops_a_run_and_frees_the_process_for_the_next(scenario):
    timer = interrupt_soon()
    with pytest.raises(KeyboardInterrupt):
        qel.run(scenario("velocity_loop"), stop_time=50)
    timer.join()
    assert len(qel.run(scenario("velocity_loop"), stop_time=0.01).time) == 101
