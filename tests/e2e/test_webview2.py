"""The notebook inside the main window's web view, with the test loader
library standing in for the runtime: loader choice, the view's start, every
failure's way to the browser fallback, and the splash and close handshake in
"webview2" mode."""

import http.client
import json
import shutil
import time

import pytest

from conftest import FAKES, wait_until, winpath


def window(nb):
    return nb.window("QuillmarkWnd")


def log_lines(nb):
    return [l[9:] for l in nb.log().splitlines()]  # without the time of day


def test_loader_beside_the_notebook_shows_the_page(notebook):
    nb = notebook()
    wv = nb.webview("bin")
    nb.webview("data")  # a downloaded one too: the notebook's own wins
    proc = nb.start()
    address = nb.wait_page_address(wv)
    status, _, body = nb.get("/api/info")
    assert status == 200 and json.loads(body)["mode"] == "webview2"
    page = nb.stream()
    assert page.wait_for("event: hello\ndata: webview2\n\n")

    env = wv.calls("CreateCoreWebView2EnvironmentWithOptions")
    assert len(env) == 1
    assert env[0]["userDataFolder"] == winpath(nb.data_dir / "WebView2")
    assert env[0]["browserFolder"] is None and env[0]["options"] is False
    assert env[0]["env"]["WEBVIEW2_DEFAULT_BACKGROUND_COLOR"] == "FF0B0F0C"
    assert env[0]["env"]["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"].startswith(
        "--disable-features=msSmartScreenProtection,Translate,msWebOOUI,msPdfOOUI,msEdgeTranslate ")
    assert wv.calls("CreateCoreWebView2Controller")[0]["parent"] == "QuillmarkWnd"
    assert [c["call"] for c in wv.calls() if c["call"].startswith("put_Is") or c["call"].startswith("put_Are")] == [
        "put_IsStatusBarEnabled", "put_AreDevToolsEnabled", "put_IsPasswordAutosaveEnabled",
        "put_IsGeneralAutofillEnabled", "put_IsVisible"]
    # The page's own navigation is let through.
    assert wv.wait_call("navigation-starting", uri=address)["cancel"] is False

    lines = log_lines(nb)
    assert "carregador do navegador: " + winpath(nb.dir / "app" / "bin" / "WebView2Loader.dll") in lines
    assert "webview2 ok" in lines
    assert not any(l.startswith("loader download:") for l in lines)
    assert nb.token not in nb.log() and "?t=" not in nb.log()
    assert window(nb)["title"] == "Quillmark"
    assert nb.browser_runs() == []
    assert proc.poll() is None
    nb.get("/api/app/quit")
    assert proc.wait(timeout=15) == 0


def test_loader_in_the_data_folder_needs_no_download(notebook):
    nb = notebook()
    wv = nb.webview("data")
    nb.start()
    nb.wait_page_address(wv)
    lines = log_lines(nb)
    assert "carregador do navegador: " + winpath(nb.data_dir / "WebView2Loader.dll") in lines
    assert not any(l.startswith("loader download:") for l in lines)
    assert window(nb)["title"] == "Quillmark"


def test_preset_browser_arguments_are_kept(notebook):
    nb = notebook()
    wv = nb.webview("bin")
    nb.start(env={"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS": "--lang=pt-BR"})
    nb.wait_page_address(wv)
    env = wv.calls("CreateCoreWebView2EnvironmentWithOptions")[0]["env"]
    assert env["WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"] == "--lang=pt-BR"


def test_first_run_without_a_loader_falls_back_after_the_failed_download(notebook):
    nb = notebook()
    nb.start()
    nb.wait_browser()
    lines = log_lines(nb)
    fetch = [i for i, l in enumerate(lines) if l.startswith("loader download: ")]
    assert fetch and len(lines[fetch[0]]) > len("loader download: "), lines
    assert fetch[0] < lines.index("modo reserva: Edge")
    assert json.loads(nb.get("/api/info")[2])["mode"] == "edge"
    # The title the download put up stays on the hidden window: the view never started.
    win = window(nb)
    assert win["title"] == "Quillmark — preparando na primeira vez…" and not win["visible"]
    assert not (nb.data_dir / "WebView2Loader.dll").exists()
    assert not (nb.data_dir / "WebView2Loader.dll.part").exists()


