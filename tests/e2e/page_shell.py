#!/usr/bin/env python3
"""The page's shell in the real program: welcome screen, toolbar, title, theme, zoom, recent
files, dropped files, the dirty marker, closing with unsaved changes and saving, across
restarts of the program under a virtual display, driven by WebKitWebDriver (exit codes:
see harness.py; a check is skipped while an engine command it needs is missing).
"""

import os
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (CONTROL, ELEMENT, SHIFT, Skip, call, click, expect, find, keys,  # noqa: E402
                     need_commands, run_in_window, start, visible_window, wait_exit)
from webdriver import WebDriverError  # noqa: E402
import x11  # noqa: E402

def hover(session, css):
    move = {"type": "pointerMove", "duration": 0, "origin": {ELEMENT: find(session, css)}, "x": 0, "y": 0}
    session.call("POST", "/actions", {"actions": [
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [move]}]})


def text_of(session, css):
    return session.script("const e = document.querySelector(arguments[0]); return e && e.textContent", css)


def wait_text(session, css, wanted, timeout=10):
    session.wait_for(f"const e = document.querySelector({css!r}); return e && e.textContent === {wanted!r}",
                     timeout)


def page_state(session):
    return session.script("""
      const text = (css) => { const e = document.querySelector(css); return e && e.textContent; };
      const button = (title) => {
        const b = [...document.querySelectorAll('.toolbar button')].find((b) => b.title.startsWith(title));
        return b ? (b.disabled ? 'disabled' : 'enabled') : 'absent';
      };
      return {
        title: document.title, label: text('[data-testid=file-name]'), theme: document.documentElement.dataset.theme,
        welcome: document.querySelector('[data-testid=welcome]') !== null,
        rows: text('[data-testid=row-count]'), columns: text('[data-testid=column-count]'),
        message: text('[data-testid=status]'),
        buttons: Object.fromEntries(['New file', 'Open file', 'Undo', 'Redo', 'Go to first row', 'Go to last row',
          'Column statistics', 'Save (', 'Save As', 'Export'].map((t) => [t, button(t)])),
        recent: [...document.querySelectorAll('.recent-entry')].map((e) => e.textContent.trim()),
        stored: { theme: localStorage.getItem('rowlark-theme'), zoom: localStorage.getItem('rowlark.zoom'),
                  recent: JSON.parse(localStorage.getItem('rowlark.recentFiles') || 'null') },
      };
    """)


def screenshot(session, options, name):
    path = os.path.join(options.artifacts, name)
    session.screenshot(path)
    expect(os.path.getsize(path) > 2000, f"{name} is nearly empty")
    print(f"        screenshot: {path}", flush=True)


def start_on_the_welcome_screen(driver, options, env):
    """The program started with no file, once its welcome screen shows: session, process, window."""
    session, pid = start(driver, options.binary, [])
    window = visible_window(env, pid)
    session.wait_for("return document.querySelector('[data-testid=welcome]') !== null", 15)
    return session, pid, window


