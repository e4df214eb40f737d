"""Starts the single sign-on, secrets and service stand-ins wired together, for running the
console against them on this machine.

    demo.py --state DIR [--service-port 18080] [--sso-port 18081] [--secrets-port 18082]
            [--client-id ID] [--client-secret SECRET]

The single sign-on starts first; the secrets stand-in trusts its signing keys (--jwks-url) and
the service exchanges sign-in codes at it (--sso-url, with the client id and secret given
here, which must be the ones the console's profile uses). A port of 0 picks a free one. Each
stand-in keeps its files in DIR/<name>; a first start signs up the user "demo" (owner
"coffrel"). When all three listen, one line is printed:
    READY demo service=<port> sso=<port> secrets=<port>
SIGTERM or SIGINT stops all three.
"""

import argparse
import json
import os
import signal
import subprocess
import sys
import urllib.request
from pathlib import Path

HERE = Path(__file__).resolve().parent
DEMO_USER = {"owner": "coffrel", "name": "demo", "displayName": "Demo User",
             "email": "demo@example.invalid", "phone": "", "avatar": ""}


def start(name, state, port, *extra):
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1")
    proc = subprocess.Popen(
        [sys.executable, str(HERE / f"{name}_standin.py"), "--port", str(port), "--state",
         str(state / name), *extra], stdout=subprocess.PIPE, env=env)
    line = proc.stdout.readline().decode("utf-8", "replace").split()
    if len(line) != 3 or line[:2] != ["READY", name]:
        proc.kill()
        raise SystemExit(f"demo: {name} did not start")
    return proc, int(line[2])


def control(port, method, path, body=None):
    data = None if body is None else json.dumps(body).encode("utf-8")
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=10) as reply:
        return json.loads(reply.read())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--state", required=True)
    parser.add_argument("--service-port", type=int, default=18080)
    parser.add_argument("--sso-port", type=int, default=18081)
    parser.add_argument("--secrets-port", type=int, default=18082)
    parser.add_argument("--client-id", default="")
    parser.add_argument("--client-secret", default="")
    args = parser.parse_args()
    state = Path(args.state)
    state.mkdir(parents=True, exist_ok=True, mode=0o700)
    procs = []
    try:
        sso, sso_port = start("sso", state, args.sso_port)
        procs.append(sso)
        if not control(sso_port, "GET", "/__control/state")["users"]:
            control(sso_port, "POST", "/__control/users", {"upsert": [DEMO_USER]})
        sso_url = f"http://127.0.0.1:{sso_port}"
        secrets_proc, secrets_port = start("secrets", state, args.secrets_port,
                                           "--jwks-url", sso_url + "/.well-known/jwks")
        procs.append(secrets_proc)
        service, service_port = start("service", state, args.service_port, "--sso-url", sso_url,
                                      "--sso-client-id", args.client_id,
                                      "--sso-client-secret", args.client_secret)
        procs.append(service)
        print(f"READY demo service={service_port} sso={sso_port} secrets={secrets_port}",
              flush=True)
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
        while all(p.poll() is None for p in procs):
            try:
                procs[0].wait(1)
            except subprocess.TimeoutExpired:
                pass
    except KeyboardInterrupt:
        pass
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
        for p in procs:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()


if __name__ == "__main__":
    main()
