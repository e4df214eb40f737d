"""Independent check of a domain key pair made by the console.

    domain_key_check.py SECRETS_URL JWT CIPHERTEXT

Signs in to the secrets service with the user's JWT (hvac), decrypts the transit ciphertext with
the user's transit key "user-<entity id>", and computes the secp256k1 public key of the private
key it holds (python-ecdsa). Prints one JSON object {"private_key": hex, "public_key": hex (X then
Y, 128 digits)} and exits 0; exits 1 with the reason on stderr otherwise.
"""

import base64
import json
import sys

import ecdsa
import hvac
import requests

ROLE = "kqzjqqk-ngl"


def main(url, jwt, ciphertext):
    session = requests.Session()
    session.trust_env = False  # loopback only, whatever proxy the environment names
    client = hvac.Client(url=url, session=session)
    auth = client.auth.jwt.jwt_login(role=ROLE, jwt=jwt)
    key_name = "user-" + auth["auth"]["entity_id"]
    plain = client.secrets.transit.decrypt_data(name=key_name, ciphertext=ciphertext)
    private_hex = base64.b64decode(plain["data"]["plaintext"]).decode("ascii")
    signing = ecdsa.SigningKey.from_string(bytes.fromhex(private_hex), curve=ecdsa.SECP256k1)
    public_hex = signing.get_verifying_key().to_string().hex()
    print(json.dumps({"private_key": private_hex, "public_key": public_hex}))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    try:
        main(*sys.argv[1:])
    except Exception as e:  # noqa: BLE001 - the reason goes to the test's failure message
        print(f"{type(e).__name__}: {e}", file=sys.stderr)
        sys.exit(1)