def first_start(driver, options, checks, env, display, files):
    """No file: the welcome screen; preferences and a dropped file to remember."""
    session, pid, window = start_on_the_welcome_screen(driver, options, env)

    def starts_with_no_document():
        state = page_state(session)
        expect(state["title"] == "Untitled — Rowlark", state)
        expect(state["label"] == "Untitled" and state["welcome"] and state["theme"] == "dark", state)
        expect(state["buttons"] == {
            "New file": "enabled", "Open file": "enabled", "Undo": "disabled", "Redo": "disabled",
            "Go to first row": "disabled", "Go to last row": "disabled", "Column statistics": "disabled",
            "Save (": "enabled", "Save As": "enabled", "Export": "absent"}, state["buttons"])
        expect((state["rows"], state["columns"], state["message"]) == ("0 rows", "0 columns", None), state)
        expect(state["recent"] == [], state)
        hints = session.script("return [...document.querySelectorAll('.hint p')].map((p) => p.textContent)")
        expect(hints == ["Drag and drop a CSV file", "or use New / Open above"], hints)
        italic = session.script("return getComputedStyle(document.querySelector('[data-testid=file-name]')).fontStyle")
        expect(italic == "italic", italic)
        screenshot(session, options, "page-welcome-dark.png")

    def theme_button_switches_at_once_and_is_stored():
        click(session, "button[title='Switch to light mode']")
        state = page_state(session)
        expect(state["theme"] == "light" and state["stored"]["theme"] == "light", state)
        colours = session.script("""
          const style = (css, p) => getComputedStyle(document.querySelector(css))[p];
          return [style('body', 'backgroundColor'), style('.toolbar', 'backgroundColor'),
                  document.querySelector('.toolbar button[aria-label="Switch to dark mode"]') !== null];
        """)
        expect(colours == ["rgb(255, 255, 255)", "rgb(246, 248, 250)", True], colours)
        screenshot(session, options, "page-welcome-light.png")

    def zoom_keys_apply_and_store_the_factor():
        session.script("document.body.focus()")
        for _ in range(2):
            keys(session, CONTROL, "=")
        session.wait_for("return localStorage.getItem('rowlark.zoom') === '1.2'")
        keys(session, CONTROL, "-")
        session.wait_for("return localStorage.getItem('rowlark.zoom') === '1.1'")

    def statistics_without_a_document_say_how_to_get_them():
        keys(session, CONTROL, SHIFT, "D")
        wait_text(session, "[data-testid=status]", "Open a file to see statistics")
        expect(session.script("return document.querySelector('[role=dialog]')") is None, "a dialog opened")

    def a_dropped_file_other_than_csv_is_refused():
        x11.drop_files(display, window, ["file://" + files["text"]], 400, 300)
        wait_text(session, "[data-testid=status]", "⚠ Unsupported file — drop a .csv file")
        expect(page_state(session)["welcome"], "the refused drop opened something")

    def a_dropped_csv_file_opens_and_is_remembered():
        x11.drop_files(display, window, ["file://" + files["text"], "file://" + files["upper"]], 400, 300)
        wait_text(session, "[data-testid=file-name]", "UPPER.CSV")
        state = page_state(session)
        expect(not state["welcome"] and state["title"] == "UPPER.CSV — Rowlark", state)
        expect((state["rows"], state["columns"]) == ("2 rows", "3 columns"), state)
        expect(state["stored"]["recent"] == [{"path": files["upper"], "name": "UPPER.CSV"}], state["stored"])
        expect(session.script("return document.querySelector('[data-testid=drop-overlay]')") is None,
               "drop overlay still shown")

    def a_clean_window_closes_at_once():
        x11.request_close(display, window)
        expect(wait_exit(pid, 15), "program still running after closing a clean document")

    try:
        for check in (starts_with_no_document, theme_button_switches_at_once_and_is_stored,
                      zoom_keys_apply_and_store_the_factor, statistics_without_a_document_say_how_to_get_them,
                      a_dropped_file_other_than_csv_is_refused,
                      a_dropped_csv_file_opens_and_is_remembered, a_clean_window_closes_at_once):
            checks.run(check.__name__, check)
    finally:
        session.delete()


