"""The package as a user installs it: pip, offline, into a fresh virtual environment, with the
library placed beside the package; then imported and used from another folder."""
import os
import shutil
import subprocess
import sys

from conftest import PACKAGE_ROOT, native_library

USE = """
import os, sys
import boardlink
assert "site-packages" in boardlink.__file__, boardlink.__file__
with boardlink.Board() as board:
    print(boardlink.__version__, board.library.found_by, os.path.dirname(board.library.path) ==
          os.path.dirname(boardlink.__file__), board.is_simulator, board.machine_mode())
"""


def test_pip_installs_the_package_offline_and_it_finds_the_library_beside_it(tmp_path):
    # Built from a copy, so the source tree gets no build folders.
    source = tmp_path / "source"
    shutil.copytree(PACKAGE_ROOT, source, ignore=shutil.ignore_patterns(
        "__pycache__", "tests", "build", "*.egg-info", "*.so", "*.dll"))
    shutil.copyfile(native_library(), source / "boardlink" / "libboardlink.so")
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "BOARDLINK_LIBRARY", "BOARDLINK_TRACE", "BOARDLINK_SIM_SETTINGS")}
    # No cache in the home folder: two runs of the suite on one machine share nothing.
    env.update(PIP_DISABLE_PIP_VERSION_CHECK="1", PIP_NO_INPUT="1", PIP_NO_CACHE_DIR="1", PYTHONDONTWRITEBYTECODE="1")

    def run(*command, cwd=tmp_path):
        done = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, "{}\n{}\n{}".format(command, done.stdout, done.stderr)
        return done.stdout

    # The system's setuptools builds the package: the environment sees the system's packages.
    run(sys.executable, "-m", "venv", "--system-site-packages", str(tmp_path / "venv"))
    python = str(tmp_path / "venv" / "bin" / "python")
    run(python, "-m", "pip", "install", "--no-build-isolation", "--no-index", str(source))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    assert run(python, "-c", USE, cwd=elsewhere).split() == ["1.1.0", "beside", "the", "package", "True", "True", "0"]
