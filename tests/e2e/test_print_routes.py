"""The page's print queue and print configuration routes on the real program."""

import http.client
import json

from conftest import wait_until


def post(nb, path, body):
    conn = http.client.HTTPConnection("127.0.0.1", nb.port, timeout=10)
    conn.request("POST", f"{path}?t={nb.token}", body=body.encode("utf-8"),
                 headers={"Content-Type": "application/json"})
    r = conn.getresponse()
    out = r.status, r.read()
    conn.close()
    return out


def test_queue_pending_ack_and_print_config(notebook):
    nb = notebook()
    data = nb.dir / "data"
    data.mkdir(exist_ok=True)
    a = {"id": "pr1765000000000001", "file": "assets/prints/2026-12/print-20261216-120000-001.png", "tag": "",
         "label": "", "group": "", "ts": 1765000000000, "w": 8, "h": 6, "title": "Mesa", "proc": "mesa.exe",
         "mode": "janela"}
    b = dict(a, id="pr1765000000000002")
    queue = data / "prints-fila.jsonl"
    queue.write_text(json.dumps(a, separators=(",", ":")) + "\n{quebrada\n\r\n"
                     + json.dumps(b, separators=(",", ":")) + "\n", "utf-8")
    nb.start()
    nb.wait_browser()

    status, headers, body = nb.get("/api/print/pending")
    assert status == 200 and headers["Content-Type"] == "application/json; charset=utf-8"
    assert json.loads(body) == [a, b]
    assert list(json.loads(body)[0]) == list(a), "stored key order"

    assert post(nb, "/api/print/ack", json.dumps({"IDs": [a["id"]]})) == (200, b'{"ok":true}\n')
    assert queue.read_text("utf-8") == "{quebrada\n" + json.dumps(b, separators=(",", ":")) + "\n"
    assert post(nb, "/api/print/ack", json.dumps({"ids": [b["id"]]}))[0] == 200
    assert queue.read_text("utf-8") == "{quebrada\n", "lines it cannot read are kept"
    assert nb.get("/api/print/pending")[2] == b"[]\n"
    queue.write_text(json.dumps(b) + "\n", "utf-8")
    assert post(nb, "/api/print/ack", json.dumps({"IDs": [b["id"]]}))[0] == 200
    assert not queue.exists()
    assert nb.get("/api/print/pending")[2] == b"[]\n"

    cfg = '{"enabled":false,"hotRecord":"Alt+Shift+R"}'
    status, body = post(nb, "/api/print/config", cfg)
    assert status == 200
    assert json.loads(body) == {"autostart": False, "errors": [], "mode": "edge", "tray": False}
    assert (data / "print-config.json").read_text("utf-8") == cfg
    assert not (data / "print-config.json.tmp-ov").exists()
    assert post(nb, "/api/print/config", "{não")[0] == 400

    assert nb.get("/api/config")[2] == b"{}"
    assert post(nb, "/api/config", '{"tema":"escuro"}') == (200, b'{"ok":true}\n')
    assert nb.get("/api/config")[2] == b'{"tema":"escuro"}'
