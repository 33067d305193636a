"""The bubble and the poker-room detection on the real program: its window
and status, hovering its fan, the configuration that hides it, and poker
rooms found among dummy programs (copies of the probe named like rooms)."""

import json
import shutil
import subprocess

from conftest import FAKES, wait_until

BUBBLE = "QuillmarkBubble"


def answer(nb, path):
    status, _, body = nb.get(path)
    assert status == 200, (path, status, body)
    return json.loads(body)


def start(nb, cfg=None):
    if cfg is not None:
        data = nb.dir / "data"
        data.mkdir(exist_ok=True)
        (data / "print-config.json").write_text(json.dumps(cfg), "utf-8")
    nb.start()
    nb.wait_browser()


def pixel(nb, x, y):
    try:
        p = json.loads(nb.probe("pixel", str(x), str(y)))
    except ValueError:
        return None
    return p["r"], p["g"], p["b"]


def red(c):
    return c == (255, 0, 0)


def test_default_place_status_and_styles(notebook):
    nb = notebook()
    start(nb)
    st = wait_until(lambda: (lambda s: s if s["exists"] else None)(answer(nb, "/api/bubble/status")), 20)
    assert st, "the bubble was not created"
    assert st == {"exists": True, "visible": True, "x": 1132, "y": 506, "size": 58, "hidden": False, "err": "",
                  "off": False, "showCap": False}
    w = nb.window(BUBBLE)
    assert w and w["found"] and w["visible"]
    assert (w["x"], w["y"], w["w"], w["h"]) == (1132 - 103, 506 - 103, 206, 206)
    assert w["exstyle"] == 0x08080088
    assert w["style"] == 0x94000000
    assert w["title"] == "Quillmark"
    assert answer(nb, "/api/bubble/capture") == {"on": False}
    assert "ícone flutuante em 1132 506 tamanho 58" in nb.log()
    # The window's centre point belongs to the bubble; a corner of its square too
    # (Wine gives the whole layered square the mouse).
    at = json.loads(nb.probe("at", "1132", "506"))
    assert at["class"] == BUBBLE and at["program"].lower() == "quillmark.exe"


def test_no_bubble(notebook):
    nb = notebook()
    start(nb, {"noBubble": True})
    assert wait_until(lambda: "ícone" not in nb.log() and answer(nb, "/api/bubble/status")["off"], 20)
    st = answer(nb, "/api/bubble/status")
    assert st["exists"] is False and st["visible"] is False and st["off"] is True
    w = nb.window(BUBBLE)
    assert w and not w["found"]


def test_hover_opens_the_fan_and_leaving_closes_it(notebook, tmp_path):
    nb = notebook()
    start(nb)
    assert wait_until(lambda: answer(nb, "/api/bubble/status")["exists"], 20)
    # A red window behind the whole square: where the bubble draws nothing it is
    # seen through, where the fan is drawn it is not.
    win = subprocess.Popen(["wine", str(FAKES / "probe.exe"), "clickwin", "fundo", "1000", "374", "264", "264",
                            str(tmp_path / "c.log"), "60000"], env=nb.env, stdout=subprocess.PIPE)
    nb.procs.append(win)
    assert win.stdout.readline()
    top = (1132, 506 - 70)  # the middle button of the fan when open (fan upwards or towards the centre)
    # The bubble comes back on top within its 400 ms raise; its attention fan closes after 3.5 s.
    assert wait_until(lambda: (c := pixel(nb, 1132, 506)) and not red(c), 10), "the bubble stays under the window"
    assert wait_until(lambda: red(pixel(nb, 1000 + 5, 374 + 5)) and red(pixel(nb, *top)), 15), "the fan stays open"
    nb.probe("move", "1132", "506")
    assert wait_until(lambda: not red(pixel(nb, *top)), 5), "hovering the centre did not open the fan"
    nb.probe("move", "700", "200")
    assert wait_until(lambda: red(pixel(nb, *top)), 5), "leaving did not close the fan"


def dummy(nb, name):
    """A copy of the probe under a room program's name."""
    d = nb.base / "salas"
    d.mkdir(exist_ok=True)
    shutil.copy(FAKES / "probe.exe", d / name)
    return d / name


def room_window(nb, name, title, x, y, w=400, h=300, *extra):
    exe = dummy(nb, name)
    p = subprocess.Popen(["wine", str(exe), "clickwin", title, str(x), str(y), str(w), str(h),
                          str(nb.base / "salas" / "c.log"), "90000", *extra], env=nb.env, stdout=subprocess.PIPE)
    nb.procs.append(p)
    assert p.stdout.readline(), name


def test_poker_rooms_with_dummies(notebook):
    nb = notebook()
    start(nb, {"noBubble": True})
    none = answer(nb, "/api/poker/open")
    assert none["open"] is False and none["n"] == 0 and none["who"] == [] and none["gg"] is False
    assert none["ggMsg"].startswith("GGPoker aberto:")

    room_window(nb, "GGPoker.exe", "GGPoker Lobby", 40, 40)
    room_window(nb, "chrome.exe", "PokerStars - Lobby - Google Chrome", 60, 60)
    room_window(nb, "msedge.exe", "PokerStars news", 80, 80)
    room_window(nb, "PokerStarsUpdate.exe", "PokerStars", 100, 100)
    room_window(nb, "GG Poker Beta.exe", "Mesa", 120, 120, 150, 100)  # too small, not minimised
    room_window(nb, "Natural 8.exe", "Mesa 3", 140, 140, 400, 300, "min")
    room_window(nb, "ldplayer.exe", "PPPoker - Club", 160, 160)

    want = ["chrome.exe (sala no navegador)", "ggpoker.exe", "ldplayer.exe (pppoker)", "natural 8.exe"]
    got = wait_until(lambda: (lambda a: a if a["who"] == want else None)(answer(nb, "/api/poker/open")), 30)
    assert got, answer(nb, "/api/poker/open")
    assert got["gg"] is True and got["open"] is True and got["n"] == 4
    assert "sala de poker detectada: " + ", ".join(want) in nb.log()
    assert "cliente da rede GG aberto: " in nb.log() and "— print e gravação bloqueados" in nb.log()


