"""Signed updates on Quillmark.exe under Wine: the update window, the pending
program swapped in at start, the repair from a local HTTPS site, and the
fetch proxy against a loopback upstream (127.0.0.2 counts as public in test
trees)."""

import hashlib
import http.client
import http.server
import json
import shutil
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
from pathlib import Path

import pytest

from conftest import FAKES, ROOT, WIN, wait_until

# Signed the way a publisher signs a release (scripts/sign-release).
sys.path.insert(0, str(ROOT / "scripts"))
import releasesign  # noqa: E402

KEY_PEM = WIN / "test-keys" / "update.pem"
SIGN_RELEASE = ROOT / "scripts" / "sign-release"


def envelope(manifest, key_pem=KEY_PEM):
    return releasesign.envelope(releasesign.load_key(key_pem), manifest)


def exe_sig(data):
    return releasesign.exe_signature(releasesign.load_key(KEY_PEM), data)


def sha(b):
    return hashlib.sha256(b).hexdigest()


def new_program(size=(1 << 20) + 4096):
    """The recording fake browser, padded past 1 MiB (the padding is an overlay)."""
    data = (FAKES / "fakebrowser.exe").read_bytes()
    return data + b"\0" * max(0, size - len(data))


def post(nb, path, body, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", nb.port, timeout=120)
    h = {"X-OV-Token": nb.token}
    h.update(headers or {})
    conn.request("POST", path, body=body, headers=h)
    r = conn.getresponse()
    data = r.read()
    conn.close()
    return r.status, dict(r.getheaders()), data


def started(nb):
    nb.start()
    nb.wait_browser()
    return nb


# --- the update window -------------------------------------------------------

def test_allow_opens_the_window_for_the_listed_files(notebook):
    nb = started(notebook())
    body = b"console.log('nova')\n"
    sig_text = exe_sig(new_program())
    man = {"version": "2.4.0", "files": [{"p": "App/Novo.js", "h": sha(body).upper()}],
           "exe": {"p": "Quillmark.exe", "h": sha(new_program()), "sig": sig_text}}
    # Before the window: refused.
    assert post(nb, "/api/write?path=app/novo.js", body)[0] == 403
    st, _, text = post(nb, "/api/update/allow", envelope(man))
    assert (st, text) == (200, b'{"ok":true}\n')
    assert (nb.data_dir / "versao-instalada.txt").read_text() == "2.4.0"
    assert post(nb, "/api/write?path=app/novo.js", body)[0] == 200
    assert (nb.dir / "app" / "novo.js").read_bytes() == body
    st, _, text = post(nb, "/api/write?path=app/novo.js", b"outro")
    assert (st, text.decode()) == (403, "arquivo diferente da atualização assinada\n")
    assert post(nb, "/api/write?path=app/fora.js", body)[0] == 403
    assert post(nb, "/api/write?path=Quillmark-novo.exe.sig", sig_text.encode())[0] == 200
    assert post(nb, "/api/write?path=Quillmark-novo.exe.sig", (sig_text + "\n").encode())[0] == 403
    # Bad signature, older version.
    bad = json.loads(envelope(man))
    bad["Payload"] += "="
    assert post(nb, "/api/update/allow", json.dumps(bad))[:1] == (403,)
    st, _, text = post(nb, "/api/update/allow", envelope({"version": "2.3.9", "files": []}))
    assert (st, text.decode()) == (409, "versão mais antiga que a instalada\n")
    assert wait_until(lambda: "atualização recusada: versão 2.3.9 é mais velha que 2.4.0" in nb.log(), 10)


def test_a_write_whose_replace_fails_leaves_no_temporary_file(notebook):
    # The running program cannot be replaced: the write fails and takes its
    # temporary file away; the program file stays as it was.
    nb = started(notebook())
    body = b"programa novo"
    man = {"version": "2.4.0", "files": [{"p": "Quillmark.exe", "h": sha(body)}]}
    assert post(nb, "/api/update/allow", envelope(man))[0] == 200
    old = (nb.dir / "Quillmark.exe").read_bytes()
    st, _, text = post(nb, "/api/write?path=Quillmark.exe", body)
    assert st == 500, text
    assert not (nb.dir / "Quillmark.exe.tmp-ov").exists()
    assert (nb.dir / "Quillmark.exe").read_bytes() == old


def test_pending_program_is_swapped_in_and_restarted(notebook):
    nb = notebook()
    prog = new_program()
    (nb.dir / "Quillmark-novo.exe").write_bytes(prog)
    (nb.dir / "Quillmark-novo.exe.sig").write_text(exe_sig(prog))
    (nb.dir / "Quillmark.exe.handoff").touch()  # the new program records its start and ends
    nb.start("--bandeja", "dois termos")
    args = wait_until(lambda: (nb.dir / "Quillmark.exe.args").exists()
                      and (nb.dir / "Quillmark.exe.args").read_text("utf-8"), 60)
    assert args == "--- 3\n--bandeja\ndois termos\n--pos-update\n"
    assert (nb.dir / "Quillmark.exe").read_bytes() == prog
    assert (nb.dir / "Quillmark-velho.exe").exists()
    assert not (nb.dir / "Quillmark-novo.exe").exists()
    assert not (nb.dir / "Quillmark-novo.exe.sig").exists()
    assert "atualização: programa novo instalado, reabrindo" in nb.log()


@pytest.mark.parametrize("case", ["bad-signature", "short", "no-sig", "renamed"])
def test_pending_program_refusals(notebook, case):
    nb = notebook()
    prog = new_program()
    old = (nb.dir / "Quillmark.exe").read_bytes()
    exe = nb.dir / "Quillmark.exe"
    if case == "short":
        prog = new_program((1 << 20) - 1)[: (1 << 20) - 1]
    (nb.dir / "Quillmark-novo.exe").write_bytes(prog)
    if case == "bad-signature":
        (nb.dir / "Quillmark-novo.exe.sig").write_text(exe_sig(prog + b"x"))
    elif case != "no-sig":
        (nb.dir / "Quillmark-novo.exe.sig").write_text(exe_sig(prog))
    (nb.dir / "Quillmark-velho.exe").write_bytes(b"anterior")
    if case == "renamed":
        exe = nb.dir / "Caderno.exe"
        shutil.move(nb.dir / "Quillmark.exe", exe)
    nb.start(exe="Z:" + str(exe.resolve()).replace("/", "\\"))
    nb.wait_browser()  # the current program runs on
    assert exe.read_bytes() == old
    assert not (nb.dir / "Quillmark-velho.exe").exists()
    pending = (nb.dir / "Quillmark-novo.exe").exists()
    if case in ("bad-signature", "short"):
        assert not pending and not (nb.dir / "Quillmark-novo.exe.sig").exists()
        assert "atualização: programa novo sem assinatura válida — descartado" in nb.log()
    else:
        assert pending


# --- repair from a local HTTPS site -----------------------------------------

class Site:
    """An HTTPS site on 127.0.0.1 with a throwaway certificate (Schannel under
    Wine takes any certificate; the unit tests check the authority)."""

    def __init__(self, tmp):
        self.files = {}
        self.asked = []
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", f"{tmp}/k.pem", "-out", f"{tmp}/c.pem", "-subj", "/CN=localhost"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        site = self

        class H(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                site.asked.append(path)
                st, body = site.files.get(path, (404, b"nada"))
                self.send_response(st)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass

        self.httpd = socketserver.ThreadingTCPServer(("127.0.0.1", 0), H)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(f"{tmp}/c.pem", f"{tmp}/k.pem")
        self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()


@pytest.fixture
def site(tmp_path):
    s = Site(tmp_path)
    yield s
    s.close()


def test_repair_from_the_signed_manifest(notebook, site):
    nb = notebook()
    base = f"https://localhost:{site.port}/rel"
    (nb.dir / "app" / "config.js").write_text(f'window.CFG = {{"url": "{base}/latest.json"}};\n')
    (nb.dir / "app" / "a.js").write_text("a-velho")
    files = {"app/a.js": b"a-novo", "app/b.js": b"b-novo", "Quillmark.html": (nb.dir / "Quillmark.html").read_bytes(),
             "app/config.js": (nb.dir / "app" / "config.js").read_bytes()}
    man = {"version": "2.5.0", "base": "./r",
           "files": [{"p": "app/config.js", "h": sha(files["app/config.js"])}]
           + [{"p": p, "h": sha(b)} for p, b in files.items() if p != "app/config.js"]
           + [{"p": "data/x.json", "h": sha(b"x")}]}
    site.files["/rel/latest.json"] = (200, envelope(man).encode())
    for p, b in files.items():
        site.files["/rel/r/" + p] = (200, b)
    started(nb)
    st, _, text = post(nb, "/api/integrity/repair", b"")
    got = json.loads(text)
    assert st == 200 and got == {"ok": True, "fixed": ["app/a.js", "app/b.js"], "version": "2.5.0", "exe": False}
    assert (nb.dir / "app" / "a.js").read_bytes() == b"a-novo"
    assert "/rel/r/data/x.json" not in site.asked
    assert "reparo: ok, versão 2.5.0 arquivos: app/a.js, app/b.js" in nb.log()

    # A failed second download of three changes nothing.
    (nb.dir / "app" / "a.js").write_text("a-velho")
    (nb.dir / "app" / "b.js").write_text("b-velho")
    site.files["/rel/r/app/b.js"] = (404, b"")
    got = json.loads(post(nb, "/api/integrity/repair", b"")[2])
    assert got == {"ok": False, "fixed": None, "version": "2.5.0", "exe": False,
                   "error": "app/b.js: site respondeu 404"}
    assert (nb.dir / "app" / "a.js").read_text() == "a-velho"

    # An older manifest fails before any download.
    site.files["/rel/latest.json"] = (200, envelope({"version": "2.4.0", "files": man["files"]}).encode())
    got = json.loads(post(nb, "/api/integrity/repair", b"")[2])
    assert got["error"] == "a versão do site é mais velha que a instalada"

    # A signed executable is staged for the next start.
    prog = new_program()
    site.files["/rel/latest.json"] = (200, envelope({"version": "2.5.0", "files": [], "exe": {
        "p": "bin/Quillmark.exe", "h": sha(prog), "sig": exe_sig(prog)}}).encode())
    site.files["/rel/bin/Quillmark.exe"] = (200, prog)  # no "base": the manifest's own folder
    got = json.loads(post(nb, "/api/integrity/repair", b"")[2])
    assert got["ok"] and got["exe"]
    assert (nb.dir / "Quillmark-novo.exe").read_bytes() == prog


def test_repair_refuses_inside_a_zip_folder(notebook, site):
    nb = notebook(folder="Caderno.zip")
    started(nb)
    got = json.loads(post(nb, "/api/integrity/repair", b"")[2])
    assert got == {"ok": False, "fixed": None, "version": "", "exe": False, "error": "aberto de dentro do zip"}


# --- what a publisher signs with scripts/sign-release --------------------------

def sign_release(*args):
    return subprocess.run([sys.executable, str(SIGN_RELEASE), *map(str, args)], capture_output=True, text=True)


def test_sign_release_output_is_what_the_program_accepts(notebook, site, tmp_path):
    nb = notebook()
    rel = tmp_path / "rel"
    files = {"app/a.js": b"a-novo", "app/voz/qmvoz-base.exe": b"worker", "Quillmark.html": b"<p>nova</p>"}
    for p, b in files.items():
        (rel / p).parent.mkdir(parents=True, exist_ok=True)
        (rel / p).write_bytes(b)
    prog = new_program()
    (rel / "Quillmark.exe").write_bytes(prog)

    # A key other than the one the program was built with: refused, nothing written.
    other = tmp_path / "other.pem"
    subprocess.run([sys.executable, str(ROOT / "scripts" / "update-key.py"), "gen", str(other)], check=True,
                   stdout=subprocess.DEVNULL)
    r = sign_release("--key", other, "--build", WIN, "--version", "2.6.0", rel)
    assert r.returncode != 0 and "is not the update key" in r.stderr
    assert not (rel / "latest.json").exists() and not (rel / "Quillmark.exe.sig").exists()

    r = sign_release("--key", KEY_PEM, "--build", WIN, "--version", "2.6.0", rel)
    assert r.returncode == 0, r.stderr
    latest = (rel / "latest.json").read_bytes()
    sig_text = (rel / "Quillmark.exe.sig").read_text()
    # Published as the manifest's folder: latest.json beside the files.
    site.files["/up/latest.json"] = (200, latest)
    for p, b in list(files.items()) + [("Quillmark.exe", prog)]:
        site.files["/up/" + p] = (200, b)
    (nb.dir / "app" / "config.js").write_text(f'window.CFG = {{"url": "https://localhost:{site.port}/up/latest.json"}};\n')
    started(nb)

    # Made the same way with the other key: the program refuses it.
    other_env = envelope({"version": "2.6.0", "files": []}, key_pem=other)
    st, _, text = post(nb, "/api/update/allow", other_env)
    assert (st, text.decode()) == (403, "assinatura inválida\n")

    got = json.loads(post(nb, "/api/integrity/repair", b"")[2])
    assert got == {"ok": True, "fixed": ["Quillmark.html", "app/a.js", "app/voz/qmvoz-base.exe"], "version": "2.6.0",
                   "exe": True}
    assert (nb.dir / "app" / "voz" / "qmvoz-base.exe").read_bytes() == b"worker"
    assert (nb.dir / "Quillmark-novo.exe").read_bytes() == prog
    assert (nb.dir / "Quillmark-novo.exe.sig").read_text() == sig_text

    # The page's road: the same envelope opens the update window for the same files and the signature text.
    st, _, text = post(nb, "/api/update/allow", latest)
    assert (st, text) == (200, b'{"ok":true}\n')
    assert post(nb, "/api/write?path=Quillmark-novo.exe.sig", sig_text.encode())[0] == 200
    assert post(nb, "/api/write?path=app/a.js", b"a-novo")[0] == 200


# --- the fetch proxy ---------------------------------------------------------

class Upstream:
    def __init__(self, host="127.0.0.2"):
        up = self

        class H(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                if self.path.startswith("/vai"):
                    self.send_response(302)
                    self.send_header("Location", self.path[len("/vai"):] or "/")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif self.path.startswith("/status/"):
                    self.send_response(int(self.path.split("/")[2]))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif self.path == "/grande":
                    self.send_response(200)
                    self.send_header("Content-Length", "314572801")
                    self.end_headers()
                    self.wfile.write(b"z" * 1024)
                else:
                    body = b"dados do arquivo"
                    self.send_response(200)
                    self.send_header("Content-Type", "text/csv")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)

            def log_message(self, *a):
                pass

        class Server(socketserver.ThreadingTCPServer):
            address_family = socket.AF_INET6 if ":" in host else socket.AF_INET

        self.httpd = Server((host, 0), H)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()


def test_fetch_refusals_redirects_and_headers(notebook):
    up = Upstream()
    nb = started(notebook())
    base = f"http://127.0.0.2:{up.port}"

    def fetch(url):
        st, h, body = post(nb, "/api/fetch", json.dumps({"url": url}))
        return st, h, body.decode("utf-8", "replace")

    st, h, body = fetch(base + "/vai/pasta/planilha%20nova.csv")
    assert (st, body) == (200, "dados do arquivo")
    assert h["Content-Type"] == "text/csv" and h["X-Qm-Name"] == "planilha%20nova.csv"
    assert h["X-Qm-Url"] == base + "/pasta/planilha%20nova.csv"
    assert h["Content-Security-Policy"] == "sandbox" and h["X-Content-Type-Options"] == "nosniff"
    lan = "endereço da rede local bloqueado por segurança\n"
    for url, want in [
        ("http://127.1/", (400, lan)),
        ("http://2130706433/", (400, lan)),
        ("http://[::ffff:127.0.0.1]/", (400, lan)),
        ("http://localhost/", (400, "endereço local bloqueado por segurança\n")),
        ("ftp://exemplo.com/", (400, "link inválido (precisa começar com https://)\n")),
        (base + f"/vaihttp://localhost:{nb.port}/api/info", (502, lan)),
        (base + "/status/401", (502, "o site pediu login — deixe o arquivo como \"Qualquer pessoa com o link\" "
                                     "e tente de novo\n")),
        (base + "/status/403", (502, "o site pediu login — deixe o arquivo como \"Qualquer pessoa com o link\" "
                                     "e tente de novo\n")),
        (base + "/status/404", (502, "o site respondeu 404 (link quebrado ou privado)\n")),
        (base + "/grande", (413, "arquivo grande demais (mais de 300 MB)\n")),
    ]:
        st, _, body = fetch(url)
        assert (st, body) == want, url


def has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@pytest.mark.skipif(not has_ipv6_loopback(), reason="this machine has no ::1")
def test_fetch_from_an_ipv6_literal(notebook):
    # ::1 counts as public in test trees, as 127.0.0.2 does for IPv4.
    up = Upstream("::1")
    nb = started(notebook())
    base = f"http://[::1]:{up.port}"
    st, h, body = post(nb, "/api/fetch", json.dumps({"url": base + "/vai/pasta/planilha.csv"}))
    assert (st, body) == (200, b"dados do arquivo")
    assert h["X-Qm-Name"] == "planilha.csv" and h["X-Qm-Url"] == base + "/pasta/planilha.csv"
