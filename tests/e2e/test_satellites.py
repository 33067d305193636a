"""The satellite watcher of the running program groups marked windows of
another process (the probe's) and leaves the rest alone."""

import json
import subprocess
import time

from conftest import FAKES, wait_until, winpath

TOOL, APP = 0x80, 0x40000


def satwin(nb, name, title, ex, owned, visible, ms=9000):
    log = nb.base / f"{name}.json"
    p = subprocess.Popen(["wine", str(FAKES / "probe.exe"), "satwin", title, str(ex), "1" if owned else "0",
                          "1" if visible else "0", winpath(log), str(ms)], env=nb.env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    nb.procs.append(p)
    return log


def state(log):
    try:
        return json.loads(log.read_text())
    except (OSError, ValueError):
        return None


def test_marked_windows_grouped_once(notebook):
    nb = notebook()
    nb.start()
    nb.wait_browser()
    logs = {
        "sat": satwin(nb, "sat", "Edge app~~", TOOL, True, True),
        "one": satwin(nb, "one", "um~", TOOL, True, True),
        "blank": satwin(nb, "blank", "branco~~ ", TOOL, True, True),
        "hidden": satwin(nb, "hidden", "oculta~~", TOOL, True, False),
        "app": satwin(nb, "app", "app~~", APP, False, True),
    }
    assert wait_until(lambda: all(state(l) for l in logs.values()), 30)
    t0 = time.monotonic()
    assert wait_until(lambda: state(logs["sat"])["ex"] & (APP | TOOL) == APP, 10), state(logs["sat"])
    # One scan every 1.2 s; a probe start on a loaded machine is slow, so the
    # 3 s are counted from the window's first report.
    assert time.monotonic() - t0 < 3.5
    time.sleep(3)  # two more scans: nothing more happens
    sat = state(logs["sat"])
    assert sat["owner"] is False and sat["visible"] is True
    assert (sat["shows"], sat["hides"]) == (1, 1)
    for name, ex, visible in (("one", TOOL, True), ("blank", TOOL, True), ("hidden", TOOL, False)):
        s = state(logs[name])
        assert s["ex"] & (APP | TOOL) == ex and s["owner"] is True and s["visible"] is visible, (name, s)
        assert (s["shows"], s["hides"]) == (0, 0), name
    app = state(logs["app"])
    assert (app["shows"], app["hides"]) == (0, 0) and app["ex"] & APP
    grouped = [l for l in nb.log().splitlines() if "barra de tarefas: janela extra agrupada" in l]
    assert len(grouped) == 2, grouped
    assert any(l.endswith("Edge app\u2063\u2063") for l in grouped)
    assert any(l.endswith("app\u2063\u2063") and "Edge" not in l for l in grouped)
