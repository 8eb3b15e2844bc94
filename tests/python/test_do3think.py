"""The do3think Python module on the simulated cameras: images against GetImage's bytes,
parameters and settings files with their errors, a loss and a return during frames(), threads,
misuse after close, and no leak over 1,000 open and close cycles. Run by the plain suite and,
with the sanitizer's runtime preloaded, by the AddressSanitizer suite."""

import json
import os
import subprocess
import sys
import threading
import time

import numpy
import pytest

import _camsim
import do3think

COLOR, MONO = "PY-COLOR", "PY-MONO"


def scenario(cameras):
    _camsim.load_scenario(json.dumps({"cameras": cameras}))


@pytest.fixture(autouse=True)
def two_cameras():
    # Gain on the camera's side 0 to 64, so that host values arrive unchanged.
    scenario([
        {"name": COLOR, "width": 40, "height": 30, "fps": 50, "gain": {"min": 0, "max": 64, "default": 1}},
        {"name": MONO, "width": 42, "height": 30, "fps": 50, "color": False},
    ])


def expected(camera, image, color):
    """The bytes GetImage gives for the frame whose stamp the image carries."""
    stamp = _camsim.read_stamp(image, 4 if color else 1)
    frame = numpy.frombuffer(_camsim.render_frame(camera, color, stamp), dtype=numpy.uint8)
    if not color:
        return frame.reshape(image.shape)
    rgb = frame.reshape(image.shape[0], image.shape[1], 3)
    bgrx = numpy.zeros(image.shape, dtype=numpy.uint8)
    bgrx[..., 0], bgrx[..., 1], bgrx[..., 2] = rgb[..., 2], rgb[..., 1], rgb[..., 0]
    return bgrx


def test_cameras_are_listed():
    records = do3think.cameras()
    assert [(r.index, r.name) for r in records] == [(0, COLOR), (1, MONO)]
    assert all(r.iid for r in records)


@pytest.mark.parametrize("camera,color,shape", [(COLOR, True, (30, 40, 4)), (MONO, False, (30, 42))])
def test_images_are_getimages_bytes(camera, color, shape):
    with do3think.open(camera, color=color) as cam:
        assert cam.shape == shape
        for _ in range(3):
            image = cam.grab(timeout=5.0)
            assert image.dtype == numpy.uint8 and image.shape == shape
            assert image.flags.c_contiguous
            numpy.testing.assert_array_equal(image, expected(camera, image, color))
            assert _camsim.read_stamp(image, 4 if color else 1, last=True) == _camsim.read_stamp(image, 4 if color else 1)


def test_an_image_is_the_callers_until_it_goes():
    # Images lend the module's reused buffers: one still held is never written again, by later
    # grabs nor after the close, and stays writeable.
    with do3think.open(COLOR) as cam:
        kept = [cam.grab(timeout=5.0) for _ in range(6)]
        copies = [image.copy() for image in kept]
        assert len({_camsim.read_stamp(image, 4) for image in kept}) == len(kept)
        for _ in range(8):
            image = cam.grab(timeout=5.0)
            del image  # its buffer goes back for the next
    for image, copy in zip(kept, copies):
        numpy.testing.assert_array_equal(image, copy)
        assert image.flags.writeable and image.flags.aligned
        image[0, 0] = 7
        assert (image[0, 0] == 7).all()


@pytest.mark.parametrize("timeout", [-1.0, -0.001, float("-inf"), float("nan")])
def test_grab_refuses_a_negative_timeout(timeout):
    with do3think.open(COLOR) as cam:
        with pytest.raises(ValueError, match="timeout must be 0 or more"):
            cam.grab(timeout=timeout)
        assert cam.grab(timeout=5.0).shape == (30, 40, 4)  # the camera is still usable


def test_open_by_index_and_the_first_camera():
    with do3think.open(index=1, color=False) as cam:
        assert cam.name == MONO
    with do3think.open() as cam:
        assert cam.name == COLOR and cam.color


