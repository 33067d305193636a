"""The screen recorder on the real program with the real ffmpeg
(scripts/setup.d/60-ffmpeg) already in the data folder: preparation by probe,
the record key with a click (a whole monitor) and with a drag (an area), the
REC overlay, the video on the queue, the page's start and key claim, and a
quit while recording."""

import json
import shutil
import subprocess
import time

import pytest

from conftest import BUILD, wait_until

REAL_FFMPEG = BUILD / "deps" / "ffmpeg-win32-x64-4.1.0" / "ffmpeg.exe"

CONFIG = {"enabled": True, "sound": False, "notify": False, "askTag": False, "hotRecord": "Alt+Shift+R"}


@pytest.fixture
def recorder_nb(notebook):
    if not REAL_FFMPEG.exists():
        pytest.fail("the real ffmpeg is missing: run scripts/setup.d/60-ffmpeg")
    nb = notebook()
    data = nb.dir / "data"
    data.mkdir(exist_ok=True)
    (data / "print-config.json").write_text(json.dumps(CONFIG), "utf-8")
    ff = nb.data_dir / "ffmpeg"
    ff.mkdir(parents=True)
    shutil.copy(REAL_FFMPEG, ff / "ffmpeg.exe")
    nb.start()
    nb.wait_browser()
    return nb


def status(nb, path="/api/rec/status"):
    code, _, body = nb.get(path)
    assert code == 200
    return json.loads(body)


def ready(nb, timeout=60):
    # ffmpeg is there, so start-up prepares at once: the probe alone.
    return wait_until(lambda: status(nb)["ready"], timeout)


def label(nb):
    rows = [json.loads(l) for l in nb.probe("windows", "QuillmarkRecLabel").splitlines() if l.startswith("{")]
    return [r for r in rows if r["visible"]]


def bars(nb):
    rows = [json.loads(l) for l in nb.probe("windows", "QuillmarkRecFrame").splitlines() if l.startswith("{")]
    return [r for r in rows if r["visible"]]


def queued(nb):
    q = nb.dir / "data" / "prints-fila.jsonl"
    return [json.loads(l) for l in q.read_text("utf-8").splitlines() if l.strip()] if q.exists() else []


def ffmpeg_running():
    out = subprocess.run(["ps", "-eo", "args"], capture_output=True, text=True).stdout
    return any("ffmpeg.exe" in l and "-f gdigrab" in l for l in out.splitlines())


