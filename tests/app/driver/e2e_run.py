"""The end-to-end run through the demo (scripts/run.sh --check --e2e): the console driven as a
person would drive it, through its test driver and the real pointer, on the check mode's runs of
the demo (check_mode.py's Run: the stand-ins and the console of `run.sh --no-build` on a fresh
state folder, its sanitizer settings, its recording URL handler, its process clean-up).

    e2e_run.py --program CONSOLE --state DIR --shots DIR [--language en|zh|both]

Steps of the English run (a screenshot after each, in --shots/run1):
  sign-in     the demo user types into the single sign-on's form in the real web view
  create      a domain through the sidebar's button and the form: payer "User", one visible
              user found through the add-user dialog
  approve     the service files an export request and a whitelist request against it
              (demo_request.py); after a refresh the user opens the export request; while its
              dialog is open the applicant's side changes it (demo_request.py --change: the
              file's name and hash), the dialog shows the new ones with its notice, the user
              acknowledges the change through the notice's control, and the approval the user
              then gives is signed over the hash the dialog shows: the service receives no
              signature over a hash the dialog did not show
  whitelist   the user opens the whitelist request (three files); the applicant's side adds a
              file (demo_request.py --change --add ADDED-evil.so --keep-files); once the core
              has stored it, Approve is clicked where it is, again and again, as the dialog
              refills, until its notice shows and for twice the arming time and a second after:
              the service receives no decision (a click that sent the decision still shown was
              refused by the core); the notice names the added file with its hash and only its
              row is marked "Added"; the notice's control brings the row into view, then
              acknowledges; past the arming time Approve sends four approvals, each approveSign
              verifying over the hash shown for the domain's key, the added file's included
  encrypt     "Encrypt Files", the file typed into the file chooser
  transfer    "Transfer File"; the demo's receiver (qx transfer recv) fetches the sealed file;
              a second file, encrypted and sent the same way, goes to the aiortc receiver
  secrets     no token, data key or domain private key the stand-ins issued, and no raw key of
              the user database, is in the console's log, the core log, the crash collector's
              envelopes or the screenshots' index
  log         each action left its line in the console's log, which holds no address-form
              warning and no error text of a reply without an error, within its bound
The second run (--shots/run2) starts afresh in Chinese and goes up to the console face, whose
sidebar and home page texts it checks against the catalogue the console ships.

The console keeps its transfers' host candidates on loopback (COFFREL_TEST_HOST_CANDIDATE, which
only a build with the test driver reads), so that the run passes in the loopback-only namespace
of `run.sh --check --loopback-only` too. Every check reads what a person could not fake: the
stand-ins' request logs and state, the files, the independent peers
(tests/tessel/ecc_message_peer.py, tests/core/ops/domain_key_check.py, coffrel_transfer_recv,
tests/standins/transfer_peer_aiortc.py) and the driver's answers.
Exit status 0 when every step passed; 1 with the failed check otherwise; 2 on a usage error.
"""

import argparse
import base64
import datetime
import html
import json
import os
import random
import re
import shutil
import sqlite3
import subprocess
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ElementTree
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[2]
sys.path.insert(0, str(HERE))

import check_mode  # noqa: E402
from check_mode import CheckFailed, Run, expect, requests_of, say, visible  # noqa: E402
from check_mode import act, click, control, inside, press, shown_property  # noqa: E402
from check_mode import type_into  # noqa: E402
from check_mode import wait_for  # noqa: E402

PORTS = check_mode.FIXED_PORTS
SEED = check_mode.SEED
VISIBLE_USER = SEED["thirdUser"]
PAY_TYPE_USER = 2
SECRETS_ROLE = "kqzjqqk-ngl"
AUTHORISED = "已授权"  # the export request's status once approved, as the service keeps it


def python(script, *args, timeout=180):
    done = subprocess.run([sys.executable, "-B", str(ROOT / script), *args],
                          capture_output=True, text=True, timeout=timeout)
    return done.returncode, done.stdout, done.stderr


def fixed_labels():
    """The sealed-file labels the console uses, read from the toolkit's header."""
    text = (ROOT / "tessel" / "fixed_labels.h").read_text(encoding="utf-8")
    found = dict(re.findall(r'inline constexpr char (\w+)\[\] = "([^"]*)";', text))
    return found["message_label"], found["derivation_key_label"], found["integrity_seed"]


class E2E:
    """What one run learnt along the way: the values the checks need and the secrets searched
    for at the end, and the run's own files."""

    def __init__(self, run, language, work):
        self.run = run
        self.drv = run.driver
        self.language = language
        self.work = work
        # A fresh folder: the console never overwrites a sealed file, it names the next one
        # "<name> (1).sealed", so files of an earlier run would be checked in place of this run's.
        shutil.rmtree(work, ignore_errors=True)
        self.files = work / "files"
        self.files.mkdir(parents=True)
        self.secrets = {}
        self.shot_index = []

    def shot(self, name):
        path = self.run.shot(name)
        expect(path.is_file() and path.stat().st_size > 0, f"the screenshot {path.name}")
        self.shot_index.append((name, path.name))
        figures = "\n".join(f'<figure><img src="{html.escape(file)}" width="640">'
                            f"<figcaption>{html.escape(step)}</figcaption></figure>"
                            for step, file in self.shot_index)
        (self.run.shots / "index.html").write_text(
            f"<!doctype html><meta charset=utf-8><title>Coffrel end-to-end run "
            f"({self.language})</title>\n{figures}\n", encoding="utf-8")

    def port(self, name):
        return self.run.ports.get(name, PORTS[name])


# ----- the steps -------------------------------------------------------------------------------

