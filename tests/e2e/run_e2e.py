#!/usr/bin/env python3
"""The real program under a virtual display, driven by WebKitWebDriver: the page from the
embedded assets under its policy, the bridge, the shell's operations, the open-file event,
native dialogs and a second launch (exit codes: see harness.py).
"""

import os
import re
import shlex
import shutil
import subprocess
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (START_CALL, call, click_each_message_button, expect, focus_dialog,  # noqa: E402
                     run_in_window, seconds_since_start, start, visible_window, wait_exit, wait_reply,
                     xdotool)
from webdriver import Driver  # noqa: E402
import x11  # noqa: E402

# Longer than WebKit keeps an idle script context of the UI process.
IDLE_CONTEXT_S = 15


class Listener:
    """A local TCP listener that records every connection it gets (and answers HTTP)."""

    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(64)
        self.port = self.server.getsockname()[1]
        self.seen = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.server.accept()
            except OSError:
                return
            with connection:
                connection.settimeout(2)
                try:
                    request = connection.recv(4096)
                except OSError:
                    request = b""
                self.seen.append(request.split(b"\r\n", 1)[0].decode(errors="replace"))
                try:
                    connection.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"
                                       b"Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n")
                except OSError:
                    pass

    def close(self):
        self.server.close()


# Every way a page reaches the network, each to its own path of the listener; the
# violations the page reports come back.
REACH_OUT = """
const [port, done] = arguments;
const base = `http://127.0.0.1:${port}`;
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
const attempt = (f) => { try { const p = f(); if (p && p.catch) p.catch(() => {}); } catch (e) {} };
attempt(() => fetch(`${base}/fetch`));
attempt(() => { const xhr = new XMLHttpRequest(); xhr.open('GET', `${base}/xhr`); xhr.send(); });
attempt(() => navigator.sendBeacon(`${base}/beacon`, 'rows'));
attempt(() => new WebSocket(`ws://127.0.0.1:${port}/websocket`));
attempt(() => new EventSource(`${base}/eventsource`));
attempt(() => { const image = new Image(); image.src = `${base}/image`; document.body.append(image); });
attempt(() => {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(`@font-face { font-family: probe; src: url(${base}/font-face); }
                     .probe { font-family: probe; background-image: url(${base}/css-url); }`);
  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
  const probe = document.createElement('div');
  probe.className = 'probe';
  probe.textContent = 'probe';
  document.body.append(probe);
});
attempt(() => new FontFace('probe2', `url(${base}/fontface-api)`).load());
attempt(() => { const script = document.createElement('script'); script.src = `${base}/script`; document.head.append(script); });
attempt(() => { const link = document.createElement('link'); link.rel = 'stylesheet'; link.href = `${base}/stylesheet`; document.head.append(link); });
attempt(() => { const frame = document.createElement('iframe'); frame.src = `${base}/frame`; document.body.append(frame); });
setTimeout(() => done(violations), 1500);
"""


