"""Stand-in of the secrets service: the subset of an OpenBao server's HTTP API that the
console uses (JWT login, transit keys, encrypt, decrypt, plaintext data keys).

    secrets_standin.py --port 0 --state DIR [--role NAME ...] [--jwt-pubkey PEM ...]
                       [--jwks-url URL] [--token-ttl SECONDS]

Routes (errors are {"errors": [text...]} with the status a real server gives):
    POST /v1/auth/jwt/login {"role", "jwt"} -> {"auth": {"client_token", "entity_id",
         "accessor", "policies", "token_policies", "metadata", "lease_duration", ...}}
         The JWT must be signed (ES256 or RS256) by a trusted key and not expired; the entity is the
         one of its "sub" claim (made on first login, kept in DIR). Unknown role: 400.
    GET  /v1/auth/token/lookup-self                token details
    GET  /v1/sys/health                            unsealed, initialised
    GET  /v1/transit/keys/<name>                   key details; 404 {"errors": []} when missing
    POST /v1/transit/keys/<name>                   creates an aes256-gcm96 key (no-op if present)
    POST /v1/transit/encrypt/<name> {"plaintext": b64}  -> {"data": {"ciphertext":
         "vault:v1:...", "key_version": 1}} (creates the key when missing, as the server's
         upsert does)
    POST /v1/transit/decrypt/<name> {"ciphertext"}      -> {"data": {"plaintext": b64}}
    POST /v1/transit/datakey/plaintext/<name> {"bits": 128|256|512}
         -> {"data": {"plaintext": b64 key, "ciphertext": "vault:v1:...", "key_version": 1}}
Every transit route needs "X-Vault-Token"; a token may use only the key "user-<its entity id>"
(the per-user policy), any other name is 403 permission denied. Ciphertext is
"vault:v1:" + base64(nonce 12 bytes | AES-256-GCM ciphertext | tag 16 bytes), so a
ciphertext of another key fails with 400 "cipher: message authentication failed".

Files in DIR (mode 0600): transit-keys.json (key material), entities.json (sub -> entity id),
secrets-issuer-key.pem (the stand-in's own test issuer). Client tokens live in memory only.

Trusted JWT signers: the stand-in's own test issuer (tokens from POST /__control/jwt), every
--jwt-pubkey PEM file (EC or RSA), and the keys at --jwks-url (loopback only; fetched when a token names
an unknown key id).

Control API (besides the runner's):
    POST /__control/jwt   {"sub": "...", "claims": {...}, "ttl": s} -> {"jwt": "..."}
    GET  /__control/keys  {"keys": {name: {"latest_version": n, "versions": [n...]}}}
                          (no key material)
    GET  /__control/entities  {"entities": {sub: entity id}}
"""

import base64
import binascii
import secrets
import time
import urllib.parse
import uuid

import aiohttp
from aiohttp import web
from Cryptodome.Cipher import AES

import standin
import standin_jwt

KEYS_FILE = "transit-keys.json"
ENTITIES_FILE = "entities.json"
ISSUER_FILE = "secrets-issuer-key.pem"
PERMISSION_DENIED = "1 error occurred:\n\t* permission denied\n\n"


class VaultError(Exception):
    def __init__(self, status, *errors):
        super().__init__(status)
        self.status = status
        self.errors = list(errors)


