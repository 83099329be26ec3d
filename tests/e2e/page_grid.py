#!/usr/bin/env python3
"""The grid in the real program under a virtual display, driven by WebKitWebDriver: rows of
a 100,000-row file at the middle and the end, the keys of a cell, editing and saving,
sorting, a filter, the clipboard, a column drag, deleting a row and undoing it from the
toast, and the last row of a 10,000,000-row file (exit codes: see harness.py; a check is
skipped while an engine command it needs is missing).
"""

import csv
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (CONTROL, ELEMENT, SHIFT, Skip, call, click, expect, find, keys,  # noqa: E402
                     run_in_window, start)

ENTER, ESCAPE, TAB, END = "\ue007", "\ue00c", "\ue004", "\ue010"
PAGE_UP, PAGE_DOWN = "\ue00e", "\ue00f"
UP, DOWN, RIGHT = "\ue013", "\ue015", "\ue014"

# The drawn body rows: view row, row-number text, cell texts, and whether the row shows
# between the sticky header and the scroller's bottom edge.
DRAWN_ROWS = """
const outer = document.querySelector('.grid-outer');
const top = outer.getBoundingClientRect().top + document.querySelector('.grid thead tr').offsetHeight;
const bottom = outer.getBoundingClientRect().top + outer.clientHeight;
return [...outer.querySelectorAll('tbody tr')].filter((tr) => tr.querySelector('.row-num')).map((tr) => {
  const cells = [...tr.querySelectorAll('td.cell')];
  const box = tr.getBoundingClientRect();
  return { view: Number(cells[0].dataset.cell.split('-')[0]), number: tr.querySelector('.row-num-text').textContent,
           cells: cells.map((td) => td.textContent), shown: box.top >= top - 1 && box.bottom <= bottom + 1 };
});
"""

SCROLL_TO = "const o = document.querySelector('.grid-outer'); o.scrollTop = arguments[0]; return o.scrollTop;"

SMALL_TABLE = """name,city,qty
pear,Oslo,3
apple,Rome,10
fig,Oslo,7
kiwi,Lima,1
banana,Rome,4
cherry,Oslo,12
date,Lima,5
elder,Rome,2
"""


def read_table(path):
    with open(path, newline="", encoding="utf-8") as source:
        return list(csv.reader(source))


def drawn(session):
    return session.script(DRAWN_ROWS)


def cell_text(session, row, col):
    return session.script("const e = document.querySelector(`[data-cell='${arguments[0]}-${arguments[1]}']`);"
                          "return e && e.textContent", row, col)


def wait_loaded(session, row, timeout=15):
    """Waits until view row `row` is drawn with the cells of its fetched chunk."""
    session.wait_for(f"const e = document.querySelector(\"[data-cell='{row}-0']\"); return e && e.textContent !== ''",
                     timeout)


def pointer(session, *steps):
    """Mouse actions: ("move", css or None, dx, dy), ("down",), ("up",), ("pause", ms)."""
    actions = []
    for step in steps:
        if step[0] == "move":
            _, css, dx, dy = step
            origin = {ELEMENT: find(session, css)} if css else "pointer"
            actions.append({"type": "pointerMove", "duration": 50, "origin": origin, "x": dx, "y": dy})
        elif step[0] == "pause":
            actions.append({"type": "pause", "duration": step[1]})
        else:
            actions.append({"type": f"pointer{step[0].capitalize()}", "button": 0})
    session.call("POST", "/actions", {"actions": [
        {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": actions}]})


def type_text(session, text):
    session.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        action for char in text for action in ({"type": "keyDown", "value": char}, {"type": "keyUp", "value": char})]}]})


def focused_cell(session):
    return session.script("return document.activeElement && document.activeElement.dataset.cell || null")


def shortcuts_shown(session):
    return session.script("return document.querySelector('[role=dialog][aria-modal=true]') !== null")


def screenshot(session, options, name):
    path = os.path.join(options.artifacts, name)
    session.screenshot(path)
    print(f"        screenshot: {path}", flush=True)


def open_program(driver, options, path, timeout=20):
    session, _ = start(driver, options.binary, [path])
    session.wait_for("return document.querySelector('[data-cell]') !== null", timeout)
    # the first cell takes the focus 16 ms after the rows arrive
    session.wait_for("return document.activeElement && document.activeElement.dataset.cell === '0-0'")
    return session


