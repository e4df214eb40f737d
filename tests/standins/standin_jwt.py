"""RS256 JSON Web Tokens for the stand-ins: signing keys kept in a state folder, signing,
verification against a set of public keys, and the JWK form of a key."""

import base64
import json
import os
import time

from Cryptodome.Hash import SHA256
from Cryptodome.PublicKey import RSA
from Cryptodome.Signature import pkcs1_15


class JwtError(Exception):
    pass


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def int_to_b64url(value):
    return b64url(value.to_bytes((value.bit_length() + 7) // 8, "big"))


def load_or_create_key(path):
    """The RSA key in the PEM file at path, created (mode 0600) when missing."""
    try:
        with open(path, "rb") as f:
            return RSA.import_key(f.read())
    except FileNotFoundError:
        pass
    key = RSA.generate(2048)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(key.export_key("PEM"))
    return key


def key_id(key):
    return b64url(SHA256.new(key.publickey().export_key("DER")).digest()[:12])


def jwk(key):
    pub = key.publickey()
    return {"kty": "RSA", "alg": "RS256", "use": "sig", "kid": key_id(key),
            "n": int_to_b64url(pub.n), "e": int_to_b64url(pub.e)}


def key_from_jwk(entry):
    n = int.from_bytes(b64url_decode(entry["n"]), "big")
    e = int.from_bytes(b64url_decode(entry["e"]), "big")
    return RSA.construct((n, e))


def sign(key, claims):
    header = {"alg": "RS256", "typ": "JWT", "kid": key_id(key)}
    signing_input = (b64url(json.dumps(header, separators=(",", ":")).encode()) + "." +
                     b64url(json.dumps(claims, separators=(",", ":")).encode()))
    signature = pkcs1_15.new(key).sign(SHA256.new(signing_input.encode("ascii")))
    return signing_input + "." + b64url(signature)


def verify(token, public_keys, leeway=60):
    """The claims of a token signed by one of public_keys and valid now, else JwtError."""
    parts = token.split(".")
    if len(parts) != 3:
        raise JwtError("token is not a compact JWS")
    try:
        header = json.loads(b64url_decode(parts[0]))
        claims = json.loads(b64url_decode(parts[1]))
        signature = b64url_decode(parts[2])
    except ValueError:
        raise JwtError("token is malformed") from None
    if not isinstance(header, dict) or not isinstance(claims, dict):
        raise JwtError("token is malformed")
    if header.get("alg") != "RS256":
        raise JwtError("unsupported signing algorithm")
    digest = SHA256.new((parts[0] + "." + parts[1]).encode("ascii"))
    for key in public_keys:
        try:
            pkcs1_15.new(key).verify(digest, signature)
            break
        except (ValueError, TypeError):
            continue
    else:
        raise JwtError("failed to verify id token signature")
    now = time.time()
    exp = claims.get("exp")
    if isinstance(exp, (int, float)) and now > exp + leeway:
        raise JwtError("token is expired")
    nbf = claims.get("nbf")
    if isinstance(nbf, (int, float)) and now + leeway < nbf:
        raise JwtError("token not yet valid")
    return claims
