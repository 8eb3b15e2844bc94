"""do3think-serve against hostile clients, on loopback only: requests without credentials on
someone else's session, requests without end, held connections, a shortage of descriptors,
names that decode twice and lists of ranges. Throughout, a watcher on another connection
counts the frames it gets, and its rate is what every case is judged by as well.

The server runs as the program itself (SERVE) with the simulated cameras, from a credentials
file, on ports the kernel picks. Hostile clients come from other loopback addresses
(127.0.0.2 and up) where a share per address is in question.
"""
import base64
import json
import os
import re
import resource
import socket
import struct
import subprocess
import threading
import time
import urllib.parse

import pytest

USER, PASSWORD = "alice", "s3cret"
AUTH = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
WATCHED = "MONO-2"
# Camera names that a second decoding would mistake for one another, each with its own size.
NAMES = {"a%41": (64, 48), "aA": (80, 40), "x%y": (96, 32), "50%": (48, 64)}
PER_ADDRESS = 32  # clientguard::kConnectionsPerAddress


def scenario():
    cameras = [{"name": WATCHED, "width": 160, "height": 120, "color": False, "fps": 20}]
    cameras += [{"name": n, "width": w, "height": h, "color": False, "fps": 5} for n, (w, h) in NAMES.items()]
    return {"cameras": cameras}


class Server:
    def __init__(self, tmp, nofile=None):
        tmp.mkdir(exist_ok=True)
        credentials = tmp / "credentials"
        credentials.write_text(f"{USER}:{PASSWORD}\n")
        credentials.chmod(0o600)
        (tmp / "serve.json").write_text(json.dumps({"credentials": str(credentials)}))
        (tmp / "scenario.json").write_text(json.dumps(scenario()))
        env = dict(os.environ)
        env["DVP_SIM_CONFIG"] = str(tmp / "scenario.json")
        env["GST_REGISTRY"] = str(tmp / "registry.bin")
        self.err = open(tmp / "server.err", "w+b")
        self.process = subprocess.Popen(
            [os.environ["SERVE"], "--config", str(tmp / "serve.json"), "--camera-plugin", os.environ["CAMERA_PLUGIN"],
             "--sdk", os.environ["SIMULATOR"], "--rtsp-port", "0", "--http-port", "0"],
            env=env, stdout=subprocess.PIPE, stderr=self.err)
        self.pid = self.process.pid
        line = self.process.stdout.readline().decode()
        m = re.search(r"rtsp://127\.0\.0\.1:(\d+)/, status on http://127\.0\.0\.1:(\d+)/", line)
        assert m, line + self.stderr()
        self.rtsp, self.http = int(m.group(1)), int(m.group(2))
        threading.Thread(target=self.process.stdout.read, daemon=True).start()
        if nofile:
            resource.prlimit(self.pid, resource.RLIMIT_NOFILE, (nofile, nofile))

    def stderr(self):
        self.err.seek(0)
        return self.err.read().decode(errors="replace")[-3000:]

    def url(self, path):
        return f"rtsp://127.0.0.1:{self.rtsp}/{path}"

    def fds(self):
        return len(os.listdir(f"/proc/{self.pid}/fd"))

    def rss_mb(self):
        with open(f"/proc/{self.pid}/status") as f:
            return next(int(l.split()[1]) for l in f if l.startswith("VmRSS")) / 1024

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        assert self.process.returncode == 0, self.stderr()


def connect(port, source="127.0.0.1", timeout=10):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    return s


def read_reply(s, buffered=b""):
    """An RTSP or HTTP reply: (status, headers, body, rest); status 0 when the peer closed or
    reset the connection first."""
    data = buffered
    try:
        while b"\r\n\r\n" not in data:
            chunk = s.recv(65536)
            if not chunk:
                return 0, {}, b"", b""
            data += chunk
        head, _, rest = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            k, _, v = line.partition(":")
            headers[k.strip().lower()] = v.strip()
        length = int(headers.get("content-length", "0"))
        while len(rest) < length:
            chunk = s.recv(65536)
            if not chunk:
                break
            rest += chunk
        return int(lines[0].split()[1]), headers, rest[:length], rest[length:]
    except (ConnectionError, socket.timeout):
        return 0, {}, b"", b""


def rtsp_request(s, method, url, cseq, headers=None, body=b""):
    lines = [f"{method} {url} RTSP/1.0", f"CSeq: {cseq}"] + [f"{k}: {v}" for k, v in (headers or {}).items()]
    if body:
        lines.append(f"Content-Length: {len(body)}")
    s.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)