def large_file(driver, options, checks, path):
    table = read_table(path)
    header, rows = table[0], table[1:]
    session = open_program(driver, options, path)

    def expect_rows_of_the_file(lines):
        for line in lines:
            expected = rows[line["view"]]
            expect(line["number"] == str(line["view"] + 1), f"row number of view row {line['view']}: {line}")
            expect(line["cells"] == expected, f"view row {line['view']}: {line['cells']} != {expected}")

    def rows_are_28px_under_a_header_of_the_files_names():
        names = session.script("return [...document.querySelectorAll('.header-label')].map((e) => e.textContent)")
        expect(names == header, f"headers {names}")
        heights = session.script("return [...document.querySelectorAll('.grid-outer tbody tr')]"
                                 ".filter((tr) => tr.querySelector('.row-num')).map((tr) => tr.getBoundingClientRect().height)")
        expect(set(heights) == {28}, f"row heights {set(heights)}")

    def the_middle_shows_the_files_rows():
        session.script(SCROLL_TO, 50_000 * 28)
        wait_loaded(session, 50_000)
        lines = drawn(session)
        shown = [line["view"] for line in lines if line["shown"]]
        expect(shown and shown[0] == 50_000, f"rows shown from {shown[:3]}")
        expect_rows_of_the_file(lines)
        screenshot(session, options, "grid-middle.png")

    def the_end_shows_the_last_rows():
        session.script(SCROLL_TO, 10**9)
        wait_loaded(session, 99_999)
        lines = drawn(session)
        expect(lines[-1]["view"] == 99_999 and lines[-1]["shown"], f"last row drawn: {lines[-1]}")
        expect_rows_of_the_file(lines)

    def the_keyboard_moves_the_cursor_and_go_to_first_row_returns():
        click(session, "[data-cell='99990-1']")
        keys(session, DOWN)
        keys(session, SHIFT, TAB)
        session.wait_for("return document.activeElement.dataset.cell === '99991-0'")
        keys(session, CONTROL, "\ue011")  # Home
        session.wait_for("return document.activeElement.dataset.cell === '0-0'")
        expect(drawn(session)[0]["view"] == 0, "not back at the top")

    def a_question_mark_typed_on_a_cell_goes_into_its_editor_only():
        keys(session, "?")
        value = session.wait_for("const e = document.querySelector('.cell-input'); return e && e.value")
        expect(value == "?", f"editor holds {value!r}")
        time.sleep(0.2)
        expect(not shortcuts_shown(session), "the shortcuts dialog opened over the editor")
        keys(session, ESCAPE)
        session.wait_for("return document.querySelector('.cell-input') === null")
        expect(focused_cell(session) == "0-0", "the cell did not take the focus back")
        expect(cell_text(session, 0, 0) == rows[0][0], "Escape kept the typed text")
        # elsewhere "?" still opens the shortcuts
        session.script("document.activeElement.blur()")
        keys(session, "?")
        session.wait_for("return document.querySelector('[role=dialog][aria-modal=true]') !== null", 5)
        keys(session, ESCAPE)
        session.wait_for("return document.querySelector('[role=dialog][aria-modal=true]') === null", 5)

    def typing_at_once_after_a_click_stays_in_the_editor():
        # the click, then three characters within a few milliseconds
        box = session.script("return document.querySelector(\"[data-cell='3-1']\").getBoundingClientRect().toJSON()")
        session.call("POST", "/actions", {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerMove", "duration": 0, "x": int(box["x"] + 10), "y": int(box["y"] + 10)},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]},
            {"type": "key", "id": "keyboard", "actions": [{"type": "pause", "duration": 0}] * 3 + [
                action for char in "abc" for action in ({"type": "keyDown", "value": char}, {"type": "keyUp", "value": char})]}]})
        time.sleep(0.3)
        value = session.script("const e = document.querySelector('.cell-input'); return e && e.value")
        expect(value == "abc", f"the editor holds {value!r}")
        expect(not session.script("return document.title.startsWith('●')"), "something was committed")
        keys(session, ESCAPE)
        expect(cell_text(session, 3, 1) == rows[3][1], "Escape kept the typed text")
        keys(session, CONTROL, "\ue011")  # Home: row 0, the cursor's column
        session.wait_for("return document.activeElement.dataset.cell === '0-1'")
        keys(session, "\ue012")  # ArrowLeft
        session.wait_for("return document.activeElement.dataset.cell === '0-0'")

    def an_edit_whose_row_scrolls_out_of_the_window_is_committed():
        click(session, "[data-cell='0-1']")
        session.wait_for("return document.activeElement.dataset.cell === '0-1'")
        keys(session, "a")
        type_text(session, "bc")
        session.wait_for("const e = document.querySelector('.cell-input'); return e && e.value === 'abc'")
        session.script(SCROLL_TO, 2_000 * 28)
        session.wait_for("return document.querySelector('.cell-input') === null")
        session.script(SCROLL_TO, 0)
        session.wait_for("const e = document.querySelector(\"[data-cell='0-1']\"); return e && e.textContent === 'abc'")
        expect(session.script("return document.title.startsWith('●')"), "the commit did not mark the document changed")

    try:
        for check in (rows_are_28px_under_a_header_of_the_files_names, the_middle_shows_the_files_rows,
                      the_end_shows_the_last_rows, the_keyboard_moves_the_cursor_and_go_to_first_row_returns,
                      typing_at_once_after_a_click_stays_in_the_editor,
                      a_question_mark_typed_on_a_cell_goes_into_its_editor_only,
                      an_edit_whose_row_scrolls_out_of_the_window_is_committed):
            checks.run(check.__name__, check)
    finally:
        session.delete()


