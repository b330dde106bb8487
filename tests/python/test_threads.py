# The plug-ins keep per-process state: runs from threads take turns and each gets its own result,
# an open Simulation or Block refuses others, and the GIL is free while a run simulates.
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

import qel


def test_runs_from_threads_take_turns_and_keep_their_results(scenario):
    gains = [1.0, 2.0, 4.0, 7.54, 12.0, 20.0]
    run = lambda gain: qel.run(scenario("velocity_loop"), set={"controller.speedGain": gain}, stop_time=0.12)
    alone = [run(gain)["motor.measuredSpeed"] for gain in gains]
    assert len({a.tobytes() for a in alone}) == len(gains)   # the gains make a difference
    with ThreadPoolExecutor(max_workers=len(gains)) as pool:
        together = list(pool.map(run, gains))
    for gain, expected, result in zip(gains, alone, together):
        assert np.array_equal(result["motor.measuredSpeed"], expected), gain


def test_an_open_simulation_refuses_others(scenario):
    with qel.Simulation(scenario("velocity_loop")) as sim:
        sim.advance(0.01)
        message = "a qel.Simulation is open in this process"
        with pytest.raises(qel.Error, match=message):
            qel.run(stop_time=0.01)
        errors = []
        thread = threading.Thread(target=lambda: errors.append(pytest.raises(qel.Error, qel.Simulation)))
        thread.start()
        thread.join()
        assert message in str(errors[0].value)
        assert "separate processes" in str(errors[0].value)
    # Closed: others run again.
    qel.run(stop_time=0.01)
    with qel.Block("Qel_Lib_wexa_velocity_controller_sub", **{a["name"]: 1.0 for a in
                                                              qel.info("Qel_Lib_wexa_velocity_controller_sub")["arguments"]}):
        with pytest.raises(qel.Error, match="a qel.Block is open"):
            qel.run(stop_time=0.01)


def test_one_simulation_from_two_threads_takes_turns(scenario):
    whole = qel.run(scenario("velocity_loop"), stop_time=0.06)
    with qel.Simulation(scenario("velocity_loop"), stop_time=0.06) as sim:
        # Each thread advances by whole steps in turn; whatever the order, the run is the same.
        times = iter(np.round(np.arange(0.002, 0.0601, 0.002), 6))
        lock = threading.Lock()

        def work():
            while True:
                with lock:
                    t = next(times, None)
                if t is None:
                    return
                try:
                    sim.advance(t)
                except qel.Error:
                    pass   # the other thread went further first; its advance covers this one
        threads = [threading.Thread(target=work) for _ in range(2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        r = sim.result()
    assert np.array_equal(r.time, whole.time)
    assert np.array_equal(r["motor.measuredSpeed"], whole["motor.measuredSpeed"])


def test_the_gil_is_free_while_simulating(scenario):
    ticks = 0
    done = threading.Event()
    thread = threading.Thread(target=lambda: (qel.run(scenario("velocity_loop"), stop_time=0.3), done.set()))
    thread.start()
    while not done.is_set():
        ticks += 1
        time.sleep(0.001)
    thread.join()
    assert ticks > 10