def test_parameters_reach_the_camera():
    with do3think.open(COLOR) as cam:
        cam.gain = 32
        cam.hmirror = True
        cam.grab()
        state = _camsim.camera_state(COLOR)
        assert state["gain"] == 32 and state["flip_horizontal"]
        assert cam.gain == 32 and cam.hmirror is True and cam.exposure is None
        defaults = cam.defaults()
        assert defaults["adjustPlus"] == 1 and "exposeTime" in defaults


@pytest.mark.parametrize("key,value,says", [
    ("gain", 65, "gain: 65 is out of range 0 to 64"),
    ("gain", -1, "gain: -1 is out of range"),
    ("gain", 2 ** 70, "is out of range"),
    ("gain", "high", "gain"),
    ("gain", 1.5, "gain"),
    ("hmirror", 2, "hmirror"),
    ("hmirror", None, "hmirror: expected a bool, got NoneType"),
])
def test_a_bad_value_names_its_key(key, value, says):
    with do3think.open(COLOR) as cam:
        with pytest.raises(do3think.SettingsError, match=says):
            setattr(cam, key, value)
        assert getattr(cam, key) is None  # nothing was set


@pytest.mark.parametrize("call,raises,says", [
    (lambda cam: cam.frames(count=1.5), do3think.WrongValue, "count must be a whole number from 0 to"),
    (lambda cam: cam.frames(count=2 ** 70), do3think.WrongValue, "count must be a whole number"),
    (lambda cam: cam.frames(count=-1), do3think.WrongValue, "count must be"),
    (lambda cam: cam.frames(count="2"), do3think.WrongType, "count must be an int or None, not str"),
    (lambda cam: cam.frames(count=True), do3think.WrongType, "count must be an int or None, not bool"),
    (lambda cam: cam.frames(seconds="2"), do3think.WrongType, "seconds must be a number of seconds or None, not str"),
    (lambda cam: cam.frames(seconds=-1), do3think.WrongValue, "seconds must be 0 or more"),
    (lambda cam: cam.frames(timeout=[1]), do3think.WrongType, "timeout must be a number of seconds or None, not list"),
    (lambda cam: cam.grab(timeout="5"), do3think.WrongType, "timeout must be a number of seconds or None, not str"),
    (lambda cam: cam.grab(timeout=float("nan")), do3think.WrongValue, "timeout must be 0 or more"),
    (lambda cam: setattr(cam, "gain", "high"), do3think.WrongSettingType, "gain: expected an int, got str"),
    (lambda cam: setattr(cam, "gain", 32.5), do3think.SettingsError, "gain"),
    (lambda cam: setattr(cam, "gain", 64.0 + 1), do3think.SettingsError, "gain: 65 is out of range 0 to 64"),
    (lambda cam: setattr(cam, "gain", float("inf")), do3think.SettingsError, "gain"),
    (lambda cam: setattr(cam, "hmirror", "on"), do3think.WrongSettingType, "hmirror: expected a bool, got str"),
    (lambda cam: setattr(cam, "gain", True), do3think.WrongSettingType, "gain: expected an int, got bool"),
    (lambda cam: do3think.open(COLOR, index=0.5), do3think.WrongValue, "index must be a whole number"),
    (lambda cam: do3think.open(index="0"), do3think.WrongType, "index must be an int or None, not str"),
    (lambda cam: do3think.open(COLOR, reconnect_timeout="1"), do3think.WrongType,
     "reconnect_timeout must be a number of seconds, not str"),
    (lambda cam: do3think.open(COLOR, reconnect_timeout=None), do3think.WrongType, "not NoneType"),
    (lambda cam: do3think.open("NOPE", index=0), do3think.WrongValue, "a camera name or index=, not both"),
    (lambda cam: do3think.open(COLOR, index=0), do3think.WrongValue, "not both"),
])
def test_a_bad_argument_raises_the_error_of_its_kind(call, raises, says):
    # Each also a do3think.Error; a wrong type a TypeError, a wrong value a ValueError.
    with do3think.open(COLOR) as cam:
        with pytest.raises(raises, match=says) as raised:
            frames = call(cam)
            next(iter(frames))
        assert isinstance(raised.value, do3think.Error)
        assert isinstance(raised.value, TypeError) == issubclass(raises, do3think.WrongType)
        assert cam.gain is None and cam.hmirror is None  # nothing was set
        cam.grab()  # the camera is as it was


