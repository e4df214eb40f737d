"""Independent checks for the config tests, using only Python's standard library.

    config_check.py digests SETTINGS_JSON   -> one line "<profile id> <sha256 hex>" per profile:
                                               the data-root name of each profile
    config_check.py ini-value FILE SECTION KEY -> the value as configparser reads it
"""
import configparser
import hashlib
import json
import sys


def digests(path):
    with open(path, encoding="ascii") as f:
        settings = json.load(f)
    for profile in ("prod", "test"):
        p = settings[profile]
        data = (p["apiBaseUrl"] + p["soketiWsHost"] + p["casdoorEndpoint"]).encode("ascii")
        print(profile, hashlib.sha256(data).hexdigest())


def ini_value(path, section, key):
    parser = configparser.ConfigParser(interpolation=None)
    if not parser.read(path, encoding="utf-8"):
        sys.exit(f"cannot read {path}")
    print(parser[section][key])


if __name__ == "__main__":
    if sys.argv[1] == "digests":
        digests(sys.argv[2])
    elif sys.argv[1] == "ini-value":
        ini_value(*sys.argv[2:5])
    else:
        sys.exit(f"unknown command {sys.argv[1]}")