# Commands the checks need, each with arguments that change nothing; `undo` has none, so
# the probes run while the document is fresh and there is nothing to undo.
PROBES = ["update_cell", "save_csv", "sort_column", "set_filter", "clear_filter", "copy_range", "paste_range",
          "reorder_column", "delete_row", "undo"]


def missing_commands(session):
    missing = set()
    for name in PROBES:
        reply = call(session, "command", name, {})
        if not reply["ok"] and reply["error"] == f"Command {name} not found":
            missing.add(name)
    return missing


def small_file(driver, options, checks, workdir, name, group):
    """A fresh copy of the small table for each group of checks."""
    path = os.path.join(workdir, name)
    with open(path, "w", newline="") as out:
        out.write(SMALL_TABLE)
    session = open_program(driver, options, path)
    missing = missing_commands(session)

    def need(*names):
        absent = [name for name in names if name in missing]
        if absent:
            raise Skip(f"the engine does not answer {', '.join(absent)} yet")

    try:
        for check in group(session, path, need):
            checks.run(check.__name__, check)
    finally:
        session.delete()


def column(session, col):
    return session.script("return [...document.querySelectorAll(`td[data-cell$='-${arguments[0]}']`)]"
                          ".map((e) => e.textContent)", col)


def row_numbers(session):
    return [line["number"] for line in drawn(session)]


def edits(session, path, need):
    def an_edited_cell_is_saved():
        need("update_cell", "save_csv")
        keys(session, "X")
        type_text(session, "yz")
        keys(session, ENTER)
        session.wait_for("return document.activeElement.dataset.cell === '1-0'")
        expect(cell_text(session, 0, 0) == "Xyz", "the edit is not shown")
        session.wait_for("return document.title.startsWith('●')")
        keys(session, CONTROL, "s")
        session.wait_for("return !document.title.startsWith('●')")
        saved = read_table(path)
        expect(saved[1] == ["Xyz", "Oslo", "3"] and saved[2] == ["apple", "Rome", "10"], f"saved {saved[:3]}")

    def an_open_editor_is_committed_when_a_header_is_pressed():
        need("update_cell", "sort_column")
        values = column(session, 0)
        values[2] = "Aardvark"
        click(session, "[data-cell='2-0']")
        session.wait_for("return document.activeElement.dataset.cell === '2-0'")
        keys(session, "A")
        type_text(session, "ardvark")
        pointer(session, ("move", ".col-header:nth-of-type(2) .header-label", 0, 0), ("pause", 100),
                ("move", ".col-header:nth-of-type(2) .sort-btn", 0, 0), ("down",), ("up",))
        session.wait_for("return document.querySelector(\"[data-cell='0-0']\").textContent === 'Aardvark'")
        expect(column(session, 0) == sorted(values, key=str.lower), f"sorted {column(session, 0)}")

    def sorting_twice_sorts_ascending_then_descending():
        need("sort_column")
        ascending = sorted(column(session, 0), key=str.lower)
        # another column first, so that this one starts ascending again
        session.script("document.querySelectorAll('.sort-btn')[1].click()")
        # one sort answered before the next: a busy machine must not make the two overlap
        session.wait_for("return document.querySelectorAll('.sort-btn')[1].title.startsWith('Sorted A→Z')")
        session.script("document.querySelectorAll('.sort-btn')[0].click()")
        session.wait_for("return document.querySelectorAll('.sort-btn')[0].title.startsWith('Sorted A→Z')")
        session.wait_for(f"return document.querySelector(\"[data-cell='0-0']\").textContent === {ascending[0]!r}")
        expect(column(session, 0) == ascending, f"ascending {column(session, 0)}")
        title = session.script("return document.querySelectorAll('.sort-btn')[0].title")
        expect(title == "Sorted A→Z (click for Z→A)", title)
        session.script("document.querySelectorAll('.sort-btn')[0].click()")
        session.wait_for(f"return document.querySelector(\"[data-cell='0-0']\").textContent === {ascending[-1]!r}")
        expect(column(session, 0) == ascending[::-1], f"descending {column(session, 0)}")

    return (an_edited_cell_is_saved, an_open_editor_is_committed_when_a_header_is_pressed,
            sorting_twice_sorts_ascending_then_descending)


