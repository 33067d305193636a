"""Popup and notepad windows on Quillmark.exe, with the test loader library
standing in for the web view runtime: the page's window.open becomes a native
window of the program, and quitting lets it save first."""

import time

from conftest import wait_until

FLUSH = "try{(window.MF&&MF.flushSat||function(){window.MF&&MF.save&&MF.save(true)})()}catch(e){}"


def popup(nb):
    return nb.window("QuillmarkJanela")


def test_a_page_window_becomes_a_native_window_and_saves_before_quit(notebook):
    nb = notebook()
    wv = nb.webview("bin")
    proc = nb.start()
    nb.wait_page_address(wv)
    uri = f"http://127.0.0.1:{nb.port}/Quillmark.html?tool=notepad"
    wv.command("new-window", 1, 1, uri, 120, 90, 640, 420)
    done = wv.wait_call("new-window-done", uri=uri)
    assert done["handled"] is False and done["newView"] == 2
    # WebView2 loads the requested page in the popup's own view.
    assert wv.wait_call("Navigate", view=2)["uri"] == uri
    win = wait_until(lambda: (w := popup(nb)) and w["found"] and w, 10)
    assert win, "no popup window"
    assert win["visible"] is True
    assert (win["x"], win["y"], win["w"], win["h"]) == (120, 90, 656, 459)
    assert win["title"] == "Quillmark"
    wv.command("title", 2, "Notas rápidas")
    assert wait_until(lambda: (w := popup(nb)) and w["title"] == "Notas rápidas", 10)

    # Quitting: the notepad's page saves first, the program ends after the grace.
    started = time.monotonic()
    assert nb.get("/api/app/quit")[2] == b'{"ok":true}\n'
    script = wv.wait_call("ExecuteScript", view=2)
    assert script["script"] == FLUSH
    assert proc.wait(timeout=15) == 0
    assert time.monotonic() - started >= 0.3 + 0.45 - 0.05  # the route's own 300 ms, then the grace
    names = [c["call"] for c in wv.calls()]
    assert names.index("ExecuteScript") < max(i for i, c in enumerate(wv.calls()) if c["call"] == "Close"
                                               and c.get("view") == 1)
    assert nb.log().splitlines()[-1].endswith(" fim")
