#!/usr/bin/python3
"""What a site run recorded, against what the servers published and the faults that were made.

Reads the run's directory (site.sh): the cameras, the fault plan and the times the harness made
its faults, every MKV segment (decoded with ffprobe: the segment's creation time, written by
matroskamux with the first frame it muxed, gives each frame's time on the shared clock), the
servers' /metrics samples and the processes' /proc samples. Prints per camera the frames
published and recorded, every gap with the fault that explains it, the recovery after every
fault, CPU and resources; draws the plot. Exits 1 when a gap has no fault to explain it, a
camera does not come back after a fault that ends, or a process's descriptors grow; 0 otherwise
(the goals are reported).
"""
import argparse
import datetime
import glob
import json
import os
import re
import subprocess
import sys

GAP_S = 0.5           # a pause longer than ten frame intervals (20 fps) is a gap
SLACK_S = 0.5         # frames are timed where the recorder muxed them, a little after capture
NO_RECOVERY_S = 10.0  # beyond this a camera did not come back (a failure, not a missed goal)
FRAME_S = 0.05        # 20 frames a second
ENDS_A_RUN = ("kill", "resize")  # faults that end the recorder's run with an error (a size matroskamux cannot change to)
GOALS = {"loss": 2.0, "resize": 2.0, "cut": 2.0, "kill": 5.0}
# Frames the camera plug-in published, and those the camera's element delivered into its streams.
METRIC = re.compile(r'^do3think_camera_(frames_published|frames)_total\{[^}]*camera="([^"]+)"[^}]*\}\s+([0-9.e+]+)')
TICK = os.sysconf("SC_CLK_TCK")


def read_rows(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [line.split() for line in f if line.strip()]


def probe(path):
    """A segment's creation time (Unix s) and its frames' (time stamp s, key frame); None for a
    file ffprobe cannot read."""
    try:
        out = subprocess.run(
            ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
             "format_tags=creation_time:packet=pts_time,flags", "-of", "json", path],
            capture_output=True, text=True, timeout=60).stdout
        doc = json.loads(out)
        created = datetime.datetime.strptime(doc["format"]["tags"]["creation_time"].rstrip("Z"),
                                             "%Y-%m-%dT%H:%M:%S.%f")
    except (subprocess.SubprocessError, ValueError, KeyError):
        return None
    frames = [(float(p["pts_time"]), "K" in p.get("flags", "")) for p in doc.get("packets", [])
              if "pts_time" in p]
    return created.replace(tzinfo=datetime.timezone.utc).timestamp(), sorted(frames)


def recorded_times(instance):
    """The frames of one recorder run (its segments in order) on the shared clock.

    splitmuxsink holds each group of pictures until the next key frame has arrived, and
    matroskamux writes a segment's creation time when the first group reaches it: that is when
    the segment's second key frame (or the next segment's first, or the end) reached the
    recorder, whose time stamp is the time of its arrival in the recorder's running time."""
    probed = [p for p in (probe(f) for f in sorted(glob.glob(os.path.join(instance, "seg*.mkv")))) if p and p[1]]
    times = []
    for i, (created, frames) in enumerate(probed):
        keys = [t for t, key in frames if key]
        if len(keys) >= 2:
            released = keys[1]
        elif i + 1 < len(probed):
            released = probed[i + 1][1][0][0]
        else:
            released = frames[-1][0] + FRAME_S
        anchor = created - released
        times.extend((anchor + t, key) for t, key in frames)
    return times


def published(metrics_log):
    """Frames each server published, per camera, as (time s, cumulative count) across restarts."""
    series = {}
    last = {}
    total = {}
    stamp = None
    for line in open(metrics_log) if os.path.exists(metrics_log) else []:
        if line.startswith("T "):
            stamp = int(line.split()[1]) / 1000
            continue
        m = METRIC.match(line)
        if not m or stamp is None:
            continue
        name, value = (m.group(1), m.group(2)), float(m.group(3))
        before = last.get(name, 0.0)
        # A counter that went down belongs to a server started again: it counts from 0.
        total[name] = total.get(name, 0.0) + (value - before if value >= before else value)
        last[name] = value
        series.setdefault(name, []).append((stamp, total[name]))
    return series


def count_between(series, start, end):
    def at(t):
        # Linear between the samples around t: they are half a second or more apart.
        before = (None, 0.0)
        for stamp, count in series:
            if stamp >= t:
                if before[0] is None or stamp == before[0]:
                    return count if stamp == t else before[1]
                return before[1] + (count - before[1]) * (t - before[0]) / (stamp - before[0])
            before = (stamp, count)
        return before[1]
    return int(round(at(end) - at(start)))


