"""What bench/dictation/run-session needs around Quillmark.exe under Wine: a
display, a Wine prefix of its own, a PulseAudio server whose null sink is the
microphone, spoken utterances, a page that polls, and readings of the Wine
processes from /proc. The program itself is started with the end-to-end rig's
Notebook (tests/e2e/conftest.py)."""

import bisect
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import wave
from pathlib import Path

import numpy as np

SR = 16000
TICK = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def now():
    """The clock /proc's process start times count on (seconds since boot)."""
    return time.clock_gettime(time.CLOCK_BOOTTIME)


def loadavg():
    try:
        return Path("/proc/loadavg").read_text().split()[0]
    except OSError:
        return "?"


# --- display, prefix, sound server ----------------------------------------------

class Display:
    def __init__(self):
        self.proc = None
        for n in range(200, 260):
            if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
                continue
            p = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            end = time.monotonic() + 5
            while time.monotonic() < end and not os.path.exists(f"/tmp/.X11-unix/X{n}") and p.poll() is None:
                time.sleep(0.05)
            if os.path.exists(f"/tmp/.X11-unix/X{n}") and p.poll() is None:
                self.proc, self.name = p, f":{n}"
                return
            p.terminate()
            p.wait()
        raise RuntimeError("no free X display")

    def close(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()


def wine_env(prefix, display):
    from wineprefix import wine_prefix_env  # tests/e2e, on the path with the rig
    return wine_prefix_env(prefix, display)


class SoundServer:
    """A PulseAudio server of our own: a null sink whose monitor is the default
    source, so what is played into it is what the microphone records."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="qmbench-pa-"))
        sock = self.dir / "native"
        script = self.dir / "qm.pa"
        script.write_text(f"load-module module-native-protocol-unix auth-anonymous=1 socket={sock}\n"
                          "load-module module-null-sink sink_name=qmnull\n"
                          "set-default-sink qmnull\n"
                          "set-default-source qmnull.monitor\n")
        env = dict(os.environ, HOME=str(self.dir), XDG_RUNTIME_DIR=str(self.dir))
        env.pop("PULSE_SERVER", None)
        with open(self.dir / "pulseaudio.log", "w") as log:
            self.proc = subprocess.Popen(["pulseaudio", "-n", "-F", str(script), "--daemonize=no",
                                          "--exit-idle-time=-1"], env=env, stdout=log, stderr=log)
        end = time.monotonic() + 15
        while time.monotonic() < end and not sock.exists() and self.proc.poll() is None:
            time.sleep(0.05)
        if not sock.exists() or self.proc.poll() is not None:
            self.close()
            raise RuntimeError("pulseaudio did not start")
        self.vars = {"PULSE_SERVER": f"unix:{sock}"}
        self.env = dict(os.environ, **self.vars)

    def play(self, wav):
        """Plays a file into the sink; returns (start, end) on the boot clock.
        paplay drains its stream before it exits: the drain completes when the
        sink has played the last sample."""
        t0 = now()
        r = subprocess.run(["paplay", str(wav)], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        t1 = now()
        if r.returncode != 0:
            raise RuntimeError(f"paplay exit {r.returncode}")
        return t0, t1

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def sink_lag(sound, work):
    """How long after paplay's exit a recording client of the monitor receives
    the file's last loud sample: parec with a 10 ms latency request, stamped
    as its reads arrive. Returns seconds (negative: before the exit) or None."""
    n = int(0.6 * SR)
    tone = np.zeros(int(1.6 * SR), dtype="<i2")
    tone[int(0.5 * SR):int(0.5 * SR) + n] = (12000 * np.sin(2 * np.pi * 440 * np.arange(n) / SR)).astype("<i2")
    tone = tone[:int(0.5 * SR) + n]  # the tone ends at the file's end
    wav = work / "lag-tone.wav"
    write_wav(wav, tone)
    rec = subprocess.Popen(["parec", "--raw", "--format=s16le", "--rate=16000", "--channels=1",
                            "--latency-msec=10"], env=sound.env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL)
    stamps = []  # (boot time, total bytes so far)
    total = 0
    data = bytearray()

    def reader():
        nonlocal total
        while True:
            b = os.read(rec.stdout.fileno(), 4096)
            if not b:
                return
            data.extend(b)
            total += len(b)
            stamps.append((now(), total))

    t = threading.Thread(target=reader, daemon=True)
    t.start()
    time.sleep(0.5)
    _, end = sound.play(wav)
    time.sleep(0.5)
    rec.terminate()
    rec.wait()
    t.join(2)
    x = np.frombuffer(bytes(data[:len(data) // 2 * 2]), dtype="<i2")
    loud = np.nonzero(np.abs(x) > 3000)[0]
    if not len(loud):
        return None
    last_byte = (loud[-1] + 1) * 2
    for ts, tot in stamps:
        if tot >= last_byte:
            return ts - end
    return None


# --- speech ---------------------------------------------------------------------

def write_wav(path, pcm):
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(SR)
        w.writeframes(np.asarray(pcm, dtype="<i2").tobytes())


def read_wav(path):
    with wave.open(str(path), "rb") as w:
        assert w.getframerate() == SR and w.getnchannels() == 1 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")


def trimmed(pcm, floor_db=-50.0):
    """The samples from the first to the last 20 ms frame above floor_db (dBFS):
    the file then starts and ends with the speech."""
    x = pcm.astype(np.float64) / 32768.0
    n = len(x) // 320
    rms = np.sqrt(np.mean(x[:n * 320].reshape(n, 320) ** 2, axis=1))
    loud = np.nonzero(20 * np.log10(np.maximum(rms, 1e-9)) > floor_db)[0]
    if not len(loud):
        return pcm
    return pcm[loud[0] * 320:(loud[-1] + 1) * 320]


def utterance(work, i, text, speed):
    """espeak-ng pt-br, then sox to 16 kHz mono 16-bit, trimmed to the speech."""
    out = work / f"utt-{i:02d}.wav"
    if not out.exists():
        raw = work / f"utt-{i:02d}-raw.wav"
        conv = work / f"utt-{i:02d}-16k.wav"
        subprocess.run(["espeak-ng", "-v", "pt-br", "-s", str(speed), "-w", str(raw), text], check=True)
        subprocess.run(["sox", str(raw), "-r", "16000", "-c", "1", "-b", "16", str(conv)], check=True)
        write_wav(out, trimmed(read_wav(conv)))
        raw.unlink()
        conv.unlink()
    return out, len(read_wav(out)) / SR


def as_segment(wav, out, pre_s=0.3, pause_s=0.8):
    """What the session hands the worker for this utterance, near enough: the
    pre-roll before the speech, the speech, and the pause that ended it."""
    pcm = read_wav(wav)
    write_wav(out, np.concatenate([np.zeros(int(pre_s * SR), "<i2"), pcm, np.zeros(int(pause_s * SR), "<i2")]))
    return out


# --- /proc ------------------------------------------------------------------------

def cmdline(pid):
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes().decode("utf-8", "replace").split("\0")
    except OSError:
        return []


def find_pids(pred):
    out = []
    for d in Path("/proc").iterdir():
        if d.name.isdigit():
            args = cmdline(d.name)
            if args and pred(args):
                out.append(int(d.name))
    return out


def stat_fields(pid):
    s = Path(f"/proc/{pid}/stat").read_text()
    return s[s.rindex(")") + 2:].split()  # fields from the third (state) on


def cpu_seconds(pid):
    f = stat_fields(pid)
    return (int(f[11]) + int(f[12])) / TICK  # utime, stime


def thread_cpu(pid):
    """{thread id: (name, CPU seconds)} for every thread of a process."""
    out = {}
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            name = Path(f"/proc/{pid}/task/{t}/comm").read_text().strip()
            s = Path(f"/proc/{pid}/task/{t}/stat").read_text()
            f = s[s.rindex(")") + 2:].split()
            out[int(t)] = (name, (int(f[11]) + int(f[12])) / TICK)
        except (OSError, ValueError):
            pass
    return out


def start_time(pid):
    return int(stat_fields(pid)[19]) / TICK  # seconds since boot


def status(pid, key):
    """A kB field of /proc/<pid>/status, in MB."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1]) / 1024
    return float("nan")


def rss_mb(pid):
    return int(Path(f"/proc/{pid}/statm").read_text().split()[1]) * PAGE / 2 ** 20


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


# --- the page -------------------------------------------------------------------

class Page:
    """Polls /api/voz/poll like the notebook page, every 100 ms on a fixed grid,
    on a thread of its own; every answer is kept with the time it arrived."""

    def __init__(self, nb, g, every=0.1):
        self.nb, self.g, self.every = nb, g, every
        self.lock = threading.Lock()
        self.lines = []  # (boot time the poll answered, line)
        self.answers = []  # (boot time, answer), in time order
        self.times = []
        self.errors = 0
        self.stop_flag = threading.Event()
        self.wake = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        nxt = time.monotonic()
        while not self.stop_flag.is_set():
            try:
                code, _, body = self.nb.get(f"/api/voz/poll?g={self.g}")
                t = now()
                a = json.loads(body) if code == 200 else {}
                with self.lock:
                    self.answers.append((t, a))
                    self.times.append(t)
                    self.lines += [(t, s) for s in a.get("lines", [])]
            except Exception:  # noqa: BLE001 - a missed poll is counted, the page goes on
                with self.lock:
                    self.errors += 1
            nxt += self.every
            delay = nxt - time.monotonic()
            if delay < 0:
                nxt = time.monotonic()
            if self.wake.wait(max(delay, 0)):
                self.wake.clear()
                nxt = time.monotonic()

    def set_every(self, seconds):
        """A new polling period, from a poll made now."""
        self.every = seconds
        self.wake.set()

    def last(self):
        with self.lock:
            return self.answers[-1][1] if self.answers else {}

    def first(self, cond, since=0.0):
        with self.lock:
            for t, a in self.answers[bisect.bisect_left(self.times, since):]:
                if cond(a):
                    return t, a
        return None

    def wait(self, cond, timeout, since=0.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            hit = self.first(cond, since)
            if hit:
                return hit
            time.sleep(0.02)
        return self.first(cond, since)

    def line_count(self):
        with self.lock:
            return len(self.lines)

    def close(self):
        self.stop_flag.set()
        self.wake.set()
        self.thread.join(5)
