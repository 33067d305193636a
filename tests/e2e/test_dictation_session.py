"""The worker dictation session on the real program under Wine: the model
check of a start, the microphone's absence with the worker warmed up all the
same, polls of other generations, and, through a PulseAudio null sink that
Wine records from, a spoken sentence becoming one line, the mute warning and
a session left without polls."""

import json
import os
import shutil
import subprocess
import time
from pathlib import Path

import pytest

from conftest import E2E, ROOT, wait_until
from test_dictation import lay_out_workers

NO_MIC = "nenhum microfone encontrado — conecte um microfone e tente de novo"
MUTE = "O microfone está mudo. Confira se ele está ligado e se o Windows deixa programas usarem o microfone."
SENTENCE = "Apostei no flop com um par de reis e o vilão pagou até o river."


@pytest.fixture(scope="session")
def bench_model():
    """The synthetic model with the dimensions of the smallest real one: big
    enough to count as present, and it writes words of its vocabulary."""
    path = E2E / "ggml-bench-s5.bin"
    if not path.exists():
        E2E.mkdir(parents=True, exist_ok=True)
        tmp = path.with_suffix(".tmp")
        subprocess.run(["/usr/bin/python3", str(ROOT / "tests" / "worker" / "make_tiny_model.py"), str(tmp),
                        "--preset", "bench", "--seed", "5"], check=True)
        tmp.rename(path)
    return path


@pytest.fixture(scope="session")
def sentence():
    """A Portuguese sentence spoken by espeak-ng, 16 kHz mono."""
    path = E2E / "frase-pt.wav"
    if not path.exists():
        for tool in ("espeak-ng", "sox"):
            if not shutil.which(tool):
                pytest.fail(f"{tool} is missing: run scripts/setup.d/70-sound")
        raw = E2E / "frase-pt-raw.wav"
        subprocess.run(["espeak-ng", "-v", "pt-br", "-w", str(raw), SENTENCE], check=True)
        subprocess.run(["sox", str(raw), "-r", "16000", "-c", "1", "-b", "16", str(path)], check=True)
    return path


def api(nb, path):
    code, headers, body = nb.get(path)
    assert code == 200, body
    assert headers["Content-Type"] == "application/json; charset=utf-8"
    return json.loads(body)


def with_model(nb, model):
    voz = nb.data_dir / "voz"
    voz.mkdir(parents=True, exist_ok=True)
    shutil.copy(model, voz / "ggml-base-q5_1.bin")


def worker_pids(nb):
    """The speech workers started from this notebook folder."""
    mark = "Caderno\\app\\voz\\qmvoz-"
    pids = []
    for d in Path("/proc").iterdir():
        if d.name.isdigit():
            try:
                cmd = (d / "cmdline").read_bytes().decode("utf-8", "replace")
            except OSError:
                continue
            if mark in cmd and str(nb.base.name) in cmd.replace("\\", "/"):
                pids.append(int(d.name))
    return pids


class Page:
    """Polls like the notebook page: every 100 ms, gathering lines and warnings."""

    def __init__(self, nb, g):
        self.nb, self.g = nb, g
        self.lines, self.warns, self.last = [], [], None
        self.peak, self.talked = 0.0, False

    def poll(self):
        a = api(self.nb, f"/api/voz/poll?g={self.g}")
        self.lines += a["lines"]
        if a.get("warn"):
            self.warns.append(a["warn"])
        self.last = a
        self.peak = max(self.peak, a.get("level", 0))
        self.talked = self.talked or a.get("talking", False)
        return a

    def until(self, cond, timeout):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if cond(self.poll()):
                return self.last
            time.sleep(0.1)
        return self.poll()


def start_program(nb, sound=None):
    if sound:
        nb.env = dict(nb.env, **sound)
    nb.start(env=sound or {})
    nb.wait_browser()


def test_start_without_a_model_asks_for_the_download(notebook):
    nb = notebook()
    lay_out_workers(nb)
    start_program(nb)
    padrao = api(nb, "/api/voz/status")["padrao"]
    assert api(nb, "/api/voz/start") == {"ok": False, "need": "download", "m": padrao}
    assert api(nb, "/api/voz/start?m=preciso") == {"ok": False, "need": "download", "m": "preciso"}
    # No start yet: generation 0 is the current one, and it is off.
    a = api(nb, "/api/voz/poll")
    assert a["state"] == "off" and a["lines"] == [] and a["busy"] == 0 and a["run"] is False, a


