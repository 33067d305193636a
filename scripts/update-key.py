#!/usr/bin/env python3
"""The update verification key of a build.

  update-key.py gen PEM     makes a P-256 key pair in PEM (when missing) and
                            prints its public X and Y as unpadded base64url,
                            separated by ';'
  update-key.py check X Y   exits 1 unless X and Y (43 characters of unpadded
                            base64url each) are a point of P-256
"""
import base64
import os
import subprocess
import sys

P = 2**256 - 2**224 + 2**192 + 2**96 - 1
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B


def b64(b):
    return base64.urlsafe_b64encode(b).decode().rstrip("=")


def num(text):
    return int.from_bytes(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)), "big")


def on_curve(x, y):
    return 0 <= x < P and 0 <= y < P and (y * y - (x * x * x - 3 * x + B)) % P == 0


def gen(pem):
    if not os.path.exists(pem):
        os.makedirs(os.path.dirname(pem) or ".", exist_ok=True)
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", pem],
                       check=True, stdout=subprocess.DEVNULL)
        os.chmod(pem, 0o600)
    der = subprocess.run(["openssl", "ec", "-in", pem, "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout
    point = der[-65:]
    if point[0] != 4:
        sys.exit("unexpected public key form")
    print(b64(point[1:33]) + ";" + b64(point[33:]), end="")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "gen":
        gen(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "check":
        x, y = sys.argv[2], sys.argv[3]
        try:
            ok = len(x) == 43 and len(y) == 43 and on_curve(num(x), num(y))
        except ValueError:
            ok = False
        sys.exit(0 if ok else 1)
    else:
        sys.exit(__doc__)


main()
