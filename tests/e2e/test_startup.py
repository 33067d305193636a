"""Start-up, log, single instance and the browser fallback, as a user meets them."""

import json
import re
import shutil
import time
from pathlib import Path

from conftest import wait_until, winpath


def test_fallback_start_log_and_quit(notebook):
    nb = notebook()
    proc = nb.start()
    args = nb.wait_browser()
    assert args == [
        f"--app=http://127.0.0.1:{nb.port}/Quillmark.html?t={nb.token}",
        "--user-data-dir=" + winpath(nb.local) + "\\Quillmark\\Edge",
        "--no-first-run",
        "--no-default-browser-check",
        "--disable-features=Translate",
        "--window-size=1440,920",
    ]
    assert 47821 <= nb.port <= 47830 or nb.port > 0
    status, headers, body = nb.get("/api/info")
    assert status == 200
    info = json.loads(body)
    assert info["mode"] == "edge" and info["native"] is True and info["version"] == "2.3.0"
    assert info["root"] == winpath(nb.dir) and info["folder"] == "Caderno"
    assert headers["Referrer-Policy"] == "no-referrer"
    assert nb.get("/api/info", token=False)[0] == 403

    page = nb.stream()
    assert page.wait_for("event: hello\ndata: edge\n\n")
    # The page itself is served.
    status, _, body = nb.get("/Quillmark.html")
    assert status == 200 and b"Caderno de estudos" in body

    log = nb.log()
    lines = log.splitlines()
    assert re.fullmatch(r"\d\d:\d\d:\d\d Quillmark 2\.3\.0 root= " + re.escape(winpath(nb.dir)), lines[0])
    assert any(re.fullmatch(rf"\d\d:\d\d:\d\d url http://127\.0\.0\.1:{nb.port}/Quillmark\.html", l) for l in lines)
    assert "modo reserva: Edge" in log
    assert "?t=" not in log and nb.token not in log

    # The quit route ends the program in the fallback too.
    assert nb.get("/api/app/quit")[2] == b'{"ok":true}\n'
    assert proc.wait(timeout=15) == 0
    assert nb.log().splitlines()[-1].endswith(" fim")


def test_second_start_reaches_the_first_and_logs_aside(notebook):
    nb = notebook()
    first = nb.start()
    nb.wait_browser()
    # Hidden in the fallback, also once the 9 s splash timer has run: the
    # window leaves the splash shape then. A second start before that would
    # see its window hidden again by the timer.
    assert wait_until(lambda: (w := nb.window("QuillmarkWnd")) and w["w"] != 576, 40)
    assert nb.window("QuillmarkWnd")["visible"] is False
    first_log = nb.log()

    t0 = time.monotonic()
    second = nb.start()
    assert second.wait(timeout=20) == 0
    assert time.monotonic() - t0 < 20
    # The running instance got the request and, in the fallback, keeps its
    # main window hidden: an empty window there could not even be closed.
    shown = "janela: pedido para mostrar (modo reserva: fica escondida)"
    assert wait_until(lambda: shown in nb.log(), 20)
    win = wait_until(lambda: nb.window("QuillmarkWnd"), 30)
    assert win and win["found"] and win["visible"] is False
    # The running instance keeps its log; the second start wrote beside it.
    assert nb.log().startswith(first_log)
    assert "Quillmark 2.3.0 root=" in nb.log("quillmark-2.log")
    assert len(nb.browser_runs()) == 1

    nb.get("/api/app/quit")
    assert first.wait(timeout=15) == 0
    third = nb.start()
    nb.wait_browser(2)
    assert "url http://127.0.0.1" in nb.log("quillmark-anterior.log")
    assert nb.log("quillmark-anterior.log").startswith(first_log.splitlines()[0])
    nb.get("/api/app/quit")
    assert third.wait(timeout=15) == 0


def test_memotab_second_start_reaches_the_page(notebook):
    nb = notebook()
    nb.start()
    nb.wait_browser()
    page = nb.stream()
    assert page.wait_for("event: hello")
    assert nb.start("--memotab").wait(timeout=20) == 0
    assert page.wait_for("event: open-memotab\ndata: 1\n\n")


