"""Log-off and shutdown on the real program: Windows asks the main window
whether the session may end, then tells it that it ends, and gives it about
five seconds to answer. The page, an open notepad and a running recording
(the real ffmpeg) must all have saved by then."""

import json
import shutil
import subprocess
import threading

import pytest

from conftest import BUILD, wait_until

REAL_FFMPEG = BUILD / "deps" / "ffmpeg-win32-x64-4.1.0" / "ffmpeg.exe"
FLUSH = "try{(window.MF&&MF.flushSat||function(){window.MF&&MF.save&&MF.save(true)})()}catch(e){}"
LATE_ANSWER = "fim de sessão: resposta da página depois do cancelamento; o programa continua"
CONFIG = {"enabled": True, "sound": False, "notify": False, "askTag": False, "hotRecord": "Alt+Shift+R"}


def status(nb):
    code, _, body = nb.get("/api/rec/status")
    assert code == 200
    return json.loads(body)


def queued(nb):
    q = nb.dir / "data" / "prints-fila.jsonl"
    return [json.loads(l) for l in q.read_text("utf-8").splitlines() if l.strip()] if q.exists() else []


def end_session(nb, ending):
    out = nb.probe("end-session", "QuillmarkWnd", "1" if ending else "0", "logoff")
    lines = [l for l in out.splitlines() if l.startswith("{")]
    assert lines, f"the probe gave no answer: {out!r}"
    got = json.loads(lines[0])
    assert got["found"] and got["sent"], got
    return got


@pytest.fixture
def session_nb(notebook):
    """The notebook in the web view, a page on the event stream, a notepad
    open, and a whole-monitor recording running for two seconds or more."""
    if not REAL_FFMPEG.exists():
        pytest.fail("the real ffmpeg is missing: run scripts/setup.d/60-ffmpeg")
    nb = notebook()
    data = nb.dir / "data"
    data.mkdir(exist_ok=True)
    (data / "print-config.json").write_text(json.dumps(CONFIG), "utf-8")
    ff = nb.data_dir / "ffmpeg"
    ff.mkdir(parents=True)
    shutil.copy(REAL_FFMPEG, ff / "ffmpeg.exe")
    wv = nb.webview("bin")
    nb.start()
    nb.wait_page_address(wv)
    nb.get("/api/window/splashdone")
    assert wait_until(lambda: (nb.window("QuillmarkWnd") or {}).get("w") == 1440, 15)
    page = nb.stream()
    assert page.wait_for("event: hello")
    uri = f"http://127.0.0.1:{nb.port}/Quillmark.html?tool=notepad"
    wv.command("new-window", 1, 1, uri, 120, 90, 640, 420)
    assert wv.wait_call("new-window-done", uri=uri)["newView"] == 2

    assert wait_until(lambda: status(nb)["ready"], 60), nb.log()
    assert '"ok":true' in nb.probe("keys", "alt+shift+r", "120")
    assert wait_until(lambda: (nb.window("QuillmarkSnip") or {}).get("visible"), 15), nb.log()
    assert '"ok":true' in nb.probe("click", "700", "500")
    assert wait_until(lambda: status(nb)["secs"] >= 2, 15), nb.log()
    assert not (nb.data_dir / "janela.json").exists()
    assert not queued(nb)
    yield nb, wv, page
    page.close()


def test_session_end_saves_the_page_the_notepad_the_window_and_the_video(session_nb):
    nb, wv, page = session_nb
    # The page saves when it hears "close" and answers, as the notebook does.
    answered = []

    def answer():
        if page.wait_for("event: close\n", 60):
            answered.append(nb.get("/api/closeok")[0])

    t = threading.Thread(target=answer, daemon=True)
    t.start()
    got = end_session(nb, True)
    t.join(10)
    print("end-session:", got)
    assert got["query"] == 1  # never refused
    assert got["endMs"] < 5000, got  # what Windows gives a process
    # All of this was done before the end was answered.
    assert "event: close\ndata: 1\n" in page.data()
    assert answered == [200]
    assert [c["script"] for c in wv.calls("ExecuteScript") if c["view"] == 2] == [FLUSH]
    saved = json.loads((nb.data_dir / "janela.json").read_text())
    assert (saved["W"], saved["H"], saved["Max"]) == (1440, 920, False)
    recs = queued(nb)
    assert len(recs) == 1, nb.log()
    rec = recs[0]
    assert (rec["mode"], rec["shape"]) == ("video", "tela") and rec["dur"] >= 2
    video = nb.dir / rec["file"]
    assert video.stat().st_size == rec["size"]
    head = video.read_bytes()[:8192]
    assert head[4:8] == b"ftyp" and b"moov" in head, "a finished mp4, index in front"
    lines = nb.log().splitlines()
    assert any(" fim de sessão: pronto em " in l and l.endswith("páginas salvas, vídeo terminado") for l in lines), \
        lines
    # Then the program ends by itself.
    assert nb.procs[0].wait(timeout=30) == 0
    assert nb.log().splitlines()[-1].endswith(" fim")
    # The video plays to its end.
    dec = subprocess.run(["wine", str(REAL_FFMPEG), "-v", "error", "-i", str(video), "-f", "null", "-"],
                         env=nb.env, capture_output=True, timeout=120)
    assert dec.returncode == 0 and b"rror" not in dec.stderr, dec.stderr[-2000:]


def test_cancelled_session_end_carries_on(session_nb):
    nb, wv, page = session_nb
    got = end_session(nb, False)
    assert got["query"] == 1
    assert page.wait_for("event: close\n", 10)
    assert [c["script"] for c in wv.calls("ExecuteScript") if c["view"] == 2] == [FLUSH]
    # Nothing closed, stopped or written: the recording goes on.
    assert (nb.window("QuillmarkWnd") or {}).get("visible")
    assert (nb.window("QuillmarkJanela") or {}).get("visible")
    secs = status(nb)["secs"]
    assert wait_until(lambda: status(nb)["secs"] > secs, 10)
    assert status(nb)["recording"]
    assert not (nb.data_dir / "janela.json").exists()
    assert not queued(nb)
    assert nb.procs[0].poll() is None
    assert "fim de sessão: cancelado" in nb.log()
    # The page's answer to that "close" comes after the cancel: the program
    # the user kept carries on, and its log says why.
    assert nb.get("/api/closeok")[0] == 200
    assert wait_until(lambda: LATE_ANSWER in nb.log(), 15), nb.log()
    assert nb.procs[0].poll() is None
    assert (nb.window("QuillmarkWnd") or {}).get("visible")
    assert status(nb)["recording"]
