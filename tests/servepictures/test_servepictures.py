"""do3think-serve's pictures as real clients decode them: ffmpeg, ffprobe, OpenCV and GStreamer
read each stream for a few seconds; every picture is matched by the number the simulated camera
drew into it to that frame as the camera delivered it (the lossless stream exactly, H.264 within
a PSNR), and each read holds the camera's 20 frames a second, in order, at the rate the stream
says. The server runs as a program, pinned to one, two or every CPU (x264's threads follow the
CPUs it sees), one server for all rows of a CPU set."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import urllib.request

import numpy
import pytest

import _camsim

COLOR, MONO = "PIC-COLOR", "PIC-MONO"
SIZES = {COLOR: (320, 240), MONO: (160, 120)}
SCENARIO = {"cameras": [
    {"name": COLOR, "width": 320, "height": 240, "color": True, "fps": 20, "frameNumber": True},
    {"name": MONO, "width": 160, "height": 120, "color": False, "fps": 20, "frameNumber": True},
]}
RATE = 20
READ_S = 6.5      # each read; the count is taken over 5 s of it, after its first half second
WINDOW_S = 5.0
# Frames in those 5 s: never more than the camera's 100 (a client that takes a slice for a
# frame counts many more); a few less on a busy machine, whose server misses some.
MOST, LEAST = 105, 60
PSNR_DB = 35.0


def client_env(workdir):
    """A client's environment: the system's GStreamer plug-ins, none of the server's."""
    env = dict(os.environ)
    for name in ("GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH_1_0", "LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS",
                 "UBSAN_OPTIONS", "DVP_SIM_CONFIG", "GST_REGISTRY_FORK"):
        env.pop(name, None)
    env["GST_REGISTRY"] = os.path.join(workdir, "client-registry.bin")
    env["OPENCV_FFMPEG_CAPTURE_OPTIONS"] = "rtsp_transport;tcp"
    return env


def cpu_list(cpus):
    mine = sorted(os.sched_getaffinity(0))
    if cpus == "all":
        return None
    return ",".join(str(c) for c in mine[:int(cpus)])


class Server:
    def __init__(self, cpus, workdir):
        self.cpus = cpus
        scenario = os.path.join(workdir, "scenario.json")
        with open(scenario, "w") as f:
            json.dump(SCENARIO, f)
        config = os.path.join(workdir, "serve.json")
        with open(config, "w") as f:
            json.dump({"rtspPort": 0, "httpPort": 0,
                       "cameras": [{"camera": COLOR}, {"camera": MONO, "color": False}]}, f)
        env = dict(os.environ)
        env["DVP_SIM_CONFIG"] = scenario
        env["GST_REGISTRY"] = os.path.join(workdir, "server-registry.bin")
        env["GST_PLUGIN_PATH_1_0"] = os.environ["SERVE_GST_PLUGIN_DIR"]
        env["GST_PLUGIN_SYSTEM_PATH_1_0"] = os.environ["SERVE_GST_SYSTEM_PLUGIN_DIR"]
        command = [os.environ["SERVE_PROGRAM"], "--config", config, "--camera-plugin", os.environ["DO3THINK_PLUGIN"],
                   "--sdk", os.environ["DVP_SIMULATOR"]]
        pin = cpu_list(cpus)
        if pin:
            command = ["taskset", "-c", pin] + command
        self.log = open(os.path.join(workdir, "server-%s.log" % cpus), "w+")
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.process.stdout.readline()
        found = re.search(r"rtsp://127\.0\.0\.1:(\d+)/, status on http://127\.0\.0\.1:(\d+)/", line)
        assert found, "the server did not start: %r %s" % (line, self.errors())
        self.rtsp, self.http = int(found.group(1)), int(found.group(2))
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            states = {c["name"]: c["state"] for c in self.status()["cameras"]}
            if all(states.get(name) == "streaming" for name in SIZES):
                return
            time.sleep(0.2)
        raise AssertionError("the cameras never streamed: %s" % self.errors())

    def status(self):
        with urllib.request.urlopen("http://127.0.0.1:%d/status.json" % self.http, timeout=10) as r:
            return json.load(r)

    def url(self, camera, lossless):
        return "rtsp://127.0.0.1:%d/%s%s" % (self.rtsp, camera, "/lossless" if lossless else "")

    def errors(self):
        self.log.seek(0)
        return self.log.read()[-3000:]

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.log.close()