def with_file(driver, options, checks, env):
    session, pid = start(driver, options.binary, [options.sample])

    def the_page_opens_the_file_named_on_the_command_line():
        # The App answers "open-file" with open_file_path and shows the result as text.
        name = session.wait_for(
            "const label = document.querySelector('[data-testid=file-name]');"
            "return label && label.textContent !== 'Untitled' && label.textContent", 30)
        expect(name == "sample.csv", f"file name shown: {name!r}")
        shown = session.script(
            "return [document.title, document.querySelector('[data-testid=column-count]').textContent]")
        expect(shown == ["sample.csv — Rowlark", "6 columns"], f"document shown: {shown}")

    def window_is_1100_by_700_and_keeps_its_minimum():
        rect = session.call("GET", "/window/rect")
        expect((rect["width"], rect["height"]) == (1100, 700), f"initial size {rect}")
        session.call("POST", "/window/rect", {"width": 300, "height": 200})
        time.sleep(0.3)
        rect = session.call("GET", "/window/rect")
        expect(rect["width"] >= 600 and rect["height"] >= 400, f"shrunk to {rect}")
        session.call("POST", "/window/rect", {"width": 1100, "height": 700})

    def the_shell_answers_its_queries_from_the_window_and_the_context():
        for name, wanted in (("app.name", "Rowlark"), ("app.version", "0.1.0"),
                             ("app.identifier", "io.rowlark.Rowlark"), ("window.title", "Rowlark"),
                             ("window.inner_size", {"width": 1100, "height": 700}),
                             ("webview.size", {"width": 1100, "height": 700}),
                             ("window.is_maximized", False), ("window.scale_factor", 1)):
            reply = call(session, "shell", name)
            expect(reply == {"ok": True, "value": wanted}, f"{name}: {reply}")
        # The frame around the window, where a window manager draws one.
        outer = call(session, "shell", "window.outer_size")
        expect(outer["ok"] and outer["value"]["width"] >= 1100 and outer["value"]["height"] >= 700, outer)
        version = call(session, "shell", "app.shell_version")
        expect(version["ok"] and re.fullmatch(r"\d+\.\d+\.\d+", version["value"]), version)

    def page_comes_from_the_embedded_assets():
        page = session.script("""
          const script = document.querySelector('script[type=module]');
          return { href: location.href, title: document.title,
                   brand: document.querySelector('.toolbar .brand').textContent.trim(),
                   script: script && script.src, crossorigin: script && script.hasAttribute('crossorigin'),
                   background: getComputedStyle(document.body).backgroundColor };
        """)
        expect(page["href"] == "rowlark://localhost/index.html", page)
        expect(page["title"].endswith(" — Rowlark") and page["brand"] == "Rowlark", page)
        expect(page["script"].startswith("rowlark://localhost/assets/index-"), page)
        expect(page["crossorigin"], page)
        expect(page["background"] == "rgb(15, 17, 23)", f"stylesheet not applied: {page}")
        status = session.async_script(
            "fetch('/assets/missing.js').then((r) => arguments[0](r.status), (e) => arguments[0](String(e)))")
        expect(status == 404, f"missing asset answered {status}")

    def the_page_reaches_nothing_outside_its_own_scheme():
        # The policy comes with every response of the scheme, a missing file's too.
        headers = session.async_script("""
          const done = arguments[0];
          Promise.all(['/index.html', '/assets/missing.js'].map((path) => fetch(path)))
            .then((replies) => done(replies.map((r) => r.headers.get('content-security-policy'))),
                  (e) => done(String(e)));
        """)
        expect(isinstance(headers, list) and all(h and "default-src 'none'" in h for h in headers), headers)
        listener = Listener()
        try:
            # Reachable from here: a listener that sees nothing below saw nothing because of the page.
            with socket.create_connection(("127.0.0.1", listener.port), timeout=5) as probe:
                probe.sendall(b"GET /control HTTP/1.0\r\n\r\n")
                probe.recv(100)
            violations = session.async_script(REACH_OUT, listener.port, timeout=30)
            time.sleep(0.5)
            expect(listener.seen == ["GET /control HTTP/1.0"], f"the listener was reached: {listener.seen}")
        finally:
            listener.close()
        for directive in ("connect-src", "img-src", "font-src", "script-src-elem", "style-src-elem", "frame-src"):
            expect(any(v.startswith(directive.split("-elem")[0]) for v in violations),
                   f"no {directive} refusal reported: {violations}")
        session.script("document.querySelectorAll('.probe, iframe, img').forEach((e) => e.remove())")

    def the_page_works_under_its_policy():
        # Its styles, style attributes and script run; using it reports no refusal.
        session.script("""
          window.__e2e_violations = [];
          document.addEventListener('securitypolicyviolation', (e) => window.__e2e_violations.push(e.effectiveDirective));
        """)
        # A new table redraws the grid, whose widths are set on each element's style.
        session.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": "\ue009"}, {"type": "keyDown", "value": "n"},
            {"type": "keyUp", "value": "n"}, {"type": "keyUp", "value": "\ue009"}]}]})
        session.wait_for("return document.querySelector('[data-testid=column-count]').textContent === '3 columns'")
        theme = session.script("return document.documentElement.dataset.theme")
        session.script("document.querySelector('.toolbar button[aria-label^=\"Switch to\"]').click()")
        session.wait_for(f"return document.documentElement.dataset.theme !== {theme!r}")
        session.script("document.querySelector('.toolbar button[aria-label^=\"Switch to\"]').click()")
        session.wait_for(f"return document.documentElement.dataset.theme === {theme!r}")
        styled = session.script("""
          const cell = [...document.querySelectorAll('[style]')].find((e) => e.style.width || e.style.height
                                                                        || e.style.transform || e.style.top);
          return cell ? [cell.getAttribute('style'), getComputedStyle(cell).width, cell.getBoundingClientRect().width] : null;
        """)
        expect(styled is not None, "no element styled by its style attribute")
        time.sleep(0.3)
        violations = session.script("return window.__e2e_violations")
        expect(violations == [], f"refused while in use: {violations}")

    def commands_answer_through_the_bridge():
        reply = call(session, "command", "new_file")
        expect(reply["ok"] and isinstance(reply["value"], dict), reply)
        expect("headers" in reply["value"], reply)
        unknown = call(session, "command", "no_such_command")
        expect(not unknown["ok"] and isinstance(unknown["error"], str), unknown)

    def the_bridge_answers_after_the_shells_script_context_went_idle():
        # WebKit releases the UI process's script context after 10 s without a message, and
        # with it JavaScriptCore's machine: that must run WebKit's own code only (a program
        # whose copies of libstdc++ served it aborted here under the sanitizers).
        time.sleep(IDLE_CONTEXT_S)
        reply = call(session, "shell", "app.name")
        expect(reply == {"ok": True, "value": "Rowlark"}, reply)

    def hostile_calls_are_refused_and_the_document_kept():
        opened = call(session, "command", "open_file_path", {"path": options.sample})
        expect(opened["ok"], opened)
        # Sent as raw text: the page's own JSON.stringify would give up first.
        replies = session.async_script("""
          const done = arguments[0];
          const channel = window.webkit.messageHandlers.rowlark;
          const deep = '['.repeat(50000) + ']'.repeat(50000);
          Promise.all([
            '{"kind":"command","name":"fetch_rows","args":{"x":' + deep + '}}',
            '{"kind":"shell","name":"event.emit","args":{"event":"x","payload":' + deep + '}}',
          ].map((text) => channel.postMessage(text).then(JSON.parse))).then(done, (e) => done(String(e)));
        """)
        refused = {"ok": False, "error": "Request nested too deeply"}
        expect(replies == [refused, refused], replies)
        # The text before the NUL names a real file, which must not be opened.
        other = os.path.join(options.artifacts, "other.csv")
        with open(other, "w") as out:
            out.write("x\nnot this one\n")
        nul = call(session, "command", "open_file_path", {"path": other + "\u0000.txt"})
        expect(nul == {"ok": False, "error": "IO error: The path contains a NUL character"}, nul)
        rows = call(session, "command", "fetch_rows", {"start": 0, "count": 1})
        expect(rows["ok"] and rows["value"]["rows"][0][:2] == ["1", "Ada Lovelace"], rows)

    def shell_operations_follow_the_access_list():
        title = call(session, "shell", "window.title")
        refused = call(session, "shell", "window.set_title", {"title": "hijacked"})
        expect(not refused["ok"] and "not allowed" in refused["error"], refused)
        expect(call(session, "shell", "window.title") == title, "title changed")
        mistyped = call(session, "shell", "event.emit_to", {"target": 5, "event": "x"})
        expect(not mistyped["ok"] and isinstance(mistyped["error"], str), mistyped)
        zoom = call(session, "shell", "webview.set_zoom", {"value": 1.25})
        expect(zoom == {"ok": True, "value": None}, zoom)
        call(session, "shell", "webview.set_zoom", {"value": 1})
        wrote = call(session, "shell", "clipboard.write_text", {"text": "a\tb\r\nc"})
        expect(wrote["ok"], wrote)
        read = call(session, "shell", "clipboard.read_text")
        expect(read == {"ok": True, "value": "a\tb\r\nc"}, read)

    def navigation_stays_on_the_page():
        session.script("location.href = 'https://example.com/'; window.open('file:///etc/passwd');")
        time.sleep(0.8)
        href = session.script("return location.href")
        expect(href == "rowlark://localhost/index.html", f"navigated to {href}")
        handles = session.call("GET", "/window/handles")
        expect(len(handles) == 1, f"windows: {handles}")

    def screenshot_shows_the_page():
        path = os.path.join(options.artifacts, "e2e-window.png")
        session.screenshot(path)
        expect(os.path.getsize(path) > 2000, "screenshot is nearly empty")
        print(f"        screenshot: {path}", flush=True)

    def close_window_ends_the_program():
        session.call("DELETE", "/window")
        expect(wait_exit(pid, 15), "program still running after Close Window")

    for check in (the_page_opens_the_file_named_on_the_command_line, window_is_1100_by_700_and_keeps_its_minimum,
                  the_shell_answers_its_queries_from_the_window_and_the_context, page_comes_from_the_embedded_assets, the_page_reaches_nothing_outside_its_own_scheme,
                  the_page_works_under_its_policy, commands_answer_through_the_bridge,
                  the_bridge_answers_after_the_shells_script_context_went_idle,
                  hostile_calls_are_refused_and_the_document_kept,
                  shell_operations_follow_the_access_list, navigation_stays_on_the_page,
                  screenshot_shows_the_page, close_window_ends_the_program):
        checks.run(check.__name__, check)
    session.delete()


