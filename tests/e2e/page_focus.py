#!/usr/bin/env python3
"""The keyboard's focus and the layout at the extremes, in the real program under a virtual
display, driven by WebKitWebDriver: PageDown and PageUp on the grid, the focus after the
search bar closes, Tab inside the modal dialogs and on the welcome screen, the toolbar at the
smallest window and the largest zoom, the filter popup of the right-most column, and a long
file name in the unsaved-changes question.

Exit codes: see harness.py.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import CONTROL, SHIFT, call, click, expect, keys, run_in_window, start, visible_window  # noqa: E402
from webdriver import WebDriverError  # noqa: E402
import x11  # noqa: E402

ENTER, ESCAPE, TAB, DOWN = "\ue007", "\ue00c", "\ue004", "\ue015"
PAGE_UP, PAGE_DOWN = "\ue00e", "\ue00f"

COLUMNS = ["identifier", "name", "city", "country", "category", "quantity", "unit_price", "remarks"]
ROWS = 1000
# Longer than the 40 characters the page shows of a name: the dialog must keep ".csv" in view.
LONG_NAME = "quarterly_revenue_by_region_and_product_line_for_the_board_2026.csv"

FOCUSED = """
const e = document.activeElement;
if (!e || e === document.body) return 'body';
return e.dataset.cell ? 'cell ' + e.dataset.cell : (e.getAttribute('aria-label') || e.textContent.trim() || e.tagName);
"""

# Every toolbar control that is drawn, with its box and whether its content is cut.
TOOLBAR_CONTROLS = """
const bar = document.querySelector('.toolbar').getBoundingClientRect();
const controls = [...document.querySelectorAll('.toolbar button, .toolbar [data-testid=file-name]')];
return { width: window.innerWidth, bar: bar.toJSON(), controls: controls.map((e) => {
  const box = e.getBoundingClientRect();
  return { name: e.getAttribute('aria-label') || e.textContent.trim(), box: box.toJSON(),
           cut: e.tagName === 'BUTTON' && e.scrollWidth > e.clientWidth + 1, text: e.textContent };
}) };
"""


def write_table(path):
    with open(path, "w", encoding="utf-8") as out:
        out.write(",".join(COLUMNS) + "\n")
        for row in range(ROWS):
            out.write(f"{row + 1},name{row + 1},city{row % 7},land{row % 5},kind{row % 3},{row % 40},"
                      f"{row % 97}.5,note {row + 1}\n")


def focused(session):
    return session.script(FOCUSED)


def wait_focused(session, wanted, timeout=5):
    try:
        session.wait_for(f"return (() => {{ {FOCUSED} }})() === {wanted!r}", timeout)
    except AssertionError:
        raise AssertionError(f"focus on {focused(session)!r}, not {wanted!r}") from None


def rows_per_page(session):
    return session.script("const o = document.querySelector('.grid-outer');"
                          "return Math.floor((o.clientHeight - document.querySelector('.grid thead tr').offsetHeight) / 28)")


def click_cell(session, row, col):
    session.script("const o = document.querySelector('.grid-outer'); o.scrollTop = Math.max(0, arguments[0] * 28 - 84)", row)
    session.wait_for(f"return document.querySelector(\"[data-cell='{row}-{col}']\") !== null")
    click(session, f"[data-cell='{row}-{col}']")
    wait_focused(session, f"cell {row}-{col}")


def wait_window(session, condition, wanted):
    """Waits for a window size or zoom to apply; a timeout says what the window has instead."""
    try:
        session.wait_for(f"return {condition}")
    except AssertionError:
        got = session.script("return [window.outerWidth, window.outerHeight, window.innerWidth, window.innerHeight]")
        raise AssertionError(f"{wanted} not applied: outer and inner sizes {got}") from None
    time.sleep(0.2)


def set_zoom(session, zoom, window_width):
    call(session, "shell", "webview.set_zoom", {"value": zoom})
    wait_window(session, f"Math.abs(window.innerWidth - {window_width} / {zoom}) < 2", f"zoom {zoom}")


def resize(session, width, height):
    session.call("POST", "/window/rect", {"width": width, "height": height})
    wait_window(session, f"window.outerWidth === {width} && window.outerHeight === {height}", f"{width}x{height}")


def dialog_windows(env, pid):
    """The program's shown windows with their sizes, leaving out GTK's 1x1 helper windows (drag and drop)."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                           capture_output=True, text=True, timeout=10).stdout.split()
    sizes = []
    for window in found:
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env,
                               capture_output=True, text=True, timeout=10).stdout
        fields = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        if int(fields.get("WIDTH", 0)) > 1 or int(fields.get("HEIGHT", 0)) > 1:
            sizes.append(f"{fields.get('WIDTH')}x{fields.get('HEIGHT')}")
    return sizes


