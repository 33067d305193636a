#!/usr/bin/env python3
"""Runs one test program beside a local HTTPS server with a test authority.

Usage: https_rig.py [--wine] [--sign PE] [--sign-installer PE] -- program [args...]

Makes a throwaway certificate authority and a server certificate for
127.0.0.1 with the openssl command line, serves the routes below on
127.0.0.1 (a free port) and runs the program with:
  QM_TEST_HTTPS   https://localhost:<port> (the server listens on 127.0.0.1)
  QM_TEST_CA      the authority's certificate (PEM)
  QM_TEST_SIGNED  (with --sign) a folder holding PE copies: unsigned.exe,
                  right.exe (signed by "Fabricante Esperado"), wrong.exe
                  (signed by "Outro Fabricante", whose issuer is named
                  "Fabricante Esperado"), and ca.der.
The recorder's ffmpeg repository o/r lives under /ff/<case>: release
archives at /ff/<case>/o/r/releases/download/<tag>/, the release API at
/ff/<case>/api; cases ok, nolength, nofolder, mismatch (the fixed archive
fails its digest, the latest release's second one passes), allfail, and
real (the ffmpeg.exe named by QM_TEST_FFMPEG).
Package routes (a gallery's zip of the web view loader), each at
/nuget/<kind>/api/v2/package/Microsoft.Web.WebView2: ok (the loader entry is
PAYLOAD among other entries), case (the entry's name in other letters),
none (no such entry), damaged (not a zip), crc (the entry's data altered),
missing (404), tohttp (a redirect to plain HTTP), limit (a good package of
exactly 64 MiB), overlimit (one byte more), overlimitchunked (the same
without a length), and with --sign
signed-right, signed-wrong, signed-none (the entry is right.exe, wrong.exe,
unsigned.exe).
With --sign-installer PE: PE signed by "Ollama" (O and CN, same authority)
served at /download/OllamaSetup.exe, PE unsigned at /unsigned/download/OllamaSetup.exe.
Speech model routes under /voz/: ok.bin (MODEL), altered.bin (MODEL with one
byte changed), nolength.bin (MODEL chunked, no length), missing.bin (404),
flaky/<key>.bin (500 twice per key, then MODEL), tohttp.bin (a redirect to
plain HTTP).
With --wine the program runs under wine and paths are given as Z:\\...
Nothing listens anywhere but 127.0.0.1.
"""
import http.server
import io
import os
import shutil
import socketserver
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

PAYLOAD = bytes((i * 7 + 3) % 251 for i in range(600 * 1024))
MODEL = bytes((i * 13 + 5) % 253 for i in range(900 * 1000))
FLAKY = {}
CHECKSUMS = (
    "# not an entry\n"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef  outro.zip\n"
    "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789 *pacote.zip\n"
    "1111111111111111111111111111111111111111111111111111111111111111  Maiusculo.zip\n"
    "22222222222222222222222222222222  curto.zip\n"
    "3333333333333333333333333333333333333333333333333333333333333333  curto.zip\n"
    "4444444444444444444444444444444444444444444444444444444444444444  tres campos.zip\n"
)


def run(cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


def make_ca(d, name, subject):
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.pem", "-subj", subject,
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])


def make_leaf(d, name, subject, ca, ext):
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{d}/{name}.key",
         "-out", f"{d}/{name}.csr", "-subj", subject])
    with open(f"{d}/{name}.ext", "w") as f:
        f.write(ext)
    run(["openssl", "x509", "-req", "-in", f"{d}/{name}.csr", "-CA", f"{d}/{ca}.pem",
         "-CAkey", f"{d}/{ca}.key", "-CAcreateserial", "-days", "2",
         "-extfile", f"{d}/{name}.ext", "-out", f"{d}/{name}.pem"])


LOADER_ENTRY = "runtimes/win-x64/native/WebView2Loader.dll"
PACKAGE_PATH = "/api/v2/package/Microsoft.Web.WebView2"


def package(entries, method=zipfile.ZIP_DEFLATED):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in entries:
            z.writestr(name, data)
    return out.getvalue()


LOADER_LIMIT = 64 << 20  # the largest package the program takes
BIG_PACKAGES = {}


def big_package(size):
    """A good package of exactly size bytes: the loader entry and a stored
    padding entry (a stored entry adds its data's length and nothing more)."""
    if size not in BIG_PACKAGES:
        def make(pad):
            return package([(LOADER_ENTRY, PAYLOAD), ("content/pad.bin", bytes(pad))], zipfile.ZIP_STORED)
        BIG_PACKAGES[size] = make(size - len(make(0)))
        assert len(BIG_PACKAGES[size]) == size
    return BIG_PACKAGES[size]