def without_file(driver, options, checks, env, display):
    session, pid = start(driver, options.binary, [])
    window = visible_window(env, pid)

    def no_argument_opens_no_file():
        # Past the 800 ms, with the page listening: an event sent anyway would have made the
        # page open something (and show the file or the failure).
        time.sleep(max(0.0, 1.5 - seconds_since_start(pid)))
        session.wait_for("return document.querySelector('[data-testid=file-name]') !== null")
        time.sleep(0.3)
        shown = session.script("""
          const status = document.querySelector('[data-testid=status]');
          return [document.querySelector('[data-testid=file-name]').textContent,
                  document.querySelector('[data-testid=welcome]') !== null, status && status.textContent];
        """)
        expect(shown == ["Untitled", True, None], f"opened without a file named: {shown}")

    def an_error_arrives_as_the_bare_text():
        reply = call(session, "command", "fetch_rows", {"start": 0, "count": 10})
        expect(reply == {"ok": False, "error": "No file loaded"}, reply)

    def dropped_files_reach_the_page_as_paths():
        session.script("""
          window.__e2e_drag = [];
          for (const name of ["shell://drag-enter", "shell://drag-over", "shell://drag-drop", "shell://drag-leave"]) {
            window.__rowlark_shell__.listen(name, (e) => window.__e2e_drag.push([e.event, e.payload]));
          }
        """)
        time.sleep(0.5)
        x11.drop_files(display, window, ["file:///tmp/dropped%20one.csv", "file:///tmp/two.txt",
                                         "file:///tmp/caf%E9.csv"], 300, 200)
        events = session.wait_for(
            "return window.__e2e_drag.some(([name]) => name === 'shell://drag-drop') && window.__e2e_drag")
        names = [name for name, _ in events]
        expect(names[0] == "shell://drag-enter" and "shell://drag-over" in names, names)
        drop = next(payload for name, payload in events if name == "shell://drag-drop")
        # A name that is not UTF-8 comes as its URI, which open_file_path takes back to its bytes.
        expect(drop["paths"] == ["/tmp/dropped one.csv", "/tmp/two.txt", "file:///tmp/caf%E9.csv"], drop)
        expect(drop["position"] == {"x": 300, "y": 200}, drop)
        time.sleep(0.5)
        href = session.script("return location.href")
        expect(href == "rowlark://localhost/index.html", f"the drop navigated to {href}")

    for check in (no_argument_opens_no_file, an_error_arrives_as_the_bare_text,
                  dropped_files_reach_the_page_as_paths):
        checks.run(check.__name__, check)
    session.delete()


