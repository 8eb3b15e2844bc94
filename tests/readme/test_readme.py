"""The README's commands, as a user types them, run on the simulated cameras with the built tree.

Every code block of the README carries a marker just before it, `<!-- readme-test: KIND ... -->`:
- `run`: each command line runs in bash (a Python block in Debian's python3), in a directory of
  the block's own, with the build's programs first on PATH and its element and module found; a
  line still running after `ctrl-c=S` seconds (a live view, a recording until Ctrl-C) gets SIGINT,
  as Ctrl-C, and must then end with status 0; any other line must end by itself with 0.
  `do3think-serve` runs in the background, as in another terminal, on free ports that replace
  8554 and 8080 in the lines after it. `given=FILE` puts an empty settings file `{}` there.
  `apt-get install` lines are for a fresh machine: here their packages are checked instead (each
  local package the build makes, with every local package it depends on; each other one known to
  apt).
- `install`: only `apt-get install` lines, checked as above.
- `fresh-machine`: a script that installs and builds (scripts/demo, scripts/test), not run here.
- `not-a-command`: a synopsis, code in another language, a listing.
Each block that runs also names the Debian package of every program and GStreamer element it
uses, in its section, or is covered by a package named there that depends on it.

Environment: DO3THINK_BUILD_DIR (the build tree), DO3THINK_GST_SYSTEM_PLUGIN_DIR (links to the
system plug-ins the commands use, and no video sink that needs a display, so that autovideosink
takes its fake sink), DO3THINK_PACKAGES (JSON: each package the build makes and its Depends),
README (the file)."""

import json
import os
import re
import shlex
import signal
import socket
import subprocess
import time

import pytest

README = os.environ["README"]
BUILD = os.environ["DO3THINK_BUILD_DIR"]
KINDS = {"run", "install", "fresh-machine", "not-a-command"}
LONGEST_S = 60  # a command that ends by itself
AFTER_CTRL_C_S = 15


class Block:
    def __init__(self, line, text, language, marker, section):
        self.line, self.text, self.language, self.section = line, text, language, section
        self.kind, *options = (marker or "").split()
        self.options = dict(o.split("=", 1) for o in options)

    def __repr__(self):
        return f"README.md:{self.line}"


def blocks():
    """The README's code blocks: fenced, or indented by four spaces after a blank line."""
    lines = open(README, encoding="utf-8").read().split("\n")
    found, marker, section_start, i = [], None, 0, 0
    while i < len(lines):
        line = lines[i]
        m = re.fullmatch(r"<!-- readme-test: (.*) -->", line.strip())
        if m:
            marker = m.group(1)
        elif line.startswith("## ") or line.startswith("# "):
            section_start = i
        if line.startswith("```"):
            j = i + 1
            while not lines[j].startswith("```"):
                j += 1
            found.append(Block(i + 1, "\n".join(lines[i + 1:j]), line[3:].strip() or "text", marker,
                               "\n".join(lines[section_start:j])))
            marker, i = None, j + 1
            continue
        if line.startswith("    ") and i > 0 and lines[i - 1].strip() == "":
            j = i
            while j < len(lines) and (lines[j].startswith("    ") or lines[j].strip() == ""):
                j += 1
            text = "\n".join(l[4:] for l in lines[i:j]).strip("\n")
            found.append(Block(i + 1, text, "shell", marker, "\n".join(lines[section_start:j])))
            marker, i = None, j
            continue
        if line.strip() and not m:
            marker = None  # a marker stands just before its block
        i += 1
    return found


def commands(block):
    """The command lines of a shell block: continuations joined, comments left out."""
    out, pending = [], ""
    for line in block.text.split("\n"):
        if not pending and (not line.strip() or line.lstrip().startswith("#")):
            continue
        if line.rstrip().endswith("\\"):
            pending += line.rstrip()[:-1] + " "
            continue
        out.append((pending + line).strip())
        pending = ""
    return out


