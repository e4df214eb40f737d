"""JSON Web Tokens for the stand-ins: ES256 (P-256) signing keys kept in a state folder,
signing, verification (ES256, and RS256 for RSA keys given from outside) against a set of public
keys, and the JWK form of a key."""

import base64
import json
import os
import time

from Cryptodome.Hash import SHA256
from Cryptodome.PublicKey import ECC, RSA
from Cryptodome.Signature import DSS, pkcs1_15


class JwtError(Exception):
    pass


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def b64url_decode(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def int_to_b64url(value):
    return b64url(value.to_bytes((value.bit_length() + 7) // 8, "big"))


def load_or_create_key(path):
    """The P-256 key in the PEM file at path, created (mode 0600) when missing."""
    try:
        with open(path, "rt") as f:
            return ECC.import_key(f.read())
    except FileNotFoundError:
        pass
    key = ECC.generate(curve="P-256")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    with os.fdopen(fd, "wt") as f:
        f.write(key.export_key(format="PEM"))
    return key


def import_public_key(pem):
    """A PEM public key, EC or RSA."""
    try:
        return ECC.import_key(pem)
    except ValueError:
        return RSA.import_key(pem)


def key_id(key):
    return b64url(SHA256.new(key.public_key().export_key(format="DER")).digest()[:12])


def jwk(key):
    x = int(key.pointQ.x).to_bytes(32, "big")
    y = int(key.pointQ.y).to_bytes(32, "big")
    return {"kty": "EC", "crv": "P-256", "alg": "ES256", "use": "sig", "kid": key_id(key),
            "x": b64url(x), "y": b64url(y)}


def key_from_jwk(entry):
    if entry.get("kty") == "EC" and entry.get("crv") == "P-256":
        return ECC.construct(curve="P-256",
                             point_x=int.from_bytes(b64url_decode(entry["x"]), "big"),
                             point_y=int.from_bytes(b64url_decode(entry["y"]), "big"))
    if entry.get("kty") == "RSA":
        n = int.from_bytes(b64url_decode(entry["n"]), "big")
        e = int.from_bytes(b64url_decode(entry["e"]), "big")
        return RSA.construct((n, e))
    raise ValueError("unsupported key type")


def sign(key, claims):
    header = {"alg": "ES256", "typ": "JWT", "kid": key_id(key)}
    signing_input = (b64url(json.dumps(header, separators=(",", ":")).encode()) + "." +
                     b64url(json.dumps(claims, separators=(",", ":")).encode()))
    signature = DSS.new(key, "fips-186-3", encoding="binary").sign(
        SHA256.new(signing_input.encode("ascii")))
    return signing_input + "." + b64url(signature)


def _check(key, alg, digest, signature):
    if alg == "ES256" and isinstance(key, ECC.EccKey):
        DSS.new(key, "fips-186-3", encoding="binary").verify(digest, signature)
    elif alg == "RS256" and isinstance(key, RSA.RsaKey):
        pkcs1_15.new(key).verify(digest, signature)
    else:
        raise ValueError("key does not fit the algorithm")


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
    alg = header.get("alg")
    if alg not in ("ES256", "RS256"):
        raise JwtError("unsupported signing algorithm")
    digest = SHA256.new((parts[0] + "." + parts[1]).encode("ascii"))
    for key in public_keys:
        try:
            _check(key, alg, digest, signature)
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