def second_start(driver, options, checks, env, display, files):
    """The preferences of the first run; a recent file opened; edits, closing and saving."""
    session, pid, window = start_on_the_welcome_screen(driver, options, env)

    def preferences_survive_a_restart():
        state = page_state(session)
        expect(state["theme"] == "light" and state["stored"]["zoom"] == "1.1", state)
        expect(state["recent"] and state["recent"][0].startswith("UPPER.CSV"), state["recent"])
        # Applied at start: the 1100 px window is 1000 CSS pixels wide at 1.1.
        width = session.script("return window.innerWidth")
        expect(width == 1000, f"{width} CSS pixels wide")
        # The driver places its pointer in unzoomed pixels: the other checks run at zoom 1.
        keys(session, CONTROL, "0")
        session.wait_for("return localStorage.getItem('rowlark.zoom') === '1' && window.innerWidth === 1100")

    def recent_entry_shows_its_tooltip_and_opens():
        hover(session, ".recent-entry")
        session.wait_for("return document.querySelector('[role=tooltip]') !== null", 5)
        tip = session.script("return [...document.querySelectorAll('[role=tooltip] span')].map((s) => s.textContent)")
        expect(tip == ["UPPER.CSV", os.path.dirname(files["upper"])], tip)
        click(session, ".recent-entry")
        wait_text(session, "[data-testid=file-name]", "UPPER.CSV")
        expect(session.script("return document.querySelector('[role=tooltip]')") is None, "tooltip left behind")

    def a_loaded_table_in_both_themes():
        screenshot(session, options, "page-table-light.png")
        click(session, "button[title='Switch to dark mode']")
        expect(page_state(session)["theme"] == "dark", "theme not switched")
        screenshot(session, options, "page-table-dark.png")

    def an_edit_through_the_bridge_marks_the_document_dirty():
        # A freshly opened document has nothing to undo, so the probe changes nothing.
        need_commands(session, ("update_cell", {}), ("undo", {}))
        reply = call(session, "command", "update_cell", {"row": 0, "col": 1, "value": "edited"})
        expect(reply["ok"], reply)
        keys(session, CONTROL, "z")  # the page's undo step marks it dirty
        wait_text(session, "[data-testid=file-name]", "● UPPER.CSV")
        expect(session.script("return document.title") == "● UPPER.CSV — Rowlark", "title without the marker")
        session.wait_for("return !document.querySelector('.toolbar button[aria-label=Redo]').disabled")
        keys(session, CONTROL, "y")
        session.wait_for("""
          const [undo, redo] = ['Undo', 'Redo'].map((name) => document.querySelector(`.toolbar button[aria-label=${name}]`));
          return !undo.disabled && redo.disabled;
        """)

    def closing_while_dirty_asks_and_cancel_keeps_the_window():
        if not session.script("return document.title.startsWith('● ')"):
            raise Skip("no dirty document (the edit above was skipped)")
        x11.request_close(display, window)
        session.wait_for("return document.querySelector('[role=alertdialog]') !== null", 5)
        question = text_of(session, "[role=alertdialog] .question")
        expect(question.split() == "Do you want to save the changes you made to UPPER.CSV?".split(), question)
        focused = session.script("return document.activeElement.textContent")
        expect(focused == "Save", f"focus on {focused!r}")
        screenshot(session, options, "page-unsaved-dialog.png")
        click(session, "[role=alertdialog] button:nth-of-type(2)")  # Cancel
        session.wait_for("return document.querySelector('[role=alertdialog]') === null", 5)
        expect(not wait_exit(pid, 1), "the window closed after Cancel")

    def save_writes_the_file():
        need_commands(session, ("save_csv", {}))
        if not session.script("return document.title.startsWith('● ')"):
            raise Skip("no dirty document (the edit above was skipped)")
        keys(session, CONTROL, "s")
        wait_text(session, "[data-testid=file-name]", "UPPER.CSV")
        with open(files["upper"], "rb") as saved:
            expect(saved.read() == b"a,b,c\n1,edited,3\n4,5,6\n", "bytes on disk")

    def dont_save_closes_the_window():
        need_commands(session, ("update_cell", {}))
        reply = call(session, "command", "update_cell", {"row": 1, "col": 0, "value": "x"})
        expect(reply["ok"], reply)
        keys(session, CONTROL, "z")
        wait_text(session, "[data-testid=file-name]", "● UPPER.CSV")
        x11.request_close(display, window)
        session.wait_for("return document.querySelector('[role=alertdialog]') !== null", 5)
        try:
            click(session, "[role=alertdialog] .discard")
        except WebDriverError:
            pass  # the window may close before the click is answered
        expect(wait_exit(pid, 15), "program still running after Don't Save")
        with open(files["upper"], "rb") as kept:
            expect(kept.read() == b"a,b,c\n1,edited,3\n4,5,6\n", "Don't Save changed the file")

    try:
        for check in (preferences_survive_a_restart, recent_entry_shows_its_tooltip_and_opens,
                      a_loaded_table_in_both_themes, an_edit_through_the_bridge_marks_the_document_dirty,
                      closing_while_dirty_asks_and_cancel_keeps_the_window, save_writes_the_file,
                      dont_save_closes_the_window):
            checks.run(check.__name__, check)
    finally:
        session.delete()