def step_sign_in(e):
    demo = check_mode.user_of(SEED["demoUser"])
    e.shot("start")
    check_mode.sign_in(e.run, demo["name"], demo["password"])
    e.run.remember_children()
    e.shot("console-face")

    callbacks = requests_of(e.port("service"), "/api/user/login/callback")
    expect(len(callbacks) == 1, f"one login callback at the service, got {len(callbacks)}")
    code = callbacks[0]["json"]["code"]
    exchanges = requests_of(e.port("sso"), "/api/login/oauth/access_token")
    expect(len(exchanges) == 1, f"one code exchange at the single sign-on, got {len(exchanges)}")
    exchanged = urllib.parse.parse_qs(exchanges[0]["body"]).get("code", [""])[0]
    expect(exchanged == code, "the login callback carries the code the sign-in form issued")
    logins = wait_for("the console's JWT login at the secrets service",
                      lambda: requests_of(e.port("secrets"), "/v1/auth/jwt/login"))
    e.jwt = logins[-1]["json"]["jwt"]
    # The seed signs users in too (to wrap their domain keys); the console's set is the last one
    # issued, the one its code exchange received.
    issued = control(e.port("sso"), "GET", "/__control/issued")["issued"]
    mine = issued[-1]
    expect(mine["user"] == demo["id"], f"the last token set went to the demo user: {mine['user']}")
    expect(e.jwt in (mine["access_token"], mine["id_token"]),
           "the secrets service's JWT login carries the token the sign-in issued")
    e.secrets["access token"] = mine["access_token"]
    e.secrets["ID token"] = mine["id_token"]
    databases = wait_for("the user's domain.db",
                         lambda: list((Path(e.run.args.state) / "console").rglob("domain.db")))
    expect(databases[0].read_bytes()[:16] != b"SQLite format 3\0",
           "the user's domain.db is encrypted")


def form_state(drv):
    """What the creation form holds and shows, for a failure's message."""
    def read(name, prop):
        try:
            return drv.property(name, prop)
        except Exception as error:  # noqa: BLE001 - the state is only reported
            return f"<{error}>"
    payers = [(name, read(name, "selected")) for name in ("creatorOption", "userOption")]
    return (f"name {read('nameInput', 'text')!r}, payer {payers}, visible users "
            f"{len(visible(drv, 'removeLink'))}, create button {visible(drv, 'createButton')}, "
            f"add-user dialog open {bool(visible(drv, 'addUserDialog'))}, error notice "
            f"{[i['text'] for i in visible(drv, 'errorNoticeText')]}")


def step_create(e):
    drv = e.drv
    e.domain_name = f"E2E_Domain_{random.randrange(16 ** 6):06x}"
    carol = check_mode.user_of(VISIBLE_USER)
    check_mode.open_create_form(drv)
    type_into(drv, "the domain's name", "nameInput", e.domain_name)
    click(drv, "the user chosen as cost bearer", lambda: drv.first("userOption"),
          lambda: shown_property(drv, "userOption", "selected"))
    click(drv, "the add-user dialog from the form", lambda: drv.first("addUserArea"),
          lambda: drv.first("addUserDialog"))
    type_into(drv, "the account to add", "accountInput", carol["name"])

    def added():
        return len(visible(drv, "removeLink")) == 1

    # The look-up shows at once on the button; the user comes from the service.
    click(drv, f"{carol['name']} looked up by Add",
          lambda: [b for b in visible(drv, "addButton") if b["enabled"]][-1:],
          lambda: (added() or not drv.first("addUserDialog")
                   or shown_property(drv, "addButton", "loading", last=True)))
    wait_for(f"{carol['name']} in the form's visible users", added)
    e.shot("create-form")
    secrets_before = len(requests_of(e.port("secrets")))
    # A person presses the button once the filled form enables it; should it not, or should the
    # press send nothing, the failure says what the form held and keeps a screenshot of it.
    try:
        check_mode.press_create(e.run)
        created = wait_for("/api/domain/create at the service",
                           lambda: requests_of(e.port("service"), "/api/domain/create"))
    except CheckFailed as failure:
        e.shot("create-failed")
        raise CheckFailed(f"{failure}; the form: {form_state(drv)}") from failure
    expect(len(created) == 1, f"one domain creation, got {len(created)}")
    body = created[0]["json"]
    expect(body.get("domainName") == e.domain_name,
           f"the typed name {e.domain_name!r}, got {body.get('domainName')!r}")
    expect(body.get("payType") == PAY_TYPE_USER, f"pay type 2, got {body.get('payType')!r}")
    users = body.get("visibleNames") or []
    expect([u.get("authUserId") for u in users] == [carol["id"]],
           f"the one visible user {carol['name']}, got {users}")
    wrapped = str(body.get("domainPriKey", ""))
    expect(wrapped.startswith("vault:v1:"), "the domain's private key goes to the service wrapped")
    wraps = [r for r in requests_of(e.port("secrets"))[secrets_before:]
             if r["path"].startswith("/v1/transit/encrypt/user-")]
    expect(wraps, "the secrets stand-in wrapped the domain key")
    status, out, err = python("tests/core/ops/domain_key_check.py",
                              f"http://127.0.0.1:{e.port('secrets')}", e.jwt, wrapped)
    expect(status == 0, f"the wrapped domain key opens at the secrets stand-in: {err}")
    pair = json.loads(out)
    e.private_key = pair["private_key"]
    e.secrets["domain private key"] = e.private_key
    e.secrets["domain private key (upper case)"] = e.private_key.upper()

    records = [d for d in control(e.port("service"), "GET", "/__control/state")["domains"]
               if d.get("domainName") == e.domain_name]
    expect(len(records) == 1, "the service holds the new domain")
    e.domain_code = records[0]["domainCode"]
    e.public_key = str(records[0]["domainPubKey"])
    expect(pair["public_key"].lower() in e.public_key.lower(),
           "the wrapped private key belongs to the public key the service holds")
    check_mode.step_through_guide(e.run)
    check_mode.open_domain(drv, e.domain_name)
    check_mode.step_through_guide(e.run)
    wait_for(f"the code {e.domain_code} on the new domain's page",
             lambda: e.domain_code in [drv.property("codeValue", "value", i)
                                       for i, item in enumerate(drv.find("codeValue"))
                                       if item["visible"]])
    e.shot("domain-created")


