#!/usr/bin/env python3
"""What connections cost a running Quillmark.exe (figures only, never fails):

  - the program's processor time (and the wineserver's, under Wine) over 10 s
    with 0, 6 and 50 idle kept-alive connections beside one event stream;
  - a flood: 1,000 connections that send nothing and 200 that stop halfway
    through a request head; how long a page's /api/info then takes, the
    threads during, and how long until the thread count is back after they
    close.

Usage: connections.py --port P --token T --pid PID [--wineserver PID]
Only 127.0.0.1 is ever contacted."""

import argparse
import os
import resource
import socket
import time

TICK = os.sysconf("SC_CLK_TCK")


def cpu(pid):
    """utime + stime of a process, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def threads(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return -1


def request(port, token, path="/api/info", keep=False, timeout=30):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    conn = "keep-alive" if keep else "close"
    s.sendall(f"GET {path}?t={token} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: {conn}\r\n\r\n".encode())
    return s


def read_answer(s):
    """Reads one answer with a Content-Length; its status."""
    data = b""
    while b"\r\n\r\n" not in data:
        got = s.recv(65536)
        if not got:
            break
        data += got
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length":
            length = int(v)
    while len(body) < length:
        got = s.recv(65536)
        if not got:
            break
        body += got
    return int(head[9:12]) if head.startswith(b"HTTP/1.1 ") else 0


def idle_cpu(args, n, window):
    conns = []
    for _ in range(n):
        s = request(args.port, args.token, keep=True)
        read_answer(s)
        conns.append(s)
    time.sleep(2)  # the connections' threads settle into their wait
    p0 = cpu(args.pid)
    w0 = cpu(args.wineserver) if args.wineserver else 0
    t0 = time.monotonic()
    time.sleep(window)
    secs = time.monotonic() - t0
    prog = 100 * (cpu(args.pid) - p0) / secs
    ws = 100 * (cpu(args.wineserver) - w0) / secs if args.wineserver else None
    for s in conns:
        s.close()
    return prog, ws


def flood(args, silent, half):
    start = threads(args.pid)
    socks = []
    t_open = time.monotonic()
    try:
        for _ in range(silent):
            socks.append(socket.create_connection(("127.0.0.1", args.port), timeout=30))
        for _ in range(half):
            s = socket.create_connection(("127.0.0.1", args.port), timeout=30)
            s.sendall(b"GET /api/info HTTP/1.1\r\nHost: 127.0")
            socks.append(s)
        opened = time.monotonic() - t_open
        t0 = time.monotonic()
        try:
            s = request(args.port, args.token, timeout=90)
            status = read_answer(s)
            s.close()
        except OSError as e:
            status = f"failed ({e})"
        answered = time.monotonic() - t0
        peak = threads(args.pid)
    finally:
        for s in socks:
            s.close()
    t1 = time.monotonic()
    back = None
    while time.monotonic() - t1 < 60:
        if threads(args.pid) <= start + 10:
            back = time.monotonic() - t1
            break
        time.sleep(0.25)
    return start, opened, status, answered, peak, back


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--token", required=True)
    ap.add_argument("--pid", type=int, required=True)
    ap.add_argument("--wineserver", type=int, default=0)
    ap.add_argument("--label", default="Quillmark.exe under wine")
    ap.add_argument("--window", type=float, default=10)
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < 4096:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(4096, hard), hard))

    events = request(args.port, args.token, "/api/events", keep=True)
    events.settimeout(30)
    events.recv(4096)  # its greeting
    for n in (0, 6, 50):
        prog, ws = idle_cpu(args, n, args.window)
        extra = f", wineserver {ws:.1f} %" if ws is not None else ""
        print(f"bench server: {args.label}: one event stream and {n} idle connections: "
              f"program {prog:.1f} % of a core over {args.window:.0f} s{extra}", flush=True)
    start, opened, status, answered, peak, back = flood(args, 1000, 200)
    back_text = f"{back:.1f} s" if back is not None else "more than 60 s"
    print(f"bench server: {args.label}: flood of 1,000 silent connections and 200 half heads "
          f"(opened in {opened:.1f} s): /api/info {status} in {answered:.2f} s; threads {start} before, "
          f"{peak} during, back within 10 of before {back_text} after they closed", flush=True)
    events.close()


if __name__ == "__main__":
    main()
