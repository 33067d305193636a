"""The sample notebook's files in a real browser: headless Chromium driven at
the page address the program hands its browser, against Quillmark.exe under
Wine. Traffic stays on 127.0.0.1."""

import http.client
import json
import shutil
import tempfile
from pathlib import Path

import pytest

from conftest import wait_until

webdriver = pytest.importorskip("selenium.webdriver")
from selenium.webdriver.common.by import By  # noqa: E402

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")


@pytest.fixture
def chromium():
    if not CHROMIUM or not DRIVER:
        pytest.fail("chromium and chromium-driver are needed (scripts/setup installs them)")
    profile = tempfile.mkdtemp(prefix="qm-chromium-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    for a in ["--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--disable-quic", "--disable-dev-shm-usage",
              "--no-proxy-server", f"--user-data-dir={profile}"]:
        opts.add_argument(a)
    service = webdriver.ChromeService(executable_path=DRIVER) if hasattr(webdriver, "ChromeService") else \
        webdriver.chrome.service.Service(executable_path=DRIVER)
    drv = webdriver.Chrome(service=service, options=opts)
    drv.set_page_load_timeout(60)
    yield drv
    drv.quit()
    shutil.rmtree(profile, ignore_errors=True)


def test_notebook_at_a_drive_top_writes_lists_and_reads(notebook, wine_env):
    """The notebook folder is a drive of its own: Q: is a link in the prefix's
    dosdevices, and the program runs as Q:\\Quillmark.exe."""
    nb = notebook()
    drive = Path(wine_env["WINEPREFIX"]) / "dosdevices" / "q:"
    if drive.is_symlink():
        drive.unlink()
    drive.symlink_to(nb.dir)
    try:
        nb.start(exe="Q:\\Quillmark.exe")
        nb.wait_browser()
        info = json.loads(nb.get("/api/info")[2])
        assert info["root"] == "Q:"

        conn = http.client.HTTPConnection("127.0.0.1", nb.port, timeout=10)
        conn.request("POST", f"/api/write?path=data/raiz.json&t={nb.token}", body=b'{"mao":"AKs"}')
        r = conn.getresponse()
        assert (r.status, r.read()) == (200, b'{"ok":true}\n')
        conn.close()
        assert (nb.dir / "data" / "raiz.json").read_bytes() == b'{"mao":"AKs"}'

        status, _, body = nb.get("/api/list?path=data")
        assert status == 200 and {"name": "raiz.json", "dir": False, "size": 13} in json.loads(body)
        status, _, body = nb.get("/api/list?path=")
        names = {e["name"] for e in json.loads(body)}
        assert status == 200 and {"Quillmark.exe", "Quillmark.html", "data"} <= names, names
        assert nb.get("/api/stat?path=data/raiz.json")[2] == b'{"exists":true,"dir":false,"size":13}\n'
        assert nb.get("/api/mkdir?path=assets/novo")[:3:2] == (200, b'{"ok":true}\n')
        assert (nb.dir / "assets" / "novo").is_dir()
        # Read back as the page reads it.
        status, _, body = nb.get("/data/raiz.json")
        assert (status, body) == (200, b'{"mao":"AKs"}')
        # Still confined to the drive's folder.
        assert nb.get("/api/stat?path=../x")[:3:2] == (400, "caminho inválido\n".encode())
        nb.get("/api/app/quit")
    finally:
        nb.stop()
        drive.unlink()


def page_url(nb):
    args = nb.wait_browser()
    return args[0][len("--app="):]


def test_note_saved_reloaded_and_bad_data_covered(notebook, chromium):
    nb = notebook()
    nb.start()
    url = page_url(nb)
    assert url.startswith("http://127.0.0.1:")

    chromium.get(url)
    status = chromium.find_element(By.ID, "notas-estado")
    assert wait_until(lambda: status.text == "Nenhuma nota salva ainda.", 20), status.text
    box = chromium.find_element(By.ID, "notas")
    box.send_keys("Mão 42: paguei o river com top pair — rever.")
    chromium.find_element(By.ID, "salvar").click()
    assert wait_until(lambda: status.text == "Nota salva.", 20), status.text

    # On disk in the data-file form, served back re-emitted.
    saved = (nb.dir / "data" / "notas.js").read_text("utf-8")
    assert saved.startswith("/* Notas do caderno */\nwindow.MF_NOTAS = {")
    code, headers, body = nb.get("/data/notas.js")
    assert code == 200 and body.decode("utf-8").startswith("window.MF_NOTAS = {")
    assert json.loads(body.decode("utf-8")[len("window.MF_NOTAS = "):-2])["texto"].startswith("Mão 42")
    files = chromium.find_element(By.ID, "arquivos")
    assert wait_until(lambda: "notas.js" in files.text, 10), files.text

    # A reload (same address, the cookie stands for the token on /data/) finds it.
    chromium.refresh()
    box = chromium.find_element(By.ID, "notas")
    assert wait_until(lambda: box.get_attribute("value") == "Mão 42: paguei o river com top pair — rever.", 20)
    assert chromium.find_element(By.ID, "notas-estado").text == "Nota carregada."

    # A data file with code in it: the page is covered with the warning and the
    # code never runs.
    (nb.dir / "data" / "notas.js").write_text(
        "window.MF_NOTAS = {\"texto\":\"x\"}; document.title = 'invadido'; window.__invadido = 1;", "utf-8")
    chromium.refresh()
    msg = ("O arquivo do caderno (/data/notas.js) tem algo que não é anotação (código colocado por fora). "
           "Por segurança ele não abriu. Restaure um backup em data\\backups ou fale com o suporte.")
    assert wait_until(lambda: msg in chromium.find_element(By.TAG_NAME, "body").text, 20)
    assert chromium.execute_script("return window.__qmDataBad") == 1
    assert chromium.execute_script("return window.__invadido === undefined && document.title !== 'invadido'")
    assert chromium.find_element(By.ID, "notas").get_attribute("value") == ""
    assert "integridade: arquivo de dados com código estranho /data/notas.js" in nb.log()

    # A write through the API that is no data file is refused and logged.
    refused = chromium.execute_async_script(
        "var done = arguments[0];"
        "fetch('/api/write?path=data/notas.js', {method: 'POST', body: 'alert(1)',"
        " headers: {'X-OV-Token': new URLSearchParams(location.search).get('t')}})"
        ".then(function (r) { return r.text().then(function (t) { done([r.status, t]); }); });")
    assert refused == [403, "arquivo de dados inválido\n"]
    assert "gravação recusada: data/notas.js arquivo de dados inválido" in nb.log()
    nb.get("/api/app/quit")
