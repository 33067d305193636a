"""The HTTP layer's limits on the real program under Wine: long targets, a
request line or header block that never ends and a body left unread are
answered and cost no memory that stays."""

import socket
import time
from pathlib import Path

from conftest import wait_until

MiB = 1 << 20
# Memory the process may gain over a run of refused requests (thread stacks,
# heap pages not given back). Before the limits each such request kept
# 2 MB (a long target) or its whole size (a line that never ends).
MARGIN = 8 * MiB


def process_of(nb):
    """The Linux process that runs the notebook's Quillmark.exe."""
    exe = str(nb.dir / "Quillmark.exe").lower()
    for d in Path("/proc").iterdir():
        if not d.name.isdigit():
            continue
        try:
            argv0 = (d / "cmdline").read_bytes().split(b"\0")[0].decode("utf-8", "replace")
        except OSError:
            continue
        linux = argv0.replace("\\", "/").lower()
        if linux.startswith("z:"):
            linux = linux[2:]
        if linux == exe:
            return int(d.name)
    return None


def rss(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def settled(read, pid, step, tries, within=0):
    """read(pid) once two readings `step` seconds apart differ by at most `within`."""
    last = read(pid)
    for _ in range(tries):
        time.sleep(step)
        now = read(pid)
        if abs(now - last) <= within:
            return now
        last = now
    return last


def settled_rss(pid):
    """The resident size once it has stopped moving (threads just ended)."""
    return settled(rss, pid, 0.25, 20, within=64 * 1024 - 1)


def exchange(port, data, read=True, timeout=20):
    """Sends data (stopping quietly where the server closes) and returns what
    comes back until the server closes the connection."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        try:
            view = memoryview(data) if isinstance(data, (bytes, bytearray)) else None
            if view is not None:
                s.sendall(view)
            else:
                for chunk in data:
                    s.sendall(chunk)
        except (BrokenPipeError, ConnectionResetError):
            pass
        out = b""
        if read:
            try:
                while True:
                    got = s.recv(65536)
                    if not got:
                        break
                    out += got
            except ConnectionResetError:
                pass
        return out
    finally:
        s.close()


def status(raw):
    return int(raw[9:12]) if raw.startswith(b"HTTP/1.1 ") else 0


def stream_of(head, size, filler):
    """head, then `size` bytes made of `filler` repeated, in 1 MiB pieces."""
    yield head
    piece = (filler * (MiB // len(filler) + 1))[:MiB]
    for _ in range(size // MiB):
        yield piece


def test_refused_requests_leave_memory_flat(notebook):
    nb = notebook()
    nb.start()
    nb.wait_browser()
    pid = wait_until(lambda: process_of(nb), 10)
    assert pid, "no process for Quillmark.exe"
    info = f"GET /api/info?t={nb.token} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode()
    assert status(exchange(nb.port, info)) == 200

    # Long targets: 414 each, the next request served.
    def long_target(n):
        return f"GET /{'a' * (n - 1)} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode()

    for _ in range(5):  # the first threads' costs are not what is measured
        assert status(exchange(nb.port, long_target(6000))) == 414
    start = settled_rss(pid)
    for i in range(50):
        raw = exchange(nb.port, long_target(6000 if i % 2 else 8000))
        assert status(raw) == 414 and raw.endswith("endereço longo demais\n".encode()), raw[:200]
        assert status(exchange(nb.port, info)) == 200
    after_targets = settled_rss(pid)

    # A 256 MiB request line, 256 MiB of headers, a 256 MiB body the static
    # route leaves unread: each refused or closed after a few KiB.
    line = exchange(nb.port, stream_of(b"GET /?", 256 * MiB, b"a"))
    after_line = settled_rss(pid)
    headers = exchange(nb.port, stream_of(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", 256 * MiB,
                                          b"X-Fill: " + b"v" * 1000 + b"\r\n"))
    body = exchange(nb.port, stream_of(b"POST /Quillmark.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       b"Content-Length: 268435456\r\n\r\n", 256 * MiB, b"a"))
    after_all = settled_rss(pid)
    print(f"\nQuillmark.exe RSS under wine: start {start / MiB:.1f} MiB, after 50 long targets "
          f"{after_targets / MiB:.1f} MiB ({(after_targets - start) / MiB:+.1f}), after one 256 MiB request line "
          f"{after_line / MiB:.1f} MiB ({(after_line - start) / MiB:+.1f}), after 256 MiB of headers and a 256 MiB "
          f"unread body {after_all / MiB:.1f} MiB ({(after_all - start) / MiB:+.1f})")
    assert status(line) == 414, line[:200]
    assert status(headers) == 431, headers[:200]
    assert status(body) == 200 and b"Connection: close\r\n" in body, body[:200]
    assert after_targets - start < MARGIN
    assert after_line - start < MARGIN
    assert after_all - start < MARGIN
    assert status(exchange(nb.port, info)) == 200


def threads(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("Threads:"):
            return int(line.split()[1])
    raise AssertionError("no Threads")


def settled_threads(pid):
    """The thread count once it has stayed put for a second."""
    return settled(threads, pid, 1, 30)


def test_a_flood_of_silent_connections_never_locks_a_page_out(notebook):
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 4096:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(4096, hard), hard))
    nb = notebook()
    nb.start()
    nb.wait_browser()
    pid = wait_until(lambda: process_of(nb), 10)
    assert pid, "no process for Quillmark.exe"
    assert nb.get("/api/info")[0] == 200
    start = settled_threads(pid)

    # Anyone on the machine may open connections without a token: 1,000 that
    # send nothing and 200 that stop halfway through a request head.
    flood = []
    try:
        for _ in range(1000):
            flood.append(socket.create_connection(("127.0.0.1", nb.port), timeout=30))
        for _ in range(200):
            s = socket.create_connection(("127.0.0.1", nb.port), timeout=30)
            s.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0")
            flood.append(s)
        t0 = time.monotonic()
        code = nb.get("/api/info")[0]
        answered = time.monotonic() - t0
        peak = threads(pid)
    finally:
        for s in flood:
            s.close()
    t1 = time.monotonic()
    back = wait_until(lambda: threads(pid) <= start + 10, 30, step=0.5)
    after = threads(pid)
    print(f"\nQuillmark.exe under wine: {start} threads before 1,000 silent connections and 200 half heads, "
          f"{peak} during; a page's /api/info answered in {answered:.2f} s; {after} threads "
          f"{time.monotonic() - t1:.1f} s after they closed")
    assert code == 200
    assert answered < 10, f"a page waited {answered:.1f} s behind the flood"
    assert back, f"{after} threads 30 s after the flood closed, {start} before"
    assert nb.get("/api/info")[0] == 200