def test_no_microphone_warms_the_worker_and_delete_ends_it(notebook, bench_model):
    nb = notebook()
    lay_out_workers(nb)
    with_model(nb, bench_model)
    start_program(nb)  # no sound server: Wine offers no wave-input device
    s = api(nb, "/api/voz/start?m=rapido")
    assert s["ok"] is True and isinstance(s["g"], int) and s["g"] >= 1, s
    page = Page(nb, s["g"])
    a = page.until(lambda a: a["state"] == "error", 30)
    assert a["state"] == "error" and a["err"] == NO_MIC, a
    assert a["run"] is False
    assert wait_until(lambda: "voz: motor pronto" in nb.log(), 120), nb.log()
    assert f"voz: {NO_MIC}" in nb.log()
    assert wait_until(lambda: worker_pids(nb), 10), "the warmed-up worker runs"

    # Another generation reads "off" and the current one is left as it was.
    for other in (s["g"] + 1, s["g"] - 1, "abc"):
        assert api(nb, f"/api/voz/poll?g={other}") == {"lines": [], "state": "off"}
    assert page.poll()["err"] == NO_MIC

    api(nb, "/api/voz/apagar?m=rapido")
    assert wait_until(lambda: not worker_pids(nb), 10), "deleting the model ends its worker"
    assert not (nb.data_dir / "voz" / "ggml-base-q5_1.bin").exists()
    assert api(nb, "/api/voz/start?m=rapido") == {"ok": False, "need": "download", "m": "rapido"}


def test_mute_microphone_and_a_session_nobody_polls(notebook, bench_model, sound_server):
    nb = notebook()
    lay_out_workers(nb)
    with_model(nb, bench_model)
    start_program(nb, sound_server)

    # Nothing is played: zeros (or nothing at all) for more than 4 s.
    s = api(nb, "/api/voz/start?m=rapido&ao_vivo=0")
    assert s["ok"] is True, s
    page = Page(nb, s["g"])
    a = page.until(lambda a: a["state"] != "starting", 120)
    assert a["state"] == "on", a
    a = page.until(lambda a: page.warns, 20)
    assert page.warns == [MUTE], a
    page.until(lambda a: False, 1.5)
    assert page.warns == [MUTE], "the mute warning is given once"

    api(nb, "/api/voz/stop")
    a = page.until(lambda a: a["state"] == "off" and a["busy"] == 0, 30)
    assert a["state"] == "off" and a["busy"] == 0, a
    assert wait_until(lambda: "voz: ditado terminou" in nb.log(), 10)

    # A session that nobody polls ends by itself after 20 s.
    ended = nb.log().count("voz: ditado terminou")
    s = api(nb, "/api/voz/start?m=rapido")
    t0 = time.monotonic()
    assert wait_until(lambda: nb.log().count("voz: ditado terminou") > ended, 40, step=0.5), nb.log()
    assert time.monotonic() - t0 > 19.5, "not before 20 s"
    a = api(nb, f"/api/voz/poll?g={s['g']}")
    assert a["state"] == "off" and a["run"] is False, a


# Open: through this road the synthetic model's text for the sentence comes
# back empty after clean-up (the detector does hear it: "talking" is seen).
def test_speech_through_the_microphone(notebook, bench_model, sentence, sound_server):
    nb = notebook()
    lay_out_workers(nb)
    with_model(nb, bench_model)
    start_program(nb, sound_server)

    s = api(nb, "/api/voz/start?m=rapido&ao_vivo=0")
    page = Page(nb, s["g"])
    page.until(lambda a: a["state"] == "on", 120)
    env = dict(os.environ, **sound_server)
    # The page polls while the sentence plays, as it would while the user speaks.
    play = subprocess.Popen(["paplay", str(sentence)], env=env)
    try:
        a = page.until(lambda a: page.lines, 120)
    finally:
        assert play.wait(60) == 0
    assert len(page.lines) == 1 and page.lines[0].strip(), (a, page.peak, page.talked, nb.log()[-3000:])
    assert a["state"] == "on" and a["err"] == "", a
    assert page.talked and page.peak >= 0.3, (page.peak, page.talked)
    api(nb, "/api/voz/stop")
    a = page.until(lambda a: a["state"] == "off" and a["busy"] == 0, 60)
    assert a["state"] == "off" and a["busy"] == 0 and a["run"] is False, a
    assert len(page.lines) == 1, page.lines
    assert page.warns == []
    assert api(nb, f"/api/voz/poll?g={s['g']}")["lines"] == []