def environment(work):
    e = {k: v for k, v in os.environ.items() if not k.startswith(("GST_", "DVP_", "PYTHON"))}
    e.update({
        # A fresh machine's PATH, the build's programs first: python3 is Debian's.
        "PATH": f"{BUILD}/bin:/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin",
        "PYTHONPATH": f"{BUILD}/lib/python",
        "GST_PLUGIN_PATH_1_0": f"{BUILD}/lib/gstreamer-1.0",
        "GST_PLUGIN_SYSTEM_PATH_1_0": os.environ["DO3THINK_GST_SYSTEM_PLUGIN_DIR"],
        "GST_REGISTRY": os.path.join(work, ".registry.bin"),
        "QT_QPA_PLATFORM": "offscreen",
    })
    return e


PACKAGES = json.loads(open(os.environ["DO3THINK_PACKAGES"], encoding="utf-8").read())


def depends(package):
    """The names in a package's Depends, without versions."""
    return [re.sub(r"\s*\(.*\)", "", d).strip() for d in PACKAGES.get(package, "").split(",") if d.strip()]


def check_install(line):
    words = shlex.split(line)
    assert words[:2] == ["apt-get", "install"], line
    local, other = set(), []
    for word in words[2:]:
        if word.startswith("-"):
            assert word in ("--no-install-recommends", "-y"), f"{line}: option {word}"
            continue
        m = re.fullmatch(r"\./out/packages/([a-z0-9.+-]+)_\*\.deb", word)
        if m:
            assert m.group(1) in PACKAGES, f"{line}: the build makes no package {m.group(1)}"
            local.add(m.group(1))
        else:
            other.append(word)
    for package in local:
        missing = [d for d in depends(package) if d in PACKAGES and d not in local]
        assert not missing, f"{line}: {package} depends on {', '.join(missing)}, which apt finds nowhere else"
    for package in other:
        assert subprocess.run(["apt-cache", "show", "-q", package], capture_output=True).returncode == 0, \
            f"{line}: apt knows no package {package}"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_line(line, env, cwd, ctrl_c):
    p = subprocess.Popen(["bash", "-c", line], env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         text=True, start_new_session=True)
    try:
        out, _ = p.communicate(timeout=ctrl_c if ctrl_c else LONGEST_S)
    except subprocess.TimeoutExpired:
        assert ctrl_c, f"{line}: still running after {LONGEST_S} s"
        os.killpg(p.pid, signal.SIGINT)
        try:
            out, _ = p.communicate(timeout=AFTER_CTRL_C_S)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            out, _ = p.communicate()
            pytest.fail(f"{line}: still running {AFTER_CTRL_C_S} s after Ctrl-C:\n{out}")
    assert p.returncode == 0, f"{line}: exit status {p.returncode}:\n{out}"
    return out


