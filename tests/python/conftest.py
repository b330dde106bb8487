# Shared fixtures of the Python module's tests. ctest gives the paths through the environment:
# QELSIM (the executable), QEL_SOURCE_DIR (for the scenarios and the examples); PYTHONPATH holds
# the build's python folder.
import os
import subprocess

import pytest


@pytest.fixture(scope="session")
def qelsim():
    return os.environ["QELSIM"]


@pytest.fixture(scope="session")
def source_dir():
    return os.environ["QEL_SOURCE_DIR"]


@pytest.fixture(scope="session")
def scenario(source_dir):
    return lambda name: os.path.join(source_dir, "scenarios", name + ".json")


@pytest.fixture(scope="session")
def qelsim_run(qelsim, tmp_path_factory):
    """Runs qelsim run with the given arguments into a fresh folder; returns the folder."""
    def run(*args):
        out = tmp_path_factory.mktemp("qelsim")
        subprocess.run([qelsim, "run", "--quiet", "--out", str(out), *args], check=True)
        return out
    return run


@pytest.fixture(scope="session")
def qelsim_error(qelsim):
    """qelsim's one-line message for a failing command, without the "qelsim run: " in front."""
    def error(*args):
        done = subprocess.run([qelsim, *args], capture_output=True, text=True)
        assert done.returncode != 0
        line = done.stderr.strip()
        assert "\n" not in line
        prefix = "qelsim " + args[0] + ": "
        assert line.startswith(prefix)
        return line[len(prefix):]
    return error