# A bubble at the screen's centre opens its fan upwards: the buttons' places.
CX, CY = 960, 540
KEYS = ["rec", "window", "crop", "draw", "equity", "screen", "book", "video", "images"]


def button(key, S=58):
    import math
    R = 1.22 * S
    t = 0.7 * S * 1.16 / R
    a = -math.pi / 2 + t * (KEYS.index(key) - 4)
    return int(CX + math.cos(a) * R + 0.5), int(CY + math.sin(a) * R + 0.5)


def centred(notebook):
    nb = notebook()
    nb.data_dir.mkdir(parents=True, exist_ok=True)
    (nb.data_dir / "icone-flutuante.json").write_text('{"CX":960,"CY":540,"Cap":0,"S":58}', "utf-8")
    start(nb)
    assert wait_until(lambda: answer(nb, "/api/bubble/status")["exists"], 20)
    return nb


def open_fan(nb):
    """Rests the mouse on the centre until the fan shows at the top button."""
    spot, desk = button("equity"), (CX, CY - 150)  # a button's place; the desktop beside the bubble
    nb.probe("move", "700", "200")
    # Closed (a fan left open by an earlier hover closes 450 ms after the mouse left).
    assert wait_until(lambda: pixel(nb, *spot) == pixel(nb, *desk), 5), "the fan did not close"
    nb.probe("move", str(CX), str(CY))
    assert wait_until(lambda: pixel(nb, *spot) != pixel(nb, *desk), 5), "the fan did not open"


def test_fan_buttons_send_their_events(notebook):
    nb = centred(notebook)
    page = nb.stream()
    assert page.wait_for("event: hello")
    for key, event in [("equity", "open-equity"), ("video", "goto-videos"), ("images", "goto-prints")]:
        open_fan(nb)
        nb.probe("click", *map(str, button(key)))
        assert page.wait_for("event: " + event), key


def test_centre_click_draws_and_a_drag_moves(notebook):
    nb = centred(notebook)
    # Six pixels is still a click: the centre's action ("draw") opens the snip overlay.
    nb.probe("drag", str(CX), str(CY), str(CX + 6), str(CY))
    assert wait_until(lambda: (w := nb.window("QuillmarkSnip")) and w["visible"], 10), "no snip overlay"
    nb.probe("keys", "esc")
    assert wait_until(lambda: (w := nb.window("QuillmarkSnip")) and not w["visible"], 10)
    assert answer(nb, "/api/bubble/status")["x"] == CX
    # Seven pixels moves the bubble, and the place is stored.
    nb.probe("drag", str(CX), str(CY), str(CX + 7), str(CY + 3))
    st = wait_until(lambda: (lambda s: s if s["x"] == CX + 7 else None)(answer(nb, "/api/bubble/status")), 5)
    assert st and st["y"] == CY + 3
    assert json.loads((nb.data_dir / "icone-flutuante.json").read_text("utf-8")) == \
        {"CX": CX + 7, "CY": CY + 3, "Cap": 0, "S": 58}


def test_ctrl_wheel_and_the_menu_by_keys(notebook):
    nb = centred(notebook)

    def status_has(**kw):
        return wait_until(lambda: all(answer(nb, "/api/bubble/status")[k] == v for k, v in kw.items()), 10)

    nb.probe("wheel", str(CX), str(CY), "120")
    nb.probe("wheel", str(CX), str(CY), "120", "ctrl")
    assert status_has(size=63), "Ctrl+wheel did not resize"
    nb.probe("move", "700", "200")

    def menu(keys):
        nb.probe("click", str(CX), str(CY), "-", "right")
        assert json.loads(nb.probe("menu-keys", keys, "5000"))["menu"]

    menu("up up enter")  # "Tamanho normal do ícone"
    assert status_has(size=58)
    menu("up up up enter")  # "Aparecer nas gravações de tela"
    assert status_has(showCap=True)
    assert answer(nb, "/api/bubble/capture") == {"on": True}
    assert json.loads((nb.data_dir / "icone-flutuante.json").read_text("utf-8"))["Cap"] == 1
    menu("up enter")  # "Esconder este ícone"
    assert status_has(hidden=True, exists=False)


def test_record_button_reaches_the_recorder_once(notebook):
    nb = centred(notebook)
    open_fan(nb)
    nb.probe("click", *map(str, button("rec")))
    # Without ffmpeg the record key begins a preparation, which fails on the
    # test tree's closed release host and says so once.
    def tries():
        return [ln for ln in nb.log().splitlines() if "gravador:" in ln]
    assert wait_until(lambda: tries(), 15), nb.log()
    # The bubble's timer ends with its one action.
    wait_until(lambda: len(tries()) > 1, 2)
    assert len(tries()) == 1, tries()
