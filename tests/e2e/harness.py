"""What every end-to-end suite shares: the frame that runs a suite's checks in the real
program on a virtual display (`run_in_window`), the count of checks, and the calls that
drive the program through WebKitWebDriver, its bridge, its windows and its native dialogs.

A suite's exit code: 0 all passed (some may be skipped), 1 a check failed, 77 nothing could
run (a tool is missing, or every check was skipped; ctest counts it skipped).
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import Driver, Sandbox, VirtualDisplay  # noqa: E402

TOOLS = ("Xvfb", "WebKitWebDriver", "xdotool")

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
CONTROL, SHIFT = "\ue009", "\ue008"

# Calls through the page's bridge; the promise's value or its rejection comes back as
# {ok, value} so that a rejection's bare text can be compared.
CALL = """
const [kind, name, args, done] = arguments;
const shell = window.__rowlark_shell__;
const call = kind === "command" ? shell.invoke(name, args) : shell.operation(name, args);
call.then((value) => done({ ok: true, value }), (error) => done({ ok: false, error }));
"""

# Starts a call and returns at once; the reply lands in window.__e2e_reply (see wait_reply).
START_CALL = """
const [name, args] = arguments;
window.__e2e_reply = undefined;
window.__rowlark_shell__.invoke(name, args).then(
  (value) => { window.__e2e_reply = { ok: true, value }; },
  (error) => { window.__e2e_reply = { ok: false, error }; });