@pytest.fixture(scope="module")
def workdir():
    d = tempfile.mkdtemp(prefix="servepictures-")
    yield d
    shutil.rmtree(d, ignore_errors=True)


@pytest.fixture(scope="module")
def servers(workdir):
    """One server at a time, for the CPU set of the rows that run now."""
    _camsim.load_scenario(json.dumps(SCENARIO))
    running = {}

    def get(cpus):
        if cpus not in running:
            for old in list(running):
                running.pop(old).stop()
            running[cpus] = Server(cpus, workdir)
        return running[cpus]
    yield get
    for s in running.values():
        s.stop()


class Read:
    """What a client decoded: pictures (or None where it gives none), their times in seconds, the
    rate the client says the stream has, and what it printed."""

    def __init__(self):
        self.pictures, self.times, self.rates, self.log = [], [], [], ""


def run(command, env, timeout=60):
    p = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


def frames_of(raw, width, height, channels):
    size = width * height * channels
    count = len(raw) // size
    shape = (height, width, channels) if channels > 1 else (height, width)
    return [numpy.frombuffer(raw, numpy.uint8, size, i * size).reshape(shape) for i in range(count)]


def read_ffmpeg(url, size, channels, lossless, env):
    fmt = "rgb24" if channels == 3 else "gray"
    code, out, err = run(["ffmpeg", "-nostdin", "-hide_banner", "-rtsp_transport", "tcp", "-i", url, "-t", str(READ_S),
                          "-fps_mode", "passthrough", "-vf", "showinfo", "-f", "rawvideo", "-pix_fmt", fmt, "-"], env)
    assert code == 0, err[-3000:]
    r = Read()
    r.log = err
    r.pictures = frames_of(out, size[0], size[1], channels)
    # The filter sees a frame or two past the output's end.
    r.times = [float(t) for t in re.findall(r"\bpts_time:\s*([-\d.]+)", err)][:len(r.pictures)]
    rate = re.search(r"Video: .*?([\d.]+) fps", err)
    r.rates = [float(rate.group(1))] if rate else [None]
    return first_timed(r, not lossless)


def read_ffprobe(url, size, channels, env):
    code, out, err = run(["ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-read_intervals", "%%+%g" % READ_S,
                          "-select_streams", "v", "-show_entries",
                          "stream=r_frame_rate,avg_frame_rate,width,height:frame=pts_time",
                          "-of", "json", url], env)
    assert code == 0, err[-3000:]
    doc = json.loads(out)
    r = Read()
    r.log = err
    stream = doc["streams"][0]
    assert (stream["width"], stream["height"]) == size
    r.rates = [eval_rate(stream["r_frame_rate"]), eval_rate(stream["avg_frame_rate"])]
    frames = doc.get("frames", [])
    r.times = [float(f["pts_time"]) if "pts_time" in f else None for f in frames]
    r.pictures = [None] * len(r.times)
    return first_timed(r, True)


def first_timed(r, h264):
    """ffmpeg's RTSP reader gives the first H.264 picture no time (ffprobe: none, ffmpeg: the
    second one's): the pictures from the second on, each of which has its own."""
    if h264 and r.times:
        r.times, r.pictures = r.times[1:], r.pictures[1:]
    assert all(t is not None for t in r.times), r.times[:10]
    return r


def eval_rate(text):
    num, den = text.split("/")
    return float(num) / float(den) if float(den) else None