@pytest.mark.parametrize("cfg,line", [
    ("CreateEnvironment=0x80070002", "CreateEnvironment hr= 0x80070002"),
    ("environment=0x80004005", "environment hr= 0x80004005"),
    ("CreateController=0x80070057", "CreateController hr= 0x80070057"),
    ("nullController=1", "controller hr= 0x0"),
])
def test_each_failure_logs_then_falls_back(notebook, cfg, line):
    nb = notebook()
    wv = nb.webview("bin", cfg)
    nb.start()
    nb.wait_browser()
    lines = log_lines(nb)
    assert line in lines
    assert lines.index(line) < lines.index("modo reserva: Edge")
    assert lines.count("modo reserva: Edge") == 1
    assert "webview2 ok" not in lines
    assert wv.calls("Navigate") == []
    assert json.loads(nb.get("/api/info")[2])["mode"] == "edge"
    assert len(nb.browser_runs()) == 1


@pytest.mark.parametrize("library,line", [
    (None, "loader: "),  # not a library at all
    ("fakewebview2-noexport.dll", "loader: CreateCoreWebView2EnvironmentWithOptions ausente em "),
])
def test_a_loader_that_cannot_serve_falls_back_at_once(notebook, library, line):
    nb = notebook()
    bin_ = nb.dir / "app" / "bin"
    bin_.mkdir(parents=True)
    if library:
        shutil.copy(FAKES / library, bin_ / "WebView2Loader.dll")
    else:
        (bin_ / "WebView2Loader.dll").write_bytes(b"MZ" + bytes(200))
    nb.start()
    nb.wait_browser()
    lines = log_lines(nb)
    loader = [l for l in lines if l.startswith("loader: ")]
    assert loader and loader[0].startswith(line) and len(loader[0]) > len(line), lines
    assert lines.index(loader[0]) < lines.index("modo reserva: Edge")


def test_splash_then_the_page_says_it_is_ready(notebook):
    nb = notebook()
    wv = nb.webview("bin")
    nb.start()
    nb.wait_page_address(wv)
    win = window(nb)
    assert win["visible"] and (win["w"], win["h"], win["x"], win["y"]) == (576, 334, 672, 373)
    bounds = wv.calls("put_Bounds")
    assert bounds, "the view got no bounds"
    nb.get("/api/window/splashdone")
    assert wait_until(lambda: (w := window(nb)) and w["w"] == 1440, 10), window(nb)
    assert window(nb)["h"] == 920
    # Leaving the splash fits the view to the larger client area.
    last = wv.wait_call("put_Bounds", n=len(bounds) + 1)
    assert last["rect"][2] > bounds[-1]["rect"][2]


def test_close_reaches_the_page_and_closeok_ends_the_run(notebook):
    nb = notebook()
    wv = nb.webview("bin")
    proc = nb.start()
    nb.wait_page_address(wv)
    nb.get("/api/window/splashdone")
    page = nb.stream()
    assert page.wait_for("data: webview2")
    assert nb.probe("post-close", "QuillmarkWnd").strip() == "posted"
    assert page.wait_for("event: close\n")
    time.sleep(1)
    assert proc.poll() is None and wv.calls("Close") == []
    try:
        nb.get("/api/closeok")
    except (OSError, http.client.HTTPException):
        pass  # the program may end before its answer leaves: the exit below is what counts
    assert proc.wait(timeout=15) == 0
    assert wv.calls("Close") == [{"call": "Close", "view": 1}]
    saved = json.loads((nb.data_dir / "janela.json").read_text())
    assert (saved["W"], saved["H"]) == (1440, 920)


def test_a_silent_page_gets_four_and_a_half_seconds(notebook):
    nb = notebook()
    wv = nb.webview("bin")
    proc = nb.start()
    nb.wait_page_address(wv)
    page = nb.stream()
    assert page.wait_for("data: webview2")
    t0 = time.monotonic()
    nb.probe("post-close", "QuillmarkWnd")
    assert page.wait_for("event: close\n")
    assert proc.wait(timeout=20) == 0
    took = time.monotonic() - t0
    assert 4.4 <= took <= 8, took
    assert len(wv.calls("Close")) == 1


def test_close_without_a_page_ends_at_once(notebook):
    nb = notebook()
    wv = nb.webview("bin")
    proc = nb.start()
    nb.wait_page_address(wv)
    t0 = time.monotonic()
    nb.probe("post-close", "QuillmarkWnd")
    assert proc.wait(timeout=15) == 0
    assert time.monotonic() - t0 < 4
    assert len(wv.calls("Close")) == 1
