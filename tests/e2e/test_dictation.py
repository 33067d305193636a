"""Dictation on the real program: the speech models' status, download,
presence and deletion with both workers laid out in app\\voz, and dictation
through the speech runtime of Windows (Wine's)."""

import json
import os
import shutil
import time

from conftest import WIN, wait_until

WORKERS = [WIN / "worker" / "qmvoz-avx2.exe", WIN / "worker" / "qmvoz-base.exe"]


def lay_out_workers(nb):
    voz = nb.dir / "app" / "voz"
    voz.mkdir(parents=True, exist_ok=True)
    for w in WORKERS:
        shutil.copy(w, voz / w.name)
    return voz


def status(nb, path="/api/voz/status"):
    code, headers, body = nb.get(path)
    assert code == 200, body
    assert headers["Content-Type"] == "application/json; charset=utf-8"
    return json.loads(body)


def sparse(path, size):
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as f:
        f.truncate(size)


def test_models_status_download_presence_and_delete(notebook):
    nb = notebook()
    voz = lay_out_workers(nb)
    nb.start()
    nb.wait_browser()

    s = status(nb)
    assert s["ok"] is True
    assert s["cpu"] in ("avx2", "base")
    assert isinstance(s["nucleos"], int) and s["nucleos"] >= 1
    assert s["padrao"] == ("rapido" if s["nucleos"] < 12 else "preciso")
    assert s["modelos"] == [{"id": "rapido", "nome": "Rápido", "mb": 60, "tem": False},
                            {"id": "preciso", "nome": "Preciso", "mb": 190, "tem": False}]
    assert s["dl"] == {"running": False, "id": "", "pct": 0, "err": ""}
    worker = voz / f"qmvoz-{s['cpu']}.exe"
    worker.rename(voz / "fora.exe")
    assert status(nb)["ok"] is False, "the worker of this processor is missing"
    (voz / "fora.exe").rename(worker)

    assert status(nb, "/api/voz/baixar?m=nenhum") == {"ok": False, "err": "modelo desconhecido"}

    # The model host of this tree is a closed loopback port: three failed attempts.
    s = status(nb, "/api/voz/baixar?m=rapido")
    assert s["dl"]["id"] == "rapido"
    models = nb.data_dir / "voz"
    done = wait_until(lambda: not status(nb)["dl"]["running"], 60, step=0.2)
    assert done, "the download did not end"
    dl = status(nb)["dl"]
    assert dl["err"].startswith("não consegui baixar (") and dl["err"].endswith(")"), dl
    assert dl["pct"] == 0
    assert nb.log().count("voz: download rapido ") == 3, nb.log()
    assert not any(p.name.endswith(".part") for p in models.iterdir()) if models.exists() else True
    assert not (models / "ggml-base-q5_1.bin").exists()

    # Presence: more than 80 % of the announced size.
    sparse(models / "ggml-base-q5_1.bin", 48_000_000)
    sparse(models / "ggml-small-q5_1.bin", 152_000_001)
    assert [m["tem"] for m in status(nb)["modelos"]] == [False, True]
    sparse(models / "ggml-base-q5_1.bin", 48_000_001)
    assert [m["tem"] for m in status(nb)["modelos"]] == [True, True]
    s = status(nb, "/api/voz/baixar?m=rapido")
    assert s["dl"] == dl, "a present model is not downloaded again"

    s = status(nb, "/api/voz/apagar?m=rapido")
    assert [m["tem"] for m in s["modelos"]] == [False, True]
    assert not (models / "ggml-base-q5_1.bin").exists()
    assert status(nb, "/api/voz/apagar?m=nenhum")["modelos"][1]["tem"] is True

    for path in ("/api/voz/status", "/api/voz/baixar?m=rapido", "/api/voz/apagar?m=preciso",
                 "/api/voice/start", "/api/voice/poll", "/api/voice/stop"):
        code, headers, body = nb.get(path, token=False)
        assert (code, body) == (403, b"proibido\n"), path
    assert (models / "ggml-small-q5_1.bin").exists()


def poll(nb):
    code, headers, body = nb.get("/api/voice/poll")
    assert code == 200
    assert headers["Content-Type"] == "application/json"
    assert headers["Cache-Control"] == "no-store"
    return json.loads(body)


def test_windows_speech_routes(notebook):
    nb = notebook()
    nb.start()
    nb.wait_browser()
    assert poll(nb) == {"err": "", "lines": [], "state": "off"}

    code, headers, body = nb.get("/api/voice/start")
    assert (code, body) == (200, b'{"ok":true}\n')
    first = poll(nb)
    assert first["state"] in ("starting", "error") and first["lines"] == []
    # Under Wine the recognizer compiles its grammar but cannot listen.
    started = time.monotonic()
    got = wait_until(lambda: poll(nb)["state"] == "error", 10, step=0.05)
    took = time.monotonic() - started
    assert got, poll(nb)
    assert poll(nb) == {"err": "80004001 ouvir", "lines": [], "state": "error"}
    assert took < 1 + 2, f"{took:.2f} s"  # within a second, with a margin for a loaded machine

    assert nb.get("/api/voice/stop")[2] == b'{"ok":true}\n'
    assert poll(nb) == {"err": "", "lines": [], "state": "off"}

    nb.get("/api/voice/start?lang=pt%00BR")
    assert wait_until(lambda: poll(nb)["state"] == "error", 10)
    assert poll(nb)["err"] == "falha interna: idioma com caractere nulo"
    assert "ditado: pane idioma com caractere nulo" in nb.log()