@pytest.mark.parametrize("key,value,means", [
    ("gain", 32.0, 32), ("exposure", -0.0, 0), ("exposure", 10.0, 10), ("hmirror", 1.0, True)])
def test_a_float_that_is_a_whole_number_is_that_number(key, value, means):
    with do3think.open(COLOR) as cam:
        setattr(cam, key, value)
        got = getattr(cam, key)
        assert got == means and type(got) is type(means)
        assert len(list(cam.frames(count=2.0, seconds=30, timeout=5))) == 2


@pytest.mark.parametrize("document,says", [
    ({"gain": 16, "HMirror": True}, None),
    ({"gian": 16}, "gian"),
    ({"gain": 65}, "gain"),
    ({"gain": "high"}, "gain"),
    ("{", "site.json"),
])
def test_settings_files(tmp_path, document, says):
    path = tmp_path / "site.json"
    path.write_text(document if isinstance(document, str) else json.dumps(document))
    if says is None:
        with do3think.open(COLOR, settings=str(path)) as cam:
            cam.grab()
            state = _camsim.camera_state(COLOR)
            assert state["gain"] == 16 and state["flip_horizontal"]
    else:
        with pytest.raises(do3think.SettingsError, match=says):
            do3think.open(COLOR, settings=str(path))


def test_opening_errors(tmp_path):
    with pytest.raises(do3think.NoSuchCamera, match=r"no camera NOPE; known cameras: PY-COLOR \(0\), PY-MONO \(1\)"):
        do3think.open("NOPE")
    with pytest.raises(do3think.NoSuchCamera, match="no camera index 7"):
        do3think.open(index=7)
    with pytest.raises(do3think.LoadError, match="cannot load the plug-in /nonexistent/libdo3think.so"):
        do3think.open(COLOR, plugin="/nonexistent/libdo3think.so")
    with pytest.raises(do3think.SettingsError, match="/nonexistent/site.json"):
        do3think.open(COLOR, settings="/nonexistent/site.json")
    scenario([{"name": "1", "width": 8, "height": 8}, {"name": "X", "width": 8, "height": 8}])
    with pytest.raises(do3think.NoSuchCamera, match="is the name of camera 0 and the index of camera X"):
        do3think.open("1")
    scenario([])
    with pytest.raises(do3think.NoSuchCamera, match="no cameras were found"):
        do3think.open()


def test_a_loss_and_a_return_during_frames():
    with do3think.open(COLOR) as cam:
        cam.hmirror = True
        got = 0
        for image in cam.frames(seconds=30):
            got += 1
            if got == 3:
                assert _camsim.disconnect(COLOR)
                assert _camsim.reconnect(COLOR, 800)
            if got > 3 and cam.counts["reconnections"] == 1:
                numpy.testing.assert_array_equal(image, expected(COLOR, image, True))
                break
        events = cam.events()
        assert [(e.kind, e.camera) for e in events] == [("lost", COLOR), ("back", COLOR)]
        assert (events[1].width, events[1].height) == (40, 30)
        assert _camsim.camera_state(COLOR)["flip_horizontal"]  # set again after the return
        assert cam.events() == []


def test_frames_stops_at_its_count_and_time():
    with do3think.open(COLOR) as cam:
        assert len(list(cam.frames(count=4))) == 4
        start = time.monotonic()
        images = list(cam.frames(seconds=0.5))
        assert 0.4 < time.monotonic() - start < 3.0
        assert images


