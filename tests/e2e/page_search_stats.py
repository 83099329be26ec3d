#!/usr/bin/env python3
"""The search and replace bar, the column statistics and the shortcuts dialog in the real
program under a virtual display, driven by WebKitWebDriver.

A check whose engine command or page part is not built yet is skipped with the reason.
Exit codes: see harness.py.
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Skip, call, click, expect, find, keys, need_commands, run_in_window, start  # noqa: E402

# Small enough to read at a glance: qty holds 1, 2, 2 and 10; code holds zero-padded codes.
FIXTURE = "name,qty,code\napple,1,007\nBanana,2,010\ncherry,2,011\napple pie,10,012\n"

CTRL, SHIFT, ENTER, ESCAPE = "\ue009", "\ue008", "\ue007", "\ue00c"
END, BACKSPACE = "\ue010", "\ue003"


class Page:
    """The running program's page: keys, elements and the engine's state behind it."""

    def __init__(self, session, artifacts):
        self.session = session
        self.artifacts = artifacts

    def script(self, source, *args):
        return self.session.script(source, *args)

    def wait(self, source, timeout=5):
        return self.session.wait_for(source, timeout)

    def click(self, css):
        click(self.session, css)

    def type_into(self, css, text):
        self.session.call("POST", f"/element/{find(self.session, css)}/value", {"text": text})

    def keys(self, *chord):
        keys(self.session, *chord)

    def focus_page(self):
        # Away from any field, as after a click on an empty part of the page.
        self.script("document.activeElement && document.activeElement.blur()")

    def label(self):
        return self.script("const l = document.querySelector('.search-bar .match-label'); return l ? l.textContent : ''")

    def wait_label(self, text, timeout=5):
        deadline = time.monotonic() + timeout
        while self.label() != text:
            if time.monotonic() > deadline:
                raise AssertionError(f"match label {self.label()!r}, expected {text!r}")
            time.sleep(0.05)

    def cell(self, row, col):
        reply = call(self.session, "command", "fetch_rows", {"start": row, "count": 1})
        expect(reply["ok"], reply)
        return reply["value"]["rows"][0][col]

    def wait_cell(self, row, col, text, timeout=5):
        deadline = time.monotonic() + timeout
        while self.cell(row, col) != text:
            if time.monotonic() > deadline:
                raise AssertionError(f"cell {row},{col} holds {self.cell(row, col)!r}, expected {text!r}")
            time.sleep(0.05)

    def dialog(self):
        return self.script("const d = document.querySelector('[role=dialog]'); return d && d.getAttribute('aria-label')")

    def screenshot(self, name):
        # The web view paints a moment after the page has changed.
        self.session.async_script("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
        time.sleep(0.3)
        path = os.path.join(self.artifacts, name)
        self.session.screenshot(path)
        expect(os.path.getsize(path) > 2000, f"{name} is nearly empty")
        print(f"        screenshot: {path}", flush=True)


def show_search_bar(page):
    """Shows the bar, hidden before, and waits for the focus to move into it."""
    page.focus_page()
    page.keys(CTRL, "f")
    try:
        page.wait("return document.querySelector('.search-bar .search-input')", 3)
    except AssertionError:
        raise Skip("the page does not show the search bar on Ctrl+F yet") from None
    page.wait("return document.activeElement && document.activeElement.matches('.search-input')", 2)


def searching(page):
    need_commands(page.session, ("search_csv", {"query": "", "caseSensitive": False}))
    show_search_bar(page)
    page.type_into(".search-input", "apple")
    page.wait_label("1 / 2")
    for key, label in (((ENTER,), "2 / 2"), ((ENTER,), "1 / 2"), ((SHIFT, ENTER), "2 / 2")):
        page.keys(*key)
        page.wait_label(label, 2)
    # Ctrl+F while the bar is shown leaves the focus where it is.
    page.focus_page()
    page.keys(CTRL, "f")
    time.sleep(0.3)
    expect(not page.script("return document.activeElement.matches('.search-input')"), "Ctrl+F moved the focus")
    # "?" typed in the field is text.
    page.click(".search-input")
    page.keys(END)
    page.keys("?")
    page.wait("return document.querySelector('.search-input').value === 'apple?'", 2)
    expect(page.dialog() is None, "? in the search field opened a dialog")
    page.wait_label("No results")
    page.keys(BACKSPACE)
    page.wait_label("1 / 2")
    page.screenshot("search-bar.png")
    page.keys(ESCAPE)
    page.wait("return !document.querySelector('.search-bar')", 2)


def replacing_and_undo(page):
    need_commands(page.session, ("replace_one", {"row": 0, "col": 0, "find": "", "replace": "", "caseSensitive": False}),
            ("replace_all", {"find": "", "replace": "", "caseSensitive": False}), ("undo", None))
    show_search_bar(page)
    if not page.script("return !!document.querySelector('.replace-row')"):
        page.click('.search-bar [title="Toggle Replace"]')
    page.wait("return document.querySelector('.replace-input')", 2)
    page.script("const f = document.querySelector('.search-input'); f.focus(); f.select()")
    page.type_into(".search-input", "apple")
    page.wait_label("1 / 2")
    page.keys(ENTER)
    page.wait_label("2 / 2")
    page.type_into(".replace-input", "pear")
    page.keys(ENTER)  # the current match, "apple pie" in row 4
    page.wait_cell(3, 0, "pear pie")
    page.wait_label("1 / 1")
    expect(page.cell(0, 0) == "apple", "replace one changed another cell")
    page.click(".replace-input")
    page.keys(CTRL, "a")
    page.type_into(".replace-input", "plum")
    page.keys(CTRL, ENTER)  # replace all
    page.wait_cell(0, 0, "plum")
    page.wait_label("No results")
    page.screenshot("search-replaced.png")
    # Ctrl+Z inside the bar is the field's own, not the table's.
    page.click(".search-input")
    page.keys(CTRL, "z")
    time.sleep(0.4)
    expect(page.cell(0, 0) == "plum", "Ctrl+Z in the search field undid a table change")
    page.keys(ESCAPE)
    page.wait("return !document.querySelector('.search-bar')", 2)
    page.focus_page()
    page.keys(CTRL, "z")
    page.wait_cell(0, 0, "apple")
    expect(page.cell(3, 0) == "pear pie", "one undo took back more than the replace all")
    # Shown again: empty fields, the replace row still open.
    show_search_bar(page)
    shown = page.script("""return [document.querySelector('.search-input').value,
                                   !!document.querySelector('.replace-input'),
                                   document.querySelector('.replace-input').value]""")
    expect(shown == ["", True, ""], f"search bar shown again with {shown}")
    page.keys(ESCAPE)


def marked(page):
    """The cells the grid marks as matches and as the current match, by view row."""
    return page.script("""
      const cells = (css) => [...document.querySelectorAll(css)].map((cell) => cell.dataset.cell);
      return { matches: cells('[data-cell].match'), current: cells('[data-cell].current-match') };
    """)


def set_qty_filter(page, value):
    page.script("document.querySelectorAll('.filter-btn')[1].click()")
    page.wait("return document.querySelector('.filter-popup .fp-input')", 3)
    page.script("""const s = document.querySelector('.fp-select');
                   s.value = 'equals'; s.dispatchEvent(new Event('change', { bubbles: true }));""")
    page.click(".fp-input")
    page.keys(CTRL, "a")
    page.type_into(".fp-input", value)
    page.keys(ENTER)
    page.wait("return document.querySelector('.filter-popup') === null", 3)


def matches_in_rows_a_filter_hides(page):
    need_commands(page.session, ("search_csv", {"query": "", "caseSensitive": False}), ("set_filter", {}),
                  ("clear_filter", {}))
    if not page.script("return document.querySelectorAll('.filter-btn').length === 3"):
        raise Skip("the grid offers no filter buttons yet")
    # qty equals 2 leaves Banana (stored row 1) and cherry (stored row 2) as view rows 0 and 1.
    set_qty_filter(page, "2")
    page.wait("return document.querySelectorAll('.row-num').length === 2", 3)
    show_search_bar(page)
    page.type_into(".search-input", "a")  # apple (hidden), Banana, apple pie (hidden)
    page.wait_label("1 / 3")
    page.wait("return document.querySelector('[data-testid=status]').textContent"
              " === 'Match is in a row hidden by a filter'", 3)
    shown = marked(page)
    expect(shown == {"matches": ["0-0"], "current": []}, f"first match hidden, marked {shown}")
    page.keys(ENTER)
    page.wait_label("2 / 3")
    page.wait("return document.querySelector('[data-cell=\"0-0\"].current-match')", 3)
    shown = marked(page)
    expect(shown == {"matches": [], "current": ["0-0"]}, f"Banana current, marked {shown}")
    page.screenshot("search-filtered.png")
    page.keys(ENTER)
    page.wait_label("3 / 3")
    page.wait("return document.querySelector('.current-match') === null", 3)
    expect(marked(page) == {"matches": ["0-0"], "current": []}, f"last match hidden, marked {marked(page)}")
    # The marks follow the view when the filter changes under the matches: the current one,
    # apple pie, is now view row 0; the cursor stays where it was.
    set_qty_filter(page, "10")
    page.wait("return document.querySelectorAll('.row-num').length === 1", 3)
    page.wait("return document.querySelector('[data-cell=\"0-0\"].current-match')", 3)
    expect(marked(page) == {"matches": [], "current": ["0-0"]}, f"apple pie alone, marked {marked(page)}")
    page.click(".search-input")
    page.keys(ESCAPE)
    page.wait("return !document.querySelector('.search-bar')", 2)
    page.script("document.querySelectorAll('.filter-btn')[1].click()")
    page.wait("return document.querySelector('.fp-clear') !== null", 3)
    page.click(".fp-clear")
    page.wait("return document.querySelectorAll('.row-num').length === 4", 3)


def pick_column(page, col):
    page.script("""const s = document.querySelector('[role=dialog] select');
                   s.value = String(arguments[0]); s.dispatchEvent(new Event('change', { bubbles: true }));""", col)


def statistics(page):
    need_commands(page.session, ("describe_column", {"col": 1, "forceText": False}))
    # On a cell of the name column: the grid's cursor column is the one summarised.
    page.click('[data-cell="0-0"]')
    page.keys(CTRL, SHIFT, "d")
    page.wait("return document.querySelector('[role=dialog][aria-label=\"Column statistics\"]')", 3)

    def shown():
        return page.script("""
          const box = document.querySelector('[role=dialog]');
          const text = (css) => { const e = box.querySelector(css); return e ? e.textContent.trim() : null; };
          return { badge: text('.badge'), pill: text('.pill'), picked: box.querySelector('select').value,
                   entries: [...box.querySelectorAll('.entry')].map((e) => e.querySelector('dt').textContent + '=' + e.querySelector('dd').textContent),
                   top: [...box.querySelectorAll('.top li')].map((li) => li.textContent.trim().replace(/\\s+/g, ' ')) };
        """)

    first = shown()
    expect(first["badge"] == "text" and first["pill"] is None and first["picked"] == "0", first)
    expect(len(first["entries"]) == 3, first)

    pick_column(page, 1)
    page.wait("return document.querySelector('[role=dialog] .badge').textContent.trim() === 'numeric'", 3)
    numeric = shown()
    expect(numeric["picked"] == "1" and numeric["pill"] == "As text", numeric)
    expect([entry.split("=")[0] for entry in numeric["entries"]] ==
           ["Count", "Missing", "Unique", "Mean", "Median", "Std Dev", "Min", "Max", "Sum"], numeric)
    expect("Mean=3.75" in numeric["entries"] and "Std Dev=4.1932" in numeric["entries"], numeric)
    expect(numeric["top"][0] == "2 2", numeric)
    page.screenshot("statistics-numeric.png")

    page.click("[role=dialog] .pill")
    page.wait("return document.querySelector('[role=dialog] .badge').textContent.trim() === 'text'", 3)
    text = shown()
    expect(text["pill"] == "As number" and len(text["entries"]) == 3 and text["top"] == numeric["top"], text)
    page.screenshot("statistics-text.png")

    # Zero-padded codes are text; choosing another column turns the text switch off.
    pick_column(page, 2)
    page.wait("return document.querySelector('[role=dialog] select').value === '2'"
              " && document.querySelector('[role=dialog] .pill') === null", 3)
    page.click("[role=dialog] .statistics")
    expect(page.dialog() == "Column statistics", "a click inside the box closed it")
    page.keys(ESCAPE)
    page.wait("return !document.querySelector('[role=dialog]')", 2)


def shortcuts(page):
    expect(not page.script("return !!document.querySelector('.search-bar')"), "an earlier check left the search bar")
    page.focus_page()
    page.keys("?")
    try:
        page.wait("return document.querySelector('[role=dialog][aria-label=\"Keyboard shortcuts\"]')", 3)
    except AssertionError:
        raise Skip("the page does not open the shortcuts on ? yet") from None
    listed = page.script("""
      const box = document.querySelector('[role=dialog]');
      return { groups: [...box.querySelectorAll('h3')].map((h) => h.textContent),
               entries: box.querySelectorAll('.entry').length,
               saveAs: [...[...box.querySelectorAll('.entry')].find((e) => e.textContent.includes('Save As'))
                         .querySelector('.keys').children ].map((e) => e.textContent.trim()).join(' ') };
    """)
    expect(listed["groups"] == ["File", "Edit", "View", "Navigation", "Selection", "Clipboard", "Analysis",
                                "Cell editing", "Search"], listed)
    expect(listed["entries"] == 32 and listed["saveAs"] == "Ctrl + Shift + S", listed)
    page.screenshot("shortcuts.png")
    # While it is shown the page's shortcuts do nothing.
    page.keys(CTRL, "f")
    time.sleep(0.3)
    expect(not page.script("return !!document.querySelector('.search-bar')"), "Ctrl+F opened the search bar")
    page.click("[role=dialog] kbd")
    expect(page.dialog() == "Keyboard shortcuts", "a click on a key cap closed the dialog")
    page.keys(ESCAPE)
    page.wait("return !document.querySelector('[role=dialog]')", 2)


# Two matching cells a row (columns 0 and 1), so that the match list is several of the
# page's slices long and its last match lies far from its first.
MANY_ROWS = 200_000
MANY_MATCHES = 2 * MANY_ROWS


def many_matches_fixture(path):
    with open(path, "w") as out:
        out.write("a,b,c\n")
        for row in range(MANY_ROWS):
            out.write(f"e{row},xe,q\n")


def many_matches(driver, binary, fixture, artifacts):
    """Hundreds of thousands of matches: counted, stepped across, marked and replaced."""
    session, _ = start(driver, binary, [fixture])
    try:
        session.wait_for("return document.querySelector('[data-cell=\"0-0\"]') !== null", 30)
        page = Page(session, artifacts)
        need_commands(session, ("search_csv", {"query": "", "caseSensitive": False}))
        show_search_bar(page)
        page.type_into(".search-input", "e")
        page.wait_label(f"1 / {MANY_MATCHES}", 20)
        page.wait("return document.querySelector('[data-cell=\"0-0\"].current-match')", 5)
        # Back from the first match to the last: the far end of the list, in the last row.
        page.keys(SHIFT, ENTER)
        page.wait_label(f"{MANY_MATCHES} / {MANY_MATCHES}", 5)
        last = f"{MANY_ROWS - 1}-1"
        page.wait(f"return document.querySelector('[data-cell=\"{last}\"].current-match')", 10)
        # The rendered rows around it are marked once their part of the list is in, and
        # only the cells that match.
        page.wait(f"return document.querySelector('[data-cell=\"{MANY_ROWS - 2}-0\"].match')", 20)
        shown = marked(page)
        expect(all(not cell.endswith("-2") for cell in shown["matches"]), f"column c marked: {shown}")
        expect(len(shown["matches"]) >= 10, f"few marks near the end: {shown}")
        position = page.script("return document.querySelector('[data-testid=match-position]')?.textContent")
        expect(position == f"{MANY_MATCHES} / {MANY_MATCHES} matches", f"status bar shows {position!r}")
        page.screenshot("search-many-last.png")
        page.keys(ENTER)
        page.wait_label(f"1 / {MANY_MATCHES}", 5)
        page.wait("return document.querySelector('[data-cell=\"0-0\"].current-match')", 10)
        # Replacing the current match searches again: one match fewer, the first current.
        if not page.script("return !!document.querySelector('.replace-row')"):
            page.click('.search-bar [title="Toggle Replace"]')
        page.type_into(".replace-input", "o")
        page.keys(ENTER)
        page.wait_label(f"1 / {MANY_MATCHES - 1}", 20)
        page.wait_cell(0, 0, "o0")
        page.wait("return document.querySelector('[data-cell=\"0-1\"].current-match')", 10)
    finally:
        session.delete()


def groups(driver, options, checks, sandbox, display):
    fixture = os.path.join(sandbox.root, "fruit.csv")
    with open(fixture, "w") as out:
        out.write(FIXTURE)
    session, _ = start(driver, options.binary, [fixture])
    try:
        session.wait_for("return document.readyState === 'complete'", 15)
        deadline = time.monotonic() + 15
        while not call(session, "command", "fetch_rows", {"start": 0, "count": 1})["ok"]:
            expect(time.monotonic() < deadline, "the file named on the command line was not opened")
            time.sleep(0.1)
        time.sleep(0.5)  # the page's own answer to the open
        page = Page(session, options.artifacts)
        for check in (searching, replacing_and_undo, matches_in_rows_a_filter_hides, statistics, shortcuts):
            checks.run(check.__name__, lambda check=check: check(page))
    finally:
        session.delete()
    many = os.path.join(sandbox.root, "many.csv")
    many_matches_fixture(many)
    checks.run("many_matches", lambda: many_matches(driver, options.binary, many, options.artifacts))


if __name__ == "__main__":
    sys.exit(run_in_window("page_search_stats", "webdriver-search-stats.log", groups))
