"""End-to-end rig: Quillmark.exe under Wine and Xvfb in a throwaway notebook
folder, with a fake browser where the fallback looks for Edge."""

import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

from wineprefix import set_shell_folders, wine_prefix_env

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("QM_BUILD", ROOT / "build"))
WIN = BUILD / "windows"
EXE = WIN / "bin" / "Quillmark.exe"
FAKES = WIN / "fakes"
E2E = BUILD / "e2e"


def winpath(p):
    return "Z:" + str(Path(p).resolve()).replace("/", "\\")


def wait_until(cond, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = cond()
        if v:
            return v
        time.sleep(step)
    return cond()


@pytest.fixture(scope="session")
def display():
    d = os.environ.get("DISPLAY", "")
    if d and os.path.exists("/tmp/.X11-unix/X" + d.lstrip(":").split(".")[0]):
        yield d
        return
    for n in range(150, 200):
        if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{n}"), 5):
            os.environ["DISPLAY"] = f":{n}"
            yield f":{n}"
            proc.terminate()
            return
        proc.terminate()
    pytest.fail("no free X display")


def persistent_server(env):
    """One wineserver for the prefix until the session ends, holding none of
    pytest's streams: a server started by the program would inherit the
    program's own."""
    subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


@pytest.fixture(scope="session")
def wine_env(display):
    env = wine_prefix_env(E2E / "prefix", display)
    persistent_server(env)
    yield env
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)


class Stream:
    """A page connected to the event stream, reading on a thread of its own."""

    def __init__(self, port, token):
        self.conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
        self.conn.request("GET", "/api/events?t=" + token)
        self.resp = self.conn.getresponse()
        self.status = self.resp.status
        self.text = ""
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        try:
            while True:
                chunk = self.resp.fp.read1(4096) if hasattr(self.resp.fp, "read1") else self.resp.read(1)
                if not chunk:
                    return
                with self.lock:
                    self.text += chunk.decode("utf-8", "replace")
        except Exception:
            return

    def wait_for(self, needle, timeout=30):
        return wait_until(lambda: needle in self.data(), timeout)

    def data(self):
        with self.lock:
            return self.text

    def close(self):
        try:
            self.conn.sock.shutdown(socket.SHUT_RDWR)
        except Exception:
            pass
        self.conn.close()


