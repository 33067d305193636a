"""The print road on the real program: a hotkey typed by the probe, the tag
menu answered by keys, the PNG on disk, the queue line, the "print" event and
the page taking the print off the queue."""

import json
import struct
import subprocess
import zlib

from conftest import FAKES, wait_until


def png_pixels(path):
    """Width, height and the RGB rows of an 8-bit RGB PNG (filters undone)."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, w = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 2), "8-bit RGB truecolour"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = w * 3
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return w, h, rows


def post(nb, path, body):
    import http.client
    conn = http.client.HTTPConnection("127.0.0.1", nb.port, timeout=10)
    conn.request("POST", f"{path}?t={nb.token}", body=body.encode("utf-8"))
    r = conn.getresponse()
    out = r.status, r.read()
    conn.close()
    return out


CONFIG = {
    "enabled": True, "sound": False, "notify": False, "askTag": True,
    "groups": [{"name": "Mãos & spots", "tags": [{"id": "h1", "label": "3-bet"}, {"id": "h2", "label": "C&R"}]}],
    "recent": ["h2", "h1"],
}


def test_hotkey_to_page(notebook, tmp_path):
    nb = notebook()
    data = nb.dir / "data"
    data.mkdir(exist_ok=True)
    (data / "print-config.json").write_text(json.dumps(CONFIG), "utf-8")
    nb.start()
    nb.wait_browser()
    page = nb.stream()
    assert page.wait_for("event: hello")

    log = tmp_path / "clicks.log"
    win = subprocess.Popen(["wine", str(FAKES / "probe.exe"), "clickwin", "alvo", "200", "150", "320", "240",
                            "Z:" + str(log).replace("/", "\\"), "60000"], env=nb.env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    nb.procs.append(win)
    assert win.stdout.readline().strip() == b'{"ok":true}'
    assert '"ok":true' in nb.probe("move", "360", "270")

    # The menu comes up while Shift is still held as part of Alt+Shift+W: the
    # trigger's own Shift does not turn the question off. "2" picks the second
    # recent tag.
    answer = subprocess.Popen(["wine", str(FAKES / "probe.exe"), "menu-keys", "2", "60000"], env=nb.env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    assert '"ok":true' in nb.probe("keys", "alt+shift+w", "150")
    out, _ = answer.communicate(timeout=90)
    assert b'"menu":true' in out, nb.log()

    queue = data / "prints-fila.jsonl"
    assert wait_until(lambda: queue.exists() and queue.read_text("utf-8").strip(), 60), nb.log()
    lines = queue.read_text("utf-8").splitlines()
    assert len(lines) == 1
    rec = json.loads(lines[0])
    assert list(rec) == ["id", "file", "tag", "label", "group", "ts", "w", "h", "title", "proc", "mode"]
    assert (rec["tag"], rec["label"], rec["group"]) == ("h1", "3-bet", "Mãos & spots")
    assert (rec["mode"], rec["title"], rec["proc"]) == ("janela", "alvo", "probe.exe")
    assert (rec["w"], rec["h"]) == (320, 240)
    assert rec["file"].startswith("assets/prints/") and rec["file"].endswith(".png")

    w, h, rows = png_pixels(nb.dir / rec["file"])
    assert (w, h) == (320, 240)
    assert all(r == b"\xff\x00\x00" * w for r in rows), "every pixel is the probe window's red"

    assert page.wait_for("event: print\ndata: 1\n"), page.data()
    status, _, body = nb.get("/api/print/pending")
    assert status == 200 and json.loads(body) == [rec]
    assert post(nb, "/api/print/ack", json.dumps({"IDs": [rec["id"]]})) == (200, b'{"ok":true}\n')
    assert not queue.exists()
    assert nb.get("/api/print/pending")[2] == b"[]\n"
    assert json.loads((data / "print-config.json").read_text("utf-8"))["recent"] == ["h1", "h2"]
    page.close()