def request_row(e, apply_code):
    """The index of the request card's row of apply_code (the whitelist card's or the export
    card's), or None."""
    for index, cell in enumerate(e.drv.find("applyCodeCell")):
        if cell["visible"] and e.drv.property("applyCodeCell", "value", index) == apply_code:
            return index
    return None


def on_request_row(e, apply_code, name):
    """The visible items named `name` on the same line as the request's code, with their
    indices: [(index, item)]. The cards' cells are looked up by their place, as the cards of the
    page (instances, whitelist and export requests) share the cells' names."""
    index = request_row(e, apply_code)
    if index is None:
        return []
    cell = e.drv.find("applyCodeCell")[index]
    middle = cell["y"] + cell["height"] / 2
    return [(i, item) for i, item in enumerate(e.drv.find(name)) if item["visible"]
            and item["y"] <= middle < item["y"] + max(item["height"], 1) + 8]


def view_link(e, apply_code):
    """The "View" of a request's row: the link on the same line as the request's code."""
    return [item for _, item in on_request_row(e, apply_code, "viewLink")]


def request_authorised(e, apply_code):
    """Whether the request's row shows it authorised."""
    cells = on_request_row(e, apply_code, "statusCell")
    return len(cells) == 1 and e.drv.property("statusCell", "status", cells[0][0]) == AUTHORISED


def presses_taken_again(drv):
    """Waits out the arming time after a decision's success closed its dialog, in which the page
    takes no press (a click on its way as the dialog closed reaches nothing), so that the next
    step's first click is taken."""
    wait_for("the page taking presses again after the decision",
             lambda: not drv.property("securityDomainDetail", "holdingPresses"))


def acknowledge_change(e, what, row_shown):
    """Acknowledges the change the open request dialog shows through its notice's control, as
    many presses as it takes: one per marked row, each bringing that row into view (then
    row_shown() checks it), and the last one acknowledging. Returns the number of presses."""
    drv = e.drv
    marked = len(visible(drv, "changeMark"))
    presses = 0
    while visible(drv, "acknowledgeChangeButton"):
        expect(presses <= marked, f"the {what} change acknowledged after {presses} presses")
        before = shown_property(drv, "acknowledgeChangeButton", "text")

        def moved_on():
            return (not visible(drv, "acknowledgeChangeButton")
                    or shown_property(drv, "acknowledgeChangeButton", "text") != before)

        # Pressed where a click reaches it: its middle within the dialog's header, which stays
        # in view above the scrolled content; once armed (like Approve, it takes no click within
        # the arming time after the change and after each press).
        click(drv, f"the {what} notice's control pressed ({before!r})",
              lambda: [c for c in visible(drv, "acknowledgeChangeButton")
                       if c["enabled"]
                       and any(inside(c, f) for f in visible(drv, "dialogHeader"))],
              moved_on)
        presses += 1
        if visible(drv, "acknowledgeChangeButton"):
            row_shown()
    expect(presses == marked + 1,
           f"one press per marked row ({marked}) and one to acknowledge, got {presses}")
    return presses


