"""The worker executables end to end: start-up codes, exit codes and the
request/reply protocol on real pipes, with the real whisper.cpp library and a
tiny random-weight model. Runs the native build and both Windows builds (Wine).
"""
import os
import re
import struct

import numpy as np
import pytest

from vozpipes import (LOAD_FAILED, NO_MODEL_ARG, OPEN_FAILED, READY_OK, REPLY_FAILED,
                      build_or_skip, run_to_end)

SR = 16000


def audio(seconds, seed=1):
    n = int(seconds * SR)
    rng = np.random.default_rng(seed)
    t = np.arange(n) / SR
    x = 0.3 * np.sin(2 * np.pi * 220 * t) + 0.05 * rng.standard_normal(n)
    return x.astype("<f4")


def request(samples, *, magic=b"QMV2", language=b"", threads=2, no_speech=600, audio_ctx=0,
            live=0, prompt=b"", n_samples=None, prompt_len=None):
    n = len(samples) if n_samples is None else n_samples
    head = magic + struct.pack("<I", n) + language.ljust(8, b"\0")[:8]
    head += struct.pack("<ii", threads, no_speech)
    if magic == b"QMV2":
        head += struct.pack("<ii", audio_ctx, live)
    head += struct.pack("<I", len(prompt) if prompt_len is None else prompt_len)
    return head + prompt + np.asarray(samples, "<f4").tobytes()


WORD = re.compile(r"^( [^\s]+)+$")


def check_text(text):
    """The tiny model's vocabulary is plain words each led by a blank."""
    s = text.decode("utf-8")
    assert WORD.match(s), s
    return s


# --- start-up and exit codes -------------------------------------------------

STARTUP = [
    # (case, argument, start-up code, exit code)
    ("no argument", None, NO_MODEL_ARG, 1),
    ("missing file", "missing", OPEN_FAILED, 1),
    ("a folder", "dir", OPEN_FAILED, 1),
    ("junk file", "junk", LOAD_FAILED, 1),
]


@pytest.mark.parametrize("build_name", ["native", "avx2", "base"])
@pytest.mark.parametrize("case,arg,code,rc", STARTUP, ids=[c[0] for c in STARTUP])
def test_startup_failures(build_name, case, arg, code, rc, models):
    b = build_or_skip(build_name)
    args = [] if arg is None else [models[arg]]
    got_rc, out = run_to_end(b, *args)
    assert out == struct.pack("<i", code), case  # the code and nothing else
    assert got_rc == rc


@pytest.mark.parametrize("build_name", ["native", "avx2", "base"])
def test_model_in_non_ascii_folder_loads_and_input_end_is_orderly(build_name, models):
    assert "Zé Ação" in str(models["tiny"])
    b = build_or_skip(build_name)
    rc, out = run_to_end(b, models["tiny"], "ignored extra argument")
    assert out == struct.pack("<i", READY_OK)  # nothing after the start-up code
    assert rc == 0


def test_no_reply_channel_ends_with_code_2(models):
    # Started with its standard output closed, the worker cannot make the
    # reply channel and writes nothing.
    b = build_or_skip("native")
    rc, _ = run_to_end(b, models["tiny"], stdout=None, preexec_fn=lambda: os.close(1))
    assert rc == 2


# --- requests ----------------------------------------------------------------

