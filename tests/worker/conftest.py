"""Fixtures for the speech worker's pipe tests (helpers in vozpipes.py)."""
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

import make_tiny_model  # noqa: E402
from vozpipes import Worker  # noqa: E402


@pytest.fixture
def worker_factory():
    started = []

    def start(build, *args, **kw):
        w = Worker(build, *args, **kw)
        started.append(w)
        return w

    yield start
    for w in started:
        w.kill()


@pytest.fixture(scope="session")
def models(tmp_path_factory):
    """The tiny model (in a folder with non-ASCII letters), one whose audio
    context is smaller than the protocol allows, and a junk file."""
    d = tmp_path_factory.mktemp("models") / "Zé Ação"
    d.mkdir()
    tiny = d / "ggml-tiny-random.bin"
    make_tiny_model.write(str(tiny), "test", seed=5)
    small_ctx = d / "ggml-ctx1000.bin"
    make_tiny_model.write(str(small_ctx), "test", seed=6, audio_ctx=1000)
    junk = d / "junk.bin"
    junk.write_bytes(b"this is not a whisper model\n" * 64)
    return {"tiny": tiny, "small_ctx": small_ctx, "junk": junk, "dir": d,
            "missing": d / "nao-existe.bin"}