def step_approve(e):
    drv = e.drv
    status, out, err = python("tests/standins/demo_request.py", "--service-port",
                              str(e.port("service")), "--domain", e.domain_code)
    expect(status == 0, f"demo_request.py filed the requests: {err}")
    filed = json.loads(out)
    asked = len(requests_of(e.port("service")))
    click(drv, "the domain list refreshed", lambda: drv.first("refreshButton"),
          lambda: (shown_property(drv, "refreshButton", "turning")
                   or len(requests_of(e.port("service"))) > asked))
    check_mode.open_domain(drv, e.domain_name)
    e.filed = filed
    wait_for("the export request on the domain's page",
             lambda: request_row(e, filed["applyCode"]) is not None)
    expect(view_link(e, filed["applyCode"]), "the export request's row has its View link")
    click(drv, "the export request's dialog from its View link",
          lambda: view_link(e, filed["applyCode"]), lambda: visible(drv, "approveButton"))
    e.shot("export-request")
    first_hash = shown_property(drv, "fileHashText", "value")
    expect(first_hash and len(first_hash) == 64, f"the dialog shows the file's hash: {first_hash!r}")

    # The applicant's side changes the request under the open dialog; the console's next sync
    # brings it, and the dialog shows the new name and hash with its notice.
    status, out, err = python("tests/standins/demo_request.py", "--service-port",
                              str(e.port("service")), "--change", filed["applyCode"])
    expect(status == 0, f"demo_request.py --change changed the request: {err}")
    change = json.loads(out)
    expect(change["previousHash"] == first_hash,
           "the dialog showed the hash the service held before the change")

    def shows_change():
        return (visible(drv, "requestChangedNotice")
                and shown_property(drv, "fileHashText", "value") == change["fileHash"]
                and change["fileName"] in [drv.property("fileEntryText", "value", i)
                                           for i, item in enumerate(drv.find("fileEntryText"))
                                           if item["visible"]])

    before = len(requests_of(e.port("service"), "/api/instanceApply/approve"))
    wait_for("the open export dialog showing the changed request with its notice", shows_change)
    expect(len(requests_of(e.port("service"), "/api/instanceApply/approve")) == before,
           "nothing was approved while the request changed")
    e.shot("export-request-changed")
    shown_hash = shown_property(drv, "fileHashText", "value")
    # Approve waits for the change to be acknowledged in the dialog, and then for its arming
    # time.
    expect(not drv.property("exportDetailDialog", "approvalReady"),
           "the export dialog's Approve is held while the change waits for its acknowledgement")

    def renamed_entry_in_view():
        flicks = [f for f in visible(drv, "contentFlickable")
                  if inside(f, drv.first("exportDetailDialog"))]
        marks = visible(drv, "changeMark")
        expect(len(flicks) == 1 and len(marks) == 1 and shown_in(marks[0], flicks[0])
               and shown_in(marks[0], drv.first("fileList")),
               "the press brought the renamed file's entry into view")

    acknowledge_change(e, "export", renamed_entry_in_view)
    expect(len(requests_of(e.port("service"), "/api/instanceApply/approve")) == before,
           "the acknowledgement itself decides nothing")
    wait_for("the export dialog's Approve armed after the acknowledgement",
             lambda: drv.property("exportDetailDialog", "approvalReady"))
    # Approve sends the decision; the dialog stays open, taking no click, until the success
    # closes it.
    click(drv, "the export request's Approve pressed",
          lambda: [b for b in visible(drv, "approveButton") if b["enabled"]],
          lambda: (not visible(drv, "approveButton") or
                   requests_of(e.port("service"), "/api/instanceApply/approve")[before:]))
    approvals = wait_for("/api/instanceApply/approve at the service",
                         lambda: requests_of(e.port("service"),
                                             "/api/instanceApply/approve")[before:])
    expect(len(approvals) == 1, f"one approval, got {len(approvals)}")
    signature = approvals[0]["json"].get("approveSign", "")
    applies = [a for a in control(e.port("service"), "GET", "/__control/state")["applies"]
               if a.get("applyCode") == filed["applyCode"]]
    expect(len(applies) == 1, "the service holds the export request")
    file_hash = applies[0]["fileList"][0]["fileHash"]
    expect(file_hash == shown_hash == change["fileHash"],
           "the service holds the hash the dialog showed when Approve was pressed")
    status, _, err = python("tests/tessel/ecc_message_peer.py", "verify-approve",
                            e.public_key, shown_hash, signature)
    expect(status == 0, f"approveSign verifies over the hash shown for the domain's key: {err}")
    status, _, _ = python("tests/tessel/ecc_message_peer.py", "verify-approve",
                          e.public_key, first_hash, signature)
    expect(status != 0, "approveSign does not verify over the hash shown before the change")

    wait_for("the export card showing the request authorised",
             lambda: request_authorised(e, filed["applyCode"]))
    e.shot("export-approved")
    presses_taken_again(drv)


ADDED_FILE = "ADDED-evil.so"
# The core's line for a synchronisation pass that stored requests (its time, UTC).
MERGED_REQUESTS = re.compile(r"^(\S+) \[INFO\] .*sync merged "
                             r"endpoint=/api/instanceApply/syncChanges records=\d+")


def core_merges(e):
    """When the core stored synchronised requests, as seconds since the epoch, in its log's
    order."""
    logs = list((Path(e.run.args.state) / "console").rglob("vesta-core.log"))
    expect(len(logs) == 1, f"one core log, got {logs}")
    times = []
    for line in logs[0].read_text(encoding="utf-8", errors="replace").splitlines():
        found = MERGED_REQUESTS.match(line)
        if found:
            stamp = found.group(1).replace("Z", "+00:00")
            times.append(datetime.datetime.fromisoformat(stamp).timestamp())
    return times


def console_decisions(e, apply_code):
    """(sent, refused): the decisions on apply_code the console sent to its core, and those the
    core refused, as its log has them."""
    logs = list((Path(e.run.args.state) / "console").rglob("coffrel-client.log"))
    expect(len(logs) == 1, f"one console log, got {logs}")
    lines = logs[0].read_text(encoding="utf-8", errors="replace").splitlines()
    code = f'auditCode="{apply_code}"'
    return (sum("[VestaBridge] auditRequest submitted" in line and code in line for line in lines),
            sum("corelib AuditRequestFailed" in line and code in line for line in lines))


def approvals_of(e, apply_code):
    """The approvals and rejections of apply_code's files the service received, in order."""
    return [r for r in requests_of(e.port("service"), "/api/instanceApply/approve")
            if (r.get("json") or {}).get("applyCode") == apply_code]


def shown_in(item, area):
    """Whether item lies whole inside area (both as the driver gives them)."""
    return (area["x"] <= item["x"] and item["x"] + item["width"] <= area["x"] + area["width"]
            and area["y"] <= item["y"]
            and item["y"] + item["height"] <= area["y"] + area["height"] + 0.5)


def whitelist_rows(e):
    """The open whitelist dialog's file rows as drawn: (name, hash, marked, tag, row item)."""
    drv = e.drv
    rows = [(i, item) for i, item in enumerate(drv.find("fileRow")) if item["visible"]]
    names = [(i, item) for i, item in enumerate(drv.find("fileNameText")) if item["visible"]]
    hashes = [(i, item) for i, item in enumerate(drv.find("hashText")) if item["visible"]]
    marks = visible(drv, "changeMark")
    tags = visible(drv, "changeTag")
    expect(len(rows) == len(names) == len(hashes),
           f"each row of the whitelist dialog has a name and a hash: {len(rows)} rows, "
           f"{len(names)} names, {len(hashes)} hashes")

    def on(row, items):
        middle = row["y"] + row["height"] / 2
        return [item for item in items if item["y"] <= middle < item["y"] + item["height"]]

    drawn = []
    for (_, row), (name_index, _), (hash_index, _) in zip(rows, names, hashes):
        tag = on(row, tags)
        drawn.append({"name": drv.property("fileNameText", "value", name_index),
                      "hash": drv.property("hashText", "value", hash_index),
                      "marked": bool(on(row, marks)), "tag": tag[0]["text"] if tag else None,
                      "item": row})
    return drawn