def loader_package(kind, signed_dir):
    others = [("Microsoft.Web.WebView2.nuspec", b"<package/>"),
              ("runtimes/win-x86/native/WebView2Loader.dll", b"x86"),
              ("runtimes/win-arm64/native/WebView2Loader.dll", b"arm64")]
    if kind == "ok":
        return package(others + [(LOADER_ENTRY, PAYLOAD), (LOADER_ENTRY.upper(), b"second")])
    if kind == "case":
        return package(others + [("Runtimes/Win-X64/Native/webview2loader.DLL", PAYLOAD)])
    if kind == "none":
        return package(others)
    if kind == "damaged":
        return b"PK\x03\x04 not really a zip" + PAYLOAD[:5000]
    if kind == "crc":
        # Stored, not deflated: one altered byte of the data fails only the CRC.
        data = bytearray(package([(LOADER_ENTRY, PAYLOAD)], zipfile.ZIP_STORED))
        data[30 + len(LOADER_ENTRY) + 1000] ^= 0xFF
        return bytes(data)
    if kind in ("limit", "overlimit", "overlimitchunked"):
        return big_package(LOADER_LIMIT + (0 if kind == "limit" else 1))
    if kind.startswith("signed-") and signed_dir:
        name = {"signed-right": "right.exe", "signed-wrong": "wrong.exe", "signed-none": "unsigned.exe"}[kind]
        with open(os.path.join(signed_dir, name), "rb") as f:
            return package(others + [(LOADER_ENTRY, f.read())])
    return None


FF_ZIP = "ffmpeg-master-latest-win64-lgpl.zip"
FF_ENTRY = "ffmpeg-master-latest-win64-lgpl/bin/ffmpeg.exe"


FF_GOOD = {}


def ff_release(case):
    """The recorder's ffmpeg repository o/r under /ff/<case>: (archives by
    release tag, and the release API's latest-release document)."""
    if "good" not in FF_GOOD:  # made once: a zip's entries carry the time
        FF_GOOD["good"] = package([("ffmpeg-master-latest-win64-lgpl/LICENSE.txt", b"lgpl"),
                    ("ffmpeg-master-latest-win64-lgpl/bin/ffprobe.exe", b"probe"),
                    (FF_ENTRY, PAYLOAD), ("outro/bin/FFMPEG.EXE", b"second")])
        FF_GOOD["nofolder"] = package([("bin/ffmpeg.exe", PAYLOAD)])
    if case == "real" and "real" not in FF_GOOD:
        # The real ffmpeg named by QM_TEST_FFMPEG, zipped as the build
        # repository's archive holds it.
        with open(os.environ["QM_TEST_FFMPEG"], "rb") as f:
            FF_GOOD["real"] = package([(FF_ENTRY, f.read())])
    good = FF_GOOD["real" if case == "real" else "good"]
    archives = {"latest": good}
    doc = {"assets": []}
    if case == "nofolder":
        archives["latest"] = FF_GOOD["nofolder"]
    elif case in ("mismatch", "allfail"):
        archives["latest"] = b"not the archive of the list"
        archives["second"] = good if case == "mismatch" else b"nor this one"
    if "second" in archives:
        doc["assets"] = [{"name": "ffmpeg-n7-win64-lgpl-shared.zip", "browser_download_url": "x"},
                         {"name": "ffmpeg-n7-win64-lgpl.zip",
                          "browser_download_url": f"{Handler.base}/ff/{case}/o/r/releases/download/second/{FF_ZIP}"}]
    return archives, doc