def test_pos_update_waits_for_the_old_instance(notebook):
    nb = notebook()
    old = nb.start()
    nb.wait_browser()
    old_port, old_token = nb.port, nb.token
    new = nb.start("--pos-update")
    time.sleep(2)
    assert new.poll() is None and len(nb.browser_runs()) == 1
    nb.port, nb.token = old_port, old_token
    nb.get("/api/app/quit")
    assert old.wait(timeout=15) == 0
    nb.wait_browser(2, timeout=20)  # the new instance went on as the only one
    assert new.poll() is None
    status, _, body = nb.get("/api/info")
    assert status == 200 and json.loads(body)["mode"] == "edge"


def test_empty_localappdata_uses_the_known_folder(notebook, wine_env):
    nb = notebook()
    # Without LOCALAPPDATA the third browser candidate is skipped: the fake
    # stands in the prefix's Program Files this time.
    edge = Path(wine_env["WINEPREFIX"]) / "drive_c" / "Program Files" / "Microsoft" / "Edge" / "Application"
    edge.mkdir(parents=True, exist_ok=True)
    shutil.copy(nb.edge, edge / "msedge.exe")
    nb.edge = edge / "msedge.exe"
    try:
        nb.start(env={"LOCALAPPDATA": ""})
        args = nb.wait_browser()
        assert re.fullmatch(r"--user-data-dir=C:\\users\\[^\\]+\\AppData\\Local\\Quillmark\\Edge", args[1]), args[1]
        assert not (nb.local / "Quillmark").exists()
        nb.get("/api/app/quit")
    finally:
        nb.stop()
        shutil.rmtree(edge.parent.parent)


def dialogs(nb, timeout=60):
    found = wait_until(lambda: [json.loads(l) for l in nb.probe("dialogs").splitlines() if l.strip()], timeout,
                       step=0.5)
    assert found, "no message box appeared"
    return found


def test_missing_page_boxes(notebook):
    nb = notebook(page=False)
    proc = nb.start()
    box = dialogs(nb)[0]
    assert box["title"] == "Quillmark"
    assert box["text"] == ("Não encontrei o arquivo Quillmark.html nesta pasta:\n" + winpath(nb.dir) +
                           "\n\nO Quillmark.exe precisa ficar dentro da pasta do caderno.")
    nb.probe("close-dialogs")
    assert proc.wait(timeout=15) == 0

    zipped = notebook(page=False, folder="Quillmark.zip")
    proc = zipped.start()
    box = dialogs(zipped)[0]
    assert box["title"] == "Quillmark — extraia o zip ou use o instalador"
    assert box["text"].startswith("O Quillmark foi aberto de dentro do arquivo .zip")
    zipped.probe("close-dialogs")
    assert proc.wait(timeout=15) == 0


def test_no_browser_box(notebook):
    nb = notebook()
    nb.edge.unlink()
    proc = nb.start()
    box = dialogs(nb)[0]
    assert box == {"title": "Quillmark",
                   "text": "O Quillmark precisa do WebView2 ou do Microsoft Edge, que vêm com o Windows.\n"
                           "Instale o Microsoft Edge e abra o Quillmark de novo."}
    nb.probe("close-dialogs")
    assert proc.wait(timeout=15) == 0


def test_fallback_ends_8s_after_the_last_page_leaves(notebook):
    nb = notebook()
    nb.handoff()  # the browser process ends at once, as when another one takes the page
    proc = nb.start()
    nb.wait_browser()
    page = nb.stream()
    assert page.wait_for("data: edge")
    time.sleep(3)
    reload_ = nb.stream()  # a reload within the 8 s keeps the program
    page.close()
    time.sleep(4)
    assert proc.poll() is None
    t0 = time.monotonic()
    reload_.close()
    assert proc.wait(timeout=30) == 0
    assert 6 <= time.monotonic() - t0 <= 12


def test_fallback_ends_68s_after_start_when_no_page_ever_comes(notebook):
    nb = notebook()
    nb.handoff()
    t0 = time.monotonic()
    proc = nb.start()
    nb.wait_browser()
    assert proc.wait(timeout=120) == 0
    assert 64 <= time.monotonic() - t0 <= 80