def click_in_place(item):
    """Clicks the item's centre through the real pointer, moving there first, in one xdotool
    call. Driver.click waits for the move (mousemove --sync), which, given again at the place the
    pointer already is, waits some 15 s for a move that never comes."""
    x = round(item["x"] + item["width"] / 2)
    y = round(item["y"] + item["height"] / 2)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True,
                   timeout=30)


def step_whitelist_change(e):
    """A file is added to the whitelist request under its open dialog while the person keeps
    clicking Approve: nothing is signed until the change is acknowledged in the dialog, and the
    approval then given signs the four files, the added one included."""
    drv = e.drv
    code = e.filed["whitelistApplyCode"]
    original_codes = e.filed["whitelistFileCodes"]
    wait_for("the whitelist request on the domain's page",
             lambda: request_row(e, code) is not None)
    expect(view_link(e, code), "the whitelist request's row has its View link")

    def dialog_open():
        return visible(drv, "whitelistDetailDialog") and visible(drv, "approveButton")

    click(drv, "the whitelist request's dialog from its View link", lambda: view_link(e, code),
          dialog_open)
    wait_for("the whitelist dialog showing the request's three files",
             lambda: drv.property("whitelistDetailDialog", "processCount") == 3)
    expect(not visible(drv, "requestChangedNotice"), "a dialog just opened shows no change")
    first_rows = whitelist_rows(e)
    expect(len(first_rows) == 3 and not any(row["marked"] for row in first_rows),
           f"three unmarked rows: {[(r['name'], r['marked']) for r in first_rows]}")
    e.shot("whitelist-request")
    expect(not approvals_of(e, code), "no decision on the whitelist request yet")

    # The applicant's side adds a file; the files shown stay as they are.
    status, out, err = python("tests/standins/demo_request.py", "--service-port",
                              str(e.port("service")), "--change", code, "--add", ADDED_FILE,
                              "--keep-files")
    expect(status == 0, f"demo_request.py --change --add added a file: {err}")
    change = json.loads(out)
    changed_at = time.time()
    changed_since = time.monotonic()

    # The clicks begin once the core has stored the changed request: a click before that
    # approves what the dialog shows, which is then all the request holds as far as the console
    # knows. From then on the dialog refills at the page's next reload (or, when a click that came
    # first sent a decision, at the reload its refusal brings, the dialog waiting open meanwhile):
    # each click goes to Approve where it is at that moment.
    def stored_by_core():
        asked = [r["time"] for r in requests_of(e.port("service"),
                                                "/api/instanceApply/syncChanges")
                 if r["time"] > changed_at]
        # Allow for the log's milliseconds; the core stores one pass's reply before it asks
        # again, so a line after the first request since the change is that pass's or later.
        return asked and [t for t in core_merges(e) if t > asked[0] - 0.001]

    wait_for("the core storing the request with its added file", stored_by_core)
    arming = drv.property("securityDomainDetail", "requestArmingTime") / 1000
    # Clicked until the notice shows and for twice the arming time and more after it, so that
    # clicks fall both within the arming time and after it, before any acknowledgement.
    beyond = 2 * arming + 1
    # When each click was given, in seconds after the notice showed (negative: before it).
    given = []
    noticed = None
    deadline = time.monotonic() + check_mode.STEP_TIMEOUT
    while noticed is None or time.monotonic() - noticed < beyond:
        expect(time.monotonic() < deadline,
               f"the notice of the change within {check_mode.STEP_TIMEOUT} s; "
               f"{len(given)} clicks given")
        buttons = visible(drv, "approveButton")
        if noticed is None and visible(drv, "requestChangedNotice"):
            noticed = time.monotonic()
        if not buttons:
            time.sleep(0.02)
            continue
        click_in_place(buttons[0])
        given.append(time.monotonic())
    after = [round(t - noticed, 2) for t in given]
    say(f"Approve clicked as the whitelist dialog refilled: {len(after)} clicks, at {after} s "
        f"from the notice, which showed {noticed - changed_since:.1f} s after the change")
    expect(any(0 <= t < arming for t in after) and any(t >= arming for t in after),
           f"clicks reached the refilled dialog within and after the arming time: {after}")
    expect(not approvals_of(e, code),
           f"the service received no decision on {code} before the change was acknowledged, "
           f"got {[r['json'] for r in approvals_of(e, code)]}")
    # A click that came before the refill may have sent the decision the dialog then held: the
    # core refused each such decision (and the dialog, open until then, showed the change).
    sent, refused = wait_for(
        "the core's answer to every decision the clicks sent",
        lambda: (lambda got: got if got[0] == got[1] else None)(console_decisions(e, code)))
    say(f"{sent} decision(s) on {code} sent by clicks before the refill, each refused by the core"
        if sent else f"no decision on {code} was sent before the refill")

    # The dialog names the added file, marks its row, and holds its approval.
    expect(drv.property("whitelistDetailDialog", "processCount") == 4,
           "the dialog shows the request's four files")
    lines = [i["text"] for i in visible(drv, "requestChangeLine")]
    expect(len(lines) == 1 and ADDED_FILE in lines[0] and change["addedFileHash"] in lines[0],
           f"one line naming the added file with its hash: {lines}")
    rows = whitelist_rows(e)
    marked = [row["name"] for row in rows if row["marked"]]
    expect(marked == [ADDED_FILE], f"only the added file's row is marked: {marked}")
    expect([row["tag"] for row in rows if row["marked"]] == [expected_text(e, "Added")],
           f"the marked row says it was added: {[row['tag'] for row in rows]}")
    expect([row["hash"] for row in rows[:3]] == [row["hash"] for row in first_rows],
           "the three files kept their hashes")
    expect(not drv.property("whitelistDetailDialog", "approvalReady")
           and not shown_property(drv, "approveButton", "enabled"),
           "Approve is held while the change waits for its acknowledgement")
    e.shot("whitelist-request-changed")

    # Acknowledged through the notice's control: its first press brings the added file's row
    # into view, the next one acknowledges the change.
    def added_row_in_view():
        flicks = [f for f in visible(drv, "contentFlickable")
                  if inside(f, drv.first("whitelistDetailDialog"))]
        added = [row["item"] for row in whitelist_rows(e) if row["name"] == ADDED_FILE]
        expect(len(flicks) == 1 and added and shown_in(added[0], flicks[0])
               and shown_in(added[0], drv.first("fileList")),
               "the press brought the added file's row into view")
        e.shot("whitelist-added-file-shown")

    acknowledge_change(e, "whitelist", added_row_in_view)
    expect(visible(drv, "requestChangedNotice") and
           [i["text"] for i in visible(drv, "requestChangeLine")] == lines,
           "the notice's lines stay after the acknowledgement")
    expect(not approvals_of(e, code), "the acknowledgement itself decides nothing")

    # Past the arming time, Approve signs what the dialog shows: the four files.
    wait_for("Approve armed after the acknowledgement",
             lambda: drv.property("whitelistDetailDialog", "approvalReady"))
    shown = {row["name"]: row["hash"] for row in whitelist_rows(e)}
    click(drv, "the whitelist request's Approve pressed",
          lambda: [b for b in visible(drv, "approveButton") if b["enabled"]],
          lambda: not visible(drv, "whitelistDetailDialog") or approvals_of(e, code))
    approvals = wait_for("the four files' approvals at the service",
                         lambda: (lambda got: got if len(got) >= 4 else None)(
                             approvals_of(e, code)))
    applies = [a for a in control(e.port("service"), "GET", "/__control/state")["applies"]
               if a.get("applyCode") == code]
    expect(len(applies) == 1, "the service holds the whitelist request")
    held = {f["fileCode"]: f for f in applies[0]["fileList"]}
    expect(sorted(held) == sorted(original_codes + [change["addedFileCode"]]),
           f"the request holds the three files and the added one: {sorted(held)}")
    decided = [a["json"] for a in approvals]
    expect(sorted(d.get("fileCode") for d in decided) == sorted(held)
           and all(d.get("isApproved") == 1 for d in decided),
           f"one approval for each of the four files: {decided}")
    expect(sorted(shown.values()) == sorted(f["fileHash"] for f in held.values())
           and shown.get(ADDED_FILE) == change["addedFileHash"],
           f"the dialog showed the four hashes the service holds: {shown}")
    for decision in decided:
        file_hash = held[decision["fileCode"]]["fileHash"]
        status, _, err = python("tests/tessel/ecc_message_peer.py", "verify-approve",
                                e.public_key, file_hash, decision.get("approveSign", ""))
        expect(status == 0, f"the approveSign of {decision['fileCode']} verifies over its "
               f"shown hash {file_hash} for the domain's key: {err}")
    say(f"the whitelist request's four approvals verify over the hashes shown, "
        f"{ADDED_FILE}'s ({change['addedFileHash'][:12]}...) included")

    wait_for("the whitelist card showing the request authorised",
             lambda: request_authorised(e, code))
    expect(len(approvals_of(e, code)) == 4, "no decision on the request beyond the four")
    e.shot("whitelist-approved")
    presses_taken_again(drv)