def test_prepare_key_click_key(recorder_nb):
    nb = recorder_nb
    page = nb.stream()
    assert page.wait_for("event: hello")
    assert ready(nb), nb.log()
    st = status(nb)
    assert (st["encoder"], st["err"], st["downloading"], st["recording"]) == ("processador (x264)", "", False, False)
    assert json.loads((nb.data_dir / "ffmpeg" / "encoder.json").read_text())["name"] == "libx264"
    assert list(st) == ["ready", "downloading", "pct", "err", "encoder", "recording", "secs"]

    assert '"ok":true' in nb.probe("keys", "alt+shift+r", "120")
    assert wait_until(lambda: (nb.window("QuillmarkSnip") or {}).get("visible"), 60), nb.log()
    assert '"ok":true' in nb.probe("click", "700", "500")
    # A whole monitor: the label only, centred 8 pixels below the top.
    assert wait_until(lambda: label(nb), 60), nb.log()
    lb = label(nb)[0]
    assert (lb["x"], lb["y"], lb["w"], lb["h"]) == ((1920 - 300) // 2, 8, 300, 28)
    assert lb["alpha"] == 235
    assert lb["exstyle"] & 0x08000000 and lb["exstyle"] & 0x20 and lb["exstyle"] & 0x80000  # noactivate, transparent, layered
    assert not bars(nb)
    assert wait_until(lambda: status(nb)["recording"], 60)
    assert page.wait_for("event: rec\n")
    assert wait_until(lambda: status(nb)["secs"] >= 2, 60)

    assert '"ok":true' in nb.probe("keys", "alt+shift+r", "120")
    assert wait_until(lambda: not label(nb), 60), "the label goes at the stop"
    assert wait_until(lambda: queued(nb), 60), nb.log()
    rec = queued(nb)[0]
    assert (rec["mode"], rec["shape"], rec["w"], rec["h"]) == ("video", "tela", 1920, 1080)
    assert rec["file"].startswith("assets/videos/") and rec["file"].endswith(".mp4")
    assert rec["id"].startswith("vd") and rec["size"] >= 2000 and rec["dur"] >= 2
    assert (nb.dir / rec["file"]).stat().st_size == rec["size"]
    assert page.wait_for("event: print\ndata: 1\n")
    code, _, body = nb.get("/api/print/pending")
    assert json.loads(body) == [rec]
    import http.client
    conn = http.client.HTTPConnection("127.0.0.1", nb.port, timeout=10)
    conn.request("POST", f"/api/print/ack?t={nb.token}", body=json.dumps({"IDs": [rec["id"]]}).encode())
    assert conn.getresponse().read() == b'{"ok":true}\n'
    conn.close()
    assert nb.get("/api/print/pending")[2] == b"[]\n"
    page.close()


def test_drag_records_an_area_with_four_bars(recorder_nb):
    nb = recorder_nb
    assert ready(nb), nb.log()
    assert '"ok":true' in nb.probe("keys", "alt+shift+r", "120")
    assert wait_until(lambda: (nb.window("QuillmarkSnip") or {}).get("visible"), 60), nb.log()
    assert '"ok":true' in nb.probe("drag", "301", "201", "942", "562")
    assert wait_until(lambda: len(bars(nb)) == 4, 60), nb.log()
    got = sorted((b["x"], b["y"], b["w"], b["h"]) for b in bars(nb))
    x, y = got[0][0] + 3, got[0][1] + 3  # the top-left bar starts 3 pixels out
    w = [g for g in got if g[3] == 3][0][2] - 6
    assert wait_until(lambda: status(nb)["recording"], 60)
    lb = label(nb)[0]
    assert (lb["x"], lb["y"]) == (x, y - 33)  # above the area
    # A still area gives few bytes a second: long enough to pass 2,000.
    assert wait_until(lambda: status(nb)["secs"] >= 3, 60)
    assert '"ok":true' in nb.probe("keys", "alt+shift+r", "120")
    assert wait_until(lambda: not bars(nb) and not label(nb), 60)
    assert wait_until(lambda: queued(nb), 60), nb.log()
    rec = queued(nb)[0]
    assert rec["shape"] == "area" and rec["w"] == w and rec["w"] % 2 == 0 and rec["h"] % 2 == 0


def test_page_claims_the_key_and_starts(recorder_nb):
    nb = recorder_nb
    page = nb.stream()
    assert page.wait_for("event: hello")
    assert ready(nb), nb.log()
    assert nb.get("/api/rec/state?on=1")[2] == b'{"ok":true}\n'
    assert '"ok":true' in nb.probe("keys", "alt+shift+r", "120")
    assert page.wait_for("event: record\n")
    assert not (nb.window("QuillmarkSnip") or {}).get("visible")
    assert nb.get("/api/rec/state?on=true")[2] == b'{"ok":true}\n'

    st = status(nb, "/api/rec/start")  # the state before the main thread acts
    assert (st["ready"], st["recording"]) == (True, False)
    assert wait_until(lambda: (nb.window("QuillmarkSnip") or {}).get("visible"), 60), nb.log()
    assert '"ok":true' in nb.probe("click", "700", "500")
    assert wait_until(lambda: status(nb)["secs"] >= 2, 60)
    st = status(nb, "/api/rec/start")
    assert st["recording"]
    assert wait_until(lambda: queued(nb), 60), nb.log()


def test_quit_while_recording_finishes_the_video(recorder_nb):
    nb = recorder_nb
    assert ready(nb), nb.log()
    assert '"ok":true' in nb.probe("keys", "alt+shift+r", "120")
    assert wait_until(lambda: (nb.window("QuillmarkSnip") or {}).get("visible"), 60), nb.log()
    assert '"ok":true' in nb.probe("click", "700", "500")
    assert wait_until(lambda: status(nb)["secs"] >= 2, 60), nb.log()
    assert ffmpeg_running()
    nb.get("/api/app/quit")
    nb.leave()
    assert wait_until(lambda: nb.procs[0].poll() is not None, 60), "the program ended"
    assert not ffmpeg_running()
    recs = queued(nb)
    assert len(recs) == 1, nb.log()
    head = (nb.dir / recs[0]["file"]).read_bytes()[:8192]
    assert head[4:8] == b"ftyp" and b"moov" in head, "a finished mp4, index in front"


def test_key_before_ready_opens_the_overlay_once_prepared(recorder_nb):
    nb = recorder_nb
    # Start-up's preparation is probing (about ten seconds here): the key
    # waits for it instead of starting another.
    assert '"ok":true' in nb.probe("keys", "alt+shift+r", "120")
    assert not status(nb)["ready"]
    assert wait_until(lambda: (nb.window("QuillmarkSnip") or {}).get("visible"), 60), nb.log()
    assert status(nb)["ready"]
    assert nb.log().count("gravador: codificador libx264") == 1
    assert '"ok":true' in nb.probe("keys", "esc", "60")


def test_blocked_month_folder_is_a_real_failure(recorder_nb):
    nb = recorder_nb
    assert ready(nb), nb.log()
    page = nb.stream()
    assert page.wait_for("event: hello")
    videos = nb.dir / "assets" / "videos"
    videos.mkdir(parents=True, exist_ok=True)
    import datetime
    for d in (datetime.date.today(), datetime.date.today() + datetime.timedelta(days=1)):
        (videos / d.strftime("%Y-%m")).write_text("not a folder")
    assert '"ok":true' in nb.probe("keys", "alt+shift+r", "120")
    assert wait_until(lambda: (nb.window("QuillmarkSnip") or {}).get("visible"), 60), nb.log()
    assert '"ok":true' in nb.probe("click", "700", "500")
    # ffmpeg cannot write its file and ends by itself: no video, and the
    # recorder must probe again before the next recording.
    assert wait_until(lambda: "gravação falhou:" in nb.log(), 60), nb.log()
    assert wait_until(lambda: not status(nb)["ready"], 60)
    assert not (nb.data_dir / "ffmpeg" / "encoder.json").exists()
    assert not queued(nb)
    assert not label(nb)
    page.close()


def test_prints_enabled_prepares_30_s_after_start(notebook, empty_release):
    nb = notebook()
    data = nb.dir / "data"
    data.mkdir(exist_ok=True)
    (data / "print-config.json").write_text(json.dumps(CONFIG), "utf-8")
    nb.start()
    nb.wait_browser()
    # No ffmpeg: the preparation starts 30 s after the start, and its first
    # request reaches the test tree's release host, which has nothing.
    assert wait_until(lambda: empty_release.at, 90), nb.log()
    asked_at = empty_release.at[0][0]
    lines = nb.log().splitlines()

    def secs(line):
        h, m, s = line.split(" ", 1)[0].split(":")
        return int(h) * 3600 + int(m) * 60 + int(s)

    # The request's moment as the log's local time of day, to the log's whole
    # seconds. The program's own start (its first line) is at or before the
    # wait began; the window's creation is logged just after the task started.
    t = time.localtime(asked_at)
    asked = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec + (asked_at % 1)
    created = [l for l in lines if "janela criada" in l][0]
    since_start = (asked - secs(lines[0])) % 86400
    since_task = (asked - secs(created)) % 86400
    assert since_start >= 30, (since_start, lines)
    assert since_task <= 30 + 15, (since_task, lines)
    assert wait_until(lambda: status(nb)["err"].startswith("download do FFmpeg falhou ("), 60), nb.log()


def test_prepare_downloads_probes_and_is_ready(notebook, ffmpeg_release):
    nb = notebook()  # prints disabled: nothing prepares by itself
    nb.start()
    nb.wait_browser()
    page = nb.stream()
    assert page.wait_for("event: hello")
    st = status(nb, "/api/rec/prepare")
    assert st["downloading"] and not st["ready"] and st["pct"] == 0
    assert page.wait_for("event: rec\n", 120), nb.log()
    st = status(nb)
    assert (st["ready"], st["downloading"], st["err"], st["pct"]) == (True, False, "", 100), nb.log()
    assert st["encoder"] == "processador (x264)"
    ff = nb.data_dir / "ffmpeg"
    assert (ff / "ffmpeg.exe").read_bytes() == REAL_FFMPEG.read_bytes()
    assert json.loads((ff / "encoder.json").read_text())["name"] == "libx264"
    assert not (ff / "download.zip.part").exists() and not (ff / "ffmpeg.exe.part").exists()
    assert any(p.endswith("/checksums.sha256") for p in ffmpeg_release)
    page.close()


def test_killed_program_leaves_no_ffmpeg(recorder_nb):
    nb = recorder_nb
    assert ready(nb), nb.log()
    assert '"ok":true' in nb.probe("keys", "alt+shift+r", "120")
    assert wait_until(lambda: (nb.window("QuillmarkSnip") or {}).get("visible"), 60), nb.log()
    assert '"ok":true' in nb.probe("click", "700", "500")
    assert wait_until(lambda: status(nb)["recording"], 60)
    assert ffmpeg_running()
    # As Task Manager ends it: no WM_DESTROY, the job's last handle goes.
    subprocess.run(["wine", "taskkill", "/F", "/IM", "Quillmark.exe"], env=nb.env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=30)
    assert wait_until(lambda: nb.procs[0].poll() is not None, 30), "the program ended"
    assert wait_until(lambda: not ffmpeg_running(), 60), "ffmpeg ended with it"