def intervals(times):
    """Recorded time as intervals of frames no further apart than a gap."""
    spans = []
    for t in times:
        if spans and t - spans[-1][1] <= GAP_S:
            spans[-1][1] = t
        else:
            spans.append([t, t])
    return spans


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--work", required=True)
    ap.add_argument("--t0", type=int, required=True)
    ap.add_argument("--seconds", type=int, required=True)
    ap.add_argument("--plot")
    ap.add_argument("--json")
    a = ap.parse_args()
    t0 = a.t0 / 1000
    t_end = t0 + a.seconds
    cameras = [(int(h), int(c), name) for h, c, name in read_rows(os.path.join(a.work, "cameras"))]
    hosts = sorted({h for h, _, _ in cameras})
    done = {(kind, int(h)): int(ms) / 1000 for kind, h, _, ms in read_rows(os.path.join(a.work, "done"))}

    # Fault windows on the shared clock: camera faults at the simulator's planned times (it runs
    # them on that clock); the harness's own faults at the times it made them.
    faults = []
    for row in read_rows(os.path.join(a.work, "plan")):
        kind, h, c, start, end = row[:5]
        h = int(h)
        if kind in ("kill", "cut"):
            s = done.get((kind, h))
            e = done.get(("restart" if kind == "kill" else "uncut", h))
            if s is None or e is None:
                continue
            names = [n for hh, _, n in cameras if hh == h]
        else:
            s, e = t0 + int(start), t0 + int(end)
            names = [n for hh, cc, n in cameras if hh == h and cc == int(c)]
        faults.append({"kind": kind, "host": h, "cameras": names, "start": s, "end": e,
                       "size": row[5:7] if kind == "resize" else None})

    pub = {}
    for h in hosts:
        pub.update(published(os.path.join(a.work, "metrics", "%d.log" % h)))

    report = {"t0": t0, "seconds": a.seconds, "cameras": [], "faults": [], "failures": []}
    rows = []
    spans_of = {}
    for h, c, name in cameras:
        frames = []
        for instance in sorted(glob.glob(os.path.join(a.work, "rec", name, "*", ""))):
            frames.extend(recorded_times(instance))
        frames = sorted(f for f in frames if t0 <= f[0] <= t_end)
        times = [t for t, _ in frames]
        keys = [t for t, key in frames if key]
        # A fault that ends a recorder's run with an error (ENDS_A_RUN) takes with it what splitmuxsink and
        # the muxer still hold: the group of pictures being collected and the one before it
        # (seen: up to 1.9 s with a key frame a second), so two key-frame intervals (the
        # encoder's usual one, the median: a gap makes one interval longer) before the fault.
        intervals_ = sorted(b - a for a, b in zip(keys, keys[1:]))
        hold = 2 * intervals_[len(intervals_) // 2] if intervals_ else 0
        spans_of[name] = intervals(times)
        mine = [f for f in faults if name in f["cameras"]]
        gaps = []
        edges = [t0] + times + [t_end]
        for before, after in zip(edges, edges[1:]):
            if after - before <= GAP_S:
                continue
            # Explained: it begins within a fault, a held group of pictures before it, or while
            # the recording still comes back after it; give or take one key-frame interval, by
            # which a segment's frames may all stand early or late on the shared clock (its
            # creation time is taken when the muxer starts the file, seen a group of pictures
            # before the second key frame arrived, on a machine busy with another site run).
            placing = hold / 2
            why = sorted((f for f in mine
                          if f["start"] - (hold if f["kind"] in ENDS_A_RUN else 0) - placing - SLACK_S <= before
                          <= f["end"] + GOALS.get(f["kind"], 0) + placing + SLACK_S),
                         key=lambda f: abs(f["start"] - before))
            gap = {"from": round(before - t0, 2), "to": round(after - t0, 2),
                   "fault": "%s %.1f-%.1f" % (why[0]["kind"], why[0]["start"] - t0, why[0]["end"] - t0) if why else None}
            gaps.append(gap)
            if not why:
                report["failures"].append("%s: a gap from %.2f s to %.2f s with no fault to explain it"
                                          % (name, gap["from"], gap["to"]))
        recoveries = []
        for f in mine:
            if f["kind"] == "gone":
                continue
            after = [t for t in times if t > f["end"]]
            took = after[0] - f["end"] if after else None
            recoveries.append({"kind": f["kind"], "seconds": None if took is None else round(took, 2)})
            if f["end"] + NO_RECOVERY_S < t_end and (took is None or took > NO_RECOVERY_S):
                report["failures"].append("%s: nothing recorded within %.0f s of the end of the %s at %.1f s"
                                          % (name, NO_RECOVERY_S, f["kind"], f["end"] - t0))
        entry = {"camera": name, "host": h,
                 "published": count_between(pub.get(("frames_published", name), []), t0, t_end),
                 "streamed": count_between(pub.get(("frames", name), []), t0, t_end),
                 "recorded": len(times), "keyFrameInterval": round(hold, 2), "gaps": gaps,
                 "recoveries": recoveries}
        report["cameras"].append(entry)
        rows.append(entry)

    for f in faults:
        took = [r["seconds"] for e in rows if e["camera"] in f["cameras"]
                for r in e["recoveries"] if r["kind"] == f["kind"]]
        worst = None if not took else (None if None in took else max(took))
        goal = GOALS.get(f["kind"])
        report["faults"].append({"kind": f["kind"], "host": f["host"], "cameras": f["cameras"],
                                 "from": round(f["start"] - t0, 2), "to": round(f["end"] - t0, 2),
                                 "worstRecovery": worst, "goal": goal,
                                 "met": None if goal is None else (worst is not None and worst <= goal)})

    # CPU over the run and resources at its start and end, from the /proc samples.
    procs = read_rows(os.path.join(a.work, "proc"))
    def ticks(r, children=False):
        return int(r[5]) + int(r[6]) + ((int(r[7]) + int(r[8])) if children else 0)
    server_cpu = {}
    for h in hosts:
        per_pid = {}
        for r in procs:
            if r[2] == "server" and int(r[3]) == h and len(r) >= 12:
                per_pid.setdefault(r[4], []).append(r)
        used = 0
        for pid, samples in per_pid.items():
            first = ticks(samples[0]) if samples[0][0] == "start" else 0
            used += ticks(samples[-1]) - first
        started = [r for r in read_rows(os.path.join(a.work, "servers")) if int(r[0]) == h]
        if len(started) > 1:  # the restarted server ran from its start to the end
            ends = [r for r in procs if r[0] == "end" and r[2] == "server" and int(r[3]) == h and len(r) >= 12]
            if ends and ends[0][4] not in per_pid:
                used += ticks(ends[0])
        n = len([1 for hh, _, _ in cameras if hh == h])
        server_cpu[h] = 100.0 * used / TICK / a.seconds / n
    def recorder_ticks(label):
        return sum(ticks(r, children=(r[2] == "loop")) for r in procs
                   if r[0] == label and r[2] in ("loop", "recorder") and len(r) >= 12)
    recorder_cpu = 100.0 * (recorder_ticks("end") - recorder_ticks("start")) / TICK / a.seconds / len(cameras)
    def resources(label, kind, host=None):
        rs = [r for r in procs if r[0] == label and r[2] == kind and len(r) >= 12
              and (host is None or int(r[3]) == host)]
        return {"processes": len(rs), "threads": sum(int(r[9]) for r in rs),
                "descriptors": sum(int(r[10]) for r in rs), "memoryMB": round(sum(int(r[11]) for r in rs) / 1024, 1)}
    res = {}
    for h in hosts:
        # A server started again is compared from once it serves again.
        restarted = resources("restarted", "server", h)
        if restarted["processes"]:
            res["server %d (restarted)" % h] = (restarted, resources("end", "server", h))
        else:
            res["server %d" % h] = (resources("start", "server", h), resources("end", "server", h))
    res["recorder"] = (resources("start", "recorder"), resources("end", "recorder"))
    flat = {}
    for key, (s, e) in res.items():
        n = max(1, s["processes"])
        flat[key] = (e["threads"] - s["threads"] <= 2 * n and e["descriptors"] - s["descriptors"] <= 2 * n
                     and e["memoryMB"] <= s["memoryMB"] * 1.1 + 5 * n)
    for key, (s, e) in res.items():
        # Threads and memory move with thread pools and image sizes; descriptors should not.
        if e["descriptors"] - s["descriptors"] > 8 * max(1, s["processes"]):
            report["failures"].append("%s: descriptors grew from %d to %d" % (key, s["descriptors"], e["descriptors"]))
    report.update({"cpuPerCameraPercent": {"servers": {str(h): round(v, 1) for h, v in server_cpu.items()},
                                           "recorder": round(recorder_cpu, 1)},
                   "resources": {k: {"start": s, "end": e, "flat": flat[k]} for k, (s, e) in res.items()}})

    # The table.
    def gaps_text(e):
        if not e["gaps"]:
            return "-"
        return "; ".join("%.1f-%.1f %s" % (g["from"], g["to"], g["fault"] or "UNEXPLAINED") for g in e["gaps"])
    def rec_text(e):
        return " ".join("%s %s" % (r["kind"], "never" if r["seconds"] is None else "%.2fs" % r["seconds"])
                        for r in e["recoveries"]) or "-"
    print("site run of %d s from %s UTC, %d cameras on %d hosts" % (
        a.seconds, datetime.datetime.fromtimestamp(t0, datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S"),
        len(cameras), len(hosts)))
    print()
    print("| camera | published | streamed | recorded | gaps (s from the start, and the fault) | recovery |")
    print("|---|---:|---:|---:|---|---|")
    for e in rows:
        print("| %s | %d | %d | %d | %s | %s |" % (e["camera"], e["published"], e["streamed"], e["recorded"],
                                               gaps_text(e), rec_text(e)))
    tp = sum(e["published"] for e in rows)
    ts = sum(e["streamed"] for e in rows)
    tr = sum(e["recorded"] for e in rows)
    print("| **site** | %d | %d | %d (%.1f%% of those streamed) | %d gaps, %d unexplained | |" % (
        tp, ts, tr, 100.0 * tr / ts if ts else 0, sum(len(e["gaps"]) for e in rows),
        sum(1 for e in rows for g in e["gaps"] if not g["fault"])))
    print()
    print("| fault | host | cameras | window (s) | slowest recovery | goal |")
    print("|---|---|---|---|---|---|")
    for f in report["faults"]:
        worst = "-" if f["kind"] == "gone" else ("never" if f["worstRecovery"] is None else "%.2f s" % f["worstRecovery"])
        goal = "-" if f["goal"] is None else "%.0f s: %s" % (f["goal"], "met" if f["met"] else "MISSED")
        print("| %s | %d | %s | %.1f-%.1f | %s | %s |" % (f["kind"], f["host"], len(f["cameras"]) if len(f["cameras"]) > 1 else f["cameras"][0],
                                                       f["from"], f["to"], worst, goal))
    print()
    print("CPU per camera (%% of one core over the run): servers %s; recorder %.1f" % (
        ", ".join("host %d %.1f" % (h, v) for h, v in server_cpu.items()), recorder_cpu))
    print()
    print("| process | threads | descriptors | memory (MB) | flat |")
    print("|---|---|---|---|---|")
    for key, (s, e) in res.items():
        print("| %s%s | %d → %d | %d → %d | %.1f → %.1f | %s |" % (
            key, " (%d processes)" % s["processes"] if key == "recorder" else "",
            s["threads"], e["threads"], s["descriptors"], e["descriptors"], s["memoryMB"], e["memoryMB"],
            "yes" if flat[key] else "NO"))
    for key, (s, e) in res.items():
        if not flat[key] and key.startswith("server"):
            h = key.split()[1]
            def kinds(label):
                path = os.path.join(a.work, "fds-%s-%s" % (label, h))
                return {k: int(n) for n, k in (line.split(None, 1) for line in open(path))} if os.path.exists(path) else {}
            first, last = kinds("restarted" if "restarted" in key else "start"), kinds("end")
            grew = ["%s %+d" % (k.strip(), last.get(k, 0) - first.get(k, 0)) for k in sorted(set(first) | set(last))
                    if last.get(k, 0) != first.get(k, 0)]
            print("%s: descriptors that changed: %s" % (key, ", ".join(grew) or "none"))
    for f in report["failures"]:
        print("FAIL: " + f)

    if a.json:
        with open(a.json, "w") as out:
            json.dump(report, out, indent=1)
    if a.plot:
        draw(a.plot, cameras, spans_of, faults, t0, a.seconds)
    return 1 if report["failures"] else 0


def draw(path, cameras, spans_of, faults, t0, seconds):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Patch
    colours = {"loss": "#e67e22", "resize": "#8e44ad", "kill": "#c0392b", "cut": "#2980b9", "gone": "#7f8c8d"}
    fig, ax = plt.subplots(figsize=(11, 0.28 * len(cameras) + 1.6))
    for row, (_, _, name) in enumerate(cameras):
        y = len(cameras) - 1 - row
        bars = [(s - t0, max(e - s, 0.05)) for s, e in spans_of.get(name, [])]
        # Faults behind the bars, so that what was recorded during one shows.
        ax.broken_barh(bars, (y - 0.3, 0.6), facecolors="#27ae60", zorder=2)
        for f in faults:
            if name in f["cameras"]:
                ax.broken_barh([(f["start"] - t0, f["end"] - f["start"])], (y - 0.45, 0.9),
                               facecolors=colours[f["kind"]], alpha=0.45, edgecolor=colours[f["kind"]], zorder=1)
    ax.set_yticks(range(len(cameras)))
    ax.set_yticklabels([n for _, _, n in reversed(cameras)], fontsize=7)
    ax.set_xlim(0, seconds)
    ax.set_ylim(-0.7, len(cameras) - 0.3)
    ax.set_xlabel("seconds from the start of the run")
    ax.grid(axis="x", alpha=0.3)
    handles = [Patch(facecolor="#27ae60", label="recorded")] + [
        Patch(facecolor=c, alpha=0.35, edgecolor=c, label=k) for k, c in colours.items()
        if any(f["kind"] == k for f in faults)]
    ax.legend(handles=handles, loc="lower center", bbox_to_anchor=(0.5, 1.0), ncol=len(handles), fontsize=8,
              frameon=False)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


if __name__ == "__main__":
    sys.exit(main())
