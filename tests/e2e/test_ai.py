"""The local AI runtime as the page meets it: status, installation roads and
the reverse proxy, against the fake runtime on 127.0.0.1:11434."""

import http.client
import json
import shutil
import socket
import subprocess
import threading
import time
from pathlib import Path

import pytest

from conftest import FAKES, wait_until

PORT = 11434


def port_taken():
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", PORT)) == 0


class FakeRuntime:
    """fakeollama.exe copied to exe_path, with its script and its log beside it."""

    def __init__(self, env, exe_path, script=None):
        self.env = env
        self.exe = Path(exe_path)
        self.exe.parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(FAKES / "fakeollama.exe", self.exe)
        Path(str(self.exe) + ".json").write_text(json.dumps(script or {}), "utf-8")
        self.proc = None

    def serve(self):
        self.proc = subprocess.Popen(["wine", str(self.exe), "serve"], env=self.env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert wait_until(port_taken, 30), "the fake runtime did not start"

    def entries(self):
        f = Path(str(self.exe) + ".log")
        if not f.exists():
            return []
        return [json.loads(l) for l in f.read_text("utf-8").splitlines() if l.strip()]

    def requests(self, path=None):
        return [e for e in self.entries() if "method" in e and (path is None or e["target"].startswith(path))]

    def quit(self):
        if port_taken():
            try:
                c = http.client.HTTPConnection("127.0.0.1", PORT, timeout=5)
                c.request("GET", "/quit")
                c.getresponse().read()
            except OSError:
                pass
        wait_until(lambda: not port_taken(), 10)


@pytest.fixture
def runtime_port():
    """Port 11434 must be free: a runtime already there would answer for the fake."""
    if port_taken():
        pytest.fail("port 11434 is taken: the AI tests need it for the fake runtime")
    yield
    if port_taken():
        c = http.client.HTTPConnection("127.0.0.1", PORT, timeout=5)
        try:
            c.request("GET", "/quit")
            c.getresponse().read()
        except OSError:
            pass


class RawRuntime:
    """A program on the runtime's port that answers every request's head with
    the same bytes (set by the test) and then holds the connection."""

    def __init__(self, answer):
        self.answer = answer
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", PORT))
        self.listener.listen(16)
        self.listener.settimeout(0.2)
        self.conns = []
        self.stopped = False
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopped:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                continue
            self.conns.append(conn)
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _answer(self, conn):
        head = b""
        try:
            while b"\r\n\r\n" not in head:
                part = conn.recv(65536)
                if not part:
                    return
                head += part
            conn.sendall(self.answer)
        except OSError:
            pass  # the program gave up reading

    def close(self):
        self.stopped = True
        self.thread.join()
        for c in self.conns:
            c.close()
        self.listener.close()


def call(nb, method, path, body=None, headers=None, token=True):
    conn = http.client.HTTPConnection("127.0.0.1", nb.port, timeout=30)
    if token:
        path += ("&" if "?" in path else "?") + "t=" + nb.token
    conn.request(method, path, body=body, headers=headers or {})
    r = conn.getresponse()
    data = r.read()
    conn.close()
    return r.status, {k.lower(): v for k, v in r.getheaders()}, data


def progress(nb):
    return json.loads(call(nb, "GET", "/api/ai/progress")[2])


def wait_install(nb, timeout=90):
    # The installation runs on a task of its own: it may not have begun yet.
    assert wait_until(lambda: (p := progress(nb))["stage"] and not p["running"], timeout), progress(nb)
    return progress(nb)


def test_status_and_proxy(notebook, wine_env, runtime_port):
    nb = notebook()
    fake = FakeRuntime(wine_env, nb.base / "fake" / "ollama.exe", {
        "tags": {"models": [{"name": "qwen3:4b"}, {"name": "llama3:8b"}]},
        "chat": {"lines": ['{"message":{"content":"Olá"}}', '{"message":{"content":" mesa"}}', '{"done":true}'],
                 "gapMs": 700},
    })
    fake.serve()
    nb.start()
    nb.wait_browser()

    status, headers, body = call(nb, "GET", "/api/ai/status")
    assert status == 200 and headers["content-type"] == "application/json; charset=utf-8"
    assert body == (b'{"installed":true,"running":true,"models":["qwen3:4b","llama3:8b"],"progress":'
                    b'{"running":false,"stage":"","msg":"","pct":0,"error":"","done":false,"model":""}}\n')

    # Target, headers, status and body through the proxy.
    status, headers, body = call(nb, "GET", "/api/ollama/api/tags?b=2&a=%20x", headers={
        "Origin": f"http://127.0.0.1:{nb.port}", "Referer": f"http://127.0.0.1:{nb.port}/Quillmark.html?t={nb.token}",
        "Cookie": "sessao=1", "X-OV-Token": nb.token, "X-Pagina": "sim"})
    assert status == 200
    assert json.loads(body) == {"models": [{"name": "qwen3:4b"}, {"name": "llama3:8b"}]}
    assert headers["content-type"] == "application/json; charset=utf-8"
    got = fake.requests("/api/tags?")[-1]
    assert got["target"] == "/api/tags?a=+x&b=2"
    assert got["headers"]["Host"] == "127.0.0.1:11434"
    assert got["headers"]["X-Pagina"] == "sim"
    for gone in ("Origin", "Referer", "Cookie", "X-OV-Token"):
        assert gone not in got["headers"]
    assert nb.token not in json.dumps(fake.entries())
    # The raw path goes up as sent.
    assert call(nb, "GET", "/api/ollama/api/x%3Fy%2Fz%20")[0] == 404
    assert fake.requests("/api/x")[-1]["target"] == "/api/x%3Fy%2Fz%20"

    # A streamed answer: each line arrives while the stream is still open.
    conn = http.client.HTTPConnection("127.0.0.1", nb.port, timeout=30)
    t0 = time.monotonic()
    conn.request("POST", "/api/ollama/api/chat?t=" + nb.token, body=b'{"model":"qwen3:4b","stream":true}',
                 headers={"Content-Type": "application/json"})
    r = conn.getresponse()
    assert r.status == 200 and r.getheader("X-Fake") == "ollama"
    assert r.getheader("Content-Type") == "application/x-ndjson"
    r.fp.readline()  # the chunk's size line
    line = r.fp.readline()
    t1 = time.monotonic()
    assert line == b'{"message":{"content":"Ol\xc3\xa1"}}\n'
    assert t1 - t0 < 1.2, "the first line waited for the rest of the answer"
    conn.close()
    assert fake.requests("/api/chat")[-1]["body"] == '{"model":"qwen3:4b","stream":true}'

    # Without the token: refused before the runtime sees anything.
    n = len(fake.requests())
    assert call(nb, "GET", "/api/ollama/api/tags", token=False)[0] == 403
    assert len(fake.requests()) == n

    # Nothing upstream.
    fake.quit()
    status, headers, body = call(nb, "GET", "/api/ollama/api/tags")
    assert (status, body) == (502, "o motor de IA não respondeu\n".encode())
    assert headers["content-type"] == "text/plain; charset=utf-8"
    body = json.loads(call(nb, "GET", "/api/ai/status")[2])
    assert body["running"] is False and body["models"] is None and body["installed"] is False


def test_install_with_running_runtime_falls_back(notebook, wine_env, runtime_port):
    nb = notebook()
    fake = FakeRuntime(wine_env, nb.base / "fake" / "ollama.exe", {"pulls": {
        "qwen3.5:4b": {"lines": ['{"status":"pulling manifest"}', '{"error":"file does not exist"}']},
        "qwen3:4b": {"lines": ['{"status":"pulling","total":4194304,"completed":2621440}', '{"status":"success"}']},
    }})
    fake.serve()
    nb.start()
    nb.wait_browser()
    assert call(nb, "POST", "/api/ai/install", body=b"{}")[2] == b'{"ok":true}\n'
    p = wait_install(nb)
    assert p == {"running": False, "stage": "done", "msg": "IA grátis pronta!", "pct": 100, "error": "",
                 "done": True, "model": "qwen3:4b"}
    pulls = [json.loads(r["body"])["model"] for r in fake.requests("/api/pull")]
    assert pulls == ["qwen3.5:4b", "qwen3:4b"]
    log = nb.log()
    assert "IA: Erro ao baixar o modelo: file does not exist — tentando qwen3:4b" in log
    assert "IA pronta: qwen3.5:4b" in log
    fake.quit()


def test_present_executable_gets_serve_hidden(notebook, wine_env, runtime_port):
    nb = notebook()
    fake = FakeRuntime(wine_env, nb.local / "Programs" / "Ollama" / "ollama.exe")
    nb.start()
    nb.wait_browser()
    assert json.loads(call(nb, "GET", "/api/ai/status")[2])["installed"] is True
    call(nb, "POST", "/api/ai/install", body=b'{"MODEL":"qwen3:4b"}')
    p = wait_install(nb)
    assert p["done"] is True and p["model"] == "qwen3:4b", p
    starts = [e for e in fake.entries() if "argv" in e]
    assert starts == [{"argv": ["serve"], "show": 0, "console": False}]
    fake.quit()


def test_closed_installer_host(notebook, runtime_port):
    nb = notebook()
    nb.start()
    nb.wait_browser()
    call(nb, "POST", "/api/ai/install", body=b'{"model":""}')
    p = wait_install(nb)
    assert p["running"] is False and p["done"] is False and p["stage"] == "install"
    assert p["model"] == "qwen3.5:4b"
    assert p["error"].startswith("Não consegui baixar o Ollama: ") and len(p["error"]) > 30, p
    assert "IA: Não consegui baixar o Ollama: " in nb.log()


def test_overlong_lines_from_the_runtime_are_no_answer(notebook, runtime_port):
    nb = notebook()
    rt = RawRuntime(b"")
    try:
        nb.start()
        nb.wait_browser()
        mib = b"x" * (1 << 20)
        for answer in (b"HTTP/1.1 200 " + mib + b"\r\nContent-Length: 2\r\n\r\nok",
                       b"HTTP/1.1 200 OK\r\nX-Longo: " + mib + b"\r\nContent-Length: 2\r\n\r\nok"):
            rt.answer = answer
            status, _, body = call(nb, "GET", "/api/ai/status")
            assert status == 200
            body = json.loads(body)
            assert body["running"] is False and body["models"] is None
            status, _, body = call(nb, "GET", "/api/ollama/api/tags")
            assert (status, body) == (502, "o motor de IA não respondeu\n".encode())
            # The program goes on serving.
            assert call(nb, "GET", "/api/info")[0] == 200
    finally:
        rt.close()
