#!/usr/bin/python3
"""Files requests against a domain of the demo user, as another seeded user, at a running demo
(demo.py): an authorised instance, and a pending export request and a pending whitelist request
in it, for the demo user to approve in the console after its next sync.

    demo_request.py [--service-port 18080] [--domain CODE] [--applicant bob]
    demo_request.py [--service-port 18080] --change APPLY [--file CODE] [--name NAME]
                    [--add NAME [--keep-files]]

Without --domain the domain is the one the demo user created last that is active and not
archived (a domain just made in the console, or else the newest seeded one). The applicant is
a seeded user other than the demo user. Prints the codes as JSON; exit status 1 (with the
reason) when the service does not file them.

With --change the request APPLY, filed before, changes as its applicant's side could change it
while the demo user looks at it: its file CODE (default: its first) takes the name NAME
(default: "-CHANGED" added to its name) and a new hash, and with --add a file named so is added
(with --keep-files only added, the other files left as they are). The console shows the change
after its next sync. Prints the request's code, the changed file's code, name, new and previous
hash (and the added file's code and hash) as JSON.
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
    parser.add_argument("--change", metavar="APPLY", help="change this open request")
    parser.add_argument("--file", help="with --change: the file to change (default: the first)")
    parser.add_argument("--name", help="with --change: the file's new name")
    parser.add_argument("--add", metavar="NAME", help="with --change: add a file of this name")
    parser.add_argument("--keep-files", action="store_true",
                        help="with --add: only add the file, change none")
    args = parser.parse_args(argv)
    if args.change:
        path = "/__control/demo/change"
        body = {"applyCode": args.change}
        for key, value in (("fileCode", args.file), ("fileName", args.name),
                           ("addFile", args.add)):
            if value is not None:
                body[key] = value
        if args.keep_files:
            body["keepFiles"] = True
    else:
        path = "/__control/demo/requests"
        body = {"applicant": seed.user_id(args.applicant), "owner": seed.user_id(demo_user)}
        if args.domain:
            body["domainCode"] = args.domain
    try:
        filed = demo_seed.request(args.service_port, "POST", path, body)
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