@pytest.mark.parametrize("reconnect,timeout", [(False, 0.0), (True, 0.7)])
def test_the_end_of_a_recovery_raises_camera_lost(reconnect, timeout):
    with do3think.open(COLOR, reconnect=reconnect, reconnect_timeout=timeout) as cam:
        cam.grab()
        assert _camsim.disconnect(COLOR)
        with pytest.raises(do3think.CameraLost, match=f"camera {COLOR} was lost and did not come back"):
            cam.grab(timeout=20)
        assert [e.kind for e in cam.events()] == ["lost", "gone"]


def test_a_reset_that_closes_the_camera_says_so():
    # Defaults of a larger region: the plug-in closes the camera rather than start it into
    # buffers of the image the open reported.
    _camsim.load_scenario(json.dumps({"sdk": {"defaultRegion": "larger"},
                                      "cameras": [{"name": COLOR, "width": 40, "height": 30, "fps": 50}]}))
    with do3think.open(COLOR) as cam:
        cam.grab()
        said = f"camera {COLOR} was closed by the plug-in at a reset to its defaults"
        with pytest.raises(do3think.CameraClosed, match=said + ".*image larger than the open's : 60 45"):
            cam.defaults()
        start = time.monotonic()
        with pytest.raises(do3think.CameraClosed, match=said):
            cam.grab(timeout=20)
        assert time.monotonic() - start < 5
        events = cam.events()
        assert [(e.kind, e.camera) for e in events] == [("closed", COLOR)]
        assert "image larger than the open's : 60 45" in events[0].reason