def filters_and_clipboard(session, path, need):
    def a_contains_filter_shows_the_stored_row_numbers():
        need("set_filter")
        session.script("document.querySelectorAll('.filter-btn')[1].click()")
        session.wait_for("return document.querySelector('.filter-popup') !== null")
        click(session, ".fp-input")
        type_text(session, "os")
        keys(session, ENTER)
        session.wait_for("return document.querySelector('.filter-popup') === null")
        session.wait_for("return document.querySelectorAll('.row-num').length === 3")
        expect(row_numbers(session) == ["1", "3", "6"], f"row numbers {row_numbers(session)}")
        expect(column(session, 0) == ["pear", "fig", "cherry"], f"rows {column(session, 0)}")
        status = session.script("return document.querySelector('[data-testid=row-count]').textContent")
        expect("3" in status, f"status shows {status!r}")
        need("clear_filter")
        session.script("document.querySelectorAll('.filter-btn')[1].click()")
        session.wait_for("return document.querySelector('.fp-clear') !== null")
        click(session, ".fp-clear")
        session.wait_for("return document.querySelectorAll('.row-num').length === 8")

    def a_3x2_block_is_copied_and_pasted_through_the_system_clipboard():
        need("copy_range", "paste_range")
        click(session, "[data-cell='1-0']")
        keys(session, SHIFT, DOWN)
        keys(session, SHIFT, DOWN)
        keys(session, SHIFT, RIGHT)
        keys(session, CONTROL, "c")
        session.wait_for("return document.querySelector('[data-testid=status]').textContent.includes('Copied 3×2')")
        clipboard = call(session, "shell", "clipboard.read_text")
        expect(clipboard == {"ok": True, "value": "apple\tRome\r\nfig\tOslo\r\nkiwi\tLima"}, clipboard)
        click(session, "[data-cell='5-1']")
        keys(session, CONTROL, "v")
        session.wait_for("return document.querySelector('[data-testid=status]').textContent.includes('Pasted 3×2')")
        block = [[cell_text(session, row, col) for col in (1, 2)] for row in (5, 6, 7)]
        expect(block == [["apple", "Rome"], ["fig", "Oslo"], ["kiwi", "Lima"]], f"pasted {block}")
        expect(cell_text(session, 5, 0) == "cherry", "the paste reached column 0")

    return (a_contains_filter_shows_the_stored_row_numbers,
            a_3x2_block_is_copied_and_pasted_through_the_system_clipboard)


