"""Signing with the update key (ECDSA P-256), the way the program verifies it.

- The manifest envelope: {"Payload": base64url of the manifest's JSON without
  "=", "Sig": base64url of r||s (32 bytes each) over the SHA-256 of the
  Payload text exactly as written}.
- The program's signature text: base64url of r||s over the SHA-256 of the
  64 lower-case hexadecimal digits of the program's SHA-256.

Used by scripts/sign-release and by the end-to-end update tests.
"""
import base64
import hashlib
import json

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import Prehashed, decode_dss_signature


def b64(data):
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def load_key(pem_path):
    """The private key from a PEM file (as scripts/update-key.py gen makes it)."""
    with open(pem_path, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), None)
    if not isinstance(key, ec.EllipticCurvePrivateKey) or key.curve.name != "secp256r1":
        raise ValueError(f"{pem_path}: not a P-256 private key")
    return key


def public_xy(key):
    """The public half as the build settings write it: (X, Y), 43 characters of base64url each."""
    n = key.public_key().public_numbers()
    return b64(n.x.to_bytes(32, "big")), b64(n.y.to_bytes(32, "big"))


def sign_digest(key, digest):
    r, s = decode_dss_signature(key.sign(digest, ec.ECDSA(Prehashed(hashes.SHA256()))))
    return b64(r.to_bytes(32, "big") + s.to_bytes(32, "big"))


def envelope(key, manifest):
    """The signed envelope of a manifest (a dict), as JSON text."""
    payload = b64(json.dumps(manifest, ensure_ascii=False, separators=(",", ":")).encode("utf-8"))
    return json.dumps({"Payload": payload, "Sig": sign_digest(key, hashlib.sha256(payload.encode()).digest())})


def exe_signature(key, data):
    """The signature text of a program's bytes."""
    return sign_digest(key, hashlib.sha256(hashlib.sha256(data).hexdigest().encode()).digest())