def test_many_threads_on_one_camera_each_get_their_turn():
    # 16 threads grabbing and 4 iterating share the camera's 20 images a second: each image goes
    # to the thread that has waited longest, so no 5 s wait runs out while images come.
    with do3think.open(COLOR) as cam:
        cam.grab()
        until = time.monotonic() + 8
        got, timeouts = [0] * 20, []

        def grabbing(i):
            while time.monotonic() < until:
                try:
                    cam.grab(timeout=5)
                    got[i] += 1
                except do3think.Timeout as e:
                    timeouts.append(str(e))

        def iterating(i):
            try:
                for _ in cam.frames(seconds=8, timeout=5):
                    got[i] += 1
            except do3think.Timeout as e:
                timeouts.append(str(e))

        threads = [threading.Thread(target=grabbing, args=(i,)) for i in range(16)]
        threads += [threading.Thread(target=iterating, args=(i,)) for i in range(16, 20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        assert timeouts == []
        assert min(got) >= 2, got


def test_a_timeout_says_what_happened():
    _camsim.load_scenario(json.dumps({"cameras": [{"name": COLOR, "width": 40, "height": 30, "fps": 0.01}]}))
    with do3think.open(COLOR) as cam:
        with pytest.raises(do3think.Timeout, match="no new image within 0.5 s: the camera published no image") as raised:
            while True:
                cam.grab(timeout=0.5)  # the first frame may come
        assert "trigger" not in str(raised.value)
        cam.trigger = True
        with pytest.raises(do3think.Timeout, match="no new image within 0.5 s: the camera is in trigger mode"):
            cam.grab(timeout=0.5)


def test_two_cameras_from_two_threads_with_the_gil_released():
    results = {}

    def grab(camera, color):
        with do3think.open(camera, color=color) as cam:
            results[camera] = [cam.grab(timeout=5.0).shape for _ in range(5)]

    threads = [threading.Thread(target=grab, args=(COLOR, True)), threading.Thread(target=grab, args=(MONO, False))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert results == {COLOR: [(30, 40, 4)] * 5, MONO: [(30, 42)] * 5}

    # While one thread waits for a frame that does not come, Python code runs in another.
    with do3think.open(COLOR) as cam:
        cam.trigger = True
        while True:
            try:
                cam.grab(timeout=0.3)  # frames from before trigger mode
            except do3think.Timeout:
                break
        counted = 0
        done = threading.Event()

        def wait():
            try:
                cam.grab(timeout=1.0)
            except do3think.Timeout:
                done.set()

        waiter = threading.Thread(target=wait)
        waiter.start()
        while not done.is_set():
            counted += 1
        waiter.join()
        assert counted > 10000


@pytest.mark.parametrize("lost_calls", ["fail", "wait"])
def test_close_during_a_recovery_returns_within_the_sdks_time(lost_calls):
    # A lost camera's close takes the SDK's link timeout (0.5 s) when its calls wait; nothing of
    # the recovery's back-off or attempts is waited for.
    _camsim.load_scenario(json.dumps({"sdk": {"lostCalls": lost_calls},
                                      "cameras": [{"name": COLOR, "width": 40, "height": 30, "fps": 50}]}))
    cam = do3think.open(COLOR, reconnect=True)
    cam.grab(timeout=5.0)
    assert _camsim.disconnect(COLOR)
    deadline = time.monotonic() + 10
    while "lost" not in [e.kind for e in cam.events()] and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.6)  # into the recovery's attempts
    start = time.monotonic()
    cam.close()
    took = time.monotonic() - start
    assert took < 1.5, f"close took {took:.2f} s"
    assert not _camsim.camera_state(COLOR)["open"]


def test_misuse_after_close():
    cam = do3think.open(COLOR)
    cam.close()
    cam.close()
    assert cam.closed
    for use in (lambda: cam.grab(), lambda: setattr(cam, "gain", 3), lambda: cam.shape, lambda: cam.defaults(),
                lambda: next(iter(cam.frames(count=1)))):
        with pytest.raises(do3think.CameraClosed, match=f"camera {COLOR} is closed"):
            use()
    with cam:  # a closed camera in a with block: nothing to do, nothing breaks
        pass


def test_a_close_from_another_thread_ends_a_wait():
    cam = do3think.open(COLOR)
    cam.trigger = True
    raised = []

    def wait():
        try:
            while True:
                cam.grab(timeout=None)
        except do3think.Error as e:
            raised.append(e)

    waiter = threading.Thread(target=wait)
    waiter.start()
    time.sleep(0.5)
    cam.close()
    waiter.join(5)
    assert not waiter.is_alive()
    assert isinstance(raised[0], do3think.CameraClosed)
    assert not _camsim.camera_state(COLOR)["open"]


def resources():
    with open("/proc/self/statm") as f:
        resident_pages = int(f.read().split()[1])
    return (resident_pages * os.sysconf("SC_PAGE_SIZE"), len(os.listdir("/proc/self/task")),
            len(os.listdir("/proc/self/fd")))


def test_no_leak_over_1000_open_and_close_cycles():
    # Eight cameras in eight threads, 125 cycles each: a close waits for the camera's grab thread,
    # which starts with a pause.
    names = [f"L{i}" for i in range(8)]
    scenario([{"name": n, "width": 16, "height": 8, "fps": 50} for n in names])

    def cycles(name, count, grab_every):
        for i in range(count):
            with do3think.open(name) as cam:
                if i % grab_every == 0:
                    cam.grab(timeout=5.0)

    def run(count):
        threads = [threading.Thread(target=cycles, args=(n, count, 25)) for n in names]
        for t in threads:
            t.start()
        for t in threads:
            t.join(600)
        # join() returns before the thread's task has left /proc: wait for it, so that a thread still
        # ending is not counted.
        deadline = time.monotonic() + 10
        while any(os.path.exists(f"/proc/self/task/{t.native_id}") for t in threads):
            assert time.monotonic() < deadline, "a joined thread did not end"
            time.sleep(0.01)

    run(4)  # warm-up: libraries, caches, the allocator's arenas
    memory, threads, descriptors = resources()
    run(125)
    after_memory, after_threads, after_descriptors = resources()
    assert after_threads == threads
    assert after_descriptors == descriptors
    # AddressSanitizer's allocator holds freed memory back by design: memory only counts without it.
    if "libasan" not in os.environ.get("LD_PRELOAD", ""):
        assert after_memory - memory < 16 << 20, f"resident memory grew by {(after_memory - memory) >> 10} KiB"


def run_alone(code, cameras=None, timeout=60):
    """Runs `code` in a Python process of its own, which has loaded nothing yet, on a scenario
    file of `cameras` (by default the two cameras here); gives the finished process."""
    if cameras is None:
        cameras = [{"name": COLOR, "width": 40, "height": 30},
                   {"name": MONO, "width": 42, "height": 30, "color": False}]
    scenario_file = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"do3think-scenario-{os.getpid()}.json")
    with open(scenario_file, "w") as f:
        json.dump({"cameras": cameras}, f)
    try:
        env = dict(os.environ, DVP_SIM_CONFIG=scenario_file)
        return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                              timeout=timeout)
    finally:
        os.unlink(scenario_file)


