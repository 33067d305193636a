#!/usr/bin/python3
"""Writes a whisper model with random weights in the ggml model file format.

The file has the real layout that whisper.cpp's loader reads (magic, hyper-
parameters, mel filters, vocabulary, named tensors with their shapes and
types), so the real loader and the real transcription path run on it. The
weights are random, so the text it produces is meaningless, but it is made of
the plain words of the vocabulary below.

Usage: make_tiny_model.py OUT [--preset test|bench] [--seed N] [--audio-ctx N]
  test   64-wide, 2+2 layers, text context 64: loads and transcribes in a blink
  bench  the dimensions of the smallest real model (384-wide, 4+4 layers)
"""
import argparse
import struct
import sys

import numpy as np

GGML_MAGIC = 0x67676D6C
N_VOCAB = 51865          # multilingual: 99 languages, special tokens after 50257
N_TEXT_TOKENS = 50257    # ids 0..50256 are text; the loader names the rest
NO_SPEECH_TOKEN = 50362  # "no speech" in a 99-language vocabulary
N_MELS = 80
N_FFT = 201              # whisper's 400-point FFT gives 201 bins

# eot_at: the text position from which the decoder is drawn to end the text;
# block: size of the blocks' matrices relative to 1/sqrt(width); pos: size of
# the decoder's positional embedding.
PRESETS = {
    "test": dict(state=64, heads=2, audio_layers=2, text_layers=2, text_ctx=64, eot_at=16,
                 block=1.0, pos=4.0),
    "bench": dict(state=384, heads=6, audio_layers=4, text_layers=4, text_ctx=448, eot_at=30,
                  block=0.5, pos=12.0),
}

# Tokens whisper.cpp looks up by text: the blank (suppress_blank) and, when
# present, " -" and " '" (non-speech suppression). A few non-speech tokens so
# that suppression has something to act on.
LOOKED_UP = [" ", " -", " '", "-", "'", "(", ")", "[", "]", "♪", " ♪", "#", "*", "@"]

WORDS = ("pote flop turn river blinde aposta mesa carta valete dama rei as "
         "naipe copas espadas ouros paus fichas torneio mao dupla trinca "
         "sequencia cor quadra botao call raise fold check allin stack").split()


