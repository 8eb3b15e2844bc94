"""The Python module and the GStreamer element in one Python process, each loaded the way its host
loads it (CPython and GStreamer both bind a module's symbols locally): the two share one hostkit,
so one plug-in loader, one camera list lock and one list of the cameras the process holds. Run by
the plain suite and, with the sanitizer's runtime preloaded, by the AddressSanitizer suite."""

import json
import os
import subprocess
import threading
import time

import pytest

import _camsim
import do3think

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

COLOR, MONO = "ONE-COLOR", "ONE-MONO"
HOSTKIT = "libdo3think-hostkit.so"


@pytest.fixture(scope="module", autouse=True)
def gstreamer(tmp_path_factory):
    # A registry of this test's own, scanned in this process (a sanitized element loads only
    # into a process with the sanitizer's runtime).
    os.environ["GST_REGISTRY"] = str(tmp_path_factory.mktemp("gst") / "registry.bin")
    os.environ["GST_REGISTRY_FORK"] = "no"
    Gst.init(None)
    # The element's module is loaded now, after the Python module.
    assert Gst.ElementFactory.make("do3thinksrc") is not None, "no do3thinksrc element"


@pytest.fixture(autouse=True)
def two_cameras():
    _camsim.load_scenario(json.dumps({"cameras": [
        {"name": COLOR, "width": 40, "height": 30, "fps": 50},
        {"name": MONO, "width": 42, "height": 30, "fps": 50, "color": False},
    ]}))


def mapped_files():
    with open("/proc/self/maps") as maps:
        return {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}


def module_files():
    """The loadable modules of ours in this process: the Python module, the element, the plug-in."""
    files = sorted(f for f in mapped_files()
                   if os.path.basename(f).startswith(("do3think.cpython-", "libgstdo3think.", "libdo3think.")))
    assert len(files) == 3, files
    return files


def defined_functions(path, dynamic):
    """The functions an ELF file defines itself: {demangled name: nm's type letter}."""
    out = subprocess.run(["nm", "-C", "--defined-only"] + (["-D"] if dynamic else []) + [path],
                         capture_output=True, text=True, check=True).stdout
    functions = {}
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1] in "Tt":
            functions[parts[2]] = parts[1]
    return functions


def test_one_hostkit_is_mapped_and_no_module_has_a_copy_of_its_own():
    assert len(do3think.cameras(simulator=True)) == 2  # the plug-in is loaded too
    copies = {f for f in mapped_files() if os.path.basename(f) == HOSTKIT}
    assert len(copies) == 1, f"{HOSTKIT} mapped {len(copies)} times: {copies}"
    # hostkit's own functions (strong definitions, not the inline ones every user may carry, nor
    # the contract's meta-object, which the plug-in has a copy of its own of)...
    hostkit = {name for name, kind in defined_functions(copies.pop(), dynamic=True).items()
               if kind == "T" and not name.startswith("CameraInterface::")}
    for required in ("pluginloader::load(", "CameraPlugin::lockCameraList()"):
        assert any(name.startswith(required) for name in hostkit), f"{HOSTKIT} does not define {required}"
    # ...are defined by no module, hidden or not: each calls the one above.
    for module in module_files():
        copied = sorted(hostkit & defined_functions(module, dynamic=False).keys())
        assert not copied, f"{module} has a copy of hostkit: {copied[:5]}"


def run_element(description, timeout=60):
    """Plays the pipeline until its end or an error; gives the error's text, or None."""
    pipeline = Gst.parse_launch(description)
    bus = pipeline.get_bus()
    try:
        pipeline.set_state(Gst.State.PLAYING)
        message = bus.timed_pop_filtered(timeout * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
        assert message is not None, f"{description}: neither an end nor an error in {timeout} s"
        if message.type == Gst.MessageType.ERROR:
            error, debug = message.parse_error()
            return f"{error.message} ({debug})"
        return None
    finally:
        pipeline.set_state(Gst.State.NULL)


def test_an_open_by_the_element_waits_for_the_modules_discovery():
    # The discovery's list refresh waits in the SDK; while it waits, the camera list lock is held,
    # and the element's open, which needs the same lock, must not reach the SDK.
    delay_ms = 3000
    _camsim.inject_delay("dvpRefresh", delay_ms, 1)
    found = []
    discovery = threading.Thread(target=lambda: found.append(do3think.cameras(simulator=True)))
    discovery.start()
    try:
        deadline = time.monotonic() + 30
        while not any(call[0] == "dvpRefresh" for call in _camsim.journal()):
            assert time.monotonic() < deadline, "the discovery did not reach the SDK"
            time.sleep(0.01)
        error = run_element(f"do3thinksrc camera={COLOR} simulator=true num-buffers=2 ! fakesink")
        assert error is None, error
    finally:
        discovery.join(60)
    assert not discovery.is_alive()
    assert sorted(c.name for c in found[0]) == [COLOR, MONO]
    journal = _camsim.journal()
    waited = next(at for function, _, at in journal if function == "dvpRefresh")
    during = [text for function, text, at in journal if waited < at < waited + delay_ms * 1_000_000]
    assert not during, f"SDK calls while the discovery's refresh waited: {during}"
    assert any(function == "dvpOpenByName" for function, _, _ in journal)


def test_a_camera_the_module_holds_is_held_by_this_process_for_the_element():
    with do3think.open(COLOR, simulator=True) as camera:
        assert camera.grab() is not None
        error = run_element(f"do3thinksrc camera={COLOR} simulator=true reconnect=false num-buffers=2 ! fakesink")
    assert error is not None, "the element opened a camera the module holds"
    assert "already in use by this process (close it there first)" in error, error