def late_listener(driver, options, checks):
    """The command-line file must reach a page however late it starts listening."""

    def hosted(delay, check):
        session, pid = start(driver, options.host, [options.sample, str(delay)])
        try:
            start_epoch = time.time() - seconds_since_start(pid)
            session.wait_for("return window.__late.received.length", 15)
            time.sleep(0.5)
            received = session.script("return window.__late.received")
            listened = session.script("return window.__late.listenedAt") / 1000 - start_epoch
            expect(len(received) == 1, f"exactly one event, got {received}")
            expect(received[0]["payload"] == options.sample, received)
            arrived = received[0]["at"] / 1000 - start_epoch
            print(f"        listened {listened:.3f} s, open-file arrived {arrived:.3f} s after start",
                  flush=True)
            check(listened, arrived)
            session.call("DELETE", "/window")
            expect(wait_exit(pid, 15), "host still running")
        finally:
            session.delete()

    def arrives_800ms_after_start_or_when_the_page_first_listens():
        def check(listened, arrived):
            # Sent 800 ms after the setup step, which runs before the page loads, so before
            # the page listens; a page that listens later gets it at once.
            expect(arrived >= 0.78, f"open-file {arrived:.3f} s after start, before the 800 ms")
            expect(arrived <= max(listened, 0.8) + 1.1, f"open-file {arrived:.3f} s after start")
        hosted(0, check)

    def reaches_a_page_that_listens_after_2500ms():
        def check(listened, arrived):
            expect(listened >= 2.4, f"the page listened {listened:.3f} s after start")
            expect(listened <= arrived <= listened + 0.5, "not delivered when the page listened")
        hosted(2500, check)

    for check in (arrives_800ms_after_start_or_when_the_page_first_listens,
                  reaches_a_page_that_listens_after_2500ms):
        checks.run(check.__name__, check)


