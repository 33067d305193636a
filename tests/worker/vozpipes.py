"""Helpers for the speech worker's pipe tests.

The builds are looked up in <repo>/build/native and <repo>/build/windows
(QM_BUILD overrides <repo>/build). The Windows workers run under Wine with the
windows tree's prefix; a build that is not there is skipped.
"""
import os
import select
import shutil
import struct
import subprocess
import time
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
BUILD = Path(os.environ.get("QM_BUILD", REPO / "build"))

NATIVE_EXE = BUILD / "native" / "worker" / "qmvoz"
WIN_DIR = BUILD / "windows" / "worker"
WINEPREFIX = BUILD / "windows" / "wine"

READY_OK, NO_MODEL_ARG, OPEN_FAILED, LOAD_FAILED = 0, -1, -2, -3
REPLY_FAILED = -10


def wine_env():
    env = dict(os.environ)
    env.update(WINEPREFIX=str(WINEPREFIX), WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return env


class Build:
    """One worker build and how to start it."""

    def __init__(self, name, exe, wine):
        self.name, self.exe, self.wine = name, Path(exe), wine

    def command(self, *args):
        if not self.wine:
            return [str(self.exe), *map(str, args)]
        return ["wine", str(self.exe), *(self.arg(a) for a in args)]

    def arg(self, a):
        # Under Wine the Unix file system is drive Z:.
        if self.wine and isinstance(a, Path):
            return "Z:" + str(a.resolve()).replace("/", "\\")
        return str(a)

    def env(self):
        if self.wine:
            return wine_env()
        return dict(os.environ)

    def __repr__(self):
        return self.name


BUILDS = {
    "native": Build("native", NATIVE_EXE, False),
    "avx2": Build("avx2", WIN_DIR / "qmvoz-avx2.exe", True),
    "base": Build("base", WIN_DIR / "qmvoz-base.exe", True),
}


def build_or_skip(name):
    b = BUILDS[name]
    if not b.exe.exists():
        pytest.skip(f"{b.exe} is not built")
    if b.wine and not shutil.which("wine"):
        pytest.skip("wine is not installed")
    if b.wine:
        start_wineserver()
    return b


_wineserver_started = False


def start_wineserver():
    """A wineserver that outlives each worker, so a start takes ~0.3 s, not ~3 s.
    It goes away by itself 30 s after its last process."""
    global _wineserver_started
    if _wineserver_started:
        return
    WINEPREFIX.mkdir(parents=True, exist_ok=True)
    subprocess.run(["wineserver", "-p30"], env=wine_env(), check=False)
    # Make sure the prefix exists before timing-sensitive tests start.
    subprocess.run(["wine", "cmd", "/c", "exit"], env=wine_env(), check=False,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120)
    _wineserver_started = True


class Worker:
    """A running worker with its two pipes."""

    def __init__(self, build, *args, timeout=60):
        self.timeout = timeout
        self.proc = subprocess.Popen(build.command(*args), env=build.env(),
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)

    def read_exact(self, n):
        """n bytes, or fewer if the worker closed its output first."""
        fd = self.proc.stdout.fileno()
        out = b""
        deadline = time.monotonic() + self.timeout
        while len(out) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"worker gave {len(out)} of {n} bytes")
            r, _, _ = select.select([fd], [], [], left)
            if not r:
                continue
            chunk = os.read(fd, n - len(out))
            if not chunk:
                break
            out += chunk
        return out

    def int32(self):
        b = self.read_exact(4)
        assert len(b) == 4, f"expected an int32, got {b!r}"
        return struct.unpack("<i", b)[0]

    def send(self, data, may_close=False):
        try:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
        except BrokenPipeError:
            if not may_close:
                raise

    def reply(self):
        """(replyLen, text bytes); text is None for -10."""
        n = self.int32()
        if n == REPLY_FAILED:
            return n, None
        assert n >= 0, f"bad replyLen {n}"
        text = self.read_exact(n)
        assert len(text) == n, "reply shorter than its replyLen"
        return n, text

    def close_input(self):
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass

    def finish(self):
        """Closes the input; returns (exit code, whatever else was written)."""
        if not self.proc.stdin.closed:
            self.close_input()
        rest = self.read_exact(1 << 20)
        return self.proc.wait(timeout=self.timeout), rest

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def run_to_end(build, *args, stdin=b"", timeout=60, **kw):
    """Runs a worker to its end: (exit code, all it wrote)."""
    kw.setdefault("stdout", subprocess.PIPE)
    p = subprocess.run(build.command(*args), env=build.env(), input=stdin,
                       stderr=subprocess.DEVNULL, timeout=timeout, **kw)
    return p.returncode, p.stdout
