"""The Python module's grab() with one simulated colour camera at 1080p and 12 MP: the CPU of the
calling thread and of the camera session's thread per image, beside the least a frame needs in
the same process: a bare loop on the same camera that sleeps on a condition variable until the
session's pace says a frame is due and then calls GetImage, one timed wake and one GetImage a
frame. The two are measured in turn, ROUNDS times. The memory traffic of the rest of the machine
only ever adds to either, by a fifth or more in a round, so the ratio is of the least of each
over the rounds (the median of the rounds' own ratios beside it). For reference also
GetImage alone, polled every 2 ms and after each 50 ms asleep, and one timed wake of a Python
thread. Prints one JSON object."""

import json
import os
import statistics
import sys
import threading
import time

import _benchgetimage
import do3think

SECONDS = 5.0  # the reference figures
ROUNDS = 5
ROUND_SECONDS = 2.5


def session_thread_seconds():
    total = 0
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as f:
                if f.read().strip() != "do3think-camera":
                    continue
            with open(f"/proc/self/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            continue
    return total / 1e9


def grab_cost(name, seconds):
    with do3think.open(name) as cam:
        end = time.monotonic() + 1.5
        while time.monotonic() < end:  # first images, patterns rendered, buffers in the pool
            cam.grab()
        frames = 0
        session0, caller0, start = session_thread_seconds(), time.thread_time(), time.monotonic()
        while time.monotonic() - start < seconds:
            image = cam.grab()
            frames += 1
            del image  # its memory goes back to the pool for the next one
        cpu = (time.thread_time() - caller0) + (session_thread_seconds() - session0)
        return 1000.0 * cpu / frames, frames / (time.monotonic() - start)


def timed_wake_ms(wakes=40):
    """The CPU of one timed wake: a thread asleep until a deadline 50 ms on."""
    result = []

    def sleeper():
        start = time.thread_time()
        for _ in range(wakes):
            time.sleep(0.05)
        result.append(1000.0 * (time.thread_time() - start) / wakes)

    t = threading.Thread(target=sleeper)
    t.start()
    t.join()
    return result[0]


def main():
    plugin = sys.argv[1]
    sizes = [(1920, 1080), (4096, 3000)]
    _benchgetimage.load_scenario(json.dumps({"cameras": [
        {"name": f"P{w}", "width": w, "height": h, "fps": 30} for w, h in sizes]}))
    rows = []
    for w, h in sizes:
        name = f"P{w}"
        grabs, paced, ratios, rates = [], [], [], []
        for _ in range(ROUNDS):
            grab_ms, fps = grab_cost(name, ROUND_SECONDS)
            paced_ms = _benchgetimage.paced_frame_cpu_ms(plugin, name, w, h, ROUND_SECONDS)
            grabs.append(grab_ms)
            paced.append(paced_ms)
            ratios.append(grab_ms / paced_ms)
            rates.append(fps)
        getimage_ms = _benchgetimage.getimage_cpu_ms(plugin, name, w, h, SECONDS)
        getimage_cold_ms = _benchgetimage.getimage_cpu_ms(plugin, name, w, h, SECONDS, pause_ms=50)
        wake_ms = timed_wake_ms()
        grab_ms = statistics.median(grabs)
        rows.append({"width": w, "height": h, "grab_cpu_ms": grab_ms, "frames_per_s": statistics.median(rates),
                     "paced_getimage_cpu_ms": statistics.median(paced),
                     "least_grab_cpu_ms": min(grabs), "least_paced_getimage_cpu_ms": min(paced),
                     "least_grab_per_least_paced_getimage": min(grabs) / min(paced),
                     "grab_per_paced_getimage": statistics.median(ratios),
                     "grab_per_paced_getimage_min": min(ratios), "grab_per_paced_getimage_max": max(ratios),
                     "getimage_cpu_ms": getimage_ms, "getimage_after_sleep_cpu_ms": getimage_cold_ms,
                     "timed_wake_cpu_ms": wake_ms, "grab_per_getimage_and_wake": grab_ms / (getimage_ms + wake_ms)})
    print(json.dumps({"rows": rows}))


if __name__ == "__main__":
    main()
