"""What the windows tree ships for the worker: fully static executables and
the digests the host compiles in."""
import hashlib
import re
import shutil
import subprocess

import pytest

from vozpipes import BUILD, WIN_DIR

EXES = ["qmvoz-avx2.exe", "qmvoz-base.exe"]
# What Windows itself provides; anything else would have to ship beside the
# worker and escape the digest check.
SYSTEM_DLLS = {"kernel32.dll", "advapi32.dll", "msvcrt.dll", "user32.dll", "ws2_32.dll",
               "bcrypt.dll", "ntdll.dll", "shell32.dll", "ole32.dll"}


def exe_or_skip(name):
    p = WIN_DIR / name
    if not p.exists():
        pytest.skip(f"{p} is not built")
    return p


@pytest.mark.parametrize("name", EXES)
def test_worker_imports_only_system_dlls(name):
    exe = exe_or_skip(name)
    objdump = shutil.which("x86_64-w64-mingw32-objdump")
    if not objdump:
        pytest.skip("x86_64-w64-mingw32-objdump is not installed")
    out = subprocess.run([objdump, "-p", str(exe)], capture_output=True, text=True,
                         check=True).stdout
    dlls = {m.lower() for m in re.findall(r"DLL Name:\s*(\S+)", out)}
    assert "kernel32.dll" in dlls  # the listing was read at all
    assert dlls <= SYSTEM_DLLS, dlls - SYSTEM_DLLS
    assert not any(d.startswith(("libstdc++", "libgcc", "libwinpthread", "libgomp", "ggml",
                                 "whisper")) for d in dlls)
    # A console program, so the host can give it pipes without a window.
    assert re.search(r"^Subsystem\s+0+3\b", out, re.M), "not a console subsystem program"


def test_generated_digests_match_the_workers_on_disk():
    for name in EXES:
        exe_or_skip(name)
    header = BUILD / "windows" / "generated" / "vozdigests.h"
    if not header.exists():
        pytest.skip(f"{header} is not generated")
    digests = re.findall(r'"([0-9a-f]{64})"', header.read_text())
    want = [hashlib.sha256((WIN_DIR / n).read_bytes()).hexdigest() for n in EXES]
    assert digests == want
