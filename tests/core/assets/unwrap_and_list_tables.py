"""Independent check of a user database's key: unwraps the wrapped data key with the hvac client
through the secrets service, opens the database with the sqlcipher command-line tool and that key
text (page size 4096), and prints the names of its tables, one a line.

    unwrap_and_list_tables.py < {"url": ..., "jwt": ..., "ciphertext": ..., "db": ...}

Secrets travel on stdin only (never on a command line). Exit status 0 on success; 2 when the
service refuses, 3 when sqlcipher fails.
"""

import json
import subprocess
import sys

import hvac

LOGIN_ROLE = "kqzjqqk-ngl"


def main():
    request = json.load(sys.stdin)
    client = hvac.Client(url=request["url"])
    try:
        login = client.auth.jwt.jwt_login(role=LOGIN_ROLE, jwt=request["jwt"])
        key_name = "user-" + login["auth"]["entity_id"]
        answer = client.secrets.transit.decrypt_data(name=key_name,
                                                     ciphertext=request["ciphertext"])
    except hvac.exceptions.VaultError as e:
        print(f"secrets service refused: {type(e).__name__}", file=sys.stderr)
        return 2
    key_text = answer["data"]["plaintext"]
    script = ("PRAGMA key = '{}';\n"
              "PRAGMA cipher_page_size = 4096;\n"
              "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
              "ORDER BY name;\n"
              ).format(key_text.replace("'", "''"))
    run = subprocess.run(["sqlcipher", request["db"]], input=script, capture_output=True,
                         text=True, timeout=60)
    if run.returncode != 0 or "Error" in run.stderr:
        print("sqlcipher failed: " + run.stderr.strip(), file=sys.stderr)
        return 3
    for line in run.stdout.splitlines():
        if line.strip() and line.strip() != "ok":
            print(line.strip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
