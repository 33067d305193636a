"""The one-time shortcuts of a first start from a real folder, checked byte
by byte against the Shell Link layout written out here on its own."""

import struct

from conftest import SHELL_FOLDERS, set_shell_folder, wait_until, winpath

DESC = "Quillmark - caderno de estudo de poker"
MEMO_DESC = "memotab - bloco de notas do Quillmark"


def utf16(s):
    return s.encode("utf-16-le")


def lnk(target, args, workdir, desc, icon):
    flags = 0x2 | 0x10 | 0x40 | 0x80 | (0x4 if desc else 0) | (0x20 if args else 0)
    header = struct.pack("<I16sIIQQQIiIH10s", 0x4C, bytes.fromhex("0114020000000000c000000000000046"), flags, 0x20,
                         0, 0, 0, 0, icon, 1, 0, b"\0" * 10)
    one = "".join(c if ord(c) < 128 else "?" for c in target).encode("ascii") + b"\0"
    wide = utf16(target) + b"\0\0"
    a, u = len(one), len(wide)
    info = struct.pack("<9I", 56 + a + u, 36, 1, 36, 53, 0, 53 + a, 54 + a, 54 + a + u)
    info += struct.pack("<4I", 17, 3, 0, 16) + b"\0" + one + b"\0" + wide + b"\0\0"
    strings = b""
    for s in ([desc] if desc else []) + [workdir] + ([args] if args else []) + [target]:
        strings += struct.pack("<H", len(utf16(s)) // 2) + utf16(s)
    return header + info + strings + b"\0\0\0\0"


def created(nb):
    return [l.split(" ", 1)[1] for l in nb.log().splitlines() if "atalhos criados:" in l]


def wait_created(nb):
    assert wait_until(lambda: created(nb), 30), nb.log()
    return created(nb)


def test_first_start_writes_three_then_never_again(notebook, shell_folders):
    nb = notebook()
    nb.start()
    nb.wait_browser()
    assert wait_created(nb) == ["atalhos criados: 3"]
    exe = winpath(nb.dir / "Quillmark.exe")
    folder = winpath(nb.dir)
    desk = shell_folders["Desktop"] / "Quillmark.lnk"
    prog = shell_folders["Programs"] / "Quillmark.lnk"
    memo = shell_folders["Programs"] / "memotab.lnk"
    assert desk.read_bytes() == lnk(exe, "", folder, DESC, 0)
    assert prog.read_bytes() == lnk(exe, "", folder, DESC, 0)
    assert memo.read_bytes() == lnk(exe, "--memotab", folder, MEMO_DESC, 1)
    assert memo.read_bytes()[20] == 0xF6 and desk.read_bytes()[20] == 0xD6
    assert (nb.data_dir / "atalhos-zip-v1.ok").read_bytes() == b"ok"
    assert sorted(p.name for p in shell_folders["Desktop"].iterdir()) == ["Quillmark.lnk"]

    # A second start: nothing written, nothing logged, deleted shortcuts stay deleted.
    nb.stop()
    desk.unlink()
    (nb.data_dir / "quillmark.log").unlink()
    nb.start()
    nb.wait_browser()
    assert wait_until(lambda: "url http" in nb.log(), 20)
    assert not wait_until(lambda: created(nb), 3)
    assert not desk.exists()


def test_existing_shortcut_kept_and_unknown_programs(notebook, wine_env, shell_folders):
    nb = notebook()
    (shell_folders["Desktop"] / "Quillmark.lnk").write_bytes(b"meu atalho")
    nb.start()
    nb.wait_browser()
    assert wait_created(nb) == ["atalhos criados: 2"]
    assert (shell_folders["Desktop"] / "Quillmark.lnk").read_bytes() == b"meu atalho"
    assert (shell_folders["Programs"] / "memotab.lnk").exists()
    nb.stop()

    # A Programs folder that does not exist cannot be looked up.
    nb2 = notebook()
    (shell_folders["Desktop"] / "Quillmark.lnk").unlink()
    set_shell_folder(wine_env, "Programs", SHELL_FOLDERS / "nao-existe")
    for f in shell_folders["Programs"].iterdir():
        f.unlink()
    nb2.start()
    nb2.wait_browser()
    assert wait_created(nb2) == ["atalhos criados: 1"]
    assert (shell_folders["Desktop"] / "Quillmark.lnk").exists()
    assert list(shell_folders["Programs"].iterdir()) == []


def test_nothing_from_a_zip_folder(notebook, shell_folders):
    nb = notebook(folder="Caderno.zip")
    nb.start()
    nb.wait_browser()
    assert wait_until(lambda: "url http" in nb.log(), 20)
    assert not wait_until(lambda: created(nb), 3)
    assert list(shell_folders["Desktop"].iterdir()) == [] and list(shell_folders["Programs"].iterdir()) == []
    assert not (nb.data_dir / "atalhos-zip-v1.ok").exists()
