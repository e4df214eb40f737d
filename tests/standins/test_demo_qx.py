"""The "qx" stand-in of the receiving side: "qx transfer recv <code>" runs the receiver program
against the demo's transfer address, a file an independent sender offers arrives whole, and the
code of a sender that left is gone at once."""

import asyncio
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import time

import aiohttp
import pytest

from conftest import HERE, PYTHON, read_line

QX = HERE / "qx"
RECEIVER = os.environ.get("COFFREL_TRANSFER_RECV", "")


def run_qx(*args, env=None, cwd=None, timeout=60):
    done = subprocess.run([str(QX), *args], capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, **(env or {})), cwd=cwd)
    return done.returncode, done.stdout, done.stderr


@pytest.mark.parametrize("args", [
    [],
    ["transfer"],
    ["transfer", "recv"],
    ["transfer", "send", "123456"],
    ["send", "recv", "123456"],
    ["transfer", "recv", "--out", "x"],
    ["transfer", "recv", "-h"],
    ["transfer", "recv", "123456", "--out"],
    ["transfer", "recv", "123456", "--to", "x"],
    ["transfer", "recv", "123456", "--out", "x", "extra"],
], ids=lambda args: " ".join(args) or "nothing")
def test_anything_but_a_receive_is_refused_with_the_usage(tmp_path, args):
    marker = tmp_path / "ran"
    receiver = fake_receiver(tmp_path, marker)
    status, out, err = run_qx(*args, env={"COFFREL_TRANSFER_RECV": str(receiver)})
    assert (status, out) == (2, "")
    assert err.startswith("usage: qx transfer recv <code>")
    assert not marker.exists()


def test_a_missing_receiver_program_is_named(tmp_path):
    status, _, err = run_qx("transfer", "recv", "123456",
                            env={"COFFREL_TRANSFER_RECV": str(tmp_path / "absent")})
    assert status == 1 and "coffrel_transfer_recv was not found" in err


def fake_receiver(tmp_path, record):
    """A program in place of the receiver that writes its arguments, one a line, to `record`."""
    path = tmp_path / "fake-recv"
    path.write_text(f"#!{sys.executable}\nimport sys\n"
                    f"open({str(record)!r}, 'w').write('\\n'.join(sys.argv[1:]))\n"
                    "print('DONE fake 0')\nsys.exit(5)\n")
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return path


# (build folders holding a receiver, the one qx runs: None when none is found)
BUILD_FOLDERS = [
    (["build"], "build"),
    (["build-test"], "build-test"),
    (["build", "build-test"], "build"),
    ([], None),
]


@pytest.mark.parametrize("built,chosen", BUILD_FOLDERS)
def test_without_a_receiver_given_the_repositorys_build_folders_are_searched(tmp_path, built,
                                                                             chosen):
    # A copy of the repository's layout: qx in tests/standins, receivers in <build>/bin.
    root = tmp_path / "repo"
    (root / "tests" / "standins").mkdir(parents=True)
    qx = root / "tests" / "standins" / "qx"
    shutil.copy2(QX, qx)
    for folder in built:
        (root / folder / "bin").mkdir(parents=True)
        fake = fake_receiver(tmp_path, tmp_path / f"ran-{folder}")
        shutil.copy2(fake, root / folder / "bin" / "coffrel_transfer_recv")
    environment = dict(os.environ, COFFREL_TRANSFER_RECV="", COFFREL_DEMO_TRANSFER_URL="")
    done = subprocess.run([str(qx), "transfer", "recv", "123456"], capture_output=True,
                          text=True, timeout=60, env=environment, cwd=tmp_path)
    ran = sorted(path.name for path in tmp_path.glob("ran-*"))
    if chosen is None:
        assert done.returncode == 1 and "coffrel_transfer_recv was not found" in done.stderr
        assert ran == []
    else:
        assert done.returncode == 5 and ran == [f"ran-{chosen}"]


# (environment, qx arguments after the code, expected --base, expected --out relative to the
# folder qx runs in)
ADDRESSES = [
    ({}, [], "http://127.0.0.1:18083", "."),
    ({"COFFREL_DEMO_TRANSFER_URL": ""}, [], "http://127.0.0.1:18083", "."),
    ({"COFFREL_DEMO_TRANSFER_URL": "http://127.0.0.1:9"}, ["--out", "in"], "http://127.0.0.1:9",
     "in"),
]