def vocabulary():
    """Distinct byte strings for the N_TEXT_TOKENS text ids."""
    seen = set()
    out = []

    def add(tok):
        if tok not in seen and len(out) < N_TEXT_TOKENS:
            seen.add(tok)
            out.append(tok)

    for t in LOOKED_UP:
        add(t.encode("utf-8"))
    for c in "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.,?!":
        add(c.encode())
        add((" " + c).encode())
    for w in WORDS:
        add((" " + w).encode())
        add(w.encode())
    # Plain pronounceable words fill the rest.
    cons = "bcdfglmnprstvz"
    vows = "aeiou"
    syl = [c + v for c in cons for v in vows]
    i = 0
    while len(out) < N_TEXT_TOKENS:
        a, b, c = syl[i % len(syl)], syl[(i // len(syl)) % len(syl)], syl[(i // len(syl) ** 2) % len(syl)]
        add((" " + a + b + (c if i >= len(syl) ** 2 else "")).encode())
        i += 1
    return out


def mel_filters():
    """Triangular filters over the FFT bins, like a mel filter bank."""
    f = np.zeros((N_MELS, N_FFT), dtype=np.float32)
    edges = np.linspace(0, N_FFT - 1, N_MELS + 2)
    bins = np.arange(N_FFT)
    for m in range(N_MELS):
        lo, mid, hi = edges[m], edges[m + 1], edges[m + 2]
        up = (bins - lo) / max(mid - lo, 1e-6)
        down = (hi - bins) / max(hi - mid, 1e-6)
        f[m] = np.maximum(0, np.minimum(up, down))
    return f


def tensors(p, rng, ac):
    """(name, array) in the order and shapes of the reference converter."""
    s, tc = p["state"], p["text_ctx"]

    def w(*shape, scale=0.02):
        return (rng.standard_normal(shape) * scale).astype(np.float32)

    def ln():
        return np.ones(s, np.float32), np.zeros(s, np.float32)

    out = [
        ("encoder.positional_embedding", w(ac, s, scale=0.1)),
        ("encoder.conv1.weight", w(s, N_MELS, 3, scale=0.1)),
        ("encoder.conv1.bias", w(s, 1)),
        ("encoder.conv2.weight", w(s, s, 3, scale=0.05)),
        ("encoder.conv2.bias", w(s, 1)),
    ]

    # Block matrices scaled by 1/sqrt(fan-in) keep activations at unit size,
    # so attention (to the language token, the prompt and the audio) really
    # moves the residual stream and the text depends on the request.
    m = p["block"] / np.sqrt(s)

    def block(prefix, cross):
        g, b = ln()
        t = [(prefix + "attn_ln.weight", g), (prefix + "attn_ln.bias", b)]
        for kind in (["attn"] + (["cross_attn"] if cross else [])):
            if kind == "cross_attn":
                g, b = ln()
                t += [(prefix + "cross_attn_ln.weight", g), (prefix + "cross_attn_ln.bias", b)]
            t += [
                (prefix + kind + ".query.weight", w(s, s, scale=m)),
                (prefix + kind + ".query.bias", w(s)),
                (prefix + kind + ".key.weight", w(s, s, scale=m)),
                (prefix + kind + ".value.weight", w(s, s, scale=m)),
                (prefix + kind + ".value.bias", w(s)),
                (prefix + kind + ".out.weight", w(s, s, scale=m)),
                (prefix + kind + ".out.bias", w(s)),
            ]
        g, b = ln()
        t += [
            (prefix + "mlp_ln.weight", g), (prefix + "mlp_ln.bias", b),
            (prefix + "mlp.0.weight", w(4 * s, s, scale=m)), (prefix + "mlp.0.bias", w(4 * s)),
            (prefix + "mlp.2.weight", w(s, 4 * s, scale=m / 2)), (prefix + "mlp.2.bias", w(s)),
        ]
        return t

    for i in range(p["audio_layers"]):
        out += block(f"encoder.blocks.{i}.", cross=False)
    g, b = ln()
    out += [("encoder.ln_post.weight", g), ("encoder.ln_post.bias", b)]
    # Shaping the decoder so that random weights still read like a
    # transcription, without temperature fallbacks:
    # - a strong positional embedding makes each step pick a different word
    #   (otherwise the tied token embedding keeps repeating the last one);
    # - a large token embedding makes the greedy choice clear-cut;
    # - from position eot_at on, every position carries one
    #   direction `d` that the end-of-text row also points along, so the text
    #   ends well before the decoder's token limit (at about eot_at tokens).
    pe = w(tc, s, scale=p["pos"])
    te = w(N_VOCAB, s, scale=1.5)
    d = rng.standard_normal(s)
    d -= d.mean()
    d /= np.linalg.norm(d)
    pe[p["eot_at"]:] += (1.25 * p["pos"] * np.sqrt(s) * d).astype(np.float32)
    te[N_TEXT_TOKENS] = (15.0 * d).astype(np.float32)  # end of text, multilingual id
    # A zero no-speech row keeps its probability small, so whisper.cpp's own
    # silence rule never drops the random text.
    te[NO_SPEECH_TOKEN] = 0.0
    out += [
        ("decoder.positional_embedding", pe),
        ("decoder.token_embedding.weight", te),
    ]
    for i in range(p["text_layers"]):
        out += block(f"decoder.blocks.{i}.", cross=True)
    g, b = ln()
    out += [("decoder.ln.weight", g), ("decoder.ln.bias", b)]
    return out


# Kept in 32-bit floats by the reference converter, whatever the model type.
F32_ALWAYS = {"encoder.conv1.bias", "encoder.conv2.bias",
              "encoder.positional_embedding", "decoder.positional_embedding"}


def write(path, preset, seed, audio_ctx=1500):
    p = PRESETS[preset]
    rng = np.random.default_rng(seed)
    with open(path, "wb") as f:
        f.write(struct.pack("<I", GGML_MAGIC))
        f.write(struct.pack("<11i", N_VOCAB, audio_ctx, p["state"], p["heads"], p["audio_layers"],
                            p["text_ctx"], p["state"], p["heads"], p["text_layers"], N_MELS,
                            1))  # ftype 1: 16-bit float matrices
        f.write(struct.pack("<ii", N_MELS, N_FFT))
        f.write(mel_filters().tobytes())
        vocab = vocabulary()
        f.write(struct.pack("<i", len(vocab)))
        for tok in vocab:
            f.write(struct.pack("<I", len(tok)))
            f.write(tok)
        for name, data in tensors(p, rng, audio_ctx):
            f16 = data.ndim >= 2 and name not in F32_ALWAYS
            if f16:
                data = data.astype(np.float16)
            raw = name.encode()
            f.write(struct.pack("<iii", data.ndim, len(raw), 1 if f16 else 0))
            for d in reversed(data.shape):
                f.write(struct.pack("<i", d))
            f.write(raw)
            f.write(np.ascontiguousarray(data).astype("<f2" if f16 else "<f4").tobytes())


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--preset", choices=sorted(PRESETS), default="test")
    ap.add_argument("--seed", type=int, default=5)
    ap.add_argument("--audio-ctx", type=int, default=1500,
                    help="encoder context; real models have 1500")
    a = ap.parse_args(argv)
    write(a.out, a.preset, a.seed, a.audio_ctx)


if __name__ == "__main__":
    main(sys.argv[1:])