def read_opencv(url, size, channels, env):
    import cv2
    os.environ["OPENCV_FFMPEG_CAPTURE_OPTIONS"] = "rtsp_transport;tcp"
    cap = cv2.VideoCapture(url, cv2.CAP_FFMPEG)
    assert cap.isOpened()
    r = Read()
    r.rates = [cap.get(cv2.CAP_PROP_FPS)]
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        ok, image = cap.read()
        if not ok:
            break
        t = cap.get(cv2.CAP_PROP_POS_MSEC) / 1000.0
        r.times.append(t)
        r.pictures.append(cv2.cvtColor(image, cv2.COLOR_BGR2RGB) if channels == 3 else cv2.cvtColor(image, cv2.COLOR_BGR2GRAY))
        if t - r.times[0] >= READ_S:
            break
    cap.release()
    # OpenCV gives its first picture's time again with the second: the times from the second on.
    r.times, r.pictures = r.times[1:], r.pictures[1:]
    return r


def read_gstreamer(url, size, channels, lossless, env, workdir):
    out = os.path.join(workdir, "gst-frames.raw")
    decode = ["rtpvrawdepay"] if lossless else ["rtph264depay", "!", "avdec_h264"]
    fmt = "RGB" if channels == 3 else "GRAY8"
    code, stdout, err = run(["gst-launch-1.0", "-v", "rtspsrc", "location=" + url, "protocols=tcp", "!"] + decode
                            + ["!", "videoconvert", "!", "video/x-raw,format=" + fmt, "!", "identity", "name=count",
                               "silent=false", "eos-after=%d" % int(READ_S * RATE), "!", "filesink", "location=" + out], env)
    text = stdout.decode(errors="replace")
    assert code == 0, (text + err)[-3000:]
    r = Read()
    r.log = err
    with open(out, "rb") as f:
        r.pictures = frames_of(f.read(), size[0], size[1], channels)
    stamps = re.findall(r"count: last-message = chain.*?pts: (\d+):(\d+):([\d.]+)", text)
    r.times = [int(h) * 3600 + int(m) * 60 + float(s) for h, m, s in stamps]
    if not lossless:  # the decoder's caps, from the stream's timing
        rates = re.findall(r"avdec_h264[-\d]*\.GstPad:src: caps = .*?framerate=\(fraction\)(\d+)/(\d+)", text)
        r.rates = [float(n) / float(d) for n, d in rates[-1:]] or [None]
    return r


def luma(picture):
    """BT.601 luma of an RGB picture, as bytes (a grey picture is its own)."""
    if picture.ndim == 2:
        return picture
    y = picture.astype(numpy.float64) @ numpy.array([0.299, 0.587, 0.114])
    return numpy.clip(numpy.rint(y), 0, 255).astype(numpy.uint8)


def expected(camera, number, channels):
    width, height = SIZES[camera]
    color = camera == COLOR
    frame = numpy.frombuffer(_camsim.render_frame(camera, color, number), numpy.uint8)
    if color:
        return frame.reshape(height, width, 3)
    grey = frame.reshape(height, width)
    return grey if channels == 1 else numpy.repeat(grey[:, :, None], 3, axis=2)


# output, camera, client, CPU sets
ROWS = []
for cpus in ("1", "2", "all"):
    for client in ("ffmpeg", "ffprobe", "opencv", "gstreamer"):
        ROWS.append(("h264", COLOR, client, cpus))
    if cpus == "all":
        ROWS += [("h264", MONO, "ffmpeg", cpus), ("lossless", COLOR, "ffmpeg", cpus), ("lossless", COLOR, "gstreamer", cpus),
                 ("lossless", MONO, "ffmpeg", cpus)]


