"""The clipboard and Desktop routes on the real program: what another program
finds on the clipboard afterwards, and the PNG saved on the Desktop."""

import http.client
import json
import struct
import zlib

from conftest import wait_until


def post(nb, path, body, ctype="application/octet-stream"):
    conn = http.client.HTTPConnection("127.0.0.1", nb.port, timeout=30)
    conn.request("POST", f"{path}{'&' if '?' in path else '?'}t={nb.token}", body=body,
                 headers={"Content-Type": ctype})
    r = conn.getresponse()
    out = r.status, r.read()
    conn.close()
    return out


def png(w, h, rgba):
    """A small RGBA PNG made here, so the program's decoder meets an outside file."""
    def chunk(t, d):
        return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    rows = b"".join(b"\0" + bytes(rgba[y * w * 4:(y + 1) * w * 4]) for y in range(h))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def clipboard(nb):
    out = nb.probe("clipboard")
    return json.loads(out) if out.strip() else None


def test_clipboard_text_png_and_files(notebook):
    nb = notebook()
    (nb.dir / "assets").mkdir(exist_ok=True)
    (nb.dir / "assets" / "b.png").write_bytes(b"x")
    nb.start()
    nb.wait_browser()

    status, body = post(nb, "/api/clipboard/text", "mão de 🂡 e 🂮".encode("utf-8"), "text/plain")
    assert (status, json.loads(body)) == (200, {"ok": True})
    assert clipboard(nb)["text"] == "mão de 🂡 e 🂮"

    # Top-left pixel red at half alpha: (255 * 32896 / 65535 + 32639) >> 8 over white.
    image = png(2, 2, [255, 0, 0, 128] + [0, 0, 255, 255] * 3)
    status, body = post(nb, "/api/clipboard/png", image)
    assert (status, json.loads(body)) == (200, {"ok": True})
    dib = clipboard(nb)["dib"]
    assert dib[:3] == [2, 2, 32]
    assert dib[3:] == [127, 127, 255]  # blue, green, red

    status, body = post(nb, "/api/clipboard/png", b"\x89PNG\r\n\x1a\nquebrado")
    answer = json.loads(body)
    assert answer["ok"] is False and answer["err"].startswith("PNG inválido")

    status, body = post(nb, "/api/clipboard/files", json.dumps({"Paths": ["assets", "assets/b.png"]}).encode(),
                        "application/json")
    assert json.loads(body) == {"n": 1, "ok": True}
    got = clipboard(nb)
    assert len(got["files"]) == 1 and got["files"][0].endswith("\\assets\\b.png")
    assert got["effect"] == 5
    nb.stop()


def test_desktop_png_names(notebook):
    nb = notebook()
    nb.start()
    nb.wait_browser()
    image = png(1, 1, [1, 2, 3, 255])
    names = []
    for _ in range(2):
        status, body = post(nb, "/api/desktop/png?name=a/b:c", image)
        answer = json.loads(body)
        assert status == 200 and answer["ok"] is True, body
        names.append(answer["file"])
    assert names[0].startswith("a-b-c ") and names[0].endswith(".png")
    # Never the same file twice: the same second gives " (2)", a later one its own time.
    assert names[1] != names[0] and names[1].startswith("a-b-c ")
    status, body = post(nb, "/api/desktop/png", b"GIF89a nada")
    assert json.loads(body) == {"err": "imagem inválida", "ok": False}
    nb.stop()