def ff_route(h, p):
    """Serves /ff/<case>/...; False when p is not one of its paths."""
    import hashlib
    import json
    parts = p.split("/")
    if len(parts) < 4 or parts[1] != "ff":
        return False
    case = parts[2]
    rest = "/" + "/".join(parts[3:])
    archives, doc = ff_release(case)
    if rest == "/api/repos/o/r/releases/latest":
        h.send_body(200, json.dumps(doc).encode(), "application/json")
        return True
    prefix = "/o/r/releases/download/"
    if not rest.startswith(prefix):
        return False
    tag, _, name = rest[len(prefix):].partition("/")
    if tag not in archives:
        return False
    # The list gives the good archive's digest where the case serves junk.
    listed = FF_GOOD["good"] if case in ("mismatch", "allfail") else archives[tag]
    if name == "checksums.sha256":
        body = (f"{'0' * 64}  ffmpeg-master-latest-win64-gpl.zip\n"
                f"{hashlib.sha256(listed).hexdigest()}  {FF_ZIP}\n")
        h.send_body(200, body.encode(), "text/plain")
        return True
    if name != FF_ZIP:
        return False
    body = archives[tag]
    if case == "nolength":  # chunked: no length announced
        h.send_response(200)
        h.send_header("Transfer-Encoding", "chunked")
        h.end_headers()
        for i in range(0, len(body), 50000):
            piece = body[i:i + 50000]
            h.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        h.wfile.write(b"0\r\n\r\n")
        return True
    h.send_body(200, body, "application/zip")
    return True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    base = ""
    signed_dir = None
    installer_dir = None

    def log_message(self, *a):
        pass

    def send_body(self, code, body, ctype="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def end_tls(self):
        # A clean end of TLS (close_notify) before the connection closes, so
        # the client sees the end of the body, not a cut connection.
        self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.settimeout(0.3)  # send close_notify, do not wait for the answer
            self.connection.unwrap()
        except (OSError, ValueError):
            pass

    def redirect(self, where):
        body = b"moved"
        self.send_response(302)
        self.send_header("Location", where)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        p = self.path
        if p.startswith("/nuget/") and p.endswith(PACKAGE_PATH):
            kind = p[len("/nuget/"):-len(PACKAGE_PATH)]
            if kind == "tohttp":
                return self.redirect(self.base.replace("https://", "http://") + "/nuget/ok" + PACKAGE_PATH)
            body = loader_package(kind, self.signed_dir)
            if body is None:
                return self.send_body(404, b"nada")
            try:
                if kind.endswith("chunked"):  # no length: the client learns the size while reading
                    self.send_response(200)
                    self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    for i in range(0, len(body), 1 << 20):
                        piece = body[i:i + (1 << 20)]
                        self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                    self.wfile.write(b"0\r\n\r\n")
                    return
                return self.send_body(200, body, "application/zip")
            except (OSError, ValueError):  # a client that refused the package hung up
                self.close_connection = True
                return
        if p.startswith("/hop/"):  # /hop/n: n absolute redirects, then the payload
            n = int(p[5:])
            return self.redirect(f"{self.base}/hop/{n - 1}") if n > 0 else self.send_body(200, b"chegou")
        if p.startswith("/rel/"):  # the same with relative addresses
            n = int(p[5:])
            return self.redirect(f"/rel/{n - 1}") if n > 0 else self.send_body(200, b"chegou")
        if p == "/tohttp":
            return self.redirect(self.base.replace("https://", "http://") + "/hop/0")
        if p == "/hop-then-http":
            return self.redirect(f"{self.base}/tohttp")
        if p == "/echo-header":  # what the client sent as X-Qm-Teste
            return self.send_body(200, self.headers.get("X-Qm-Teste", "").encode(), "text/plain")
        if p in ("/download/OllamaSetup.exe", "/unsigned/download/OllamaSetup.exe") and self.installer_dir:
            name = "OllamaSetup.exe" if p.startswith("/download/") else "unsigned-setup.exe"
            with open(os.path.join(self.installer_dir, name), "rb") as f:
                return self.send_body(200, f.read())
        if p == "/file.bin":
            return self.send_body(200, PAYLOAD)
        if p == "/chunked.bin":  # no length: chunked
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(PAYLOAD), 50000):
                piece = PAYLOAD[i:i + 50000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            return
        if p == "/closed.bin":  # no length: the end of the connection ends the body
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(PAYLOAD)
            self.end_tls()
            return
        if p == "/short.bin":  # announces more than it sends
            self.send_response(200)
            self.send_header("Content-Length", str(len(PAYLOAD)))
            self.end_headers()
            self.wfile.write(PAYLOAD[:1000])
            self.end_tls()
            return
        if p == "/slow.bin":  # a head at once, then a trickle
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            for _ in range(100):
                self.wfile.write(b"x")
                self.wfile.flush()
                time.sleep(0.1)
            return
        if p == "/voz/ok.bin":
            return self.send_body(200, MODEL)
        if p == "/voz/altered.bin":
            return self.send_body(200, MODEL[:1000] + bytes([MODEL[1000] ^ 1]) + MODEL[1001:])
        if p == "/voz/nolength.bin":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(0, len(MODEL), 100000):
                piece = MODEL[i:i + 100000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            return
        if p.startswith("/voz/flaky/"):
            FLAKY[p] = FLAKY.get(p, 0) + 1
            return self.send_body(500, b"falhou") if FLAKY[p] <= 2 else self.send_body(200, MODEL)
        if p == "/voz/tohttp.bin":
            return self.redirect(self.base.replace("https://", "http://") + "/voz/ok.bin")
        if p == "/rel1/checksums.sha256":
            return self.send_body(200, CHECKSUMS.encode(), "text/plain")
        if p == "/big/checksums.sha256":  # the entry lies past the first MiB
            filler = ("#" * 99 + "\n") * 10600
            body = filler + "5555555555555555555555555555555555555555555555555555555555555555  tarde.zip\n"
            return self.send_body(200, body.encode(), "text/plain")
        if p == "/moved/checksums.sha256":
            return self.redirect(f"{self.base}/rel1/checksums.sha256")
        if ff_route(self, p):
            return
        self.send_body(404, b"nada")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early (the deadline test) are expected


def winpath(p):
    return "Z:" + p.replace("/", "\\")


def main():
    args = sys.argv[1:]
    wine = "--wine" in args
    sign = None
    if "--sign" in args:
        sign = args[args.index("--sign") + 1]
    installer = None
    if "--sign-installer" in args:
        installer = args[args.index("--sign-installer") + 1]
    prog = args[args.index("--") + 1:]
    tmp = tempfile.mkdtemp(prefix="qm-https-")
    try:
        make_ca(tmp, "ca", "/O=Fabricante Esperado/CN=Fabricante Esperado Raiz de Teste")
        make_leaf(tmp, "server", "/CN=127.0.0.1", "ca",
                  "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost,DNS:quillmark.test\n"
                  "extendedKeyUsage=serverAuth\n")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(f"{tmp}/server.pem", f"{tmp}/server.key")
        srv = Server(("127.0.0.1", 0), Handler)
        srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
        port = srv.server_address[1]
        # By name: Schannel matches the server's name against DNS names only.
        Handler.base = f"https://localhost:{port}"
        threading.Thread(target=srv.serve_forever, daemon=True).start()

        env = dict(os.environ)
        env["QM_TEST_HTTPS"] = Handler.base
        env["QM_TEST_CA"] = winpath(f"{tmp}/ca.pem") if wine else f"{tmp}/ca.pem"
        if sign:
            sd = f"{tmp}/signed"
            os.mkdir(sd)
            run(["openssl", "x509", "-in", f"{tmp}/ca.pem", "-outform", "DER", "-out", f"{sd}/ca.der"])
            code = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
            make_leaf(tmp, "right", "/O=Fabricante Esperado/CN=Fabricante Esperado", "ca", code)
            make_leaf(tmp, "wrong", "/O=Outro Fabricante/CN=Outro Fabricante", "ca", code)
            shutil.copyfile(sign, f"{sd}/unsigned.exe")
            for who in ("right", "wrong"):
                with open(f"{tmp}/{who}-chain.pem", "w") as f:
                    f.write(open(f"{tmp}/{who}.pem").read() + open(f"{tmp}/ca.pem").read())
                run(["osslsigncode", "sign", "-certs", f"{tmp}/{who}-chain.pem", "-key", f"{tmp}/{who}.key",
                     "-h", "sha256", "-in", sign, "-out", f"{sd}/{who}.exe"])
            env["QM_TEST_SIGNED"] = winpath(sd) if wine else sd
            Handler.signed_dir = sd
        if installer:
            idir = f"{tmp}/installer"
            os.mkdir(idir)
            if not os.path.exists(f"{tmp}/ca.der"):
                run(["openssl", "x509", "-in", f"{tmp}/ca.pem", "-outform", "DER", "-out", f"{tmp}/ca.der"])
            shutil.copyfile(f"{tmp}/ca.der", f"{idir}/ca.der")
            code = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n"
            make_leaf(tmp, "ollama", "/O=Ollama/CN=Ollama", "ca", code)
            with open(f"{tmp}/ollama-chain.pem", "w") as f:
                f.write(open(f"{tmp}/ollama.pem").read() + open(f"{tmp}/ca.pem").read())
            run(["osslsigncode", "sign", "-certs", f"{tmp}/ollama-chain.pem", "-key", f"{tmp}/ollama.key",
                 "-h", "sha256", "-in", installer, "-out", f"{idir}/OllamaSetup.exe"])
            shutil.copyfile(installer, f"{idir}/unsigned-setup.exe")
            env["QM_TEST_INSTALLER"] = winpath(idir) if wine else idir
            Handler.installer_dir = idir
        cmd = (["wine"] if wine else []) + prog
        rc = subprocess.run(cmd, env=env).returncode
        srv.shutdown()
        return rc
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
