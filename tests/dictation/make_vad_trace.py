#!/usr/bin/env python3
"""Makes tests/dictation/vad_trace.wav (16 kHz, mono, 16-bit) and prints the
frame-by-frame segment trace the voice-activity detector must give on it,
from an independent reading of the detector's rules (pause 800 ms).

The clip: quiet room noise; a 1.2 s phrase; a 0.12 s click (opens a segment
with too little voice); a 2.1 s phrase with a 0.4 s breath inside (one
segment); a phrase running into the end of the clip (closed by close()).
Deterministic: a fixed seed, written once and committed."""
import math
import random
import struct
import sys
import wave
from pathlib import Path

RATE = 16000
rng = random.Random(1234)


def noise(sec, sigma=0.0015):
    return [rng.gauss(0, sigma) for _ in range(int(sec * RATE))]


def phrase(sec, amp=0.2):
    """Syllables: a 140 Hz voice with two formants, in 180 ms bursts."""
    out = []
    for i in range(int(sec * RATE)):
        t = i / RATE
        syl = 0.5 - 0.5 * math.cos(2 * math.pi * t / 0.18)
        v = (math.sin(2 * math.pi * 140 * t) + 0.5 * math.sin(2 * math.pi * 700 * t) +
             0.3 * math.sin(2 * math.pi * 1200 * t))
        out.append(amp * (0.25 + 0.75 * syl) * v / 1.8 + rng.gauss(0, 0.0015))
    return out


def clip():
    s = noise(0.6) + phrase(1.2) + noise(1.0) + phrase(0.12) + noise(1.0)
    s += phrase(1.0) + noise(0.4) + phrase(0.7) + noise(1.1) + phrase(0.8)
    return [max(-32768, min(32767, int(round(x * 32768)))) for x in s]


def trace(ints, pausa_frames=40):
    x = [v / 32768.0 for v in ints]  # exact in float32 as well
    floor, level = -60.0, 0.0
    speaking, loud, quiet, voiced, utt = False, 0, 0, 0, 0
    pre, seg_start, seg_len = [], 0, 0
    events = []
    for k in range(len(x) // 320):
        f = x[k * 320:(k + 1) * 320]
        ss = 0.0
        for v in f:
            ss += v * v
        rms = math.sqrt(ss / 320)
        db = -140.0 if rms < 1e-7 else 20 * math.log10(rms)
        level = 0.6 * level + 0.4 * min(1.0, max(0.0, (db + 60) / 50))
        if not speaking:
            floor = 0.3 * db + 0.7 * floor if db < floor else 0.005 * db + 0.995 * floor
            floor = max(floor, -75.0)
        start_th, keep_th = max(floor + 12, -48.0), max(floor + 6, -54.0)
        if speaking:
            seg_len += 320
            if db > keep_th:
                quiet, voiced = 0, voiced + 1
            else:
                quiet += 1
            if quiet >= pausa_frames or seg_len >= 320000:
                events.append((utt, seg_start, seg_start + seg_len, k, voiced > 11))
                speaking, loud, voiced = False, 0, 0
            continue
        pre.append(k)
        pre = pre[-15:]
        loud = loud + 1 if db > start_th else 0
        if loud == 3:
            speaking, quiet, voiced, utt = True, 0, 3, utt + 1
            seg_start, seg_len = pre[0] * 320, len(pre) * 320
            pre = []
    if speaking:
        events.append((utt, seg_start, seg_start + seg_len, -1, voiced > 11))
    return events


def main():
    ints = clip()
    path = Path(__file__).with_name("vad_trace.wav")
    if "--write" in sys.argv:
        with wave.open(str(path), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(struct.pack("<%dh" % len(ints), *ints))
    else:
        with wave.open(str(path), "rb") as w:
            ints = list(struct.unpack("<%dh" % w.getnframes(), w.readframes(w.getnframes())))
    print("samples", len(ints))
    for e in trace(ints):
        print("utt %d  samples %d..%d  closed at frame %d  kept %s" % e)


if __name__ == "__main__":
    main()
