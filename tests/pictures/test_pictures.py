"""What each host's output shows a client: a numbered simulated camera at 20 fps, recorded or
saved by each host, decoded by a client nobody here wrote (ffmpeg, PIL), every picture matched
to the camera's frame of the number it shows (exact for lossless outputs, PSNR for H.264), with
the count, the order of the times and the rate a player reads.

Environment: PYTHONPATH with the build's do3think and _camsim modules; DO3THINK_GST_PLUGIN_DIR
(the element) and DO3THINK_GST_SYSTEM_PLUGIN_DIR (links to the system plug-ins used, no others);
CAMHOST (the built camhost)."""

import json
import os
import signal
import subprocess
import time

import numpy
import pytest
from PIL import Image

import _camsim
import do3think

# 640x480: at 320x240 the 4:2:0 chroma of the pattern's coloured edges alone costs H.264 1 dB below the bound.
CAMERA, WIDTH, HEIGHT, FPS = "PIC-COLOR", 640, 480, 20
SCENARIO = {"cameras": [{"name": CAMERA, "width": WIDTH, "height": HEIGHT, "fps": FPS, "frameNumber": True}]}
SECONDS = 5
# The plug-in publishes at most FPS a second: its grab loop pauses 50 ms after each frame, and
# its sleeps run long on a busy machine, when a frame of the camera is skipped now and then. A
# recording of SECONDS holds at most COUNT frames and a few at its ends, and not much fewer; the
# numbers the pictures show skip a few of the camera's frames. The lower bounds hold on a busy
# 2-CPU machine, where the plug-in's pauses run long; the upper ones stay tight, since a picture
# counted twice (a slice taken for a frame) shows there.
COUNT, SLACK = SECONDS * FPS, 5
FEWEST = int(COUNT * 0.6)
LOWEST_RATE = FPS * 0.6
H264_PSNR_DB = 35.0


@pytest.fixture(scope="module", autouse=True)
def camera():
    _camsim.load_scenario(json.dumps(SCENARIO))


@pytest.fixture
def env(tmp_path):
    scenario = tmp_path / "scenario.json"
    scenario.write_text(json.dumps(SCENARIO))
    e = dict(os.environ)
    e.update({
        "DVP_SIM_CONFIG": str(scenario),
        "GST_PLUGIN_PATH_1_0": os.environ["DO3THINK_GST_PLUGIN_DIR"],
        "GST_PLUGIN_SYSTEM_PATH_1_0": os.environ["DO3THINK_GST_SYSTEM_PLUGIN_DIR"],
        "GST_REGISTRY": str(tmp_path / "registry.bin"),
    })
    return e


def rgb_frame(number):
    """The camera's frame `number` as R, G, B rows."""
    return numpy.frombuffer(_camsim.render_frame(CAMERA, True, number), dtype=numpy.uint8).reshape(HEIGHT, WIDTH, 3)


def judge(pictures, lossless, times=None):
    """Every picture (HxWx3 R, G, B) shows a frame of the camera, in order: the numbers it shows
    rise, each picture equals its frame (or is within the PSNR), and so many frames came at the
    camera's rate. Returns the worst PSNR (inf when all are exact)."""
    assert FEWEST <= len(pictures) <= COUNT + SLACK, f"{len(pictures)} pictures, not {FEWEST} to {COUNT + SLACK}"
    numbers = [_camsim.read_frame_number(p) for p in pictures]
    assert -1 not in numbers, f"pictures without a readable number: {numbers.index(-1)}"
    assert all(b > a for a, b in zip(numbers, numbers[1:])), f"numbers out of order: {numbers}"
    # The camera's frames the host skipped: a few, more when its pauses run long on a busy machine.
    assert numbers[-1] - numbers[0] + 1 <= len(pictures) / 0.6, f"numbers {numbers[0]}..{numbers[-1]}"
    worst = float("inf")
    for picture, number in zip(pictures, numbers):
        if lossless:
            numpy.testing.assert_array_equal(picture, rgb_frame(number), err_msg=f"frame {number}")
        else:
            worst = min(worst, _camsim.psnr(picture, rgb_frame(number)))
            assert worst >= H264_PSNR_DB, f"frame {number}: PSNR {worst:.1f} dB"
    rate = None
    if times is not None:
        assert all(b > a for a, b in zip(times, times[1:])), f"times out of order: {times}"
        rate = (len(times) - 1) / (times[-1] - times[0])
        assert LOWEST_RATE <= rate <= FPS * 1.05, f"{rate:.2f} frames a second"
    # The table row, for pytest -s.
    print(f"\n{len(pictures)} pictures, frames {numbers[0]}..{numbers[-1]} matched, "
          + ("exact" if worst == float("inf") else f"worst PSNR {worst:.1f} dB")
          + (f", {rate:.2f} frames a second by their times" if rate else ""))
    return worst


