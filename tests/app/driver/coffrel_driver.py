"""Client of the console's test driver (app/testdriver/TestDriver.h), with the real pointer.

The driver answers over a local socket, one JSON object per line each way, where the controls
of the running console are (by objectName), what they show, and grabs its window. The pointer
helpers move the real X pointer and type through xdotool (on $DISPLAY), at the screen
coordinates the driver gives.

    driver = Driver(os.path.join(runtime_dir, "coffrel-test-driver"))
    driver.click(driver.wait("createDomainButton"))
"""

import json
import socket
import subprocess
import time


class DriverError(RuntimeError):
    """The driver answered "ok": false; the message is its "error"."""


class Driver:
    def __init__(self, socket_path, timeout=10):
        self.socket_path = socket_path
        self.timeout = timeout
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.settimeout(timeout)
        self._sock.connect(socket_path)
        self._buffer = b""

    def close(self):
        self._sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def request(self, payload):
        """Sends one request (a dict) and returns the answer, raising DriverError on "ok": false."""
        answer = self.request_line(json.dumps(payload).encode("utf-8"))
        if not answer.get("ok"):
            raise DriverError(answer.get("error", "no error text"))
        return answer

    def request_line(self, line):
        """Sends one raw line (bytes, without its end) and returns the answer as it came."""
        self._sock.sendall(line + b"\n")
        while b"\n" not in self._buffer:
            chunk = self._sock.recv(65536)
            if not chunk:
                raise ConnectionError("the test driver closed the connection")
            self._buffer += chunk
        reply, self._buffer = self._buffer.split(b"\n", 1)
        return json.loads(reply.decode("utf-8"))

    def ping(self):
        return self.request({"cmd": "ping"})

    def window(self):
        return self.request({"cmd": "window"})

    def find(self, name):
        return self.request({"cmd": "find", "name": name})["items"]

    def first(self, name):
        """The first visible item named `name`, or None."""
        for item in self.find(name):
            if item["visible"]:
                return item
        return None

    def wait(self, name, timeout=30, text=None):
        """Waits until a visible item named `name` (with that text, when given) exists."""
        deadline = time.monotonic() + timeout
        while True:
            items = self.find(name)
            for item in items:
                if item["visible"] and (text is None or item["text"] == text):
                    return item
            if time.monotonic() >= deadline:
                wanted = name if text is None else "%s with text %r" % (name, text)
                raise TimeoutError("no visible %s after %ss; found: %s" % (wanted, timeout, items))
            time.sleep(0.1)

    def property(self, name, prop, index=0):
        return self.request({"cmd": "property", "name": name, "property": prop,
                             "index": index})["value"]

    def grab(self, path):
        return self.request({"cmd": "grab", "path": path})

    # The real pointer and keyboard.

    @staticmethod
    def _xdotool(*args):
        subprocess.run(["xdotool", *args], check=True, timeout=30)

    def click(self, item):
        """Moves the pointer to the item's centre and clicks the left button."""
        x = round(item["x"] + item["width"] / 2)
        y = round(item["y"] + item["height"] / 2)
        self._xdotool("mousemove", "--sync", str(x), str(y))
        self._xdotool("click", "1")

    def scroll(self, item, down=True, clicks=3):
        """Turns the mouse wheel over the item's centre, `clicks` steps down or up."""
        x = round(item["x"] + item["width"] / 2)
        y = round(item["y"] + item["height"] / 2)
        self._xdotool("mousemove", "--sync", str(x), str(y))
        self._xdotool("click", "--repeat", str(clicks), "--delay", "20", "5" if down else "4")

    def type_text(self, text):
        self._xdotool("type", "--delay", "30", "--", text)

    def key(self, keysym):
        self._xdotool("key", "--", keysym)