return true;
"""


class Skip(Exception):
    """A check that needs an engine command or a page part which does not answer yet."""


class Checks:
    def __init__(self):
        self.passed = self.failed = self.skipped = 0

    def run(self, name, function):
        try:
            function()
            self.passed += 1
            print(f"  ok    {name}", flush=True)
        except Skip as reason:
            self.skipped += 1
            print(f"  skip  {name}: {reason}", flush=True)
        except Exception:  # a failed check must not stop the others
            self.failed += 1
            print(f"  FAIL  {name}", flush=True)
            traceback.print_exc()


def sanitizer_reports(path):
    """The lines of a log that a sanitizer wrote (the program's standard error goes there)."""
    if not os.path.exists(path):
        return []
    with open(path, errors="replace") as text:
        return [line for line in text if "Sanitizer" in line or "runtime error:" in line]


def run_in_window(name, log_name, groups, arguments=None, other_logs=()):
    """The frame of a suite: reads --binary, --artifacts and the suite's own `arguments`
    ({flag: argparse keywords}; every one names a path, made absolute), answers 77 without
    the tools, runs `groups(driver, options, checks, sandbox, display)` on a virtual display
    in a sandbox, then fails on sanitizer reports in the driver's log `log_name` and in
    `other_logs` (of drivers the groups start themselves, in the artifacts folder).
    Returns the exit code."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--artifacts", required=True)
    for flag, settings in (arguments or {}).items():
        parser.add_argument(flag, **settings)
    options = parser.parse_args()
    for key, value in vars(options).items():
        if value is not None:
            setattr(options, key, os.path.abspath(value))
    os.makedirs(options.artifacts, exist_ok=True)
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        print(f"{name} skipped: {', '.join(missing)} not installed (scripts/setup.sh installs them)")
        return 77
    display = VirtualDisplay()
    sandbox = Sandbox(display.display)
    driver = Driver(sandbox.env, os.path.join(options.artifacts, log_name))
    checks = Checks()
    try:
        groups(driver, options, checks, sandbox, display)
    finally:
        driver.close()
        sandbox.close()
        display.close()
    for log in (log_name, *other_logs):
        reports = sanitizer_reports(os.path.join(options.artifacts, log))
        if reports:
            checks.failed += 1
            print(f"  FAIL  sanitizer reports in {log}:\n" + "".join(reports[:20]))
    print(f"{checks.passed} passed, {checks.failed} failed, {checks.skipped} skipped")
    if checks.failed:
        return 1
    return 0 if checks.passed else 77


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def call(session, kind, name, args=None):
    """A call through the page's bridge: `kind` "command" (the engine) or "shell"."""
    return session.async_script(CALL, kind, name, args or {})


def wait_reply(session, timeout):
    """The reply of the call that START_CALL began."""
    return session.wait_for("return window.__e2e_reply", timeout)


def need_commands(session, *probes):
    """Skips unless every command answers; each probe is (name, arguments that change nothing)."""
    for name, args in probes:
        reply = call(session, "command", name, args)
        if not reply["ok"] and reply["error"] == f"Command {name} not found":
            raise Skip(f"the engine does not answer {name} yet")


def find(session, css):
    return session.call("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]


def click(session, css):
    session.call("POST", f"/element/{find(session, css)}/click", {})


def keys(session, *chord):
    """Presses the keys of a chord in order and releases them in reverse."""
    down = [{"type": "keyDown", "value": key} for key in chord]
    up = [{"type": "keyUp", "value": key} for key in reversed(chord)]
    session.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": down + up}]})


def seconds_since_start(pid):
    """How long ago the process started, from the kernel's start time (boot clock)."""
    with open(f"/proc/{pid}/stat") as stat:
        start_ticks = int(stat.read().rsplit(")", 1)[1].split()[19])
    return time.clock_gettime(time.CLOCK_BOOTTIME) - start_ticks / os.sysconf("SC_CLK_TCK")


def wait_exit(pid, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except OSError:  # gone, also between opening and reading
            return True
        time.sleep(0.1)
    return False


def visible_window(env, pid):
    # GTK keeps a hidden leader window as well; only the visible one is the real window.
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                               env=env, capture_output=True, text=True, timeout=10)
        ids = found.stdout.split()
        if ids:
            return int(ids[-1])
        time.sleep(0.2)
    raise AssertionError("no visible window of the program")


def start(driver, binary, args):
    """Starts the program through the driver: its session and its process id."""
    before = set(driver.children())
    try:
        session = driver.session(binary, args)
    except TimeoutError:
        # Once in a long while, on a sanitizer run, the driver's request to start a session
        # never answered (no report from the program; the cause is not found). The program
        # it started is ended and the start tried once more, so that only a program that
        # cannot be started twice in a row fails the check.
        for pid in set(driver.children()) - before:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        session = driver.session(binary, args)
    started = [pid for pid in driver.children() if pid not in before]
    expect(len(started) == 1, f"expected one program process, found {started}")
    return session, started[0]


def xdotool(env, *args):
    time.sleep(0.4)  # native dialogs need a moment between steps
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True,
                          timeout=10, check=True).stdout.strip()


def dialog_window(env, pid, main_window):
    """The program's visible window other than its main one: the native dialog it shows."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                               capture_output=True, text=True, timeout=10).stdout.split()
        others = [int(w) for w in found if int(w) != main_window]
        if others:
            return others[-1]
        time.sleep(0.2)
    raise AssertionError("no dialog appeared")


def focus_dialog(env, pid, main_window):
    """Waits for the native dialog and gives it the keyboard."""
    dialog = dialog_window(env, pid, main_window)
    xdotool(env, "windowfocus", "--sync", str(dialog))
    return dialog


def click_each_message_button(session, env, pid, main_window, command, timeout):
    """Starts `command`, which asks through a message dialog with the buttons Cancel and
    Discard, once per button; clicks that button and checks the reply says which."""
    for button, expected in (("Cancel", False), ("Discard", True)):
        session.script(START_CALL, command, {})
        dialog = dialog_window(env, pid, main_window)
        geometry = xdotool(env, "getwindowgeometry", "--shell", str(dialog))
        size = dict(line.split("=") for line in geometry.splitlines())
        width, height = int(size["WIDTH"]), int(size["HEIGHT"])
        # Two buttons side by side along the bottom: declining left, confirming right.
        x = width // 4 if button == "Cancel" else 3 * width // 4
        xdotool(env, "mousemove", "--window", str(dialog), str(x), str(height - 12))
        xdotool(env, "click", "1")
        answer = wait_reply(session, timeout)
        expect(answer == {"ok": True, "value": expected}, f"{button}: {answer}")