def name_not_utf8(driver, options, checks, workdir):
    """A file whose name is not UTF-8, named on the command line: opened, edited, saved."""
    folder = os.path.join(workdir, "bytes")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder.encode(), b"caf\xe9 \xff.csv")
    with open(path, "wb") as out:
        out.write(b"a,b\n1,2\n")
    # The driver's arguments are JSON texts, which cannot carry the name: a wrapper adds it.
    wrapper = os.path.join(workdir, "rowlark-with-bytes")
    with open(wrapper, "w") as out:
        out.write("#!/bin/sh\nexec %s \"$(printf '%%s/caf\\351 \\377.csv' %s)\" \"$@\"\n"
                  % (shlex.quote(options.binary), shlex.quote(folder)))
    os.chmod(wrapper, 0o755)
    session, pid = start(driver, wrapper, [])

    def opens_and_saves_the_file_with_those_bytes():
        name = session.wait_for(
            "const label = document.querySelector('[data-testid=file-name]');"
            "return label && label.textContent !== 'Untitled' && label.textContent", 30)
        expect(name == "caf\ufffd \ufffd.csv", f"file name shown: {name!r}")
        status = session.script("const e = document.querySelector('[data-testid=status]'); return e && e.textContent")
        expect(not status, f"status: {status!r}")
        session.wait_for("return document.activeElement && document.activeElement.dataset.cell === '0-0'")
        type_actions = [{"type": t, "value": c} for c in "NEW" for t in ("keyDown", "keyUp")]
        session.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": type_actions}]})
        session.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": "\ue007"}, {"type": "keyUp", "value": "\ue007"}]}]})
        session.wait_for("return document.title.startsWith('●')")
        session.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": "\ue009"}, {"type": "keyDown", "value": "s"},
            {"type": "keyUp", "value": "s"}, {"type": "keyUp", "value": "\ue009"}]}]})
        session.wait_for("return !document.title.startsWith('●')")
        shown = session.script("return document.querySelector('[data-testid=file-name]').textContent")
        expect(shown == "caf\ufffd \ufffd.csv", f"file name shown after saving: {shown!r}")
        with open(path, "rb") as saved:
            expect(saved.read() == b"a,b\nNEW,2\n", "bytes on disk")
        expect(os.listdir(folder.encode()) == [os.path.basename(path)], os.listdir(folder.encode()))

    try:
        checks.run(opens_and_saves_the_file_with_those_bytes.__name__, opens_and_saves_the_file_with_those_bytes)
        session.call("DELETE", "/window")
        wait_exit(pid, 15)
    finally:
        session.delete()


