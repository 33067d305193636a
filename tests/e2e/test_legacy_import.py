"""Import from the former version, as the notebook page drives it: the old
profile's check, the browser started in that profile, the export posted back
by the page it opened, and the export read again."""

import http.client
import json
import os
import re
import shutil
from pathlib import Path
from urllib.parse import quote

from conftest import wait_until, winpath

FOLDER = "Meu Caderno Ção #2"
FOLDER_IN_URL = "Meu%20Caderno%20%C3%87%C3%A3o%20%232"


def post(nb, path, body, token=True):
    conn = http.client.HTTPConnection("127.0.0.1", nb.port, timeout=30)
    if token:
        path += ("&" if "?" in path else "?") + "t=" + nb.token
    conn.request("POST", path, body=body, headers={"Content-Type": "text/plain"})
    r = conn.getresponse()
    out = r.status, dict(r.getheaders()), r.read()
    conn.close()
    return out


def check(nb):
    status, _, body = nb.get("/api/legacy/check")
    assert status == 200
    return json.loads(body)


def legacy_start(nb, query=""):
    n = len(nb.browser_runs())
    status, _, body = nb.get("/api/legacy/start" + query)
    assert (status, body) == (200, b'{"ok":true}\n')
    runs = wait_until(lambda: len(nb.browser_runs()) > n and nb.browser_runs(), 60)
    assert runs, "the browser was not started"
    return runs[n]


def test_check_start_export_and_result(notebook):
    nb = notebook(folder=FOLDER)
    nb.start()
    nb.wait_browser()  # the fallback's own start, which gives port and token

    assert check(nb) == {"mtime": 0, "profile": False}
    profile = nb.local / "Marrowfen" / "Perfil"
    profile.mkdir(parents=True)
    assert check(nb) == {"mtime": 0, "profile": True}
    store = profile / "Default" / "IndexedDB" / "file__0.indexeddb.leveldb"
    (store / "fundo").mkdir(parents=True)
    for name, ms in [("000003.log", 1700000000123), ("fundo/MANIFEST-000001", 1700000555789),
                     ("LOCK", 1690000000000)]:
        (store / name).write_bytes(b"x")
        os.utime(store / name, ns=(ms * 10**6, ms * 10**6))
    assert check(nb) == {"mtime": 1700000555789, "profile": True}

    assert nb.get("/api/legacy/result")[0] == 204

    # Export mode: the program's own page from its file address, in the old
    # profile, with this run's port and token in the fragment.
    page = "file:///" + quote(winpath(nb.base).replace("\\", "/"), safe="/:") + "/" + FOLDER_IN_URL + "/Quillmark.html"
    args = legacy_start(nb)
    assert args == [
        f"--app={page}#ovexport={nb.port}-{nb.token}",
        "--user-data-dir=" + winpath(profile),
        "--no-first-run",
        "--no-default-browser-check",
        "--allow-file-access-from-files",
        "--window-size=520,360",
    ]

    # The page in the old profile posts its export with the token it was given.
    export = json.dumps({"notas": [{"texto": "Mão 42: paguei o river"}], "tags": ["3bet"]},
                        ensure_ascii=False).encode("utf-8")
    status, headers, body = post(nb, "/api/legacy/data", export)
    assert (status, body) == (200, b'{"ok":true}\n')
    assert headers["Access-Control-Allow-Origin"] == "*"
    assert (nb.data_dir / "versao-antiga.json").read_bytes() == export
    assert f"versão antiga recebida: {len(export)} bytes" in nb.log()
    status, headers, body = nb.get("/api/legacy/result")
    assert (status, headers["Content-Type"], body) == (200, "application/json", export)

    # Not JSON: refused, the export stays.
    status, headers, body = post(nb, "/api/legacy/data", b'{"notas": [')
    assert (status, body, headers["Access-Control-Allow-Origin"]) == (400, "json inválido\n".encode(), "*")
    assert nb.get("/api/legacy/result")[2] == export
    # Other methods get an empty answer and store nothing.
    status, headers, body = nb.get("/api/legacy/data")
    assert (status, body, headers["Access-Control-Allow-Origin"]) == (200, b"", "*")
    assert nb.get("/api/legacy/result")[2] == export

    # Open mode: five arguments, no fragment, and the last export is dropped.
    args = legacy_start(nb, "?open=1")
    assert args == [f"--app={page}", "--user-data-dir=" + winpath(profile), "--no-first-run",
                    "--no-default-browser-check", "--allow-file-access-from-files"]
    assert nb.get("/api/legacy/result")[0] == 204
    assert not (nb.data_dir / "versao-antiga.json").exists()

    status, _, body = post(nb, "/api/legacy/data", b"")
    assert (status, body) == (200, b'{"ok":true}\n')
    assert nb.get("/api/legacy/result")[2] == b"null"

    for path in ["/api/legacy/check", "/api/legacy/start", "/api/legacy/data", "/api/legacy/result"]:
        assert nb.get(path, token=False)[:3:2] == (403, "proibido\n".encode()), path
    assert post(nb, "/api/legacy/data", b"[1]", token=False)[0] == 403
    assert nb.get("/api/legacy/result")[2] == b"null"
    assert len(nb.browser_runs()) == 3
    assert nb.token not in nb.log()

    # A write that fails is reported, never acknowledged.
    (nb.data_dir / "versao-antiga.json").unlink()
    (nb.data_dir / "versao-antiga.json").mkdir()
    status, headers, body = post(nb, "/api/legacy/data", b"[1]")
    assert status == 500 and body != b'{"ok":true}\n' and headers["Content-Type"] == "text/plain; charset=utf-8"
    assert "versão antiga: não consegui gravar" in nb.log()


def test_no_browser_answers_sem_navegador(notebook):
    nb = notebook()
    nb.start()
    nb.wait_browser()
    post(nb, "/api/legacy/data", b"[1]")
    nb.edge.unlink()  # the fallback's browser is gone since it started
    status, headers, body = nb.get("/api/legacy/start")
    assert (status, body) == (500, "sem navegador\n".encode())
    assert nb.get("/api/legacy/result")[0] == 204


def test_empty_localappdata_finds_the_profile_in_the_known_folder(notebook, wine_env):
    nb = notebook()
    drive_c = Path(wine_env["WINEPREFIX"]) / "drive_c"
    # Without LOCALAPPDATA the fake browser stands in the prefix's Program Files.
    edge = drive_c / "Program Files" / "Microsoft" / "Edge" / "Application"
    edge.mkdir(parents=True, exist_ok=True)
    shutil.copy(nb.edge, edge / "msedge.exe")
    nb.edge = edge / "msedge.exe"
    known = [p for p in (drive_c / "users").glob("*/AppData/Local") if p.parts[-3] != "Public"]
    assert len(known) == 1, known
    profile = known[0] / "Marrowfen" / "Perfil"
    profile.mkdir(parents=True)
    try:
        nb.start(env={"LOCALAPPDATA": ""})
        nb.wait_browser()
        assert check(nb) == {"mtime": 0, "profile": True}
        args = legacy_start(nb, "?open=1")
        assert re.fullmatch(r"--user-data-dir=C:\\users\\[^\\]+\\AppData\\Local\\Marrowfen\\Perfil", args[1]), args
        nb.get("/api/app/quit")
    finally:
        nb.stop()
        shutil.rmtree(edge.parent.parent)
        shutil.rmtree(profile.parent)
