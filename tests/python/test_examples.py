# The examples run and leave their figures (written to a temporary folder).
import os
import subprocess
import sys


def test_tune_speed_gain_example(source_dir, tmp_path):
    figure = tmp_path / "speed_gain.png"
    subprocess.run([sys.executable, os.path.join(source_dir, "examples", "tune_speed_gain.py"), str(figure)],
                   check=True, env=dict(os.environ))
    assert figure.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert figure.stat().st_size > 10000
