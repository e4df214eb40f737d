#!/usr/bin/python3
"""Independent ECC message peer for the interop tests, written from the message format.

Message for n plaintext bytes (n + 92 bytes):
    ciphertext (n) | GCM nonce (12) | ephemeral public key X||Y (64, big-endian) | GCM tag (16)
Key: ECDH on secp256k1; secret = SHA-256(0x02|parity(y) || x) of the shared point;
     K1 = AES-CMAC(key block[0:16], secret); K = AES-CMAC(K1, 0x01 || label || 0x00 || 0x80 0x00).
Additional data: 64-byte block = label padded with zeros, the 32-bit prefix little-endian at 24.

Sealed file: records of an 8-byte little-endian length L and the message (prefix 2) of one
64 KiB plaintext chunk; integrity H0 = Keccak-256(seed word), H(i+1) = Keccak-256(H(i) || chunk).

usage:
  ecc_message_peer.py encrypt <public key hex> <prefix> <in> <out> <label> <key label>
  ecc_message_peer.py decrypt <secret key hex> <prefix> <in> <out> <label> <key label>
  ecc_message_peer.py seal <public key hex> <in> <out> <label> <key label> <seed> <integrity out>
  ecc_message_peer.py unseal <secret key hex> <in> <out> <label> <key label> <seed> <integrity out>
Exit status 0 on success, 2 when a message does not open or a sealed file is damaged.
"""
import hashlib
import os
import sys

from Cryptodome.Cipher import AES
from Cryptodome.Hash import CMAC, keccak
from ecdsa import SECP256k1, SigningKey, VerifyingKey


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


def main(argv):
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