def record(env, pipeline):
    """gst-launch-1.0 PIPELINE, its source ending after COUNT frames: the end of stream closes the
    files as Ctrl-C with -e does, and the recording's length does not depend on how long the
    camera took to open."""
    pipeline = pipeline.replace("do3thinksrc ", f"do3thinksrc num-buffers={COUNT} ", 1)
    p = subprocess.run(["gst-launch-1.0", "-e"] + pipeline.split(), env=env, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True, timeout=120)
    assert p.returncode == 0, p.stdout
    assert "ERROR" not in p.stdout, p.stdout
    return p.stdout


def ffprobe(path, entries):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", entries, "-of", "json",
                          str(path)], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def decoded(path):
    """Every frame of a video file as ffmpeg decodes it, R, G, B."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", str(path), "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         check=True, capture_output=True).stdout
    frames = numpy.frombuffer(raw, dtype=numpy.uint8)
    assert frames.size % (WIDTH * HEIGHT * 3) == 0
    return list(frames.reshape(-1, HEIGHT, WIDTH, 3))


def judge_video(path, lossless, nominal):
    """`nominal`: the file says the stream's rate (Matroska's default duration), which a player
    reads as r_frame_rate; otherwise ffprobe takes it from the times, judged by judge()."""
    stream = ffprobe(path, "stream=r_frame_rate,width,height")["streams"][0]
    print(f"\n{path.name}: r_frame_rate {stream['r_frame_rate']}")
    if nominal:
        assert stream["r_frame_rate"] == f"{FPS}/1", stream
    assert (stream["width"], stream["height"]) == (WIDTH, HEIGHT)
    frames = ffprobe(path, "frame=pts_time")["frames"]
    times = [float(f["pts_time"]) for f in frames]
    pictures = decoded(path)
    assert len(pictures) == len(times)
    # The source ended after COUNT frames: the file holds every one.
    assert len(pictures) == COUNT, f"{len(pictures)} of the source's {COUNT} frames"
    return judge(pictures, lossless, times)


def read_png(path):
    """A PNG as a viewer shows it: R, G, B, and its alpha, all opaque."""
    image = Image.open(path)
    assert image.mode in ("RGB", "RGBA"), f"{path}: {image.mode}"
    pixels = numpy.asarray(image)
    if image.mode == "RGBA":
        assert (pixels[..., 3] == 255).all(), f"{path}: alpha {numpy.unique(pixels[..., 3])[:8]} (not opaque)"
        pixels = pixels[..., :3]
    return numpy.ascontiguousarray(pixels)


def test_element_png_files(env, tmp_path):
    # The README's pipeline: no caps filter between the element and videoconvert.
    out = subprocess.run(["gst-launch-1.0", "do3thinksrc", "simulator=true", f"camera={CAMERA}", f"num-buffers={COUNT}",
                          "!", "videoconvert", "!", "pngenc", "!", "multifilesink",
                          f"location={tmp_path}/frame-%04d.png"], env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stdout + out.stderr
    files = sorted(tmp_path.glob("frame-*.png"))
    assert len(files) <= COUNT
    judge([read_png(f) for f in files], lossless=True)


def test_element_h264_recording(env, tmp_path):
    record(env, f"do3thinksrc simulator=true camera={CAMERA} ! videoconvert ! video/x-raw,format=I420 ! x264enc "
                f"! h264parse ! splitmuxsink max-size-time=60000000000 location={tmp_path}/run-%03d.mp4")
    files = sorted(tmp_path.glob("run-*.mp4"))
    assert len(files) == 1, files
    judge_video(files[0], lossless=False, nominal=False)


def test_element_raw_matroska(env, tmp_path):
    record(env, f"do3thinksrc simulator=true camera={CAMERA} ! videoconvert ! video/x-raw,format=BGR ! queue "
                f"! matroskamux ! filesink location={tmp_path}/run.mkv")
    judge_video(tmp_path / "run.mkv", lossless=True, nominal=True)


def test_python_grab():
    pictures, times = [], []
    with do3think.open(CAMERA) as cam:
        end = time.monotonic() + SECONDS
        while time.monotonic() < end:
            image = cam.grab(timeout=5.0)
            times.append(time.monotonic())
            assert image.shape == (HEIGHT, WIDTH, 4)
            assert (image[..., 3] == 0).all()  # GetImage's unused byte, as documented
            pictures.append(numpy.ascontiguousarray(image[..., 2::-1]))
    judge(pictures, lossless=True, times=times)


def test_camhost_files(env, tmp_path):
    out = subprocess.run([os.environ["CAMHOST"], "grab", CAMERA, "--simulator", "--frames", str(COUNT), "--out",
                          str(tmp_path), "--json"], env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stdout + out.stderr
    lines = [json.loads(line) for line in out.stdout.splitlines()]
    saved = [line for line in lines if "file" in line]
    assert len(saved) == COUNT
    files = sorted(tmp_path.glob("*.png"))
    assert [str(f) for f in files] == sorted(line["file"] for line in saved)
    judge([read_png(f) for f in files], lossless=True, times=[line["t"] for line in saved])