class Notebook:
    """One throwaway run: notebook folder, local app data, a fake Edge."""

    def __init__(self, base, env, page=True, folder="Caderno"):
        shutil.rmtree(base, ignore_errors=True)
        self.base = base
        self.env = env
        self.dir = base / folder
        self.dir.mkdir(parents=True)
        if page:
            shutil.copytree(ROOT / "notebook", self.dir, dirs_exist_ok=True)
        shutil.copy(EXE, self.dir / "Quillmark.exe")
        self.local = base / "local"
        # Wine sets ProgramFiles for every process from its registry, so the
        # fake Edge stands in the third place the fallback looks: LOCALAPPDATA.
        self.edge = self.local / "Microsoft" / "Edge" / "Application" / "msedge.exe"
        self.edge.parent.mkdir(parents=True)
        shutil.copy(FAKES / "fakebrowser.exe", self.edge)
        self.procs = []

    @property
    def data_dir(self):
        return self.local / "Quillmark"

    def start(self, *flags, env=None, exe=None):
        """exe: the program's Windows path when not the folder's own under Z:."""
        vars_ = {"LOCALAPPDATA": winpath(self.local)}
        vars_.update(env or {})
        cmd = ["wine", str(FAKES / "runwith.exe")] + [f"{k}={v}" for k, v in vars_.items()]
        cmd += ["--", exe or winpath(self.dir / "Quillmark.exe")] + list(flags)
        # What Wine itself says (a crash's report among it) stays beside the run.
        with open(self.base / f"wine-{len(self.procs)}.err", "wb") as err:
            p = subprocess.Popen(cmd, env=self.env, stdout=subprocess.DEVNULL, stderr=err)
        self.procs.append(p)
        return p

    def browser_runs(self):
        f = Path(str(self.edge) + ".args")
        if not f.exists():
            return []
        runs = []
        for line in f.read_text("utf-8").splitlines():
            if line.startswith("--- "):
                runs.append([])
            elif runs:
                runs[-1].append(line)
        return runs

    def wait_browser(self, n=1, timeout=60):
        runs = wait_until(lambda: len(self.browser_runs()) >= n and self.browser_runs(), timeout)
        if not runs or len(runs) < n:
            rc = self.procs[-1].poll() if self.procs else None
            state = "still running" if rc is None else f"ended with exit code {rc}"
            pytest.fail(f"the browser was not started; the program is {state}")
        args = runs[n - 1]
        m = re.match(r"--app=http://127\.0\.0\.1:(\d+)/Quillmark\.html\?t=([0-9a-f]{32})", args[0])
        assert m, args
        self.port, self.token = int(m.group(1)), m.group(2)
        return args

    def webview(self, where="bin", cfg=""):
        """Puts the test loader beside the notebook ("app\\bin") or in the data folder."""
        folder = self.dir / "app" / "bin" if where == "bin" else self.data_dir
        return FakeWebView(folder / "WebView2Loader.dll", cfg)

    def wait_page_address(self, wv, timeout=30):
        """The page address the main view navigated to; sets port and token."""
        nav = wv.wait_call("Navigate", timeout=timeout, view=1)
        m = re.match(r"http://127\.0\.0\.1:(\d+)/Quillmark\.html\?t=([0-9a-f]{32})$", nav["uri"])
        assert m, nav
        self.port, self.token = int(m.group(1)), m.group(2)
        return nav["uri"]

    def handoff(self):
        Path(str(self.edge) + ".handoff").touch()

    def leave(self):
        if self.edge.parent.exists():
            Path(str(self.edge) + ".leave").touch()

    def get(self, path, token=True, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        if token:
            path += ("&" if "?" in path else "?") + "t=" + self.token
        conn.request("GET", path, headers=headers or {})
        r = conn.getresponse()
        body = r.read()
        conn.close()
        return r.status, dict(r.getheaders()), body

    def stream(self):
        return Stream(self.port, self.token)

    def log(self, name="quillmark.log"):
        f = self.data_dir / name
        return f.read_text("utf-8") if f.exists() else ""

    def probe(self, *args):
        try:
            out = subprocess.run(["wine", str(FAKES / "probe.exe")] + list(args), env=self.env,
                                 capture_output=True, timeout=20)
        except subprocess.TimeoutExpired:
            return ""
        return out.stdout.decode("utf-8", "replace")

    def window(self, cls):
        """The probe's view of the first window of class cls, or None when the
        probe gave no answer (a probe run can time out on a loaded machine)."""
        try:
            return json.loads(self.probe("window", cls))
        except ValueError:
            return None

    def stop(self):
        self.leave()
        subprocess.run(["wineserver", "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, stderr=subprocess.DEVNULL, timeout=30)
        persistent_server(self.env)
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()


class FakeWebView:
    """The test loader library (tests/fakes/fakewebview2.cpp) placed where the
    program looks for WebView2Loader.dll: its call record, its configuration
    and its command file."""

    def __init__(self, path, cfg=""):
        self.path = Path(path)
        self.path.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(FAKES / "fakewebview2.dll", self.path)
        Path(str(self.path) + ".cfg").write_text(cfg)

    def calls(self, name=None):
        f = Path(str(self.path) + ".calls")
        if not f.exists():
            return []
        out = []
        for line in f.read_text("utf-8").splitlines():
            if line.strip():
                c = json.loads(line)
                if name is None or c["call"] == name:
                    out.append(c)
        return out

    def wait_call(self, name, n=1, timeout=30, **match):
        def found():
            got = [c for c in self.calls(name) if all(c.get(k) == v for k, v in match.items())]
            return got if len(got) >= n else None
        got = wait_until(found, timeout)
        assert got, f"no {name} {match} in {[c['call'] for c in self.calls()]}"
        return got[n - 1]

    def command(self, *fields):
        with open(str(self.path) + ".cmd", "a", encoding="utf-8") as f:
            f.write("\t".join(str(x) for x in fields) + "\n")


@pytest.fixture
def notebook(request, wine_env):
    made = []

    def make(**kw):
        nb = Notebook(E2E / "runs" / f"{request.node.name}-{len(made)}", wine_env, **kw)
        made.append(nb)
        return nb

    request.node.qm_notebooks = made
    yield make
    if made:
        made[0].stop()


def _tail(path, lines):
    try:
        text = Path(path).read_text("utf-8", "replace")
    except OSError:
        return None
    return "\n".join(text.splitlines()[-lines:])


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item, call):
    """A failing test's report carries what its runs wrote: the program's log
    and what Wine said, so a failure seen only in CI can be read there."""
    outcome = yield
    rep = outcome.get_result()
    if not rep.failed:
        return
    made = getattr(item, "qm_notebooks", [])
    for i, nb in enumerate(made):
        for f in sorted(nb.data_dir.glob("*.log")) + sorted(nb.base.glob("wine-*.err")):
            text = _tail(f, 80)
            if text:
                rep.sections.append((f"run {i}: {f.name} (last 80 lines)", text))
    if made and call.when == "call":
        # A message box waits for a click nobody gives; Wine's processes show what still runs.
        rep.sections.append(("message boxes open", made[0].probe("dialogs") or "(none)"))
        ps = subprocess.run(["ps", "-eo", "pid,etime,stat,args"], capture_output=True, text=True).stdout
        rep.sections.append(("Windows processes", "\n".join(l for l in ps.splitlines() if ".exe" in l)))


SHELL_FOLDERS = E2E / "shell"


_moved_shell_folders = set()


def set_shell_folder(env, name, path):
    """Points a user shell folder at path; Wine reads it at once.
    A test that moves one gets it back after the test."""
    if Path(path) != SHELL_FOLDERS / name:
        _moved_shell_folders.add(name)
    set_shell_folders(env, {name: path})


@pytest.fixture(scope="session", autouse=True)
def shell_folders_session(wine_env):
    """In a fresh prefix the Desktop is the Linux home folder: every start would
    leave its shortcuts there. The Desktop and the Start menu's Programs are
    folders of the e2e build instead."""
    set_shell_folders(wine_env, {name: SHELL_FOLDERS / name for name in ("Desktop", "Programs")})


@pytest.fixture(autouse=True)
def shell_folders(shell_folders_session, wine_env):
    """The Desktop and Programs folders, emptied for each test."""
    folders = {}
    for name in ("Desktop", "Programs"):
        d = SHELL_FOLDERS / name
        shutil.rmtree(d, ignore_errors=True)
        d.mkdir(parents=True)
        folders[name] = d
    yield folders
    for name in sorted(_moved_shell_folders):
        set_shell_folder(wine_env, name, SHELL_FOLDERS / name)
    _moved_shell_folders.clear()


class Asked(list):
    """The paths a test server was asked for, in order; at holds (the moment
    on the time.time() clock, path) of each."""

    def __init__(self):
        super().__init__()
        self.at = []


def release_host(wine_env, tmp_path, files):
    """The recorder's release host of the test tree (https://localhost:47990,
    a fixed port: the build setting names it) serving files (path -> bytes;
    404 for any other path), its test authority made a trusted root of the
    Wine prefix. A generator: yields the Asked list, then stops the server."""
    import hashlib
    import http.server
    import ssl
    import sys
    sys.path.insert(0, str(ROOT / "tests" / "server"))
    import https_rig

    d = str(tmp_path)
    https_rig.make_ca(d, "ca", "/O=Quillmark Teste/CN=Quillmark Teste Raiz")
    https_rig.make_leaf(d, "server", "/CN=localhost", "ca",
                        "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                        "extendedKeyUsage=serverAuth\n")
    der = subprocess.run(["openssl", "x509", "-in", f"{d}/ca.pem", "-outform", "DER"], capture_output=True,
                         check=True).stdout
    blob = (32).to_bytes(4, "little") + (1).to_bytes(4, "little") + len(der).to_bytes(4, "little") + der
    key = "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + hashlib.sha1(der).hexdigest().upper()
    subprocess.run(["wine", "reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex(), "/f"],
                   env=wine_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    asked = Asked()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            asked.at.append((time.time(), self.path))
            asked.append(self.path)
            body = files.get(self.path)
            self.send_response(200 if body is not None else 404)
            body = body if body is not None else b"nada"
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(f"{d}/server.pem", f"{d}/server.key")
    try:
        srv = https_rig.Server(("127.0.0.1", 47990), Handler)
    except OSError as e:
        pytest.fail(f"port 47990 (the test tree's release host) is taken: {e}")
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    yield asked
    srv.shutdown()
    srv.server_close()


@pytest.fixture
def ffmpeg_release(wine_env, tmp_path):
    """The release host serving the real ffmpeg zipped as the build repository
    publishes it, its checksum list and an empty latest-release document.
    Yields the list of paths requested."""
    import hashlib
    import io
    import zipfile

    real = BUILD / "deps" / "ffmpeg-win32-x64-4.1.0" / "ffmpeg.exe"
    if not real.exists():
        pytest.fail("the real ffmpeg is missing: run scripts/setup.d/60-ffmpeg")
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.write(real, "ffmpeg-master-latest-win64-lgpl/bin/ffmpeg.exe")
    archive = out.getvalue()
    folder = "/BtbN/FFmpeg-Builds/releases/download/latest/"
    files = {
        folder + "ffmpeg-master-latest-win64-lgpl.zip": archive,
        folder + "checksums.sha256": (f"{'1' * 64}  ffmpeg-master-latest-win64-gpl.zip\n"
                                      f"{hashlib.sha256(archive).hexdigest()}  ffmpeg-master-latest-win64-lgpl.zip\n"
                                      ).encode(),
        "/repos/BtbN/FFmpeg-Builds/releases/latest": b'{"assets":[]}',
    }
    yield from release_host(wine_env, tmp_path, files)


@pytest.fixture
def empty_release(wine_env, tmp_path):
    """The release host with nothing on it: every request is answered 404.
    Yields the Asked list of requests with their moments."""
    yield from release_host(wine_env, tmp_path, {})


@pytest.fixture
def sound_server():
    """A PulseAudio server of the test's own: a null sink whose monitor is the
    default source, so that what is played into it is what the microphone
    records. Yields the variables that point Wine and paplay at it."""
    import tempfile
    for tool in ("pulseaudio", "paplay"):
        if not shutil.which(tool):
            pytest.fail(f"{tool} is missing: run scripts/setup.d/70-sound")
    d = Path(tempfile.mkdtemp(prefix="qmpa-"))
    sock = d / "native"
    script = d / "qm.pa"
    script.write_text(f"load-module module-native-protocol-unix auth-anonymous=1 socket={sock}\n"
                      "load-module module-null-sink sink_name=qmnull\n"
                      "set-default-sink qmnull\n"
                      "set-default-source qmnull.monitor\n")
    env = dict(os.environ, HOME=str(d), XDG_RUNTIME_DIR=str(d))
    env.pop("PULSE_SERVER", None)
    with open(d / "pulseaudio.log", "w") as log:
        p = subprocess.Popen(["pulseaudio", "-n", "-F", str(script), "--daemonize=no", "--exit-idle-time=-1"],
                             env=env, stdout=log, stderr=log)
    try:
        assert wait_until(lambda: sock.exists() or p.poll() is not None, 15) and p.poll() is None, \
            (d / "pulseaudio.log").read_text()
        yield {"PULSE_SERVER": f"unix:{sock}"}
    finally:
        p.terminate()
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        shutil.rmtree(d, ignore_errors=True)