def console_windows(e):
    """The console's visible top-level windows (X window ids)."""
    done = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(e.run.console)],
                          capture_output=True, text=True, timeout=30)
    return done.stdout.split()


def encrypt_file(e, name, size):
    drv = e.drv
    source = e.files / name
    source.write_bytes(random.randbytes(size))
    click(drv, "the encryption dialog from Encrypt Files", lambda: visible(drv, "encryptButton"),
          lambda: visible(drv, "fileSelector"))
    # The chooser is Qt Labs Platform's widgets fallback, a window of its own whose file name
    # field has the focus. As with any press just after another window of the console closed,
    # the first may only bring the pointer back: pressed again while no chooser shows.
    before = set(console_windows(e))

    def chooser():
        return sorted(set(console_windows(e)) - before)

    click(drv, "the file chooser from the dialog's selector", lambda: visible(drv, "selectorArea"),
          chooser)

    def choose(windows):
        # Without a window manager nothing hands a new window the keyboard: a person's click on
        # it would; here it is given to the chooser.
        time.sleep(1)
        subprocess.run(["xdotool", "windowfocus", "--sync", windows[-1]], check=True, timeout=30)
        drv.key("ctrl+a")  # a chooser opened again proposes the file chosen before
        drv.type_text(str(source))
        drv.key("Return")

    # Typed again while the chooser is still open.
    act("the chosen file in the dialog", choose,
        lambda: visible(drv, "selectorText", str(source)), target=chooser)
    e.shot(f"encrypt-{name}")
    # Two "Encrypt Files" show: the page header's at the top, and the dialog's below it.
    buttons = visible(drv, "encryptButton")
    expect(len(buttons) == 2, f"the header's and the dialog's Encrypt button: {buttons}")

    def dialog_button():
        shown = visible(drv, "encryptButton")
        return [max(shown, key=lambda b: b["y"])] if len(shown) == 2 else []

    # Back from the file chooser's own window, the first press may only return the pointer to
    # the console's window: pressed again while nothing started.
    click(drv, "the encryption started by the dialog's Encrypt", dialog_button,
          lambda: visible(drv, "progressBlock") or visible(drv, "transferButton"))
    wait_for("the encryption's success popup", lambda: visible(drv, "transferButton"),
             timeout=180)
    sealed = Path(str(source) + ".sealed")
    expect(sealed.is_file(), f"{sealed.name} exists beside its source")
    opened = e.work / (name + ".opened")
    message_label, key_label, seed = fixed_labels()
    status, _, err = python("tests/tessel/ecc_message_peer.py", "unseal", e.private_key,
                            str(sealed), str(opened), message_label, key_label, seed,
                            str(opened) + ".integrity")
    expect(status == 0, f"the domain's private key opens {sealed.name}: {err}")
    expect(opened.read_bytes() == source.read_bytes(), f"{sealed.name} opens to the original")
    e.shot(f"encrypted-{name}")
    return sealed