@pytest.mark.parametrize("build_name", ["native", "avx2", "base"])
def test_requests_answered_in_order_with_exact_lengths(build_name, models, worker_factory):
    b = build_or_skip(build_name)
    w = worker_factory(b, models["tiny"])
    assert w.int32() == READY_OK

    # One at a time first: the audio and the prompt change the text.
    reqs = {
        "tone": request(audio(5)),
        "noise": request(0.05 * np.random.default_rng(7).standard_normal(80000)),
        "prompt": request(audio(5), prompt=b"flop turn"),
    }
    singles = {}
    for k, r in reqs.items():
        w.send(r)
        n, text = w.reply()
        assert n == len(text) > 0
        singles[k] = check_text(text)
    assert len(set(singles.values())) == 3, singles

    # QMV1 is answered like QMV2 with audioCtx 0 and no live flag.
    w.send(request(audio(5), magic=b"QMV1"))
    assert check_text(w.reply()[1]) == singles["tone"]

    # Three requests written back to back before any reply is read.
    order = ["prompt", "tone", "noise"]
    w.send(b"".join(reqs[k] for k in order))
    got = [check_text(w.reply()[1]) for _ in order]
    assert got == [singles[k] for k in order]

    # An eight-letter language code the library does not know is still answered.
    w.send(request(audio(5), language=b"abcdefgh"))
    check_text(w.reply()[1])

    # A live draft and a prompt go through the real library too.
    w.send(request(audio(5), live=1, prompt="flop turn river ás".encode()))
    check_text(w.reply()[1])

    rc, rest = w.finish()
    assert rest == b""
    assert rc == 0


@pytest.mark.parametrize("build_name", ["native", "avx2"])
def test_largest_request_is_accepted(build_name, models, worker_factory):
    b = build_or_skip(build_name)
    w = worker_factory(b, models["tiny"], timeout=120)
    assert w.int32() == READY_OK
    samples = audio(60)
    assert len(samples) == 960000
    prompt = (b"flop turn river as de copas " * 200)[:4096]
    assert len(prompt) == 4096
    w.send(request(samples, prompt=prompt, threads=4))
    n, text = w.reply()
    assert n == len(text)
    check_text(text)
    rc, rest = w.finish()
    assert (rc, rest) == (0, b"")


MALFORMED = [
    ("nSamples 0", dict(n_samples=0), 0),
    ("nSamples 960001", dict(n_samples=960001), 960001),
    ("promptLen 4097", dict(prompt=b"p" * 4097), 1600),
    ("magic QMV3", dict(magic=b"QMV3"), 1600),
    ("cut inside the samples", dict(), 1599),  # one sample short, then the input ends
]


@pytest.mark.parametrize("build_name", ["native", "avx2"])
@pytest.mark.parametrize("case,kw,nfloats", MALFORMED, ids=[m[0] for m in MALFORMED])
def test_malformed_request_ends_without_reply(build_name, case, kw, nfloats, models,
                                               worker_factory):
    b = build_or_skip(build_name)
    w = worker_factory(b, models["tiny"])
    assert w.int32() == READY_OK
    # A good request first: the loop is running and answers it.
    w.send(request(audio(1)))
    check_text(w.reply()[1])
    samples = audio(nfloats / SR) if nfloats else np.zeros(0, np.float32)
    kw = dict(kw)
    if case.startswith("cut"):
        kw["n_samples"] = 1600
    # The worker may stop reading at the header, so the rest may meet a closed pipe.
    w.send(request(samples, **kw), may_close=True)
    if case.startswith("cut"):
        w.close_input()
    # Nothing is written for it; the worker ends by itself with code 0.
    assert w.proc.wait(timeout=60) == 0
    assert w.read_exact(1 << 20) == b""


@pytest.mark.parametrize("build_name", ["native", "avx2", "base"])
def test_failed_transcription_replies_minus_10_and_goes_on(build_name, models,
                                                           worker_factory):
    # This model's encoder context is 1000: an audio context of 1200 is within
    # the protocol's bounds but whisper_full refuses it.
    b = build_or_skip(build_name)
    w = worker_factory(b, models["small_ctx"])
    assert w.int32() == READY_OK
    a = audio(2)
    w.send(request(a, audio_ctx=1200))
    assert w.int32() == REPLY_FAILED
    w.send(request(a, audio_ctx=800))
    check_text(w.reply()[1])
    w.send(request(a, audio_ctx=1200) + request(a))
    assert w.int32() == REPLY_FAILED
    check_text(w.reply()[1])
    rc, rest = w.finish()
    assert (rc, rest) == (0, b"")
