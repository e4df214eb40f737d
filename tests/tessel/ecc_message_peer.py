#!/usr/bin/python3
"""Independent ECC message peer for the interop tests, written from the message format.

Message for n plaintext bytes (n + 92 bytes):
    ciphertext (n) | GCM nonce (12) | ephemeral public key X||Y (64, big-endian) | GCM tag (16)
Key: ECDH on secp256k1; secret = SHA-256(0x02|parity(y) || x) of the shared point;
     K1 = AES-CMAC(key block[0:16], secret); K = AES-CMAC(K1, 0x01 || label || 0x00 || 0x80 0x00).
Additional data: 64-byte block = label padded with zeros, the 32-bit prefix little-endian at 24.

Sealed file: records of an 8-byte little-endian length L and the message (prefix 2) of one
64 KiB plaintext chunk; integrity H0 = Keccak-256(seed word), H(i+1) = Keccak-256(H(i) || chunk).

Approval signature over a file hash (the hash's raw bytes are the message):
    digest = Keccak-256(0x19 "Ethereum Signed Message:" 0x0A "32" || Keccak-256(hash bytes))
    signature = r (32, big-endian) || s (32, big-endian, lower half) || v (27 + recovery id)
Key for a user id: the secret key is Keccak-256 of the trimmed id's UTF-8 bytes.

usage:
  ecc_message_peer.py encrypt <public key hex> <prefix> <in> <out> <label> <key label>
  ecc_message_peer.py decrypt <secret key hex> <prefix> <in> <out> <label> <key label>
  ecc_message_peer.py seal <public key hex> <in> <out> <label> <key label> <seed> <integrity out>
  ecc_message_peer.py unseal <secret key hex> <in> <out> <label> <key label> <seed> <integrity out>
  ecc_message_peer.py sign-approve <secret key hex> <file hash hex>
      prints the signature as 130 lowercase hex digits
  ecc_message_peer.py verify-approve <public key hex> <file hash hex> <signature hex>
  ecc_message_peer.py user-key <user id>
      prints the secret key hex of a user id
Exit status 0 on success, 2 when a message does not open, a sealed file is damaged or a
signature does not verify.
"""
import hashlib
import os
import sys

from Cryptodome.Cipher import AES
from Cryptodome.Hash import CMAC, keccak
from ecdsa import BadSignatureError, MalformedPointError, SECP256k1, SigningKey, VerifyingKey
from ecdsa import ellipticcurve
from ecdsa.util import sigdecode_string


def cmac(key, data):
    mac = CMAC.new(key, ciphermod=AES)
    mac.update(data)
    return mac.digest()


def aes_key(secret_scalar, point, label, key_label):
    shared = point * secret_scalar
    x = shared.x().to_bytes(32, "big")
    compressed = bytes([0x02 | (shared.y() & 1)]) + x
    secret = hashlib.sha256(compressed).digest()
    key_block = key_label.ljust(64, b"\0")
    k1 = cmac(key_block[:16], secret)
    return cmac(k1, b"\x01" + label + b"\x00" + b"\x80\x00")


def additional_data(label, prefix):
    block = bytearray(label.ljust(64, b"\0"))
    block[24:28] = prefix.to_bytes(4, "little")
    return bytes(block)


def encrypt(public_hex, prefix, plaintext, label, key_label):
    recipient = VerifyingKey.from_string(bytes.fromhex(public_hex), curve=SECP256k1)
    ephemeral = SigningKey.generate(curve=SECP256k1)
    key = aes_key(ephemeral.privkey.secret_multiplier, recipient.pubkey.point, label, key_label)
    nonce = os.urandom(12)
    cipher = AES.new(key, AES.MODE_GCM, nonce=nonce, mac_len=16)
    cipher.update(additional_data(label, prefix))
    ciphertext, tag = cipher.encrypt_and_digest(plaintext)
    return ciphertext + nonce + ephemeral.get_verifying_key().to_string("raw") + tag


def decrypt(secret_hex, prefix, message, label, key_label):
    if len(message) < 92:
        raise ValueError("short message")
    n = len(message) - 92
    ciphertext, nonce = message[:n], message[n:n + 12]
    ephemeral = VerifyingKey.from_string(message[n + 12:n + 76], curve=SECP256k1)
    tag = message[n + 76:]
    secret = int.from_bytes(bytes.fromhex(secret_hex), "big")
    key = aes_key(secret, ephemeral.pubkey.point, label, key_label)
    cipher = AES.new(key, AES.MODE_GCM, nonce=nonce, mac_len=16)
    cipher.update(additional_data(label, prefix))
    return cipher.decrypt_and_verify(ciphertext, tag)


CHUNK = 65536
SEAL_PREFIX = 2


def keccak256(data):
    return keccak.new(digest_bits=256, data=data).digest()


def seal(public_hex, plaintext, label, key_label, seed):
    out = bytearray()
    h = keccak256(seed)
    for i in range(0, len(plaintext), CHUNK):
        chunk = plaintext[i:i + CHUNK]
        message = encrypt(public_hex, SEAL_PREFIX, chunk, label, key_label)
        out += len(message).to_bytes(8, "little") + message
        h = keccak256(h + chunk)
    return bytes(out), h