def structure(session, path, need):
    def a_column_dragged_to_the_end_moves_there():
        need("reorder_column")
        width = session.script("return document.querySelectorAll('.col-header')[2].getBoundingClientRect().width")
        pointer(session, ("move", ".col-header:nth-of-type(2) .header-label", 0, 0), ("down",),
                ("move", None, 40, 0), ("move", ".col-header:nth-of-type(4) .header-label", int(width // 2), 0),
                ("pause", 100), ("up",))
        session.wait_for("return document.querySelector('.header-label').textContent === 'city'")
        names = session.script("return [...document.querySelectorAll('.header-label')].map((e) => e.textContent)")
        expect(names == ["city", "qty", "name"], f"headers {names}")
        expect([cell_text(session, 0, col) for col in range(3)] == ["Oslo", "3", "pear"], "cells did not move")
        expect(session.script("return ![...document.querySelectorAll('style')].some((s) => s.textContent.includes('grabbing'))"),
               "the drag's cursor rule stayed")

    def a_deleted_row_comes_back_with_the_toasts_undo():
        need("delete_row", "undo")
        name = session.script("return [...document.querySelectorAll('.header-label')].map((e) => e.textContent)").index("name")
        pointer(session, ("move", "tbody tr:nth-of-type(3) .row-num", 0, 0), ("pause", 100), ("down",), ("up",))
        session.wait_for("return document.querySelectorAll('.row-num').length === 7")
        toast = session.wait_for("const t = document.querySelector('[role=alert]'); return t && t.textContent")
        expect("Row 3 deleted" in toast, f"toast {toast!r}")
        expect(cell_text(session, 2, name) == "kiwi", f"row 3 still shown: {cell_text(session, 2, name)}")
        session.script("[...document.querySelectorAll('[role=alert] button')].find((b) => /undo/i.test(b.textContent)).click()")
        session.wait_for("return document.querySelectorAll('.row-num').length === 8")
        expect(cell_text(session, 2, name) == "fig", f"row 3 after the undo: {cell_text(session, 2, name)}")

    def a_redo_with_nothing_left_shows_the_engines_text_in_the_status_bar():
        need("delete_row", "undo")
        # the deletion the toast took back is made again; then nothing is left to redo
        keys(session, CONTROL, "y")
        session.wait_for("return document.querySelectorAll('.row-num').length === 7")
        keys(session, CONTROL, "y")
        session.wait_for("const s = document.querySelector('[data-testid=status]');"
                         "return s && s.textContent === '⚠ Nothing to redo'")
        expect(len(row_numbers(session)) == 7, f"rows after the refused redo: {row_numbers(session)}")

    return (a_column_dragged_to_the_end_moves_there, a_deleted_row_comes_back_with_the_toasts_undo,
            a_redo_with_nothing_left_shows_the_engines_text_in_the_status_bar)


def ten_million_rows(driver, options, checks, path):
    session = open_program(driver, options, path, timeout=120)

    def ids_match_row_numbers(lines):
        for line in lines:
            expect(line["cells"][0] == line["number"] == str(line["view"] + 1), f"row {line}")

    def go_to_last_row_reaches_the_last_row():
        click(session, "[title^='Go to last row']")
        session.wait_for("return document.activeElement && document.activeElement.dataset.cell === '9999999-0'")
        wait_loaded(session, 9_999_999)
        lines = drawn(session)
        expect(lines[-1]["view"] == 9_999_999 and lines[-1]["shown"], f"last row {lines[-1]}")
        ids_match_row_numbers(lines)
        screenshot(session, options, "grid-10m-end.png")

    def the_keyboard_and_the_wheel_step_through_neighbouring_rows():
        keys(session, UP)
        keys(session, UP)
        session.wait_for("return document.activeElement.dataset.cell === '9999997-0'")
        before = drawn(session)[0]["view"]
        try:
            session.call("POST", "/actions", {"actions": [{"type": "wheel", "id": "wheel", "actions": [
                {"type": "scroll", "x": 400, "y": 300, "deltaX": 0, "deltaY": -280, "duration": 0}]}]})
        except Exception as failure:  # a driver without wheel actions
            raise Skip(f"the driver has no wheel actions: {failure}") from None
        session.wait_for(f"return document.querySelector('.grid-outer tbody tr .row-num') && "
                         f"Number(document.querySelector('[data-cell]').dataset.cell.split('-')[0]) < {before}")
        after = drawn(session)[0]["view"]
        expect(0 < before - after <= 40, f"a wheel turn of 280 px moved from row {before} to {after}")

    def page_keys_step_by_one_page_of_rows():
        # the body's whole rows under the sticky header, not the scroller's share of 10 M rows
        page = session.script("const o = document.querySelector('.grid-outer');"
                              "return Math.floor((o.clientHeight - document.querySelector('.grid thead tr').offsetHeight) / 28)")
        start = int(session.script("return document.activeElement.dataset.cell").split("-")[0])
        for key, row in ((PAGE_UP, start - page), (PAGE_UP, start - 2 * page), (PAGE_DOWN, start - page)):
            keys(session, key)
            session.wait_for(f"return document.activeElement && document.activeElement.dataset.cell === '{row}-0'")
        wait_loaded(session, start - page)
        lines = drawn(session)
        expect(any(line["view"] == start - page and line["shown"] for line in lines), f"row {start - page} not in view")
        ids_match_row_numbers([line for line in lines if line["cells"][0] != ""])

    def the_scroll_bar_reaches_the_middle_with_the_right_rows():
        height = session.script("const o = document.querySelector('.grid-outer'); return o.scrollHeight - o.clientHeight")
        session.script(SCROLL_TO, height // 2)
        session.wait_for("const r = document.querySelector('[data-cell]'); "
                         "const row = r && Number(r.dataset.cell.split('-')[0]); return row > 4000000 && row < 6000000")
        first = drawn(session)[0]["view"]
        wait_loaded(session, first + 10)
        lines = drawn(session)
        expect(4_900_000 < lines[10]["view"] < 5_100_000, f"middle of the scroll bar shows row {lines[10]['view']}")
        ids_match_row_numbers([line for line in lines if line["cells"][0] != ""])

    def the_last_rows_are_painted_at_zoom_3():
        # The web view stops painting content laid out past about 2^24 device px.
        if not shutil.which("convert"):
            raise Skip("ImageMagick's convert is not installed")
        call(session, "shell", "webview.set_zoom", {"value": 3})
        try:
            session.wait_for("return document.querySelector('.grid-outer').clientHeight < 300")
            keys(session, UP)
            session.wait_for("return document.activeElement.dataset.cell !== '9999999-0'")
            keys(session, CONTROL, END)
            session.wait_for("return document.activeElement && document.activeElement.dataset.cell === '9999999-0'")
            wait_loaded(session, 9_999_999)
            time.sleep(0.5)
            box = session.script("return document.querySelector(\"[data-cell='9999999-1']\").getBoundingClientRect().toJSON()")
            path = os.path.join(options.artifacts, "grid-10m-zoom3.png")
            session.screenshot(path)
            # the name cell of the last row: painted text has many shades, an unpainted cell one or two
            crop = f"{int(box['width'] * 3) - 6}x{int(box['height'] * 3) - 6}+{int(box['x'] * 3) + 3}+{int(box['y'] * 3) + 3}"
            colours = subprocess.run(["convert", path, "-crop", crop, "-format", "%k", "info:"], capture_output=True,
                                     text=True, check=True).stdout
            expect(int(colours) > 8, f"the last row's cell is not painted ({colours} colours in {crop})")
        finally:
            call(session, "shell", "webview.set_zoom", {"value": 1})

    try:
        for check in (go_to_last_row_reaches_the_last_row, the_keyboard_and_the_wheel_step_through_neighbouring_rows,
                      page_keys_step_by_one_page_of_rows, the_scroll_bar_reaches_the_middle_with_the_right_rows,
                      the_last_rows_are_painted_at_zoom_3):
            checks.run(check.__name__, check)
    finally:
        session.delete()


WIDE_COLUMNS, WIDE_ROWS = 2_000, 200

# The cell under a point of the window and the header label above it, for checking that
# drawn cells stand under their own column's header.
CELL_AT = """
const [x, y] = arguments;
const outer = document.querySelector('.grid-outer');
const cell = document.elementFromPoint(x, y)?.closest('td[data-cell]');
const header = document.elementFromPoint(x, outer.getBoundingClientRect().top + 10)?.closest('.col-header');
return { cell: cell ? cell.dataset.cell : null, text: cell ? cell.textContent : null,
         header: header ? header.querySelector('.header-label').textContent : null };
"""

SCROLL_ACROSS = "const o = document.querySelector('.grid-outer'); o.scrollLeft = arguments[0]; return o.scrollLeft;"

# Whether the body shows a cell at the middle of the scroller (its columns drawn after a scroll).
MIDDLE_DRAWN = """
const box = document.querySelector('.grid-outer').getBoundingClientRect();
return document.elementFromPoint(box.x + box.width / 2, box.y + 34 + 28 * 3 + 14)?.closest('td[data-cell]') != null;
"""


def write_wide_file(folder):
    path = os.path.join(folder, "wide.csv")
    with open(path, "w", newline="") as out:
        out.write(",".join(f"col{col}" for col in range(WIDE_COLUMNS)) + "\n")
        for row in range(WIDE_ROWS):
            out.write(",".join(f"r{row}c{col}" for col in range(WIDE_COLUMNS)) + "\n")
    return path


def wide_file(driver, options, checks, folder):
    path = write_wide_file(folder)
    session = open_program(driver, options, path)

    def counts():
        return session.script("return { cells: document.querySelectorAll('td[data-cell]').length, "
                              "headers: document.querySelectorAll('.col-header').length }")

    def bounded():
        # about 38 rows of the columns one window shows, a margin and the cursor's column
        drawn_now = counts()
        expect(drawn_now["headers"] <= 40, f"{drawn_now['headers']} header cells drawn of {WIDE_COLUMNS}")
        expect(drawn_now["cells"] <= 40 * 40, f"{drawn_now['cells']} cells in the page")

    def cells_match_the_file():
        lines = drawn(session)
        for line in lines:
            cells = session.script("return [...document.querySelectorAll(`td[data-cell^='${arguments[0]}-']`)]"
                                   ".map((e) => [e.dataset.cell, e.textContent])", line["view"])
            for cell, text in cells:
                row, col = map(int, cell.split("-"))
                expect(text in ("", f"r{row}c{col}"), f"cell {cell} shows {text!r}")

    def scroll_across(left):
        session.script(SCROLL_ACROSS, left)
        session.wait_for(MIDDLE_DRAWN, 10)

    def far_right():
        return session.script("const o = document.querySelector('.grid-outer'); return o.scrollWidth - o.clientWidth")

    def under_its_header(x_share=0.5, x=None):
        box = session.script("const o = document.querySelector('.grid-outer');"
                             "return { x: o.getBoundingClientRect().x, y: o.getBoundingClientRect().y, width: o.clientWidth }")
        x = box["x"] + 44 + (box["width"] - 44) * x_share if x is None else box["x"] + x
        at = session.script(CELL_AT, x, box["y"] + 34 + 28 * 3 + 14)
        expect(at["cell"] is not None, f"no cell at {x}: {at}")
        col = int(at["cell"].split("-")[1])
        expect(at["header"] == f"col{col}", f"cell {at['cell']} under the header {at['header']!r}")
        expect(at["text"] == f"r{at['cell'].split('-')[0]}c{col}", f"cell {at['cell']} shows {at['text']!r}")
        return col

    def the_first_paint_draws_a_bounded_number_of_cells():
        bounded()
        names = session.script("return [...document.querySelectorAll('.header-label')].map((e) => e.textContent)")
        expect(names[:5] == ["col0", "col1", "col2", "col3", "col4"], f"headers {names[:5]}")
        width = session.script("return document.querySelector('.grid').getBoundingClientRect().width")
        expect(width > WIDE_COLUMNS * 80, f"the table is {width} px wide: the scroll bar does not span every column")
        cells_match_the_file()
        under_its_header(0.1)

    def horizontal_scrolls_show_the_files_cells_under_their_headers():
        right = far_right()
        seen = []
        for share in (0.37, 0.5, 0.81, 1.0):
            scroll_across(int(right * share))
            seen.append(under_its_header(0.5))
            cells_match_the_file()
            bounded()
        expect(seen == sorted(seen) and seen[-1] > WIDE_COLUMNS - 12, f"columns at the middle: {seen}")
        # the far right edge: the last column, then the add-column column
        width = session.script("return document.querySelector('.grid-outer').clientWidth")
        last = under_its_header(x=width - 36 - 10)
        expect(last == WIDE_COLUMNS - 1, f"the right edge shows column {last}")
        screenshot(session, options, "grid-wide-right.png")

    def the_header_stays_at_the_top_while_rows_scroll():
        session.script(SCROLL_TO, 100 * 28)
        wait_loaded(session, 100)
        tops = session.script("const top = document.querySelector('.grid-outer').getBoundingClientRect().top;"
                              "return [...document.querySelectorAll('.col-header')].map((e) => e.getBoundingClientRect().top - top)")
        expect(tops and all(abs(top) < 1 for top in tops), f"header cells {set(tops)} px below the scroller's top")
        under_its_header(0.5)
        bounded()
        session.script(SCROLL_TO, 0)

    def arrow_steps_and_tab_reach_the_far_right_and_back():
        scroll_across(0)
        click(session, "[data-cell='5-0']")
        session.wait_for("return document.activeElement.dataset.cell === '5-0'")
        session.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
            action for _ in range(40) for action in ({"type": "keyDown", "value": RIGHT}, {"type": "keyUp", "value": RIGHT})]}]})
        session.wait_for("return document.activeElement.dataset.cell === '5-40'")
        expect(under_its_header(0.5) <= 40, "the view did not follow the cursor")
        box = session.script("return [document.activeElement.getBoundingClientRect().toJSON(),"
                             " document.querySelector('.grid-outer').getBoundingClientRect().toJSON()]")
        expect(box[0]["right"] <= box[1]["right"] + 1, f"the focused cell ends at {box[0]['right']}, past {box[1]['right']}")
        # Shift+Tab on the row's first cell goes to the last cell of the row above, far right
        scroll_across(0)
        click(session, "[data-cell='6-0']")
        keys(session, SHIFT, TAB)
        session.wait_for(f"return document.activeElement.dataset.cell === '5-{WIDE_COLUMNS - 1}'")
        expect(session.script("return document.activeElement.textContent") == f"r5c{WIDE_COLUMNS - 1}", "last cell's text")
        keys(session, RIGHT)
        keys(session, TAB)
        session.wait_for("return document.activeElement.dataset.cell === '6-0'")
        keys(session, "\ue012")  # ArrowLeft at the first column stays
        keys(session, DOWN)
        session.wait_for("return document.activeElement.dataset.cell === '7-0'")
        bounded()

    def the_focused_cell_keeps_the_keyboard_when_the_view_scrolls_away():
        scroll_across(0)
        click(session, "[data-cell='2-3']")
        session.wait_for("return document.activeElement.dataset.cell === '2-3'")
        scroll_across(far_right() // 2)
        expect(focused_cell(session) == "2-3", f"the focus went to {focused_cell(session)!r}")
        keys(session, DOWN)
        session.wait_for("return document.activeElement.dataset.cell === '3-3'")
        bounded()

    def a_rename_goes_on_while_the_view_scrolls_away_from_its_header():
        scroll_across(0)
        pointer(session, ("move", ".col-header[data-col='2'] .header-label", 0, 0), ("pause", 50))
        session.call("POST", "/actions", {"actions": [
            {"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"}, "actions": [
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0},
                {"type": "pointerDown", "button": 0}, {"type": "pointerUp", "button": 0}]}]})
        session.wait_for("return document.activeElement && document.activeElement.classList.contains('header-input')")
        type_text(session, "renamed")
        scroll_across(far_right() // 2)
        expect(session.script("return document.activeElement.classList.contains('header-input')"),
               "the rename field lost the focus when its header scrolled out of view")
        keys(session, ENTER)
        scroll_across(0)
        session.wait_for("return document.querySelector(\".col-header[data-col='2'] .header-label\").textContent === 'renamed'")
        expect(session.script("return document.title.startsWith('●')"), "the rename did not mark the document changed")
        bounded()

    def a_column_at_the_far_right_is_resized_and_dragged():
        need_commands = missing_commands(session)
        right = far_right()
        scroll_across(right)
        handle = f".col-header[data-col='{WIDE_COLUMNS - 5}'] .resize-handle"
        width = session.script("return document.querySelector(arguments[0]).parentElement.getBoundingClientRect().width",
                               handle)
        pointer(session, ("move", handle, 0, 0), ("down",), ("move", None, 60, 0), ("pause", 50), ("up",))
        session.wait_for(f"return Math.abs(document.querySelector(\"{handle}\").parentElement.getBoundingClientRect().width"
                         f" - {width + 60}) < 2")
        cell = session.script(f"return document.querySelector(\"[data-cell='0-{WIDE_COLUMNS - 5}']\").getBoundingClientRect().width")
        expect(abs(cell - (width + 60)) < 2, f"the column's cells are {cell} px wide, its header {width + 60}")
        if "reorder_column" in need_commands:
            raise Skip("the engine does not answer reorder_column yet")
        # both in the columns that the far right shows whole
        moved, target = WIDE_COLUMNS - 6, WIDE_COLUMNS - 3
        target_width = session.script(f"return document.querySelector(\".col-header[data-col='{target}']\")"
                                      ".getBoundingClientRect().width")
        pointer(session, ("move", f".col-header[data-col='{moved}'] .header-label", 0, 0), ("down",),
                ("move", None, 40, 0), ("move", f".col-header[data-col='{target}'] .header-label", int(target_width // 2), 0),
                ("pause", 100), ("up",))
        session.wait_for(f"return document.querySelector(\".col-header[data-col='{target}'] .header-label\")"
                         f".textContent === 'col{moved}'")
        names = session.script("return [...document.querySelectorAll('.col-header')].map((e) => "
                               "[Number(e.dataset.col), e.querySelector('.header-label').textContent])")
        expected = [f"col{col}" for col in range(WIDE_COLUMNS)]
        expected.insert(target, expected.pop(moved))
        for col, name in names:
            # the far right's columns (the left edge's were renamed above)
            if col >= WIDE_COLUMNS - 20:
                expect(name == expected[col], f"header {col} is {name!r}, not {expected[col]!r}")
        expect(cell_text(session, 0, target) == f"r0c{moved}", f"the cells did not move: {cell_text(session, 0, target)}")
        bounded()

    try:
        for check in (the_first_paint_draws_a_bounded_number_of_cells,
                      horizontal_scrolls_show_the_files_cells_under_their_headers,
                      the_header_stays_at_the_top_while_rows_scroll,
                      arrow_steps_and_tab_reach_the_far_right_and_back,
                      the_focused_cell_keeps_the_keyboard_when_the_view_scrolls_away,
                      a_rename_goes_on_while_the_view_scrolls_away_from_its_header,
                      a_column_at_the_far_right_is_resized_and_dragged):
            checks.run(check.__name__, check)
    finally:
        session.delete()


def generated(generator, rows, folder):
    path = os.path.join(folder, f"rows_{rows}.csv")
    subprocess.run([generator, "--rows", str(rows), "--out", path], check=True, capture_output=True, timeout=300)
    return path


def groups(driver, options, checks, sandbox, display):
    data = tempfile.mkdtemp(prefix="rowlark-grid-")
    try:
        if options.generator:
            print("a file of 100,000 rows:", flush=True)
            checks.run("100,000 rows", lambda: large_file(driver, options, checks,
                                                          generated(options.generator, 100_000, data)))
        else:
            print("  skip  large files: no generator given (built with -DROWLARK_BENCH=ON)")
        print(f"a file of {WIDE_COLUMNS:,} columns:", flush=True)
        checks.run("wide file", lambda: wide_file(driver, options, checks, data))
        print("a small file:", flush=True)
        for name, group in (("edits.csv", edits), ("filters.csv", filters_and_clipboard),
                            ("structure.csv", structure)):
            checks.run(name, lambda: small_file(driver, options, checks, sandbox.root, name, group))
        if options.generator:
            print("a file of 10,000,000 rows:", flush=True)
            big = generated(options.generator, 10_000_000, data)
            try:
                checks.run("10,000,000 rows", lambda: ten_million_rows(driver, options, checks, big))
            finally:
                os.remove(big)
    finally:
        shutil.rmtree(data, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(run_in_window("grid e2e", "webdriver-grid.log", groups, {
        "--generator": {"help": "bench/generate; without it the large files are not tested"}}))