class SecretsStandin(standin.Service):
    name = "secrets"

    @classmethod
    def add_arguments(cls, parser):
        parser.add_argument("--role", action="append", default=None,
                            help="JWT login role (repeatable); default kqzjqqk-ngl")
        parser.add_argument("--jwt-pubkey", action="append", default=[],
                            help="PEM public key of a trusted JWT signer (repeatable)")
        parser.add_argument("--jwks-url", help="JWKS address of a trusted signer (loopback)")
        parser.add_argument("--token-ttl", type=int, default=2764800)

    def setup(self, app, args):
        self.args = args
        self.roles = set(args.role or ["kqzjqqk-ngl"])
        self.issuer = standin_jwt.load_or_create_key(str(self.state_dir / ISSUER_FILE))
        self.trusted = [self.issuer.public_key()]
        for path in args.jwt_pubkey:
            with open(path, "rt") as f:
                self.trusted.append(standin_jwt.import_public_key(f.read()))
        if args.jwks_url:
            host = urllib.parse.urlsplit(args.jwks_url).hostname or ""
            try:
                standin.check_loopback(host)
            except ValueError as e:
                raise SystemExit(f"secrets: --jwks-url must be on loopback: {e}")
        self.jwks_keys = {}
        self.keys = self.load_json(KEYS_FILE, {})
        self.entities = self.load_json(ENTITIES_FILE, {})
        self.tokens = {}
        r = app.router
        r.add_post("/v1/auth/jwt/login", self.wrap(self.login))
        r.add_get("/v1/auth/token/lookup-self", self.wrap(self.lookup_self))
        r.add_get("/v1/sys/health", self.health)
        r.add_get("/v1/transit/keys/{name}", self.wrap(self.read_key))
        r.add_post("/v1/transit/keys/{name}", self.wrap(self.create_key))
        r.add_post("/v1/transit/encrypt/{name}", self.wrap(self.encrypt))
        r.add_post("/v1/transit/decrypt/{name}", self.wrap(self.decrypt))
        r.add_post("/v1/transit/datakey/{kind}/{name}", self.wrap(self.datakey))

    def setup_control(self, router):
        router.add_post("/__control/jwt", self.control_jwt)
        router.add_get("/__control/keys", self.control_keys)
        router.add_get("/__control/entities", self.control_entities)

    # Plumbing ---------------------------------------------------------------------------------

    def wrap(self, handler):
        async def run(request):
            try:
                body = await request.read()
                payload = standin.json_body(body) if body.strip() else {}
                if not isinstance(payload, dict):
                    raise VaultError(400, "failed to parse JSON input")
                result = await handler(request, payload)
            except VaultError as e:
                return web.json_response({"errors": e.errors}, status=e.status)
            if result is None:
                return web.Response(status=204)
            return web.json_response(result)

        return run

    @staticmethod
    def reply(data=None, auth=None):
        return {"request_id": str(uuid.uuid4()), "lease_id": "", "renewable": False,
                "lease_duration": 0, "data": data, "wrap_info": None, "warnings": None,
                "auth": auth}

    def session(self, request):
        token = request.headers.get("X-Vault-Token", "").strip()
        entry = self.tokens.get(token) if token else None
        if entry is None or entry["expires"] < time.time():
            raise VaultError(403, "permission denied")
        return entry

    def key_for(self, request):
        """The key name of the request, if the caller's token may use it."""
        entry = self.session(request)
        name = request.match_info["name"]
        if name != "user-" + entry["entity_id"]:
            raise VaultError(403, PERMISSION_DENIED)
        return name

    # Login ------------------------------------------------------------------------------------

    async def fetch_jwks(self):
        try:
            async with aiohttp.ClientSession(trust_env=False) as http:
                async with http.get(self.args.jwks_url) as reply:
                    doc = await reply.json(content_type=None)
            for entry in doc.get("keys", []):
                self.jwks_keys[entry.get("kid", "")] = standin_jwt.key_from_jwk(entry)
        except (aiohttp.ClientError, ValueError, KeyError, AttributeError, TypeError):
            pass

    async def login(self, request, payload):
        role = payload.get("role")
        token = payload.get("jwt")
        if not isinstance(role, str) or not role:
            raise VaultError(400, "missing role")
        if role not in self.roles:
            raise VaultError(400, f'role "{role}" could not be found')
        if not isinstance(token, str) or not token:
            raise VaultError(400, "missing token")
        if self.args.jwks_url and not self.jwks_keys:
            await self.fetch_jwks()
        try:
            try:
                claims = standin_jwt.verify(token, self.trusted + list(self.jwks_keys.values()))
            except standin_jwt.JwtError:
                if not self.args.jwks_url:
                    raise
                await self.fetch_jwks()
                claims = standin_jwt.verify(token, self.trusted + list(self.jwks_keys.values()))
        except standin_jwt.JwtError as e:
            raise VaultError(400, f"error validating token: {e}") from None
        subject = claims.get("sub")
        if not isinstance(subject, str) or not subject:
            raise VaultError(400, 'claim "sub" not found in token')
        entity_id = self.entities.get(subject)
        if entity_id is None:
            entity_id = str(uuid.uuid4())
            self.entities[subject] = entity_id
            self.save_json(ENTITIES_FILE, self.entities)
        client_token = "s." + secrets.token_urlsafe(18)
        ttl = self.args.token_ttl
        self.tokens[client_token] = {"entity_id": entity_id, "role": role,
                                     "expires": time.time() + ttl, "accessor":
                                     secrets.token_urlsafe(18), "subject": subject}
        auth = {"client_token": client_token,
                "accessor": self.tokens[client_token]["accessor"],
                "policies": ["default", "user-transit"], "token_policies":
                ["default", "user-transit"], "identity_policies": None,
                "metadata": {"role": role}, "lease_duration": ttl, "renewable": True,
                "entity_id": entity_id, "token_type": "service", "orphan": True,
                "mfa_requirement": None, "num_uses": 0}
        return self.reply(auth=auth)

    async def lookup_self(self, request, payload):
        entry = self.session(request)
        return self.reply(data={"entity_id": entry["entity_id"], "accessor": entry["accessor"],
                                "policies": ["default", "user-transit"],
                                "ttl": int(entry["expires"] - time.time()),
                                "meta": {"role": entry["role"]}, "type": "service"})

    async def health(self, request):
        return web.json_response({"initialized": True, "sealed": False, "standby": False,
                                  "server_time_utc": int(time.time()), "version": "2.0.0"})

    # Transit ----------------------------------------------------------------------------------

    def key_details(self, name):
        key = self.keys[name]
        versions = {v: entry["time"] for v, entry in key["versions"].items()}
        return {"name": name, "type": "aes256-gcm96", "keys": versions,
                "latest_version": key["latest_version"], "min_decryption_version": 1,
                "min_encryption_version": 0, "min_available_version": 0,
                "deletion_allowed": False, "derived": False, "exportable": False,
                "allow_plaintext_backup": False, "auto_rotate_period": 0,
                "imported_key": False, "supports_encryption": True,
                "supports_decryption": True, "supports_derivation": True,
                "supports_signing": False}

    def make_key(self, name):
        if name not in self.keys:
            material = base64.b64encode(secrets.token_bytes(32)).decode("ascii")
            self.keys[name] = {"latest_version": 1,
                               "versions": {"1": {"key": material, "time": int(time.time())}}}
            self.save_json(KEYS_FILE, self.keys)

    async def read_key(self, request, payload):
        name = self.key_for(request)
        if name not in self.keys:
            raise VaultError(404)
        return self.reply(data=self.key_details(name))

    async def create_key(self, request, payload):
        name = self.key_for(request)
        kind = payload.get("type", "aes256-gcm96")
        if kind != "aes256-gcm96":
            raise VaultError(400, f"unknown key type: {kind}")
        for flag in ("derived", "convergent_encryption", "exportable"):
            if payload.get(flag):
                raise VaultError(400, f"{flag} is not supported here")
        self.make_key(name)
        return self.reply(data=self.key_details(name))

    def seal(self, name, plaintext):
        key = self.keys[name]
        version = str(key["latest_version"])
        material = base64.b64decode(key["versions"][version]["key"])
        nonce = secrets.token_bytes(12)
        cipher = AES.new(material, AES.MODE_GCM, nonce=nonce)
        body, tag = cipher.encrypt_and_digest(plaintext)
        blob = base64.b64encode(nonce + body + tag).decode("ascii")
        return f"vault:v{version}:{blob}", int(version)

    def unseal(self, name, ciphertext):
        if name not in self.keys:
            raise VaultError(400, "encryption key not found")
        if not isinstance(ciphertext, str) or not ciphertext:
            raise VaultError(400, "missing ciphertext to decrypt")
        if not ciphertext.startswith("vault:"):
            raise VaultError(400, "invalid ciphertext: no prefix")
        fields = ciphertext.split(":", 2)
        if len(fields) != 3 or not fields[1].startswith("v"):
            raise VaultError(400, "invalid ciphertext: wrong number of fields")
        version = fields[1][1:]
        entry = self.keys[name]["versions"].get(version)
        if entry is None:
            raise VaultError(400, "invalid key version")
        try:
            blob = base64.b64decode(fields[2], validate=True)
        except (binascii.Error, ValueError):
            raise VaultError(400, "invalid ciphertext: could not decode") from None
        if len(blob) < 12 + 16:
            raise VaultError(400, "invalid ciphertext: too short")
        material = base64.b64decode(entry["key"])
        cipher = AES.new(material, AES.MODE_GCM, nonce=blob[:12])
        try:
            return cipher.decrypt_and_verify(blob[12:-16], blob[-16:])
        except ValueError:
            raise VaultError(400, "cipher: message authentication failed") from None

    async def encrypt(self, request, payload):
        name = self.key_for(request)
        text = payload.get("plaintext")
        if not isinstance(text, str):
            raise VaultError(400, "missing plaintext to encrypt")
        try:
            plaintext = base64.b64decode(text, validate=True)
        except (binascii.Error, ValueError):
            raise VaultError(400, "failed to base64-decode plaintext") from None
        self.make_key(name)
        ciphertext, version = self.seal(name, plaintext)
        return self.reply(data={"ciphertext": ciphertext, "key_version": version})

    async def decrypt(self, request, payload):
        name = self.key_for(request)
        plaintext = self.unseal(name, payload.get("ciphertext"))
        return self.reply(data={"plaintext": base64.b64encode(plaintext).decode("ascii")})

    async def datakey(self, request, payload):
        kind = request.match_info["kind"]
        name = self.key_for(request)
        if kind not in ("plaintext", "wrapped"):
            raise VaultError(400, f"invalid type {kind}")
        if name not in self.keys:
            raise VaultError(400, "encryption key not found")
        bits = payload.get("bits", 256)
        if bits not in (128, 256, 512):
            raise VaultError(400, "invalid bits value")
        material = secrets.token_bytes(bits // 8)
        ciphertext, version = self.seal(name, material)
        data = {"ciphertext": ciphertext, "key_version": version}
        if kind == "plaintext":
            data["plaintext"] = base64.b64encode(material).decode("ascii")
        return self.reply(data=data)

    # Control ----------------------------------------------------------------------------------

    async def control_jwt(self, request):
        body = standin.json_body(await request.read())
        if not isinstance(body, dict) or not isinstance(body.get("sub"), str):
            raise web.HTTPBadRequest(text="sub is a text")
        now = int(time.time())
        claims = {"sub": body["sub"], "iss": f"http://127.0.0.1:{self.port}", "iat": now,
                  "nbf": now, "exp": now + int(body.get("ttl", 3600))}
        for k, v in (body.get("claims") or {}).items():
            if v is None:
                claims.pop(k, None)
            else:
                claims[k] = v
        return web.json_response({"jwt": standin_jwt.sign(self.issuer, claims)})

    async def control_keys(self, request):
        keys = {name: {"latest_version": k["latest_version"], "versions": sorted(
            int(v) for v in k["versions"])} for name, k in self.keys.items()}
        return web.json_response({"keys": keys})

    async def control_entities(self, request):
        return web.json_response({"entities": self.entities})


if __name__ == "__main__":
    standin.run(SecretsStandin)