class Server:
    """do3think-serve as in another terminal, on free ports."""

    def __init__(self, line, env, cwd):
        self.rtsp, self.http = free_port(), free_port()
        self.log = open(os.path.join(cwd, ".serve.log"), "w+")
        self.p = subprocess.Popen(shlex.split(line) + ["--rtsp-port", str(self.rtsp), "--http-port", str(self.http)],
                                  env=env, cwd=cwd, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and self.p.poll() is None:
            self.log.seek(0)
            if "status on http" in self.log.read():
                return
            time.sleep(0.1)
        self.log.seek(0)
        pytest.fail(f"{line} did not come up:\n{self.log.read()}")

    def ports(self, line):
        return line.replace(":8554", f":{self.rtsp}").replace(":8080", f":{self.http}")

    def stop(self):
        self.p.send_signal(signal.SIGTERM)
        assert self.p.wait(timeout=10) == 0
        self.log.close()


RUN = [b for b in blocks() if b.kind == "run"]


def test_every_block_is_marked():
    unmarked = [b for b in blocks() if b.kind not in KINDS]
    assert not unmarked, f"blocks without a known readme-test marker: {unmarked}"
    assert RUN, "no block runs"


@pytest.mark.parametrize("block", [b for b in blocks() if b.kind == "install"], ids=repr)
def test_install_lines(block):
    for line in commands(block):
        check_install(line)


@pytest.mark.parametrize("block", RUN, ids=repr)
def test_block_runs(block, tmp_path):
    env = environment(str(tmp_path))
    for name in block.options.get("given", "").split(",") if "given" in block.options else []:
        (tmp_path / name).write_text("{}")
    if block.language == "python":
        (tmp_path / "snippet.py").write_text(block.text)
        run_line("python3 snippet.py", env, tmp_path, None)
        return
    ctrl_c = float(block.options["ctrl-c"]) if "ctrl-c" in block.options else None
    server = None
    try:
        for line in commands(block):
            line = line.replace("build/demo/", f"{BUILD}/")
            if line.startswith("apt-get "):
                check_install(line)
            elif line.startswith("do3think-serve"):
                server = Server(line, env, tmp_path)
            else:
                run_line(server.ports(line) if server else line, env, tmp_path, ctrl_c)
    finally:
        if server:
            server.stop()


def programs_and_modules(block):
    """What a block uses: programs, GStreamer elements and Python modules."""
    programs, elements, modules = set(), set(), set()
    lines = [block.text] if block.language == "python" else commands(block)
    for line in lines:
        if block.language == "python" or line.startswith("python3 "):
            modules |= set(re.findall(r"\bfrom\s+(\w+)\s+import\b", line))
            modules |= set(re.findall(r"(?<![\w.])import\s+(\w+)", re.sub(r"\bfrom\s+\w+\s+import\b", "", line)))
        if block.language == "python" or line.startswith("apt-get "):
            continue
        lexer = shlex.shlex(line, posix=True, punctuation_chars=";&|")
        lexer.whitespace_split = True
        tokens, command = list(lexer), []
        for token in tokens + [";"]:
            if token not in (";", "&&", "||", "|", "&"):
                command.append(token)
                continue
            words = [w for w in command if "=" not in w or w.startswith("-")]
            command = []
            if words:
                programs.add(words[0])
            if words and words[0] == "gst-launch-1.0":
                segments = " ".join(words[1:]).split("!")
                for segment in segments:
                    first = [w for w in segment.split() if not w.startswith("-")]
                    if first and not first[0].startswith(("video/", "audio/", "image/")):
                        elements.add(first[0])
    return programs, elements, modules


def owner(path):
    out = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], capture_output=True, text=True)
    return out.stdout.split(":")[0] if out.returncode == 0 else None


def test_blocks_name_their_packages(tmp_path):
    env = environment(str(tmp_path))
    problems = []
    for block in RUN:
        programs, elements, modules = programs_and_modules(block)
        needed = {}
        for program in programs:
            path = subprocess.run(["bash", "-c", f"command -v {shlex.quote(program)}"], env=env, capture_output=True,
                                  text=True).stdout.strip()
            if path and not path.startswith(BUILD):
                needed[program] = owner(path)
        for name in elements:
            out = subprocess.run(["gst-inspect-1.0", name], env=env, capture_output=True, text=True)
            filename = re.search(r"^\s*Filename\s+(\S+)", out.stdout, re.M)
            assert out.returncode == 0 and filename, f"{block}: no element {name}"
            path = os.path.realpath(filename.group(1))  # the system's, through the test's links
            if not path.startswith(BUILD):
                needed[name] = owner(path)
        for module in modules:
            out = subprocess.run(["/usr/bin/python3", "-c", f"import {module}; print(getattr({module}, '__file__', ''))"],
                                 env=env, capture_output=True, text=True)
            path = out.stdout.strip()
            if out.returncode == 0 and path and not path.startswith(BUILD):
                needed[module] = owner(path)
        words = set(re.findall(r"[a-z0-9][a-z0-9.+-]+", block.section))
        covered = set(words) | {d for p in PACKAGES if p in words for d in depends(p)}
        for what, package in needed.items():
            if package is None:
                continue
            essential = subprocess.run(["dpkg-query", "-W", "-f", "${Essential}", package], capture_output=True,
                                       text=True).stdout.strip() == "yes"
            # /usr/bin/python3 is python3.11-minimal's file, of the package python3.
            if re.fullmatch(r"python3(\.\d+)?-minimal", package):
                package = "python3"
            if not essential and package not in covered:
                problems.append(f"{block}: {what} needs {package}, which its section does not name")
    assert not problems, "\n".join(problems)