def test_a_failed_load_leaves_nothing_behind():
    # A load that fails does not choose the process's libdvp.so, and two choices that are the
    # same file are the same library.
    code = """
import do3think
for bad in (dict(plugin="/nonexistent/libdo3think.so"), dict(sdk="/nonexistent/libdvp.so")):
    try:
        do3think.cameras(**bad)
        raise SystemExit("a bad load worked")
    except do3think.LoadError:
        pass
assert [c.name for c in do3think.cameras(simulator=True)] == ["PY-COLOR", "PY-MONO"]
assert [c.name for c in do3think.cameras()] == ["PY-COLOR", "PY-MONO"]
with do3think.open("PY-MONO", color=False, simulator=True) as cam:
    assert cam.grab(timeout=5.0).shape == (30, 42)
try:
    do3think.cameras(sdk=do3think.__file__)
    raise SystemExit("a second libdvp.so was taken")
except do3think.LoadError as e:
    assert "already uses" in str(e) and "libdvp.so" in str(e), str(e)
"""
    result = run_alone(code)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("run", range(3))
def test_first_images_from_two_threads_right_after_import(run):
    # numpy not imported before the module: the first images set numpy up unless the import did.
    code = """
import sys, threading
assert "numpy" not in sys.modules
import do3think
cameras = [do3think.open("PY-COLOR", simulator=True), do3think.open("PY-MONO", color=False, simulator=True)]
start = threading.Barrier(2)
shapes = []
def first(cam):
    start.wait()
    shapes.append(cam.grab(timeout=10.0).shape)
threads = [threading.Thread(target=first, args=(cam,)) for cam in cameras]
for t in threads:
    t.start()
for t in threads:
    t.join()
assert sorted(shapes) == [(30, 40, 4), (30, 42)], shapes
"""
    try:
        result = run_alone(code, timeout=30)
    except subprocess.TimeoutExpired:
        pytest.fail("two threads' first images hang the interpreter")
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("loop", ["while True:\n        cam.grab(timeout=None)",
                                  "for _ in cam.frames():\n        pass",
                                  "cam.trigger = True\n    while True:\n        cam.grab(timeout=None)"])
def test_the_interpreter_ends_cleanly_with_a_daemon_thread_in_a_wait(loop):
    code = f"""
import threading, time
import do3think
cam = do3think.open("PY-COLOR", simulator=True)
def capture():
    {loop}
threading.Thread(target=capture, daemon=True).start()
time.sleep(0.5)
print("ending")
"""
    for _ in range(3):
        result = run_alone(code, cameras=[{"name": COLOR, "width": 40, "height": 30, "fps": 200}], timeout=30)
        assert (result.returncode, result.stdout) == (0, "ending\n"), result.stderr


