"""Ctrl-C while discovery walks a network camera's subnet for a free address, in do3think.cameras()
and do3think.open(): delivered at once, not when the walk ends. Run inside the test network
namespace (tests/netns/run-in-netns.sh), whose br0 is the simulated camera's host interface
192.168.1.10/24, with a stub arping first on PATH; skipped elsewhere."""

import errno
import json
import os
import signal
import socket
import subprocess
import sys
import time

import pytest


def inside_the_test_namespace():
    # Binding to an address works only where it is one of this machine's: nothing is sent.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        try:
            s.bind(("192.168.1.10", 0))
            return True
        except OSError as e:
            if e.errno == errno.EADDRNOTAVAIL:
                return False
            raise


pytestmark = pytest.mark.skipif(not inside_the_test_namespace(),
                                reason="not inside the test network namespace (run through tests/netns/run-in-netns.sh)")


# An arping that finds every address busy, after a second, and notes its process id: a network
# camera's walk for a free address then takes minutes. No packet is sent.
BUSY_ARPING = """#!/bin/sh
echo $$ >> "$STUB_ARPING_PIDS"
/bin/sleep 1
echo "60 bytes from 02:00:00:00:00:09 ($5): index=0 time=1.0 usec"
"""


@pytest.mark.parametrize("call", ["do3think.cameras(simulator=True)", "do3think.open('A', simulator=True)"])
def test_ctrl_c_during_a_long_address_walk_is_delivered_at_once(tmp_path, call):
    stub = tmp_path / "arping"
    stub.write_text(BUSY_ARPING)
    stub.chmod(0o700)
    pids = tmp_path / "pids"
    scenario_file = tmp_path / "scenario.json"
    scenario_file.write_text(json.dumps({"cameras": [{
        "name": "A", "width": 16, "height": 8,
        "network": {"address": "169.254.3.7", "netmask": "255.255.0.0", "hostAddress": "192.168.1.10",
                    "mac": "02:00:00:00:00:01"}}]}))
    # Python's own handler, also where the run started it with SIGINT ignored (a shell's background job).
    code = f"""
import signal
signal.signal(signal.SIGINT, signal.default_int_handler)
import do3think
try:
    {call}
    print("the walk ended")
except KeyboardInterrupt:
    print("interrupted")
"""
    env = dict(os.environ, PATH=str(tmp_path), STUB_ARPING_PIDS=str(pids), DVP_SIM_CONFIG=str(scenario_file))
    child = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    try:
        deadline = time.monotonic() + 20
        while not (pids.exists() and pids.read_text()):
            assert time.monotonic() < deadline and child.poll() is None, "the walk did not start"
            time.sleep(0.05)
        time.sleep(0.3)
        signalled = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=20)
        ended = time.monotonic() - signalled
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert (child.returncode, out) == (0, "interrupted\n"), err
    assert ended < 2.0, f"ended {ended:.1f} s after the interrupt"