def unseal(secret_hex, sealed, label, key_label, seed):
    out = bytearray()
    h = keccak256(seed)
    pos = 0
    while len(sealed) - pos >= 8:
        length = int.from_bytes(sealed[pos:pos + 8], "little")
        pos += 8
        if length == 0 or length > CHUNK + 92 or len(sealed) - pos < length:
            raise ValueError("damaged record")
        chunk = decrypt(secret_hex, SEAL_PREFIX, sealed[pos:pos + length], label, key_label)
        pos += length
        out += chunk
        h = keccak256(h + chunk)
    return bytes(out), h


SIGNED_MESSAGE_PREFIX = b"\x19Ethereum Signed Message:\n32"
assert len(SIGNED_MESSAGE_PREFIX) == 28


def approval_digest(file_hash):
    return keccak256(SIGNED_MESSAGE_PREFIX + keccak256(file_hash))


def recover_point(digest, r, s, recovery_id):
    """The public point that (r, s, recovery id) signs `digest` for, or None."""
    curve = SECP256k1.curve
    n = SECP256k1.order
    p = curve.p()
    x = r + (recovery_id >> 1) * n
    if x >= p:
        return None
    alpha = (pow(x, 3, p) + curve.a() * x + curve.b()) % p
    y = pow(alpha, (p + 1) // 4, p)
    if (y * y) % p != alpha:
        return None
    if (y & 1) != (recovery_id & 1):
        y = p - y
    big_r = ellipticcurve.PointJacobi(curve, x, y, 1, n)
    e = int.from_bytes(digest, "big") % n
    r_inv = pow(r, -1, n)
    q = big_r * ((s * r_inv) % n) + SECP256k1.generator * ((-e * r_inv) % n)
    return q.to_affine()


def sign_approve(secret_hex, file_hash):
    key = SigningKey.from_string(bytes.fromhex(secret_hex), curve=SECP256k1)
    digest = approval_digest(file_hash)
    n = SECP256k1.order
    r, s = key.sign_digest_deterministic(digest, hashfunc=hashlib.sha256,
                                         sigencode=lambda r, s, order: (r, s))
    if s > n // 2:
        s = n - s
    own = key.get_verifying_key().pubkey.point
    for recovery_id in range(4):
        q = recover_point(digest, r, s, recovery_id)
        if q is not None and q.x() == own.x() and q.y() == own.y():
            return r.to_bytes(32, "big") + s.to_bytes(32, "big") + bytes([27 + recovery_id])
    raise ValueError("no recovery id matches")


def verify_approve(public_hex, file_hash, signature):
    """True when the 65-byte signature is a lower-S signature of the key over the file hash and
    its v names the recovery id that gives that key back."""
    if len(signature) != 65 or signature[64] not in (27, 28, 29, 30):
        return False
    n = SECP256k1.order
    r = int.from_bytes(signature[:32], "big")
    s = int.from_bytes(signature[32:64], "big")
    if not (0 < r < n and 0 < s <= n // 2):
        return False
    try:
        key = VerifyingKey.from_string(bytes.fromhex(public_hex), curve=SECP256k1)
    except (ValueError, AssertionError, MalformedPointError):
        return False
    digest = approval_digest(file_hash)
    try:
        key.verify_digest(signature[:64], digest, sigdecode=sigdecode_string)
    except BadSignatureError:
        return False
    q = recover_point(digest, r, s, signature[64] - 27)
    own = key.pubkey.point
    return q is not None and q.x() == own.x() and q.y() == own.y()


def approval_main(argv):
    mode = argv[1]
    if mode == "user-key" and len(argv) == 3:
        print(keccak256(argv[2].strip().encode("utf-8")).hex())
        return 0
    if mode == "sign-approve" and len(argv) == 4:
        print(sign_approve(argv[2], bytes.fromhex(argv[3])).hex())
        return 0
    if mode == "verify-approve" and len(argv) == 5:
        try:
            file_hash, signature = bytes.fromhex(argv[3]), bytes.fromhex(argv[4])
        except ValueError:
            return 2
        return 0 if verify_approve(argv[2], file_hash, signature) else 2
    sys.stderr.write(__doc__)
    return 1


def main(argv):
    if len(argv) >= 2 and argv[1] in ("sign-approve", "verify-approve", "user-key"):
        return approval_main(argv)
    if len(argv) == 9 and argv[1] in ("seal", "unseal"):
        mode, key_hex, src, dst, label, key_label, seed, integrity_path = argv[1:]
        with open(src, "rb") as f:
            data = f.read()
        try:
            worker = seal if mode == "seal" else unseal
            out, h = worker(key_hex, data, label.encode(), key_label.encode(), seed.encode())
        except ValueError as e:
            sys.stderr.write("does not open: %s\n" % e)
            return 2
        with open(dst, "wb") as f:
            f.write(out)
        with open(integrity_path, "w") as f:
            f.write(h.hex())
        return 0
    if len(argv) != 8 or argv[1] not in ("encrypt", "decrypt"):
        sys.stderr.write(__doc__)
        return 1
    mode, key_hex, prefix, src, dst, label, key_label = argv[1:]
    with open(src, "rb") as f:
        data = f.read()
    try:
        if mode == "encrypt":
            out = encrypt(key_hex, int(prefix), data, label.encode(), key_label.encode())
        else:
            out = decrypt(key_hex, int(prefix), data, label.encode(), key_label.encode())
    except ValueError as e:  # a bad tag, point or size
        sys.stderr.write("does not open: %s\n" % e)
        return 2
    with open(dst, "wb") as f:
        f.write(out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
