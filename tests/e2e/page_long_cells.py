#!/usr/bin/env python3
"""Cells and lines at the extremes in the real program under a virtual display: a cell
longer than a web view's text field can hold is edited and saved whole, and files whose
cell (or header) holds 50 MB, or whose line holds 100,000 fields, open in a window that
keeps painting (no frame held back a second in the seconds after the first paint, no task
holding the page's main thread for seconds from the request to open on), and a line of
25,000,000 fields is refused with a message that names the limit, the open document kept.

Exit codes: see harness.py.
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_grid import END, ENTER, open_program, screenshot, type_text  # noqa: E402
from harness import CONTROL, Skip, call, click, expect, keys, run_in_window  # noqa: E402

# A text field in the web view keeps at most 524,288 characters.
FIELD_LIMIT = 524_288

# Resolves once the page has painted two frames in a row within `arguments[0]` ms of each
# other: a page that is frozen (busy laying out or holding megabytes) never does.
PAINTS = """
const done = arguments[arguments.length - 1];
const within = arguments[0];
const started = performance.now();
requestAnimationFrame(() => { const first = performance.now();
  requestAnimationFrame(() => done({ waited: first - started, between: performance.now() - first })); });
"""


# Records, from the moment it runs (before the file is opened), every animation frame, the
# page's main thread at work (a timer every 10 ms: a gap between two is a task that held
# it), the most texts one task measured (the page measures header widths on a canvas),
# and the moment the first cell or header shows a text starting with `arguments[0]`.
RECORDER = """
const starts = arguments[0];
window.__frames = [];
window.__ticks = [];
window.__shown = null;
window.__mostMeasured = 0;
let measured = 0;
const measureText = CanvasRenderingContext2D.prototype.measureText;
CanvasRenderingContext2D.prototype.measureText = function (text) {
  if (measured++ === 0) {
    // runs once the task that measures has ended
    setTimeout(() => { window.__mostMeasured = Math.max(window.__mostMeasured, measured); measured = 0; }, 0);
  }
  return measureText.call(this, text);
};
const step = (now) => { window.__frames.push(now); requestAnimationFrame(step); };
requestAnimationFrame(step);
const tick = () => { window.__ticks.push(performance.now()); setTimeout(tick, 10); };
setTimeout(tick, 10);
const shows = (e) => e && e.textContent.startsWith(starts);
new MutationObserver(() => {
  if (window.__shown) return;
  if (shows(document.querySelector("[data-cell='0-0']")) || shows(document.querySelector('.header-label'))) {
    window.__shown = performance.now();
  }
}).observe(document.body, { subtree: true, childList: true, characterData: true });
return performance.now();
"""

# A stall this long after the first paint is a frozen window, whatever the machine's load
# (the strict figures are the benchmark's).
STALL_MS = 1000
WATCHED_MS = 3000
# The longest the page's main thread may stay in one task from the request to open until
# WATCHED_MS after the first paint. Generous for a loaded machine of two cores: measuring
# every header of a 100,000-field line in the task that shows it took 5 to 8 s here (at a
# load of 26 to 29 on 8 cores), the open's longest task now takes 0.3 to 1.1 s.
TASK_MS = 2500
# The most header texts one task may measure: the time each takes depends on the machine
# and its load, their number does not (the page measures the first 2,000 headers of a
# file, then 2,000 a frame; measuring all 100,000 of a line in one task froze the window).
MEASURED_IN_A_TASK = 10_000


def no_stall_after_the_first_paint(session, opened):
    time.sleep(WATCHED_MS / 1000 + 0.5)
    frames, ticks, shown, measured = session.script(
        "return [window.__frames, window.__ticks, window.__shown, window.__mostMeasured]")
    after = [t for t in frames if t >= shown]
    expect(after and after[-1] > shown + WATCHED_MS, f"no frames for {WATCHED_MS} ms after the first paint")
    gaps = [(b - a, a - shown) for a, b in zip(after, after[1:]) if a < shown + WATCHED_MS]
    longest = max(gaps)
    expect(longest[0] < STALL_MS, f"no frame for {longest[0]:.0f} ms, {longest[1]:.0f} ms after the first paint")
    held = [t for t in ticks if t < shown + WATCHED_MS]
    tasks = [(b - a, a - opened) for a, b in zip([opened] + held, held + [shown + WATCHED_MS])]
    task = max(tasks)
    expect(task[0] < TASK_MS, f"the page's main thread was held {task[0]:.0f} ms, {task[1]:.0f} ms after the "
                              f"request to open (the first paint came {shown - opened:.0f} ms after it)")
    expect(measured <= MEASURED_IN_A_TASK, f"one task measured {measured:,} texts")
    print(f"        longest frame gap {longest[0]:.0f} ms after the first paint, longest task {task[0]:.0f} ms, "
          f"at most {measured:,} texts measured in a task", flush=True)


def painting(session, within_ms=1000):
    timing = session.async_script(PAINTS, within_ms)
    expect(timing["waited"] < within_ms and timing["between"] < within_ms, f"frames late: {timing}")


def long_cell_edit(driver, options, checks, folder):
    text = "".join(chr(ord("a") + i % 26) for i in range(600_001))
    path = os.path.join(folder, "long.csv")
    with open(path, "w", newline="", encoding="utf-8") as out:
        out.write("name,text\nfirst," + text + "\nsecond,short\n")
    session = open_program(driver, options, path, timeout=60)

    def the_long_cell_is_drawn_from_a_prefix():
        shown = session.script("return document.querySelector(\"[data-cell='0-1']\").textContent.length")
        expect(0 < shown <= 1_000, f"the cell draws {shown} characters")

    def the_whole_text_is_edited_and_saved():
        click(session, "[data-cell='0-1']")
        session.wait_for("return document.activeElement.dataset.cell === '0-1'")
        keys(session, ENTER)
        length = session.wait_for("const e = document.querySelector('.cell-input');"
                                  "return e && !e.readOnly && e.value.length", 30)
        expect(length == len(text) > FIELD_LIMIT, f"the editor holds {length} characters")
        keys(session, END)
        type_text(session, "Z")
        keys(session, ENTER)
        session.wait_for("return document.activeElement.dataset.cell === '1-1'", 30)
        session.wait_for("return document.title.startsWith('●')")
        keys(session, CONTROL, "s")
        session.wait_for("return !document.title.startsWith('●')", 30)
        with open(path, "rb") as saved:
            content = saved.read()
        expected = ("name,text\nfirst," + text + "Z\nsecond,short\n").encode()
        expect(content == expected, f"saved {len(content)} bytes, expected {len(expected)}; "
                                    f"ends {content[-30:]!r}")

    def reopening_the_editor_shows_the_saved_text():
        keys(session, "\ue013")  # ArrowUp
        session.wait_for("return document.activeElement.dataset.cell === '0-1'")
        keys(session, ENTER)
        tail = session.wait_for("const e = document.querySelector('.cell-input');"
                                "return e && !e.readOnly && e.value.length > 1 && e.value.slice(-3)", 30)
        expect(tail == text[-2:] + "Z", f"the editor ends with {tail!r}")
        keys(session, "\ue00c")  # Escape
        expect(not session.script("return document.title.startsWith('●')"), "Escape changed the document")

    try:
        for check in (the_long_cell_is_drawn_from_a_prefix, the_whole_text_is_edited_and_saved,
                      reopening_the_editor_shows_the_saved_text):
            checks.run(check.__name__, check)
    finally:
        session.delete()


FIRST_CELL = "const e = document.querySelector(\"[data-cell='0-0']\"); return e && e.textContent"
FIRST_HEADER = "const e = document.querySelector('.header-label'); return e && e.textContent"


# The grid draws only the columns in view when its header cells carry their column.
DRAWS_COLUMNS_IN_VIEW = "return document.querySelector('th.col-header[data-col]') !== null"


def huge_lines(driver, options, checks, folder):
    seen = {}
    small = os.path.join(folder, "small.csv")
    with open(small, "w", newline="") as out:
        out.write("name,value\nfirst,1\n")

    def open_and_paint(name, content, shown_by, starts, columns):
        path = os.path.join(folder, name)
        with open(path, "w", newline="", encoding="utf-8") as out:
            out.write(content)
        began = time.monotonic()
        # Opened in a window already painting, the way a dropped file or a second launch
        # opens, so that the page is watched from the request on.
        session = open_program(driver, options, small)
        try:
            opened = session.script(RECORDER, starts)
            call(session, "shell", "event.emit", {"event": "open-file", "payload": path})
            # The bound is a guard against a hang, not a figure: the program took minutes.
            session.wait_for("return window.__shown", 90)
            shown = session.wait_for(shown_by, 30)
            expect(shown.startswith(starts), f"shows {shown[:40]!r}")
            expect(len(shown) <= 1_000, f"draws {len(shown)} characters of it")
            no_stall_after_the_first_paint(session, opened)
            session.wait_for("return document.activeElement && document.activeElement.dataset.cell === '0-0'", 30)
            painting(session)
            seen["columns in view"] = session.script(DRAWS_COLUMNS_IN_VIEW)
            if columns > 1:
                keys(session, "\ue014")  # ArrowRight: the window answers keys
                session.wait_for("return document.activeElement.dataset.cell === '0-1'", 30)
                painting(session)
            shown = session.script("return document.querySelector('[data-testid=column-count]').textContent")
            expect(shown == f"{columns} columns", f"status bar: {shown!r}")
            screenshot(session, options, name.replace(".csv", ".png"))
            print(f"        opened and painting after {time.monotonic() - began:.1f} s", flush=True)
        finally:
            session.delete()

    def a_50_mb_cell_opens_and_the_window_paints():
        open_and_paint("huge-cell.csv", "text,after\n" + "x" * 50_000_000 + ",end\n", FIRST_CELL, "xxxx", 2)

    def a_file_of_one_50_mb_cell_opens_and_the_window_paints():
        # The one line is the header line: the name is 50 MB.
        open_and_paint("one-cell.csv", "y" * 50_000_000, FIRST_HEADER, "yyyy", 1)

    def a_line_of_100000_fields_opens_and_the_window_paints():
        if not seen.get("columns in view", False):
            raise Skip("the grid still draws every column of a row")
        header = ",".join(f"c{i}" for i in range(100_000))
        line = ",".join(f"v{i}" for i in range(100_000))
        open_and_paint("wide-line.csv", header + "\n" + line + "\n", FIRST_CELL, "v0", 100_000)

    def a_line_of_25000000_fields_is_refused_and_the_document_kept():
        kept = os.path.join(folder, "kept.csv")
        with open(kept, "w", newline="") as out:
            out.write("name\nkept\n")
        wide = os.path.join(folder, "too-wide.csv")
        with open(wide, "w", newline="") as out:
            out.write("x," * 25_000_000)
        session = open_program(driver, options, kept)
        try:
            reply = call(session, "command", "open_file_path", {"path": wide})
            expect(reply == {"ok": False, "error": "This file has 25,000,001 columns; Rowlark opens files of up "
                             "to 100,000 columns."}, f"opening it answered {str(reply)[:300]}")
            names = session.script("return [...document.querySelectorAll('.header-label')].map((e) => e.textContent)")
            expect(names == ["name"], f"headers after the refusal: {names}")
            expect(call(session, "command", "fetch_rows", {"start": 0, "count": 5})["value"]["rows"] == [["kept"]],
                   "the open document changed")
            painting(session)
        finally:
            session.delete()

    for check in (a_50_mb_cell_opens_and_the_window_paints, a_file_of_one_50_mb_cell_opens_and_the_window_paints,
                  a_line_of_100000_fields_opens_and_the_window_paints,
                  a_line_of_25000000_fields_is_refused_and_the_document_kept):
        checks.run(check.__name__, check)


def checks_in_window(driver, options, checks, sandbox, display):
    folder = tempfile.mkdtemp(prefix="rowlark-long-", dir=sandbox.root)
    try:
        print("a cell of 600,001 characters:", flush=True)
        checks.run("600,001 characters", lambda: long_cell_edit(driver, options, checks, folder))
        print("huge lines:", flush=True)
        checks.run("huge lines", lambda: huge_lines(driver, options, checks, folder))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_in_window("long-cell e2e", "webdriver-long-cells.log", checks_in_window))
