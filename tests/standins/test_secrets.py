"""The secrets stand-in: JWT login, per-user transit keys, AES-GCM, persistence, and an
independent client (hvac) against it."""

import base64
import uuid

import hvac
import hvac.exceptions
import pytest
import requests

import standin_jwt

ROLE = "kqzjqqk-ngl"


@pytest.fixture
def sec(module_standins):
    return module_standins.shared("secrets")


def fresh(name):
    """A subject no other test of the shared process has used."""
    return f"{name}-{uuid.uuid4().hex[:8]}"


def jwt_for(sec, subject, **claims):
    return sec.control("POST", "/__control/jwt", {"sub": subject, "claims": claims})["jwt"]


def login(sec, sub):
    status, body = sec.post_json("/v1/auth/jwt/login", {"role": ROLE, "jwt": jwt_for(sec, sub)})
    assert status == 200, body
    return body["auth"]["client_token"], body["auth"]["entity_id"]


def vault(sec, method, path, token, payload=None):
    headers = {"X-Vault-Token": token}
    if payload is not None:
        headers["Content-Type"] = "application/json"
    r = sec.http(method, path, b"" if payload is None else payload, headers)
    return r.status, (r.json() if r.body.strip() else None)


def test_login_chain_encrypt_decrypt_and_data_key(sec):
    token, entity = login(sec, fresh("alice"))
    key = f"user-{entity}"
    status, body = vault(sec, "GET", f"/v1/transit/keys/{key}", token)
    assert (status, body) == (404, {"errors": []})
    status, body = vault(sec, "POST", f"/v1/transit/keys/{key}", token, {})
    assert status == 200 and body["data"]["type"] == "aes256-gcm96"
    status, body = vault(sec, "GET", f"/v1/transit/keys/{key}", token)
    assert status == 200 and body["data"]["latest_version"] == 1

    plain = base64.b64encode("秘密 text".encode()).decode()
    status, body = vault(sec, "POST", f"/v1/transit/encrypt/{key}", token, {"plaintext": plain})
    ciphertext = body["data"]["ciphertext"]
    assert status == 200 and ciphertext.startswith("vault:v1:")
    status, body = vault(sec, "POST", f"/v1/transit/decrypt/{key}", token,
                         {"ciphertext": ciphertext})
    assert status == 200 and body["data"]["plaintext"] == plain

    status, body = vault(sec, "POST", f"/v1/transit/datakey/plaintext/{key}", token, {})
    assert status == 200
    data_key = base64.b64decode(body["data"]["plaintext"])
    assert len(data_key) == 32
    status, back = vault(sec, "POST", f"/v1/transit/decrypt/{key}", token,
                         {"ciphertext": body["data"]["ciphertext"]})
    assert back["data"]["plaintext"] == body["data"]["plaintext"]


def test_same_subject_keeps_its_entity_and_tokens_differ(sec):
    alice = fresh("alice")
    t1, e1 = login(sec, alice)
    t2, e2 = login(sec, alice)
    _, e3 = login(sec, fresh("bob"))
    assert e1 == e2 and e1 != e3 and t1 != t2


@pytest.mark.parametrize("payload,fragment", [
    ({"role": "other", "jwt": "a.b.c"}, 'role "other" could not be found'),
    ({"role": ROLE}, "missing token"),
    ({"jwt": "a.b.c"}, "missing role"),
    ({"role": ROLE, "jwt": "a.b.c"}, "error validating token"),
    ({"role": ROLE, "jwt": "only.two"}, "error validating token"),
])
def test_login_refusals(sec, payload, fragment):
    status, body = sec.post_json("/v1/auth/jwt/login", payload)
    assert status == 400 and fragment in body["errors"][0]


def test_login_refuses_bad_signature_expired_token_and_missing_subject(sec, tmp_path):
    good = jwt_for(sec, fresh("alice"))
    head, claims, sig = good.split(".")
    forged = standin_jwt.sign(standin_jwt.load_or_create_key(str(tmp_path / "k.pem")),
                              {"sub": "alice"})
    expired = jwt_for(sec, "alice", exp=1000, nbf=None, iat=None)
    no_sub = jwt_for(sec, "alice", sub=None)
    for token, fragment in [(forged, "signature"), (head + "." + claims + "." + sig[:-4] + "AAAA",
                                                    "signature"),
                            (expired, "expired"), (no_sub, 'claim "sub" not found')]:
        status, body = sec.post_json("/v1/auth/jwt/login", {"role": ROLE, "jwt": token})
        assert status == 400 and fragment in body["errors"][0], (fragment, body)


def test_tokens_only_reach_their_own_key(sec):
    ta, ea = login(sec, fresh("alice"))
    tb, eb = login(sec, fresh("bob"))
    plain = base64.b64encode(b"alice's").decode()
    _, body = vault(sec, "POST", f"/v1/transit/encrypt/user-{ea}", ta, {"plaintext": plain})
    alice_ct = body["data"]["ciphertext"]
    # Bob cannot use Alice's key, nor any key without a token.
    for path, token in [(f"/v1/transit/decrypt/user-{ea}", tb),
                        (f"/v1/transit/decrypt/user-{ea}", ""),
                        (f"/v1/transit/decrypt/user-{ea}", "s.unknown")]:
        status, body = vault(sec, "POST", path, token, {"ciphertext": alice_ct})
        assert status == 403 and "permission denied" in body["errors"][0]
    # Alice's ciphertext under Bob's own key fails as a real server does.
    vault(sec, "POST", f"/v1/transit/keys/user-{eb}", tb, {})
    status, body = vault(sec, "POST", f"/v1/transit/decrypt/user-{eb}", tb,
                         {"ciphertext": alice_ct})
    assert (status, body) == (400, {"errors": ["cipher: message authentication failed"]})