def dialogs(driver, options, checks, env, workdir, display):
    """The native dialogs, shown from a worker task through the engine's dialog interface."""
    session, pid = start(driver, options.host, [options.sample, "0"])
    main_window = visible_window(env, pid)

    def reply():
        return wait_reply(session, 15)

    def open_dialog_answers_the_chosen_path():
        chosen = os.path.join(workdir, "chosen file.csv")
        with open(chosen, "w") as out:
            out.write("a,b\n1,2\n")
        session.script(START_CALL, "e2e_pick_file", {})
        focus_dialog(env, pid, main_window)
        xdotool(env, "key", "ctrl+l")
        xdotool(env, "type", "--delay", "20", chosen)
        xdotool(env, "key", "Return")
        answer = reply()
        expect(answer == {"ok": True, "value": {"kind": "path", "value": chosen}}, answer)

    def file_dialogs_start_in_the_folder_they_are_given():
        # A bare name typed into the location is taken inside the dialog's current folder.
        start_folder = os.path.join(workdir, "start here")
        os.makedirs(start_folder, exist_ok=True)
        with open(os.path.join(start_folder, "beside.csv"), "w") as out:
            out.write("a\n1\n")
        for name, args, typed in (("e2e_pick_file", {"folder": start_folder}, "beside.csv"),
                                  ("e2e_save_file", {"name": "", "folder": start_folder}, "fresh.csv")):
            session.script(START_CALL, name, args)
            focus_dialog(env, pid, main_window)
            if name == "e2e_pick_file":
                xdotool(env, "key", "ctrl+l")
            xdotool(env, "type", "--delay", "20", typed)
            xdotool(env, "key", "Return")
            answer = reply()
            want = os.path.join(start_folder, typed)
            expect(answer == {"ok": True, "value": {"kind": "path", "value": want}}, f"{name}: {answer}")

    def dismissed_open_dialog_answers_nothing():
        session.script(START_CALL, "e2e_pick_file", {})
        focus_dialog(env, pid, main_window)
        xdotool(env, "key", "Escape")
        expect(reply() == {"ok": True, "value": None}, "dismissed dialog")

    def save_dialog_proposes_the_name():
        session.script(START_CALL, "e2e_save_file", {"name": "sales_filtered.csv"})
        focus_dialog(env, pid, main_window)
        # The name field holds the proposed name; keep it, choose the folder by typing it in front.
        xdotool(env, "key", "Home")
        xdotool(env, "type", "--delay", "20", workdir + "/")
        xdotool(env, "key", "Return")
        answer = reply()
        want = os.path.join(workdir, "sales_filtered.csv")
        expect(answer == {"ok": True, "value": {"kind": "path", "value": want}}, answer)

    def message_dialog_answers_which_button():
        click_each_message_button(session, env, pid, main_window, "e2e_ask", 15)

    def the_page_decides_about_closing():
        session.script("""
          window.__e2e = { closeRequests: 0 };
          window.__rowlark_shell__.listen("shell://close-requested", () => { window.__e2e.closeRequests++; })
            .then((stop) => { window.__e2e.stop = stop; });
        """)
        session.wait_for("return window.__e2e.stop !== undefined")
        # On a page of its own, with no App: a listener that does nothing keeps the window
        # (the page's side destroys it).
        x11.request_close(display, main_window)
        session.wait_for("return window.__e2e.closeRequests === 1")
        time.sleep(0.4)
        expect(not wait_exit(pid, 0.5), "window closed although the page handled the request")
        # With no listener left the close request ends the program.
        session.async_script("window.__e2e.stop().then(() => arguments[0](true))")
        x11.request_close(display, main_window)
        expect(wait_exit(pid, 15), "program still running after closing with no close listener")

    try:
        for check in (open_dialog_answers_the_chosen_path, file_dialogs_start_in_the_folder_they_are_given,
                      dismissed_open_dialog_answers_nothing,
                      save_dialog_proposes_the_name, message_dialog_answers_which_button,
                      the_page_decides_about_closing):
            checks.run(check.__name__, check)
    finally:
        session.delete()