@pytest.mark.parametrize("output,camera,client,cpus", ROWS, ids=["-".join(r) for r in ROWS])
def test_pictures(output, camera, client, cpus, servers, workdir):
    server = servers(cpus)
    lossless = output == "lossless"
    url = server.url(camera, lossless)
    size = SIZES[camera]
    # As RGB, the monochrome camera's too: three equal bytes, as any viewer shows it (a grey
    # H.264 picture is limited-range luma, which a client expands on the way to RGB).
    channels = 3
    env = client_env(workdir)
    if client == "ffmpeg":
        r = read_ffmpeg(url, size, channels, lossless, env)
    elif client == "ffprobe":
        r = read_ffprobe(url, size, channels, env)
    elif client == "opencv":
        r = read_opencv(url, size, channels, env)
    else:
        r = read_gstreamer(url, size, channels, lossless, env, workdir)

    assert len(r.times) == len(r.pictures), (len(r.times), len(r.pictures), r.log[-2000:])
    # The read covers the window it is judged on.
    assert len(r.times) > 1 and r.times[-1] - r.times[0] >= WINDOW_S + 0.5, "%d frames: %s" % (len(r.times), r.log[-2000:])
    # Times only go forward.
    steps = numpy.diff(r.times)
    assert (steps > 0).all(), "times do not increase: %s" % r.times[:40]
    # 5 s of the stream hold the camera's 20 frames a second, give or take a few.
    start = r.times[0] + 0.5
    count = sum(1 for t in r.times if start <= t < start + WINDOW_S)
    assert LEAST <= count <= MOST, "%d frames in %g s" % (count, WINDOW_S)
    # The rate the client reads from the stream (where it gives one), and from the times.
    for rate in r.rates:
        assert rate is not None and abs(rate - RATE) < 0.01, r.rates
    assert abs(numpy.median(steps) - 1.0 / RATE) < 0.005, numpy.median(steps)

    # Each picture is the frame whose number it shows.
    worst = float("inf")
    numbers = []
    for i, picture in enumerate(p for p in r.pictures if p is not None):
        number = _camsim.read_frame_number(picture)
        assert number >= 0, "picture %d shows no frame number" % i
        numbers.append(number)
        want = expected(camera, number, channels)
        if lossless:
            assert numpy.array_equal(picture, want), "picture %d (frame %d) differs" % (i, number)
        else:
            # On luma, as video coding is measured: 4:2:0 halves the chroma's resolution, which on
            # the test pattern's saturated bars costs more than the encoder.
            db = _camsim.psnr(luma(picture), luma(want))
            if db < worst:
                worst, worst_at = db, (i, number)
    if not lossless and numbers:
        assert worst >= PSNR_DB, "picture %d (frame %d): %.1f dB" % (worst_at + (worst,))
    assert all(b > a for a, b in zip(numbers, numbers[1:])), "frames out of order: %s" % numbers[:40]
    matched = len(numbers)
    print("\nTABLE %s %s %s cpus=%s matched=%d %s count=%d rates=%s" % (
        output, camera, client, cpus, matched, "exact" if lossless else "worst=%.1fdB" % worst if matched else "-",
        count, r.rates))


CORRUPT_ROWS = [(camera, cpus) for cpus in ("2", "all") for camera in (COLOR, MONO)]


@pytest.mark.parametrize("camera,cpus", CORRUPT_ROWS, ids=["%s-%s" % r for r in CORRUPT_ROWS])
def test_no_corrupt_frames(camera, cpus, servers, workdir):
    """ffmpeg reads 40 frames of H.264 and says nothing is wrong with any."""
    server = servers(cpus)
    code, _, err = run(["ffmpeg", "-nostdin", "-hide_banner", "-rtsp_transport", "tcp", "-i", server.url(camera, False),
                        "-frames:v", "40", "-f", "null", "-"], client_env(workdir))
    assert code == 0, err[-3000:]
    assert "frame=   40" in err, err[-3000:]
    for bad in ("corrupt", "error while decoding", "concealing", "Missed"):
        assert bad not in err, err[-3000:]
