#!/usr/bin/env python3
"""The page's content-security policy against a whole session in the real program: open,
edit, sort, filter, drag a column, search, statistics, every dialog, theme and zoom, with
a listener for the policy's violations from the moment the page has loaded. Any
violation fails, whatever it was (a style, a script, an image or a request the policy
refused would each be a part of the page that silently does not work).

Exit codes: see harness.py.
"""

import os
import sys
import tempfile
import shutil
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11  # noqa: E402
from harness import CONTROL, SHIFT, call, click, expect, keys, run_in_window, start, visible_window  # noqa: E402
from page_grid import ENTER, ESCAPE, pointer, type_text  # noqa: E402

TABLE = "name,city,qty\npear,Oslo,3\napple,Rome,10\nfig,Oslo,7\nkiwi,Lima,1\n"

# Every violation the page sees, in order: what was refused and by which directive.
LISTEN = """
window.__violations = [];
document.addEventListener('securitypolicyviolation', (event) => window.__violations.push(
  { directive: event.violatedDirective, blocked: event.blockedURI, sample: event.sample }));
"""


def violations(session):
    return session.script("return window.__violations.splice(0)")


def header_names(session):
    return session.script("return [...document.querySelectorAll('.header-label')].map((e) => e.textContent)")


def session_steps(session, display, window):
    """The steps of one session, each checked for its own effect and then for violations."""

    def open_the_file():
        expect(header_names(session) == ["name", "city", "qty"], header_names(session))

    def edit_a_cell():
        click(session, "[data-cell='0-0']")
        keys(session, ENTER)
        session.wait_for("return document.querySelector('.cell-input') !== null", 5)
        keys(session, CONTROL, "a")
        type_text(session, "plum")
        keys(session, ENTER)
        session.wait_for("return document.querySelector(\"[data-cell='0-0']\").textContent === 'plum'", 5)

    def sort_a_column():
        session.script("document.querySelectorAll('.sort-btn')[0].click()")
        session.wait_for("return document.querySelector(\"[data-cell='0-0']\").textContent === 'apple'", 5)

    def filter_and_clear():
        session.script("document.querySelectorAll('.filter-btn')[1].click()")
        session.wait_for("return document.querySelector('.filter-popup .fp-input')", 5)
        click(session, ".fp-input")
        type_text(session, "Oslo")
        keys(session, ENTER)
        session.wait_for("return document.querySelectorAll('.row-num').length === 2", 5)
        session.script("document.querySelectorAll('.filter-btn')[1].click()")
        session.wait_for("return document.querySelector('.fp-clear') !== null", 5)
        click(session, ".fp-clear")
        session.wait_for("return document.querySelectorAll('.row-num').length === 4", 5)

    def drag_a_column_with_the_grabbing_cursor():
        width = session.script("return document.querySelectorAll('.col-header')[2].getBoundingClientRect().width")
        pointer(session, ("move", ".col-header:nth-of-type(2) .header-label", 0, 0), ("down",),
                ("move", None, 40, 0), ("pause", 50))
        cursor = session.script("return [getComputedStyle(document.body).cursor,"
                                " getComputedStyle(document.querySelector('.grid-outer')).cursor]")
        pointer(session, ("move", ".col-header:nth-of-type(4) .header-label", int(width // 2), 0),
                ("pause", 100), ("up",))
        session.wait_for("return document.querySelector('.header-label').textContent === 'city'", 5)
        expect(cursor == ["grabbing", "grabbing"], f"the cursor during the drag: {cursor}")
        after = session.script("return getComputedStyle(document.body).cursor")
        expect(after != "grabbing", f"the cursor after the drag: {after}")

    def search():
        session.script("document.activeElement && document.activeElement.blur()")
        keys(session, CONTROL, "f")
        session.wait_for("return document.activeElement && document.activeElement.matches('.search-input')", 5)
        type_text(session, "o")
        session.wait_for("const l = document.querySelector('.search-bar .match-label');"
                         "return l && / \\/ /.test(l.textContent)", 5)
        keys(session, ENTER)
        click(session, '.search-bar [title="Toggle Replace"]')
        session.wait_for("return document.querySelector('.replace-input') !== null", 5)
        click(session, ".search-input")
        keys(session, ESCAPE)
        session.wait_for("return !document.querySelector('.search-bar')", 5)

    def statistics_dialog():
        click(session, "[data-cell='0-2']")
        keys(session, CONTROL, SHIFT, "d")
        session.wait_for("return document.querySelector('[role=dialog][aria-label=\"Column statistics\"]')", 5)
        keys(session, ESCAPE)
        session.wait_for("return !document.querySelector('[role=dialog]')", 5)

    def shortcuts_dialog():
        session.script("document.activeElement && document.activeElement.blur()")
        keys(session, "?")
        session.wait_for("return document.querySelector('[role=dialog][aria-label=\"Keyboard shortcuts\"]')", 5)
        keys(session, ESCAPE)
        session.wait_for("return !document.querySelector('[role=dialog]')", 5)

    def delete_a_row_and_its_toast():
        pointer(session, ("move", "tbody tr:nth-of-type(2) .row-num", 0, 0), ("pause", 100), ("down",), ("up",))
        session.wait_for("const t = document.querySelector('[role=alert]'); return t && t.textContent", 5)
        session.script("[...document.querySelectorAll('[role=alert] button')].find((b) => /undo/i.test(b.textContent)).click()")
        session.wait_for("return document.querySelectorAll('.row-num').length === 4", 5)

    def unsaved_changes_dialog():
        expect(session.script("return document.title.startsWith('●')"), "the document is not dirty")
        x11.request_close(display, window)
        session.wait_for("return document.querySelector('[role=alertdialog]') !== null", 5)
        click(session, "[role=alertdialog] button:nth-of-type(2)")  # Cancel
        session.wait_for("return document.querySelector('[role=alertdialog]') === null", 5)

    def theme_both_ways():
        for title in ("Switch to light mode", "Switch to dark mode"):
            click(session, f"button[title='{title}']")
            session.wait_for(f"return document.querySelector(\"button[title='{title}']\") === null", 5)

    def zoom_in_and_back():
        session.script("document.activeElement && document.activeElement.blur()")
        keys(session, CONTROL, "=")
        session.wait_for("return localStorage.getItem('rowlark.zoom') === '1.1'", 5)
        keys(session, CONTROL, "0")
        session.wait_for("return localStorage.getItem('rowlark.zoom') === '1'", 5)

    return (open_the_file, edit_a_cell, sort_a_column, filter_and_clear, drag_a_column_with_the_grabbing_cursor,
            search, statistics_dialog, shortcuts_dialog, delete_a_row_and_its_toast, unsaved_changes_dialog,
            theme_both_ways, zoom_in_and_back)


def groups(driver, options, checks, sandbox, display):
    folder = tempfile.mkdtemp(prefix="rowlark-policy-", dir=sandbox.root)
    path = os.path.join(folder, "policy.csv")
    with open(path, "w", newline="") as out:
        out.write(TABLE)
    session, pid = start(driver, options.binary, [path])
    try:
        session.script(LISTEN)
        session.wait_for("return document.querySelector('[data-cell]') !== null", 30)
        session.wait_for("return document.activeElement && document.activeElement.dataset.cell === '0-0'", 10)
        # The policy itself: a style element made at run time is refused, and the listener hears it.
        probe = session.async_script("""
          const done = arguments[0];
          const style = document.createElement('style');
          style.textContent = '#app { outline: 7px solid red; }';
          document.head.appendChild(style);
          requestAnimationFrame(() => {
            const applied = getComputedStyle(document.querySelector('#app')).outlineWidth === '7px';
            style.remove();
            const heard = window.__violations.splice(0);
            done({ applied, heard: heard.map((v) => v.directive) });
          });
        """)
        expect(not probe["applied"] and probe["heard"] and probe["heard"][0].startswith("style-src"),
               f"the policy did not refuse a style element, or the listener missed it: {probe}")
        window = visible_window(sandbox.env, pid)
        for step in session_steps(session, display.display, window):
            def checked(step=step):
                step()
                time.sleep(0.2)  # a refused load reports a moment later
                seen = violations(session)
                expect(seen == [], f"policy violations: {seen}")
            checks.run(step.__name__, checked)
        reply = call(session, "command", "fetch_rows", {"start": 0, "count": 1})
        expect(reply["ok"], f"the engine stopped answering: {reply}")
    finally:
        session.delete()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_in_window("policy e2e", "webdriver-policy.log", groups))