def second_launch(options, checks, sandbox, workdir):
    """With a session bus, a second `rowlark FILE` hands the file to the running one."""
    if not shutil.which("dbus-daemon"):
        print("  (no dbus-daemon: forwarding to a running instance not tested)")
        return
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                           env=sandbox.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    address = bus.stdout.readline().strip()
    env = dict(sandbox.env, DBUS_SESSION_BUS_ADDRESS=address)
    driver = Driver(env, os.path.join(options.artifacts, "webdriver-bus.log"))
    try:
        session, pid = start(driver, options.binary, [])

        def a_second_launch_opens_its_file_in_the_first():
            # the first instance's page is up (and listening) before the second starts
            session.wait_for("return document.querySelector('[data-testid=file-name]') !== null", 30)
            # Each launch shares one core with a busy process: a launch that ends before its
            # message has left for the bus (it once did) then loses it nearly every time.
            core = {min(os.sched_getaffinity(0))}
            busy = subprocess.Popen([sys.executable, "-c", "import time\nend = time.time() + 120\n"
                                     "while time.time() < end: pass"],
                                    preexec_fn=lambda: os.sched_setaffinity(0, core))
            try:
                for name in ("second.csv", "third.csv"):
                    other = os.path.join(workdir, name)
                    with open(other, "w") as out:
                        out.write("x,y\n1,2\n")
                    launch = subprocess.run([options.binary, other], env=env, capture_output=True, text=True,
                                            timeout=30, preexec_fn=lambda: os.sched_setaffinity(0, core))
                    expect(launch.returncode == 0, f"launch with {name} ended with {launch.returncode}: "
                                                   f"{launch.stderr}")
                    shown = session.wait_for(
                        "const label = document.querySelector('[data-testid=file-name]');"
                        f"return label && label.textContent === {name!r} && label.textContent", 30)
                    expect(shown == name, f"file name shown: {shown!r}")
            finally:
                busy.kill()
                busy.wait()
            expect(not wait_exit(pid, 0.2), "the first instance ended")

        try:
            checks.run(a_second_launch_opens_its_file_in_the_first.__name__,
                       a_second_launch_opens_its_file_in_the_first)
        finally:
            session.delete()
    finally:
        driver.close()
        bus.terminate()
        bus.wait(timeout=10)


def groups(driver, options, checks, sandbox, display):
    print("program started with a file:", flush=True)
    checks.run("session with a file", lambda: with_file(driver, options, checks, sandbox.env))
    print("program started without a file:", flush=True)
    checks.run("session without a file",
               lambda: without_file(driver, options, checks, sandbox.env, display.display))
    print("a page that listens late:", flush=True)
    checks.run("late listener", lambda: late_listener(driver, options, checks))
    print("a file whose name is not UTF-8:", flush=True)
    checks.run("name not UTF-8", lambda: name_not_utf8(driver, options, checks, sandbox.root))
    print("native dialogs:", flush=True)
    checks.run("dialogs", lambda: dialogs(driver, options, checks, sandbox.env, sandbox.root, display.display))
    print("a second launch while one runs:", flush=True)
    checks.run("second launch", lambda: second_launch(options, checks, sandbox, sandbox.root))


if __name__ == "__main__":
    sys.exit(run_in_window("e2e", "webdriver.log", groups,
                           {"--host": {"required": True}, "--sample": {"required": True}},
                           other_logs=("webdriver-bus.log",)))