def send(e, sealed, receiver):
    drv = e.drv
    rooms_before = len(requests_of(e.port("transfer"), "/api/create-room"))
    click(drv, "the transfer dialog from Transfer File", lambda: visible(drv, "transferButton"),
          lambda: visible(drv, "stateLabel") or visible(drv, "codeChar"))
    code = wait_for("the pickup code", lambda: "".join(
        c["text"] or "" for c in visible(drv, "codeChar")), timeout=120)
    expect(re.fullmatch(r"\d{6}", code), f"a six-digit pickup code, got {code!r}")
    e.shot(f"pickup-code-{sealed.name}")
    out = e.work / f"received-{sealed.name}"
    out.mkdir()
    base = f"http://127.0.0.1:{e.port('transfer')}"
    if receiver == "qx":
        env = dict(os.environ, COFFREL_DEMO_TRANSFER_URL=base)
        env.setdefault("COFFREL_TRANSFER_RECV",
                       str(Path(e.run.args.program).parent / "coffrel_transfer_recv"))
        command = [sys.executable, "-B", str(ROOT / "tests" / "standins" / "qx"), "transfer",
                   "recv", code, "--out", str(out)]
    else:
        env = dict(os.environ)
        command = [sys.executable, "-B", str(ROOT / "tests" / "standins" /
                                             "transfer_peer_aiortc.py"),
                   "--base", base, "recv", "--code", code, "--out", str(out)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=300, env=env)
    expect(done.returncode == 0, f"the receiver ({receiver}) failed: {done.stdout} {done.stderr}")
    received = list(out.iterdir())
    expect(len(received) == 1 and received[0].read_bytes() == sealed.read_bytes(),
           f"the file {receiver} received is byte-identical to {sealed.name}")
    complete = expected_text(e, "Transfer Complete")
    wait_for("the dialog showing the transfer complete",
             lambda: visible(drv, "stateLabel", complete))
    rooms = requests_of(e.port("transfer"), "/api/create-room")[rooms_before:]
    expect(len(rooms) == 1, f"one room created, got {len(rooms)}")
    joined = {r.get("role") for r in requests_of(e.port("transfer"))
              if r.get("kind") == "ws-join" and r.get("code") == code}
    expect(joined == {"sender", "receiver"}, f"both roles joined room {code}, got {joined}")
    e.shot(f"transfer-complete-{sealed.name}")
    press(drv, "the transfer dialog closed by Escape", "Escape",
          lambda: not visible(drv, "stateLabel"), target=lambda: visible(drv, "stateLabel"))


def step_encrypt_and_send(e):
    send(e, encrypt_file(e, "quarterly.csv", 300000), "qx")
    send(e, encrypt_file(e, "appendix.bin", 120000), "aiortc")


def unwrap(e, ciphertext):
    """The plaintext (base64) of a transit ciphertext under the user's key, through the secrets
    stand-in, as another client (hvac) would ask for it."""
    import hvac
    import requests
    session = requests.Session()
    session.trust_env = False
    client = hvac.Client(url=f"http://127.0.0.1:{e.port('secrets')}", session=session)
    auth = client.auth.jwt.jwt_login(role=SECRETS_ROLE, jwt=e.jwt)
    plain = client.secrets.transit.decrypt_data(name="user-" + auth["auth"]["entity_id"],
                                                ciphertext=ciphertext)
    return plain["data"]["plaintext"]


# SQLCipher's raw key text: "x'", 64 hexadecimal digits of page key, 32 of salt, "'".
RAW_DATABASE_KEY = re.compile(rb"x'[0-9A-Fa-f]{96}'")


def step_no_secret_left(e):
    console = Path(e.run.args.state) / "console"
    meta = wait_for("the console's meta.db", lambda: list(console.rglob("meta.db")))
    connection = sqlite3.connect(f"file:{meta[0]}?mode=ro", uri=True)
    try:
        rows = connection.execute("SELECT vesta_key, vesta_value FROM meta").fetchall()
    finally:
        connection.close()
    def text(value):
        return value.decode("utf-8") if isinstance(value, bytes) else str(value)

    wrapped = [text(v) for k, v in rows if text(k).startswith("domain_db_key_ciphertext:")]
    expect(wrapped, "the wrapped key of the user's database in meta.db")
    data_key = unwrap(e, wrapped[0])
    e.secrets["data key"] = data_key
    e.secrets["data key (hex)"] = base64.b64decode(data_key).hex()
    places = {
        # Each log with the previous file it was rotated into.
        "console log": b"".join(p.read_bytes() for p in console.rglob("coffrel-client.log*")),
        "core log": b"".join(p.read_bytes() for p in console.rglob("vesta-core.log*")),
        "crash collector": json.dumps(requests_of(e.port("collector"))).encode("utf-8"),
        "screenshots' index": (e.run.shots / "index.html").read_bytes(),
    }
    expect(places["console log"] and places["core log"], "the console log and the core log")
    for what, value in e.secrets.items():
        for place, content in places.items():
            expect(value.encode("utf-8") not in content, f"the {what} is in the {place}")
    # The user database's opening key: SQLCipher's raw key, the page key derived from the data key
    # with the file's salt, which the console derives itself and no stand-in ever sees.
    for place, content in places.items():
        expect(not RAW_DATABASE_KEY.search(content), f"a raw database key is in the {place}")
    say(f"{e.language}: none of {sorted(e.secrets)}, and no raw database key, in {sorted(places)}")


