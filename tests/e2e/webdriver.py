"""Plain WebDriver over HTTP, and the virtual display and driver processes the tests need."""

import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request



def stop_process(process):
    """Asks a child to end, and ends it when it has not within 10 s."""
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()

class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.error = error
        self.message = message


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def http(method, url, body=None, timeout=30):
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return json.loads(response.read() or b"null")
    except urllib.error.HTTPError as failure:
        payload = json.loads(failure.read() or b"{}").get("value", {})
        raise WebDriverError(failure.code, payload.get("error"), payload.get("message")) from None


class VirtualDisplay:
    """Xvfb on a display it picks itself; -displayfd says which once it is ready."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def close(self):
        stop_process(self.process)


class Sandbox:
    """Own XDG folders, so the program sees no bookmarks, settings or bus of the machine."""

    def __init__(self, display):
        self.root = tempfile.mkdtemp(prefix="rowlark-e2e-")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "XDG_", "WAYLAND"))}
        for name in ("config", "data", "cache", "runtime"):
            path = os.path.join(self.root, name)
            os.makedirs(path, mode=0o700)
            env[f"XDG_{name.upper()}_{'DIR' if name == 'runtime' else 'HOME'}"] = path
        env.update(DISPLAY=display, GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1",
                   GDK_BACKEND="x11", HOME=self.root)
        self.env = env

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Driver:
    def __init__(self, env, log_path):
        self.port = free_port()
        self.base = f"http://127.0.0.1:{self.port}"
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while True:
            try:
                http("GET", self.base + "/status", timeout=2)
                return
            except (OSError, WebDriverError):
                if time.monotonic() > deadline or self.process.poll() is not None:
                    raise RuntimeError("WebKitWebDriver did not come up")
                time.sleep(0.1)

    def session(self, binary, args, timeout=120):
        # A program that cannot be automated leaves this request hanging: hence the time-out.
        capabilities = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        value = http("POST", self.base + "/session", capabilities, timeout=timeout)["value"]
        return Session(self, value["sessionId"])

    def children(self):
        """Process ids started by the driver (the program under test)."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == self.process.pid:
                    found.append(int(entry))
            except OSError:
                continue
        return found

    def close(self):
        stop_process(self.process)
        self.log.close()


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.url = f"{driver.base}/session/{session_id}"

    def call(self, method, path, body=None, timeout=30):
        return http(method, self.url + path, body, timeout)["value"]

    def script(self, source, *args, timeout=30):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)}, timeout)

    def async_script(self, source, *args, timeout=30):
        return self.call("POST", "/execute/async", {"script": source, "args": list(args)}, timeout)

    def wait_for(self, source, timeout=10, interval=0.05):
        deadline = time.monotonic() + timeout
        while True:
            value = self.script(source)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for: {source}")
            time.sleep(interval)

    def screenshot(self, path):
        import base64
        with open(path, "wb") as out:
            out.write(base64.b64decode(self.call("GET", "/screenshot", timeout=30)))

    def delete(self):
        try:
            http("DELETE", self.url, timeout=15)
        except (OSError, WebDriverError):
            pass
