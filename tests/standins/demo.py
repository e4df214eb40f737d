"""Starts the stand-ins a console of the "test" profile talks to, wired together, for running
the console against them on this machine.

    demo.py --state DIR [--service-port 18080] [--sso-port 18081] [--secrets-port 18082]
            [--realtime-port 6001] [--transfer-port 18083] [--collector-port 18084]
            [--pages-port 18085]
            [--client-id ID] [--client-secret SECRET] [--realtime-app-key KEY]

The single sign-on starts first; the secrets stand-in trusts its signing keys (--jwks-url) and
the service exchanges sign-in codes at it (--sso-url, with the client id and secret given
here, which must be the ones the console's profile uses). The realtime, transfer, crash
collector and page stand-ins stand alone; the realtime one takes the console's app key (the build's
default unless given). A port of 0 picks a free one. Each stand-in keeps its files in
DIR/<name>; a first start signs up the user "demo" (owner "coffrel"). When all listen, one line
is printed:
    READY demo service=<port> sso=<port> secrets=<port> realtime=<port> transfer=<port> collector=<port> pages=<port>
SIGTERM or SIGINT stops them all.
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
    parser.add_argument("--realtime-port", type=int, default=6001)
    parser.add_argument("--transfer-port", type=int, default=18083)
    parser.add_argument("--collector-port", type=int, default=18084)
    parser.add_argument("--pages-port", type=int, default=18085)
    parser.add_argument("--realtime-app-key", default="b03e6d19c2f87a4e0d5b91c3e7f26a80")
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
        realtime, realtime_port = start("realtime", state, args.realtime_port, "--app-key",
                                        args.realtime_app_key)
        procs.append(realtime)
        transfer, transfer_port = start("transfer", state, args.transfer_port)
        procs.append(transfer)
        collector, collector_port = start("collector", state, args.collector_port)
        procs.append(collector)
        pages, pages_port = start("pages", state, args.pages_port)
        procs.append(pages)
        print(f"READY demo service={service_port} sso={sso_port} secrets={secrets_port} "
              f"realtime={realtime_port} transfer={transfer_port} collector={collector_port} "
              f"pages={pages_port}",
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