class Watcher(threading.Thread):
    """An RTSP client over TCP that counts the frames of its H.264 stream (RTP packets with the
    marker bit), and keeps its session alive."""

    def __init__(self, server, path=WATCHED):
        super().__init__(daemon=True)
        self.server, self.path = server, path
        self.frames = []
        self.stopping = False
        s = self.sock = connect(server.rtsp)
        url = server.url(path)
        rtsp_request(s, "DESCRIBE", url, 1, {"Authorization": AUTH, "Accept": "application/sdp"})
        status, headers, body, rest = read_reply(s)
        assert status == 200, (status, server.stderr())
        control = re.search(rb"a=control:(\S+)", body.split(b"m=video")[1]).group(1).decode()
        base = headers.get("content-base", url + "/")
        setup = control if control.startswith("rtsp:") else base.rstrip("/") + "/" + control
        rtsp_request(s, "SETUP", setup, 2, {"Authorization": AUTH, "Transport": "RTP/AVP/TCP;unicast;interleaved=0-1"})
        status, headers, _, rest = read_reply(s, rest)
        assert status == 200, status
        self.session = headers["session"].split(";")[0]
        rtsp_request(s, "PLAY", url, 3, {"Authorization": AUTH, "Session": self.session})
        self.url, self.rest, self.cseq = url, rest, 3
        self.start()
        deadline = time.monotonic() + 20
        while len(self.frames) < 20 and time.monotonic() < deadline:
            time.sleep(0.1)
        assert len(self.frames) >= 20, f"{len(self.frames)} frames in 20 s\n" + server.stderr()

    def run(self):
        s, data = self.sock, self.rest
        s.settimeout(1)
        alive = time.monotonic()
        while not self.stopping:
            if time.monotonic() - alive > 15:
                self.cseq += 1
                rtsp_request(s, "GET_PARAMETER", self.url, self.cseq, {"Authorization": AUTH, "Session": self.session})
                alive = time.monotonic()
            try:
                chunk = s.recv(262144)
            except socket.timeout:
                continue
            except OSError:
                return
            if not chunk:
                return
            data += chunk
            while data:
                if data[0:1] == b"$":
                    if len(data) < 4:
                        break
                    channel, length = data[1], struct.unpack(">H", data[2:4])[0]
                    if len(data) < 4 + length:
                        break
                    if channel == 0 and length > 2 and data[5] & 0x80:
                        self.frames.append(time.monotonic())
                    data = data[4 + length:]
                else:
                    end = data.find(b"\r\n\r\n")
                    if end < 0:
                        break
                    m = re.search(rb"Content-Length: *(\d+)", data[:end], re.I)
                    length = int(m.group(1)) if m else 0
                    if len(data) < end + 4 + length:
                        break
                    data = data[end + 4 + length:]

    def rate_since(self, t0, window=2.0):
        """The fewest frames a second over the windows from t0 until now."""
        now = time.monotonic()
        frames = list(self.frames)
        least, t = None, t0
        while t + window <= now + 1e-9:
            n = sum(1 for f in frames if t <= f < t + window)
            least = n / window if least is None else min(least, n / window)
            t += window / 2
        return least

    def assert_watching(self, t0):
        # Wait out at least two windows so that a stream that stopped just now shows.
        while time.monotonic() < t0 + 4:
            time.sleep(0.2)
        rate = self.rate_since(t0)
        assert rate is not None and rate >= 10, f"the watcher got {rate} frames a second (20 sent)"

    def stop(self):
        self.stopping = True
        self.sock.close()
        self.join(5)


@pytest.fixture(scope="module")
def served(tmp_path_factory):
    server = Server(tmp_path_factory.mktemp("serve"))
    watcher = Watcher(server)
    time.sleep(1)
    yield server, watcher
    watcher.stop()
    server.stop()