def test_decrypt_and_encrypt_errors(sec):
    token, entity = login(sec, fresh("alice"))
    key = f"user-{entity}"
    status, body = vault(sec, "POST", f"/v1/transit/decrypt/{key}", token, {"ciphertext": "x"})
    assert (status, body["errors"]) == (400, ["encryption key not found"])
    status, _ = vault(sec, "POST", f"/v1/transit/datakey/plaintext/{key}", token, {})
    assert status == 400
    vault(sec, "POST", f"/v1/transit/keys/{key}", token, {})
    _, good = vault(sec, "POST", f"/v1/transit/encrypt/{key}", token, {"plaintext": "YQ=="})
    ct = good["data"]["ciphertext"]
    blob = bytearray(base64.b64decode(ct.split(":")[2]))
    blob[-1] ^= 1
    tampered = "vault:v1:" + base64.b64encode(bytes(blob)).decode()
    cases = [("abc", "invalid ciphertext: no prefix"),
             ("vault:v1", "invalid ciphertext: wrong number of fields"),
             ("vault:v9:" + ct.split(":")[2], "invalid key version"),
             ("vault:v1:!!!", "invalid ciphertext: could not decode"),
             (tampered, "cipher: message authentication failed")]
    for ciphertext, error in cases:
        status, body = vault(sec, "POST", f"/v1/transit/decrypt/{key}", token,
                             {"ciphertext": ciphertext})
        assert (status, body["errors"]) == (400, [error]), ciphertext
    status, body = vault(sec, "POST", f"/v1/transit/encrypt/{key}", token, {"plaintext": "%%"})
    assert (status, body["errors"]) == (400, ["failed to base64-decode plaintext"])


def test_keys_survive_a_restart(standins, tmp_path):
    state = tmp_path / "secrets"
    sec = standins.start("secrets", state_dir=state)
    jwt = jwt_for(sec, "alice")
    _, body = sec.post_json("/v1/auth/jwt/login", {"role": ROLE, "jwt": jwt})
    token, entity = body["auth"]["client_token"], body["auth"]["entity_id"]
    _, enc = vault(sec, "POST", f"/v1/transit/encrypt/user-{entity}", token,
                   {"plaintext": "aGVsbG8="})
    sec.stop()
    assert oct((state / "transit-keys.json").stat().st_mode & 0o777) == "0o600"
    again = standins.start("secrets", state_dir=state)
    # The old JWT is still trusted (same issuer key), the entity and its key are the same.
    _, body = again.post_json("/v1/auth/jwt/login", {"role": ROLE, "jwt": jwt})
    assert body["auth"]["entity_id"] == entity
    token = body["auth"]["client_token"]
    status, dec = vault(again, "POST", f"/v1/transit/decrypt/user-{entity}", token,
                        {"ciphertext": enc["data"]["ciphertext"]})
    assert status == 200 and dec["data"]["plaintext"] == "aGVsbG8="
    assert again.control("GET", "/__control/keys")["keys"] == {
        f"user-{entity}": {"latest_version": 1, "versions": [1]}}


def test_trusts_the_single_sign_on_keys(standins):
    sso = standins.start("sso")
    sso.control("PUT", "/__control/state", {"users": [{"owner": "o", "name": "alice", "id": "u1"}]})
    sec = standins.start("secrets", "--jwks-url", sso.url + "/.well-known/jwks")
    token = sso.control("POST", "/__control/token", {"user": "alice"})["id_token"]
    status, body = sec.post_json("/v1/auth/jwt/login", {"role": ROLE, "jwt": token})
    assert status == 200 and body["auth"]["entity_id"]
    assert sec.control("GET", "/__control/entities")["entities"] == {
        "u1": body["auth"]["entity_id"]}


def test_refuses_a_jwks_url_off_loopback(tmp_path):
    from conftest import run_script
    status, out, err = run_script("secrets", "--port", "0", "--state", str(tmp_path),
                                  "--jwks-url", "http://example.org/jwks")
    assert status != 0 and "READY" not in out


def test_independent_client(sec):
    session = requests.Session()
    session.trust_env = False
    client = hvac.Client(url=sec.url, session=session)
    auth = client.auth.jwt.jwt_login(role=ROLE, jwt=jwt_for(sec, fresh("carol")))
    assert client.is_authenticated()
    key = "user-" + auth["auth"]["entity_id"]
    with pytest.raises(hvac.exceptions.InvalidPath):
        client.secrets.transit.read_key(name=key)
    client.secrets.transit.create_key(name=key)
    assert client.secrets.transit.read_key(name=key)["data"]["name"] == key
    plain = base64.b64encode(b"domain private key").decode()
    ct = client.secrets.transit.encrypt_data(name=key, plaintext=plain)["data"]["ciphertext"]
    assert client.secrets.transit.decrypt_data(name=key, ciphertext=ct)["data"]["plaintext"] \
        == plain
    dk = client.secrets.transit.generate_data_key(name=key, key_type="plaintext")["data"]
    assert len(base64.b64decode(dk["plaintext"])) == 32
    back = client.secrets.transit.decrypt_data(name=key, ciphertext=dk["ciphertext"])
    assert back["data"]["plaintext"] == dk["plaintext"]
    with pytest.raises(hvac.exceptions.Forbidden):
        client.secrets.transit.encrypt_data(name="user-someone-else", plaintext=plain)