def welcome_screen(driver, options, checks):
    session, _ = start(driver, options.binary, [])
    session.wait_for("return document.querySelector('[data-testid=welcome]') !== null", 15)

    def tab_never_reaches_the_grid_behind_the_welcome_screen():
        reached = []
        for _ in range(24):
            keys(session, TAB)
            reached.append(session.script(
                "const e = document.activeElement;"
                "return e && e.closest('.grid-outer') ? (e.title || e.textContent.trim()) : null"))
        hidden = [name for name in reached if name]
        expect(not hidden, f"Tab reached hidden controls behind the welcome screen: {hidden}")

    try:
        checks.run(tab_never_reaches_the_grid_behind_the_welcome_screen.__name__,
                   tab_never_reaches_the_grid_behind_the_welcome_screen)
    finally:
        session.delete()


def with_table(driver, options, checks, env, display, path):
    session, pid = start(driver, options.binary, [path])
    window = visible_window(env, pid)
    session.wait_for("return document.activeElement && document.activeElement.dataset.cell === '0-0'", 20)

    def page_down_and_up_move_the_cursor_by_a_page_and_keep_the_focus():
        page = rows_per_page(session)
        expect(page > 5, f"{page} rows a page")
        click_cell(session, 1, 1)
        keys(session, PAGE_DOWN)
        wait_focused(session, f"cell {1 + page}-1")
        keys(session, PAGE_DOWN)
        wait_focused(session, f"cell {1 + 2 * page}-1")
        shown = session.script("""
          const outer = document.querySelector('.grid-outer').getBoundingClientRect();
          const cell = document.activeElement.getBoundingClientRect();
          return cell.top >= outer.top && cell.bottom <= outer.bottom;""")
        expect(shown, "the focused cell is scrolled out of view")
        keys(session, PAGE_UP)
        wait_focused(session, f"cell {1 + page}-1")
        # the arrows go on working from there
        keys(session, DOWN)
        wait_focused(session, f"cell {2 + page}-1")
        for _ in range(ROWS // page + 2):
            keys(session, PAGE_DOWN)
        wait_focused(session, f"cell {ROWS - 1}-1")
        for _ in range(ROWS // page + 2):
            keys(session, PAGE_UP)
        wait_focused(session, "cell 0-1")

    def escape_in_the_search_bar_gives_the_cell_its_focus_back():
        click_cell(session, 3, 2)
        keys(session, CONTROL, "f")
        session.wait_for("return document.activeElement && document.activeElement.matches('.search-input')", 5)
        keys(session, ESCAPE)
        wait_focused(session, "cell 3-2")
        keys(session, DOWN)
        wait_focused(session, "cell 4-2")
        # after a search, the cursor stands on the match it went to
        keys(session, CONTROL, "f")
        session.wait_for("return document.activeElement && document.activeElement.matches('.search-input')", 5)
        for char in "name500":
            keys(session, char)
        session.wait_for("return document.querySelector(\"[data-cell='499-1'].current-match\") !== null", 10)
        keys(session, ESCAPE)
        wait_focused(session, "cell 499-1")
        keys(session, DOWN)
        wait_focused(session, "cell 500-1")

    def the_filter_popup_of_the_right_most_column_stays_inside_the_window():
        session.script("const o = document.querySelector('.grid-outer'); o.scrollLeft = o.scrollWidth;")
        time.sleep(0.2)
        header = session.script("const h = [...document.querySelectorAll('.col-header')].at(-1);"
                                "return h.getBoundingClientRect().toJSON()")
        expect(header["left"] + 220 > 1100, f"the last header does not reach the right edge: {header}")
        session.script("[...document.querySelectorAll('.col-header .filter-btn')].at(-1).click()")
        session.wait_for("return document.querySelector('.filter-popup') !== null", 5)
        time.sleep(0.1)
        boxes = session.script("""
          const box = (css) => document.querySelector(css).getBoundingClientRect().toJSON();
          return { popup: box('.filter-popup'), apply: box('.fp-apply'), width: window.innerWidth };""")
        expect(boxes["popup"]["right"] <= boxes["width"] - 6 + 0.5, f"the popup runs off the window: {boxes}")
        expect(boxes["popup"]["left"] >= 6, f"the popup runs off the left edge: {boxes}")
        expect(boxes["apply"]["right"] <= boxes["width"], f"Apply is cut: {boxes}")
        session.script("document.querySelector('.filter-popup .fp-input').focus()")
        for char in "note 1":
            keys(session, char)
        keys(session, ENTER)
        session.wait_for("return document.querySelector('.filter-popup') === null", 5)
        session.wait_for("return [...document.querySelectorAll('.toolbar button')].some((b) => b.title === 'Export filtered rows')", 5)

    def the_toolbar_keeps_every_control_in_view_at_every_size_and_zoom():
        # dirty, with a long name and with Export shown: the widest the bar gets
        click_cell(session, 0, 0)
        keys(session, "7")
        keys(session, ENTER)
        session.wait_for("return document.querySelector('[data-testid=file-name]').textContent.startsWith('● ')", 5)
        failures = []
        try:
            for width, height, zoom in ((600, 400, 1), (1100, 700, 1), (1100, 700, 1.5), (1100, 700, 1.8),
                                        (1100, 700, 2.4), (1100, 700, 3), (600, 400, 3)):
                resize(session, width, height)
                set_zoom(session, zoom, width)
                shown = session.script(TOOLBAR_CONTROLS)
                names = [control["name"] for control in shown["controls"]]
                for control in shown["controls"]:
                    box = control["box"]
                    if box["left"] < -0.5 or box["right"] > shown["width"] + 0.5 or box["width"] < 4:
                        failures.append(f"{width}x{height} zoom {zoom}: {control['name']} at {box}")
                    if control["cut"]:
                        failures.append(f"{width}x{height} zoom {zoom}: {control['name']} is cut")
                label = shown["controls"][-1]
                if not label["text"].startswith("● ") or label["box"]["width"] < 20:
                    failures.append(f"{width}x{height} zoom {zoom}: the file name lost its dirty mark: {label}")
                if len(names) != 13:
                    failures.append(f"{width}x{height} zoom {zoom}: controls {names}")
                if (width, zoom) == (600, 1):
                    session.screenshot(os.path.join(options.artifacts, "focus-toolbar-600.png"))
                if (width, zoom) == (1100, 3):
                    session.screenshot(os.path.join(options.artifacts, "focus-toolbar-zoom3.png"))
        finally:
            resize(session, 1100, 700)
            set_zoom(session, 1, 1100)
        expect(not failures, "\n".join(failures))
        titles = session.script("return [...document.querySelectorAll('.toolbar button')].every((b) => b.title !== '')")
        expect(titles, "a toolbar button without its title")

    def tab_stays_inside_the_statistics_and_shortcuts_dialogs():
        click_cell(session, 2, 1)
        keys(session, CONTROL, SHIFT, "d")
        session.wait_for("return document.querySelector('[role=dialog][aria-modal=true]') !== null", 5)
        for dialog in ("Column statistics", "Keyboard shortcuts"):
            outside = []
            for step in range(8):
                keys(session, *((SHIFT, TAB) if step % 3 == 2 else (TAB,)))
                inside = session.script(
                    "const e = document.activeElement; return e && e.closest('[role=dialog][aria-modal=true]') !== null")
                if not inside:
                    outside.append(focused(session))
            expect(not outside, f"Tab left the {dialog} dialog for {outside}")
            expect(session.script("return document.querySelector('.toolbar').closest('[inert]') !== null"),
                   f"the toolbar behind the {dialog} dialog is not inert")
            keys(session, ESCAPE)
            session.wait_for("return document.querySelector('[role=dialog][aria-modal=true]') === null", 5)
            if dialog == "Column statistics":
                wait_focused(session, "cell 2-1")
                click(session, "button[aria-label='Keyboard shortcuts']")
                session.wait_for("return document.querySelector('[role=dialog][aria-modal=true]') !== null", 5)
        expect(session.script("return document.querySelector('.toolbar').closest('[inert]') === null"),
               "the toolbar stays inert after the dialogs closed")

    def the_unsaved_changes_question_holds_the_focus_and_shows_the_long_name():
        click_cell(session, 5, 1)
        x11.request_close(display, window)
        session.wait_for("return document.querySelector('[role=alertdialog]') !== null", 5)
        wait_focused(session, "Save")
        # the steps that once ran the toolbar's Open behind the backdrop
        order = []
        for chord in ((TAB,), (TAB,), (TAB,), (SHIFT, TAB), (SHIFT, TAB), (SHIFT, TAB)):
            keys(session, *chord)
            order.append(focused(session))
        expect(order == ["Don't Save", "Cancel", "Save", "Cancel", "Don't Save", "Save"], f"Tab went {order}")
        shown = session.script("""
          const box = document.querySelector('[role=alertdialog]').getBoundingClientRect();
          const name = document.querySelector('[role=alertdialog] .question strong');
          const rects = [...name.getClientRects()].map((r) => r.toJSON());
          return { box: box.toJSON(), name: name.textContent, rects };""")
        expect(shown["name"].endswith(".csv") and shown["name"].startswith("quarterly"), f"name shown {shown['name']!r}")
        for rect in shown["rects"]:
            expect(shown["box"]["left"] <= rect["left"] and rect["right"] <= shown["box"]["right"],
                   f"the name runs out of the dialog: {shown}")
        session.screenshot(os.path.join(options.artifacts, "focus-unsaved-long-name.png"))
        # a file dropped on the window behind the question does not open (with a question of its own)
        other = os.path.join(os.path.dirname(path), "other.csv")
        with open(other, "w") as out:
            out.write("a,b\n1,2\n")
        before = dialog_windows(env, pid)
        x11.drop_files(display, window, ["file://" + other], 400, 300)
        time.sleep(1.5)
        after = dialog_windows(env, pid)
        expect(after == before, f"windows {before} became {after} after a drop behind the question")
        expect(session.script("return document.querySelector('[role=alertdialog]') !== null"), "the question went")
        keys(session, TAB)
        keys(session, TAB)
        keys(session, " ")  # Cancel
        session.wait_for("return document.querySelector('[role=alertdialog]') === null", 5)
        wait_focused(session, "cell 5-1")
        expect(session.script("return document.title.startsWith('● ')"), "the changes were thrown away")

    try:
        for check in (page_down_and_up_move_the_cursor_by_a_page_and_keep_the_focus,
                      escape_in_the_search_bar_gives_the_cell_its_focus_back,
                      the_filter_popup_of_the_right_most_column_stays_inside_the_window,
                      the_toolbar_keeps_every_control_in_view_at_every_size_and_zoom,
                      tab_stays_inside_the_statistics_and_shortcuts_dialogs,
                      the_unsaved_changes_question_holds_the_focus_and_shows_the_long_name):
            checks.run(check.__name__, check)
    finally:
        try:
            session.delete()
        except WebDriverError:
            pass


def groups(driver, options, checks, sandbox, display):
    path = os.path.join(sandbox.root, LONG_NAME)
    write_table(path)
    print("the welcome screen:", flush=True)
    checks.run("welcome screen", lambda: welcome_screen(driver, options, checks))
    print(f"a table of {ROWS} rows and {len(COLUMNS)} columns:", flush=True)
    checks.run("table", lambda: with_table(driver, options, checks, sandbox.env, display.display, path))


if __name__ == "__main__":
    sys.exit(run_in_window("focus e2e", "webdriver-focus.log", groups))