# What the console's log must not hold after the run's actions: Qt's refusal of an address form
# (a user look-up once wrote it eight times) and an error text on a reply without an error.
LOG_NOISE = ["FullyDecoded", "is not permitted", 'networkErrorText="Unknown error"']


def step_log_lines(e):
    """The sign-in, the domain creation with its user look-up, the approval and the two transfers
    each left their line in the console's log, without the noise above, and the log is within
    its bound."""
    console = Path(e.run.args.state) / "console"
    files = list(console.rglob("coffrel-client.log"))
    expect(len(files) == 1, f"one console log, got {files}")
    size = files[0].stat().st_size
    expect(size < 5 * 1024 * 1024, f"the console log is within its bound: {size} bytes")
    lines = files[0].read_text(encoding="utf-8", errors="replace").splitlines()
    for noise in LOG_NOISE:
        found = [line for line in lines if noise in line]
        expect(not found, f"the console log holds {noise!r}: {found[:3]}")

    def count(text):
        return sum(text in line for line in lines)

    # At least once: the actions a person took; exactly: the two transfers, none failed.
    for text in ["[CasdoorHelper] login succeeded", "[CasdoorHelper] /api/get-user response",
                 "[VestaBridge] createDomain submitted", "[VestaBridge] auditRequest submitted"]:
        expect(count(text) >= 1, f"the console log has a line {text!r}")
    transfers = {text: count("[FileTransferBridge] transfer " + text)
                 for text in ["started, code of ", "ended, ", "failed"]}
    expect(list(transfers.values()) == [2, 2, 0],
           f"two transfers started and ended, none failed, in the log: {transfers}")
    say(f"{e.language}: the log's {len(lines)} lines ({size} bytes) hold each action's line "
        f"and none of {LOG_NOISE}")


def expected_text(e, english):
    """An interface text in the run's language, from the catalogue the console ships."""
    if e.language != "zh":
        return english
    tree = ElementTree.parse(ROOT / "app" / "translations" / "qml_zh_cn.ts")
    for message in tree.iter("message"):
        translation = message.find("translation")
        if message.findtext("source") == english and translation is not None and \
                translation.text and translation.get("type") not in ("unfinished", "obsolete"):
            return translation.text
    raise CheckFailed(f"no Chinese text for {english!r} in qml_zh_cn.ts")


def step_chinese_face(e):
    demo = check_mode.user_of(SEED["demoUser"])
    e.shot("start")
    check_mode.sign_in(e.run, demo["name"], demo["password"])
    e.run.remember_children()
    wait_for("the home page", lambda: e.drv.first("homePage"))
    for name, english in (("createDomainButton", "Create Security Domain"),
                          ("welcomeText", None)):
        item = wait_for(f"the control {name}", lambda: e.drv.first(name))
        if english:
            expect(item["text"] == expected_text(e, english),
                   f"{name} reads {item['text']!r}, not the catalogue's Chinese")
        else:
            expect(re.search(r"[\u4e00-\u9fff]", item["text"] or ""),
                   f"{name} reads {item['text']!r}, not Chinese")
    e.shot("console-face")


# ----- main ------------------------------------------------------------------------------------

def run_language(args, number, language, steps):
    os.environ.update({"en": {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "LANGUAGE": "en"},
                       "zh": {"LANG": "zh_CN.UTF-8", "LC_ALL": "zh_CN.UTF-8",
                              "LANGUAGE": "zh_CN"}}[language])
    run = Run(args, number, reset=True)
    try:
        run.start()
        e = E2E(run, language, Path(args.shots) / f"work{number}")
        for step in steps:
            say(f"{language}: {step.__name__[len('step_'):]}")
            step(e)
        run.finish()
    except BaseException:
        run.abort()
        raise


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--program", required=True, help="the console, built with its driver")
    parser.add_argument("--state", required=True, help="the state folder (started afresh)")
    parser.add_argument("--shots", required=True, help="the screenshots' folder")
    parser.add_argument("--language", choices=["en", "zh", "both"], default="both")
    args = parser.parse_args(argv)
    status = check_mode.prepare(args, "e2e", "scripts/run.sh --check --e2e")
    if status is not None:
        return status
    args.wallet_url = None
    # Only a console built with the test driver reads it: host candidates on loopback.
    os.environ["COFFREL_TEST_HOST_CANDIDATE"] = "127.0.0.1"
    began = time.monotonic()
    try:
        if args.language in ("en", "both"):
            run_language(args, 1, "en", [step_sign_in, step_create, step_approve,
                                         step_whitelist_change, step_encrypt_and_send,
                                         step_no_secret_left, step_log_lines])
        if args.language in ("zh", "both"):
            run_language(args, 2, "zh", [step_chinese_face])
    except CheckFailed as e:
        print(f"e2e: FAILED after {time.monotonic() - began:.0f} s: {e}", file=sys.stderr)
        return 1
    finally:
        say(check_mode.repeated_inputs())
    say(f"e2e: passed in {time.monotonic() - began:.0f} s; screenshots in {args.shots}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