def http_get(server, path, headers=None, auth=True):
    s = connect(server.http)
    h = {"Host": f"127.0.0.1:{server.http}"}
    if auth:
        h["Authorization"] = AUTH
    h.update(headers or {})
    s.sendall((f"GET {path} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in h.items()) + "\r\n").encode())
    reply = read_reply(s)
    s.close()
    return reply


# RTSP: every method of every connection is authenticated, a session's id is no credential.
@pytest.mark.parametrize("method", ["GET_PARAMETER", "SET_PARAMETER", "PAUSE", "TEARDOWN", "PLAY", "OPTIONS"])
@pytest.mark.parametrize("credentials", [None, "Basic " + base64.b64encode(b"alice:wrong").decode(), "Basic !!!", "Digest x"],
                         ids=["none", "wrong password", "not base64", "another scheme"])
def test_session_methods_need_credentials(served, method, credentials):
    server, watcher = served
    t0 = time.monotonic()
    s = connect(server.rtsp)
    headers = {"Session": watcher.session}
    if credentials:
        headers["Authorization"] = credentials
    rtsp_request(s, method, watcher.url, 1, headers)
    status, headers, _, _ = read_reply(s)
    s.close()
    # Refused for want of credentials, or because a connection without them finds no session.
    assert status in (401, 454)
    if status == 401:
        assert headers.get("www-authenticate", "").startswith("Basic")
    watcher.assert_watching(t0)


def flood(server, head, filler, total, results, index):
    """Sends a request's head, then `total` bytes of `filler`, then its end; records whether
    the server answered and how, and how long it took."""
    t0 = time.monotonic()
    s = connect(server.rtsp, timeout=30)
    sent, status = 0, None
    try:
        s.sendall(head)
        while sent < total:
            n = min(len(filler), total - sent)
            s.sendall(filler[:n])
            sent += n
        s.sendall(b"\r\n")
    except (ConnectionError, socket.timeout):
        pass
    status = read_reply(s)[0]
    s.close()
    results[index] = (status, sent, time.monotonic() - t0)


def describe_head(server, auth=True):
    head = f"DESCRIBE {server.url(WATCHED)} RTSP/1.0\r\nCSeq: 1\r\n"
    if auth:
        head += f"Authorization: {AUTH}\r\n"
    return head.encode()


# RTSP: a request holds a bounded amount, and one beyond is refused early (closed, or a 4xx).
@pytest.mark.parametrize("case", ["80,000 header lines of 1 kB", "an 8 MB line", "four 50 MB bodies at once",
                                  "20 MB of headers without credentials"])
def test_requests_are_bounded(served, case):
    server, watcher = served
    t0 = time.monotonic()
    rss = server.rss_mb()
    if case.startswith("80,000"):
        jobs = [(describe_head(server), b"X-Pad: " + b"a" * 1000 + b"\r\n", 80000 * 1009)]
    elif case.startswith("an 8 MB"):
        jobs = [(describe_head(server) + b"X-Long: ", b"a" * 65536, 8 << 20)]
        jobs[0] = (jobs[0][0], jobs[0][1], jobs[0][2])
    elif case.startswith("four"):
        head = (f"SET_PARAMETER {server.url(WATCHED)} RTSP/1.0\r\nCSeq: 1\r\nAuthorization: {AUTH}\r\n"
                f"Content-Type: text/parameters\r\nContent-Length: {50 * 1000 * 1000}\r\n\r\n").encode()
        jobs = [(head, b"a" * 65536, 50 * 1000 * 1000)] * 4
    else:
        jobs = [(describe_head(server, auth=False), b"X-Pad: " + b"a" * 1000 + b"\r\n", 20 << 20)]
    results = [None] * len(jobs)
    threads = [threading.Thread(target=flood, args=(server, h, f, n, results, i)) for i, (h, f, n) in enumerate(jobs)]
    for t in threads:
        t.start()
    peak = rss
    while any(t.is_alive() for t in threads) and time.monotonic() - t0 < 40:
        peak = max(peak, server.rss_mb())
        time.sleep(0.1)
    for t in threads:
        t.join(30)
    for status, sent, seconds in results:
        # A 200 for the DESCRIBE, a 401 after all was read, or any answer only after the
        # whole flood: the server held it all.
        assert status not in (200, 401), (status, sent)
        assert status == 0 or 400 <= status < 500
        assert seconds < 20, seconds
    assert peak - rss < 24, f"the server grew from {rss:.0f} to {peak:.0f} MB"
    watcher.assert_watching(t0)


# One address holds at most its share of connections, on each protocol; others still connect.
@pytest.mark.parametrize("protocol", ["rtsp", "http"])
def test_connections_per_address(served, protocol):
    server, watcher = served
    t0 = time.monotonic()
    port = server.rtsp if protocol == "rtsp" else server.http
    held = [connect(port, "127.0.0.5") for _ in range(PER_ADDRESS + 8)]
    time.sleep(1)
    closed = 0
    for s in held:
        s.settimeout(0.05)
        try:
            closed += s.recv(1) == b""
        except socket.timeout:
            pass
        except ConnectionError:
            closed += 1
    assert closed == 8
    # Another address is served, and so are the connections within the share.
    if protocol == "rtsp":
        for source, s in (("127.0.0.6", None), ("127.0.0.5", held[0])):
            s = s or connect(port, source)
            s.settimeout(10)
            rtsp_request(s, "OPTIONS", server.url(WATCHED), 1, {"Authorization": AUTH})
            assert read_reply(s)[0] == 200, source
    else:
        assert http_get(server, "/status.json")[0] == 200
    for s in held:
        s.close()
    watcher.assert_watching(t0)


def refuse(server, count, threads=8):
    """`count` HTTP requests without credentials, each on a connection of its own; the number
    answered 401."""
    answered = [0] * threads

    def run(i):
        for _ in range(count // threads):
            s = connect(server.http, timeout=10)
            s.sendall(f"GET /status.json HTTP/1.1\r\nHost: 127.0.0.1:{server.http}\r\n\r\n".encode())
            status = read_reply(s)[0]
            s.close()
            if status != 401:
                return
            answered[i] += 1

    workers = [threading.Thread(target=run, args=(i,)) for i in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    return sum(answered)


def settle_fds(server, level, timeout=10):
    deadline = time.monotonic() + timeout
    while server.fds() > level + 4 and time.monotonic() < deadline:
        time.sleep(0.2)
    return server.fds()


# HTTP: a refused request leaves no descriptor behind.
def test_refusals_keep_no_descriptors(served):
    server, watcher = served
    t0 = time.monotonic()
    level = server.fds()
    assert refuse(server, 10000) == 10000
    assert settle_fds(server, level) <= level + 4, f"{level} descriptors before, {server.fds()} after"
    assert http_get(server, "/status.json")[0] == 200
    watcher.assert_watching(t0)


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    return struct.unpack(">II", data[16:24])


# HTTP: each camera's snapshot URL, as /status.json gives it, is that camera's picture.
@pytest.mark.parametrize("name", list(NAMES))
def test_snapshot_of_its_own_camera(served, name):
    server, _ = served
    status, _, body, _ = http_get(server, "/status.json")
    assert status == 200
    camera = next(c for c in json.loads(body)["cameras"] if c["name"] == name)
    assert camera["snapshot"] == "/cameras/" + urllib.parse.quote(name, safe="") + "/snapshot.png"
    deadline = time.monotonic() + 15
    while True:
        status, _, picture, _ = http_get(server, camera["snapshot"])
        if status != 503 or time.monotonic() > deadline:
            break
        time.sleep(0.3)
    assert status == 200
    assert png_size(picture) == NAMES[name]


# HTTP: a list of ranges is answered with the whole body, one range with that range.
@pytest.mark.parametrize("ranges,expect", [("0-9", 206), ("0-9,20-29", 200), (",".join(["0-"] * 1000), 200)],
                         ids=["one", "two", "a thousand"])
def test_ranges(served, ranges, expect):
    server, _ = served
    whole = http_get(server, "/metrics")[2]
    status, headers, body, _ = http_get(server, "/metrics", {"Range": "bytes=" + ranges})
    assert status == expect
    assert len(body) <= len(whole) + 64
    if expect == 206:
        assert len(body) == 10


# Both protocols through a shortage of descriptors: 10,000 refusals and 300 connections held at a
# limit of 128, then the descriptors are back to their level and both protocols answer, while
# the watcher's stream went on.
def test_descriptor_shortage(tmp_path):
    server = Server(tmp_path / "short", nofile=128)
    try:
        watcher = Watcher(server)
        time.sleep(1)
        t0 = time.monotonic()
        level = server.fds()
        assert refuse(server, 10000) == 10000
        held = []
        for i in range(300):
            # Spread over addresses, within each one's share; at once, for some are not taken
            # while the server has no descriptor left.
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind((f"127.0.1.{i // 20 + 1}", 0))
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", server.rtsp if i % 2 else server.http))
            held.append(s)
        time.sleep(2)
        for s in held:
            s.close()
        assert settle_fds(server, level) <= level + 4, f"{level} descriptors before, {server.fds()} after"
        deadline = time.monotonic() + 5
        status = 0
        while status != 200 and time.monotonic() < deadline:
            status = http_get(server, "/status.json")[0]
        assert status == 200
        s = connect(server.rtsp)
        rtsp_request(s, "OPTIONS", server.url(WATCHED), 1, {"Authorization": AUTH})
        assert read_reply(s)[0] == 200
        s.close()
        watcher.assert_watching(t0)
        watcher.stop()
    finally:
        server.stop()