def with_file(driver, options, checks, env, display, files):
    """A file named on the command line is opened and joins the recent files."""
    session, pid = start(driver, options.binary, [files["sample"]])
    window = visible_window(env, pid)

    def opens_the_file_named_on_the_command_line():
        wait_text(session, "[data-testid=file-name]", "sample.csv", 15)
        state = page_state(session)
        expect(state["title"] == "sample.csv — Rowlark" and not state["welcome"], state)
        expect((state["rows"], state["columns"]) == ("5 rows", "6 columns"), state)
        expect(state["buttons"]["Save ("] == "disabled" and state["buttons"]["Go to last row"] == "enabled",
               state["buttons"])
        expect([entry["name"] for entry in state["stored"]["recent"]][:2] == ["sample.csv", "UPPER.CSV"],
               state["stored"])

    def a_long_file_name_is_shortened_and_shown_whole_inside_the_window():
        x11.drop_files(display, window, ["file://" + files["long"]], 400, 300)
        name = os.path.basename(files["long"])
        wait_text(session, "[data-testid=file-name]", name[:23] + "…" + name[-16:])
        hover(session, "[data-testid=file-name]")
        session.wait_for("return document.querySelector('[role=tooltip]') !== null", 5)
        time.sleep(0.1)  # placed after the next frame
        tip = session.script("""
          const tip = document.querySelector('[role=tooltip]');
          return [tip.textContent.trim(), tip.getBoundingClientRect().right, tip.getBoundingClientRect().height,
                  window.innerWidth];
        """)
        expect(tip[0] == name, tip)
        expect(tip[1] <= tip[3] - 6 and tip[2] < 40, f"tooltip not kept inside on one line: {tip}")

    try:
        for check in (opens_the_file_named_on_the_command_line,
                      a_long_file_name_is_shortened_and_shown_whole_inside_the_window):
            checks.run(check.__name__, check)
        session.call("DELETE", "/window")
        wait_exit(pid, 15)
    finally:
        session.delete()


def groups(driver, options, checks, sandbox, display):
    files = {"sample": os.path.join(sandbox.root, "sample.csv"),
             "upper": os.path.join(sandbox.root, "tables", "UPPER.CSV"),
             "text": os.path.join(sandbox.root, "tables", "notes.txt"),
             "long": os.path.join(sandbox.root, "tables", "quarterly_revenue_by_region_and_product_line_2024.csv")}
    os.makedirs(os.path.dirname(files["upper"]))
    shutil.copyfile(options.sample, files["sample"])
    with open(files["upper"], "wb") as out:
        out.write(b"a,b,c\n1,2,3\n4,5,6\n")
    shutil.copyfile(files["upper"], files["long"])
    with open(files["text"], "w") as out:
        out.write("not a table\n")
    print("first start, no file:", flush=True)
    checks.run("first start", lambda: first_start(driver, options, checks, sandbox.env, display.display, files))
    print("second start, no file:", flush=True)
    checks.run("second start",
               lambda: second_start(driver, options, checks, sandbox.env, display.display, files))
    print("third start, a file on the command line:", flush=True)
    checks.run("third start", lambda: with_file(driver, options, checks, sandbox.env, display.display, files))

    def local_storage_is_kept_under_the_users_data_folder():
        folder = os.path.join(sandbox.root, "data", "io.rowlark.Rowlark", "localstorage")
        kept = os.listdir(folder) if os.path.isdir(folder) else []
        expect(any(name.startswith("rowlark_localhost") for name in kept), f"{folder}: {kept}")

    checks.run(local_storage_is_kept_under_the_users_data_folder.__name__,
               local_storage_is_kept_under_the_users_data_folder)


if __name__ == "__main__":
    sys.exit(run_in_window("page e2e", "webdriver-page.log", groups, {"--sample": {"required": True}}))
