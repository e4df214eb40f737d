#!/usr/bin/python3
"""Files requests against a domain of the demo user, as another seeded user, at a running demo
(demo.py): an authorised instance and a pending export request in it, for the demo user to
approve in the console after its next sync.

    demo_request.py [--service-port 18080] [--domain CODE] [--applicant bob]

Without --domain the domain is the one the demo user created last that is active and not
archived (a domain just made in the console, or else the newest seeded one). The applicant is
a seeded user other than the demo user. Prints the codes as JSON; exit status 1 (with the
reason) when the service does not file them.
"""

import argparse
import json
import sys
import urllib.error

import demo_seed


def main(argv=None):
    seed = demo_seed.DemoSeed.load()
    demo_user = seed.seed["demoUser"]
    others = [name for name in seed.users if name != demo_user]
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--service-port", type=int, default=18080)
    parser.add_argument("--domain", help="domain code (default: the demo user's newest)")
    parser.add_argument("--applicant", choices=others, default=others[0])
    args = parser.parse_args(argv)
    body = {"applicant": seed.user_id(args.applicant), "owner": seed.user_id(demo_user)}
    if args.domain:
        body["domainCode"] = args.domain
    try:
        filed = demo_seed.request(args.service_port, "POST", "/__control/demo/requests", body)
    except urllib.error.HTTPError as e:
        print(f"demo_request: {e.code} {e.read().decode('utf-8', 'replace')}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"demo_request: the service on port {args.service_port} does not answer: {e}",
              file=sys.stderr)
        return 1
    print(json.dumps(filed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