@pytest.mark.parametrize("env,rest,base,out", ADDRESSES)
def test_the_receiver_gets_the_demo_address_the_code_and_the_folder(tmp_path, env, rest, base,
                                                                    out):
    record = tmp_path / "argv"
    receiver = fake_receiver(tmp_path, record)
    work = tmp_path / "work"
    work.mkdir()
    environment = {"COFFREL_TRANSFER_RECV": str(receiver), "COFFREL_DEMO_TRANSFER_URL": ""}
    environment.update(env)
    status, stdout, err = run_qx("transfer", "recv", "AB12CD", *rest, env=environment, cwd=work)
    # The receiver's own outcome and exit status are qx's.
    assert (status, stdout) == (5, "DONE fake 0\n")
    folder = os.path.normpath(work / out)
    assert record.read_text().split("\n") == ["--base", base, "--code", "AB12CD", "--out", folder]
    assert f"qx: receiving AB12CD from {base} into {folder}" in err


@pytest.mark.skipif(not RECEIVER, reason="COFFREL_TRANSFER_RECV names no receiver program (the "
                                         "test build sets it)")
def test_a_sent_file_arrives_whole(standins, tmp_path):
    transfer = standins.start("transfer")
    sent = tmp_path / "results.csv"
    sent.write_bytes(os.urandom(700 * 1024 + 17))
    sender = subprocess.Popen(
        [PYTHON, str(HERE / "transfer_peer_aiortc.py"), "--base", transfer.url, "send",
         "--file", str(sent)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
    try:
        words = read_line(sender.stdout, 60).split()
        assert words[:1] == ["CODE"], (words, sender.stderr.read1().decode())
        code = words[1]
        out = tmp_path / "received"
        out.mkdir()
        # The receiver runs as the test build's programs do (its leak suppressions need full
        # allocation stacks).
        asan = os.environ.get("ASAN_OPTIONS", "")
        env = {"COFFREL_DEMO_TRANSFER_URL": transfer.url,
               "ASAN_OPTIONS": (asan + ":" if asan else "") + "fast_unwind_on_malloc=0"}
        status, stdout, err = run_qx("transfer", "recv", code, env=env, cwd=out, timeout=180)
        assert status == 0, (stdout, err)
        assert f"qx: receiving {code} from {transfer.url} into {out}" in err
        saved = out / sent.name
        assert stdout.split() == ["DONE", str(saved), str(sent.stat().st_size)]
        assert hashlib.sha256(saved.read_bytes()).digest() == \
            hashlib.sha256(sent.read_bytes()).digest()
        assert sender.wait(60) == 0
    finally:
        if sender.poll() is None:
            sender.kill()
            sender.wait()
        sender.stdout.close()
        sender.stderr.close()


# How the sender leaves its room: "close" its socket (a cancel, a failure, an ended process), or
# say "goodbye" with a disconnection and keep the socket open a while.
@pytest.mark.skipif(not RECEIVER, reason="COFFREL_TRANSFER_RECV names no receiver program (the "
                                         "test build sets it)")
@pytest.mark.parametrize("how", ["close", "goodbye"])
def test_the_code_of_a_sender_that_left_is_gone_at_once(standins, tmp_path, how):
    transfer = standins.start("transfer")
    status, body = transfer.post_json("/api/create-room", {})
    assert status == 200 and body["success"] is True
    code = body["code"]
    signalling = (f"ws://127.0.0.1:{transfer.port}/api/ws/webrtc?code={code}&role=sender"
                  "&channel=shared")
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = {"COFFREL_DEMO_TRANSFER_URL": transfer.url,
           "ASAN_OPTIONS": (asan + ":" if asan else "") + "fast_unwind_on_malloc=0"}

    out = tmp_path / "received"
    out.mkdir()

    def room_info():
        return transfer.get_json(f"/api/room-info?code={code}")[1]

    async def scenario():
        async with aiohttp.ClientSession() as session:
            sender = await session.ws_connect(signalling)
            deadline = time.monotonic() + 30
            while not room_info()["sender_online"]:
                assert time.monotonic() < deadline, "the sender never came online"
                await asyncio.sleep(0.05)
            if how == "goodbye":
                await sender.send_str('{"payload":{"reason":"传输已取消"},"type":"disconnection"}')
                while not transfer.control(
                        "GET", f"/__control/transfer/frames?code={code}&role=sender")["frames"]:
                    assert time.monotonic() < deadline, "the goodbye never arrived"
                    await asyncio.sleep(0.05)
            else:
                await sender.close()
                while room_info()["sender_online"]:
                    assert time.monotonic() < deadline, "the sender never went offline"
                    await asyncio.sleep(0.05)
            # The receiver asks while a sender that said goodbye still holds its socket.
            started = time.monotonic()
            result = await asyncio.to_thread(run_qx, "transfer", "recv", code, env=env,
                                             cwd=out, timeout=120)
            await sender.close()
            return result, time.monotonic() - started

    (status, stdout, err), took = asyncio.run(scenario())
    assert (status, stdout) == (1, "FAILED 取件码不存在或已过期\n"), err
    # At once: the receiver's own limit for meeting a sender is 60 s; this bound only leaves
    # room for a loaded machine.
    assert took < 30, f"the receiver took {took:.1f} s"
    assert list(out.iterdir()) == []