@pytest.mark.parametrize("child", ["use", "exit"])
def test_a_forked_childs_copy_of_a_camera_is_inert(child):
    # The child's calls say why they cannot work, and its end is clean; the parent's camera goes on.
    code = f"""
import os, sys
import do3think
cam = do3think.open("PY-COLOR", simulator=True)
cam.grab(timeout=5.0)
pid = os.fork()
if pid == 0:
    if "{child}" == "use":
        for call in (lambda: cam.grab(timeout=1.0), lambda: setattr(cam, "gain", 3), lambda: cam.counts):
            try:
                call()
                os._exit(3)
            except do3think.Error as e:
                if "this process was forked from it" not in str(e):
                    print(e)
                    os._exit(4)
        cam.close()
        with cam:
            pass
    sys.exit(0)
_, status = os.waitpid(pid, 0)
assert os.waitstatus_to_exitcode(status) == 0, status
assert cam.grab(timeout=5.0).shape == (30, 40, 4)
cam.close()
"""
    try:
        result = run_alone(code, timeout=30)
    except subprocess.TimeoutExpired:
        pytest.fail("the forked child did not end")
    assert result.returncode == 0, result.stdout + result.stderr


def test_reprs_and_messages_say_what_they_are_about(tmp_path):
    with do3think.open(MONO, color=False) as cam:
        assert repr(cam) == "<do3think.Camera 'PY-MONO', monochrome, 42x30>"
    assert repr(cam) == "<do3think.Camera 'PY-MONO', closed>"
    with do3think.open(COLOR) as cam:
        cam.grab()
        assert _camsim.disconnect(COLOR)
        # A timeout during a recovery names the recovery, not trigger mode.
        with pytest.raises(do3think.Timeout, match="was lost and is being re-opened") as raised:
            while True:
                cam.grab(timeout=0.5)
        assert "trigger" not in str(raised.value)
        assert repr(cam) == "<do3think.Camera 'PY-COLOR', colour, 40x30, recovering>"
        assert _camsim.reconnect(COLOR)
        cam.grab(timeout=20)
        events = cam.events()
        assert [repr(e) for e in events][0] == "Event(kind='lost', camera='PY-COLOR')"
        assert repr(events[1]).startswith("Event(kind='back', camera='PY-COLOR', attempts=")
        assert repr(events[1]).endswith(f", attempts={events[1].attempts}, width=40, height=30)")
    missing = str(tmp_path / "nope.json")
    unknown = tmp_path / "unknown.json"
    unknown.write_text('{"zzzzqq": 1}')
    for path, says in ((missing, f"settings file {missing}: "), (str(unknown), f"settings file {unknown}: ")):
        with pytest.raises(do3think.SettingsError) as raised:
            do3think.open(COLOR, settings=path)
        assert str(raised.value).startswith(says) and str(raised.value).count("settings file") == 1, raised.value
    assert "--help" not in str(raised.value) and "gain, " in str(raised.value), raised.value


def test_an_open_failure_says_why_in_the_plugins_words():
    _camsim.inject_fault("dvpOpenByName")
    try:
        with pytest.raises(do3think.OpenError, match="open failed; the plug-in says: open Do3think fail, error is :"):
            do3think.open(COLOR)
    finally:
        _camsim.clear_faults()


def test_user_facing_names_and_the_settings_files_keys_set_the_same_value(tmp_path):
    # exposure in ms on the host's scale: 10 ms is 10000 in the SDK's microseconds.
    for document in ({"exposure": 10}, {"exposetime": 10}, {"exposeTime": 10}):
        path = tmp_path / "site.json"
        path.write_text(json.dumps(document))
        with do3think.open(COLOR, settings=str(path)) as cam:
            assert _camsim.camera_state(COLOR)["exposure"] == 10000.0
            assert cam.exposure == 10
    with do3think.open(COLOR) as cam:
        cam.exposure = 10
        cam.grab()
        assert _camsim.camera_state(COLOR)["exposure"] == 10000.0
