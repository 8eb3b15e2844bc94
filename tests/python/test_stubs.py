"""The module's type stubs as type checkers read them: Debian's mypy finds them beside the module
(a stub-only package, PEP 561), checks a user's code against them, and stubtest finds them in
step with the module itself (every public name on both sides)."""

import os
import subprocess
import sys
import textwrap

import pytest

mypy = pytest.importorskip("mypy", reason="mypy is not installed (Debian's mypy package)")

HERE = os.path.dirname(os.path.abspath(__file__))


def run_mypy(tmp_path, code):
    source = tmp_path / "user.py"
    source.write_text(textwrap.dedent(code))
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--python-executable", sys.executable, "--no-incremental",
         "--cache-dir", str(tmp_path / "cache"), "--strict", str(source)],
        capture_output=True, text=True, cwd=tmp_path)
    return result.returncode, result.stdout + result.stderr


def test_mypy_checks_code_against_the_stubs(tmp_path):
    rc, out = run_mypy(tmp_path, """
        import numpy
        import numpy.typing
        import do3think

        def first() -> numpy.typing.NDArray[numpy.uint8]:
            names: list[str] = [r.name for r in do3think.cameras(simulator=True)]
            with do3think.open(names[0], color=False, simulator=True) as cam:
                cam.gain = 32
                height: int = cam.shape[0]
                for image in cam.frames(count=2):
                    pass
                print(height, cam.counts["missed"], [e.kind for e in cam.events()])
                return cam.grab(timeout=None)
        """)
    assert rc == 0, out


def test_mypy_reports_misuse(tmp_path):
    # Found only when mypy reads the stubs: without them the module is an error of its own.
    rc, out = run_mypy(tmp_path, """
        import do3think

        count: int = do3think.open("X").grab()
        do3think.open("X", colour=True)
        """)
    assert rc == 1, out
    assert 'Cannot find implementation or library stub' not in out, out
    assert 'user.py:4: error: Incompatible types in assignment' in out, out
    assert 'user.py:5: error: Unexpected keyword argument "colour"' in out, out


def test_stubs_are_in_step_with_the_module():
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "do3think", "--allowlist", os.path.join(HERE, "stubtest-allowlist.txt")],
        capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
