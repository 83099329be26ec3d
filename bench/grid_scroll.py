#!/usr/bin/env python3
"""Frame times of the grid while it scrolls, in the real program under a virtual display.

For each file the program starts afresh, opens it from its command line and, once the
first rows show, runs scroll patterns inside the page, one step per animation frame, while
the page records the time between frames and every fetch_rows call:

- idle: no scrolling; the floor, the frame time the web view gives an unchanging page;
- wheel: a wheel turn of 140 px (5 rows) per frame, as a mouse wheel or a touch pad sends;
- bar: the scroll bar moved by 140 px per frame (on a mapped view that is many rows);
- jump: the scroll bar dragged to a random place every frame, a new chunk each time;
- down, tab: the ArrowDown or the Tab key on the cursor's cell every frame (Tab walks
  along the row, then wraps to the next);
- across, jump-x (wide files only): the scroll bar moved 400 px to the right per frame, or
  dragged to a random place across.

Besides the files of --rows (10 columns) it runs a wide file (--wide, 2,000 columns by
default) and prints the two side by side: how much a wide table costs per frame.

It prints, per pattern, the mean, median, 95th and 99th percentile and slowest frame
interval, the share of frames longer than 25 ms (a frame missed at 60 Hz), the 95th
percentile as a multiple of the idle floor, and the share of frames that showed a row still
waiting for its data (the generated files' first column is never empty).

    cmake --build build --target rowlark generate
    python3 bench/grid_scroll.py                      # 100,000 and 10,000,000 rows, and wide
    python3 bench/grid_scroll.py --rows 1000000 --frames 600 --wide 2000x20000
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
sys.path.insert(0, os.path.join(REPO_ROOT, "tests", "e2e"))
sys.path.insert(0, BENCH_DIR)
from load_benchmark import find_generator  # noqa: E402
from webdriver import Driver, Sandbox, VirtualDisplay  # noqa: E402

LONG_FRAME_MS = 25.0

# Runs one pattern for a number of frames; answers the frame intervals and how many frames
# showed rows without their data.
PATTERN = """
const [pattern, frames, watched, done] = arguments;
const outer = document.querySelector('.grid-outer');
let waiting = 0;
let waitingRows = 0;
let seed = 12345;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const intervals = [];
let last = null;
let count = 0;
function step(now) {
  if (last !== null) intervals.push(now - last);
  last = now;
  const empty = [...outer.querySelectorAll(watched)].filter((cell) => cell.textContent === '').length;
  if (empty > 0) waiting++;
  waitingRows += empty;
  if (count++ >= frames) {
    done({ intervals, waiting: waiting / count, waitingRows: waitingRows / count, top: outer.scrollTop,
           cursor: (outer.querySelector('td.cell.selected') || { dataset: { cell: null } }).dataset.cell,
           firstRow: Number((document.querySelector('[data-cell]') || { dataset: { cell: '-1' } }).dataset.cell.split('-')[0]) });
    return;
  }
  const maxTop = outer.scrollHeight - outer.clientHeight;
  if (pattern === 'wheel') {
    const wheel = new WheelEvent('wheel', { deltaY: 140, deltaMode: 0, bubbles: true, cancelable: true });
    // a view the grid maps takes the turn itself; otherwise the browser would scroll by it
    if (outer.dispatchEvent(wheel)) outer.scrollTop = Math.min(maxTop, outer.scrollTop + 140);
  } else if (pattern === 'bar') {
    outer.scrollTop = Math.min(maxTop, outer.scrollTop + 140);
  } else if (pattern === 'nudge') {
    outer.scrollTop = count % 2 === 0 ? 10 : 0;
  } else if (pattern === 'jump') {
    outer.scrollTop = Math.floor(random() * maxTop);
  } else if (pattern === 'across') {
    const maxLeft = outer.scrollWidth - outer.clientWidth;
    outer.scrollLeft = outer.scrollLeft + 400 > maxLeft ? 0 : outer.scrollLeft + 400;
  } else if (pattern === 'jump-x') {
    outer.scrollLeft = Math.floor(random() * (outer.scrollWidth - outer.clientWidth));
  } else if (pattern === 'down' || pattern === 'tab') {
    // the cursor's cell: the focus reaches it 16 ms after it moves, a frame may come first
    const cell = outer.querySelector('td.cell.selected') || document.activeElement;
    const key = pattern === 'down' ? 'ArrowDown' : 'Tab';
    cell.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  }
  requestAnimationFrame(step);
}
requestAnimationFrame(step);
"""


# The peer: a virtual table written by hand with plain DOM calls, laid over the page with
# the same structure (spacer rows, a sticky header and sticky row numbers, 28 px rows, the
# same fonts and borders) and the file's first rows as text, doing the same per-frame
# change as "wheel": the cost any virtual table pays in this web view.
PEER = """
const [frames, done] = arguments;
const source = [...document.querySelectorAll('.grid-outer tbody tr')].filter((tr) => tr.querySelector('.row-num'))
  .map((tr) => [...tr.querySelectorAll('td.cell')].map((td) => td.textContent));
const columns = source[0].length;
const style = document.createElement('style');
style.textContent = `
  .peer { position: fixed; inset: 0; overflow: auto; background: var(--bg); z-index: 5000; }
  .peer table { table-layout: fixed; border-collapse: separate; border-spacing: 0; font-size: 12px; }
  .peer th { position: sticky; top: 0; height: 34px; background: var(--header-bg); border-bottom: 2px solid var(--border-strong); }
  .peer td { height: 28px; padding: 0; border-right: 1px solid var(--border); border-bottom: 1px solid var(--border);
             overflow: hidden; background: var(--cell-bg); }
  .peer td span { display: block; padding: 0 8px; line-height: 27px; font-family: var(--font-mono); white-space: nowrap;
                  overflow: hidden; text-overflow: ellipsis; color: var(--text); }
  .peer td.n { position: sticky; left: 0; z-index: 1; background: var(--header-bg); text-align: center; font-size: 10px; }
  .peer tr.s td { border: none; }`;
document.head.appendChild(style);
const outer = document.createElement('div');
outer.className = 'peer';
const table = document.createElement('table');
const colgroup = document.createElement('colgroup');
for (let c = 0; c <= columns; c++) { const col = document.createElement('col'); col.style.width = c ? '120px' : '44px'; colgroup.appendChild(col); }
const head = document.createElement('tr');
for (let c = 0; c <= columns; c++) head.appendChild(document.createElement('th'));
const thead = document.createElement('thead');
thead.appendChild(head);
const body = document.createElement('tbody');
const spacer = (height) => { const tr = document.createElement('tr'); tr.className = 's'; const td = document.createElement('td');
  td.colSpan = columns + 1; tr.appendChild(td); tr.style.height = height + 'px'; return tr; };
const top = spacer(0), bottom = spacer(0);
body.append(top, bottom);
table.append(colgroup, thead, body);
outer.appendChild(table);
document.body.appendChild(outer);
const total = 100000, drawn = new Map();
function rowFor(view) {
  const tr = document.createElement('tr');
  const number = document.createElement('td'); number.className = 'n'; number.textContent = String(view + 1); tr.appendChild(number);
  for (const text of source[view % source.length]) { const td = document.createElement('td'); const span = document.createElement('span');
    span.textContent = text; td.appendChild(span); tr.appendChild(td); }
  return tr;
}
function draw() {
  const first = Math.max(0, Math.floor(outer.scrollTop / 28) - 8), end = Math.min(total, first + Math.ceil(outer.clientHeight / 28) + 16);
  for (const [view, tr] of drawn) if (view < first || view >= end) { tr.remove(); drawn.delete(view); }
  let before = top.nextSibling;
  for (let view = first; view < end; view++) {
    if (drawn.has(view)) { before = drawn.get(view).nextSibling; continue; }
    const tr = rowFor(view); body.insertBefore(tr, before); drawn.set(view, tr);
  }
  top.style.height = first * 28 + 'px'; bottom.style.height = (total - end) * 28 + 'px';
}
outer.addEventListener('scroll', draw);
draw();
const intervals = [];
let last = null, count = 0;
function step(now) {
  if (last !== null) intervals.push(now - last);
  last = now;
  if (count++ >= frames) { outer.remove(); style.remove(); done({ intervals, waiting: 0, waitingRows: 0, firstRow: -1 }); return; }
  outer.scrollTop += 140;
  requestAnimationFrame(step);
}
requestAnimationFrame(() => requestAnimationFrame(step));
"""


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


TO_START = "const outer = document.querySelector('.grid-outer'); outer.scrollTop = 0; outer.scrollLeft = 0;"
# Once the first rows are drawn again: the cursor to the first cell, for the key patterns.
FIRST_CELL = """
const first = document.querySelector(".grid-outer [data-cell='0-0']");
if (first) { first.click(); first.focus(); }
return first !== null;
"""


def to_start(session):
    session.script(TO_START)
    session.wait_for(FIRST_CELL, 10)
    time.sleep(0.3)


def measure(driver, binary, path, frames, timeout, wide=False):
    before = time.monotonic()
    session = driver.session(binary, [path])
    try:
        session.wait_for("return document.querySelector('[data-cell]') !== null", timeout)
        opened = time.monotonic() - before
        session.call("POST", "/timeouts", {"script": int((timeout + frames) * 1000)})
        session.wait_for("return document.activeElement && document.activeElement.dataset.cell === '0-0'")
        # The narrow files' first column is never empty; every cell of the wide file is filled.
        watched = "td[data-cell]" if wide else "td[data-cell$='-0']"
        results = {}
        patterns = ["idle", "nudge", "wheel", "bar", "jump", "down", "tab"] + (["across", "jump-x"] if wide else [])
        for pattern in patterns:
            to_start(session)
            results[pattern] = session.async_script(PATTERN, pattern, frames, watched, timeout=timeout + frames)
        to_start(session)
        results["peer"] = session.async_script(PEER, frames, timeout=timeout + frames)
        return opened, results
    finally:
        session.delete()


def report(name, opened, results):
    floor = percentile(results["idle"]["intervals"], 0.95)
    peer = percentile(results["peer"]["intervals"], 0.95)
    print(f"\n{name} (first rows shown {opened:.1f} s after start)")
    print(f"{'pattern':<7} {'mean':>6} {'p50':>6} {'p95':>6} {'p99':>6} {'max':>6} {'>25ms':>6} "
          f"{'p95/idle':>8} {'p95/peer':>8} {'waiting':>7}")
    summary = {}
    for pattern, result in results.items():
        intervals = result["intervals"]
        line = {
            "mean": statistics.fmean(intervals),
            "p50": percentile(intervals, 0.5),
            "p95": percentile(intervals, 0.95),
            "p99": percentile(intervals, 0.99),
            "max": max(intervals),
            "long": sum(1 for value in intervals if value > LONG_FRAME_MS) / len(intervals),
            "ratio": percentile(intervals, 0.95) / floor,
            "peer_ratio": percentile(intervals, 0.95) / peer,
            "waiting": result["waiting"],
            "waiting_rows": result["waitingRows"],
            "last_row": result["firstRow"],
            "cursor": result.get("cursor"),
        }
        summary[pattern] = line
        print(f"{pattern:<7.7} {line['mean']:6.1f} {line['p50']:6.1f} {line['p95']:6.1f} {line['p99']:6.1f} "
              f"{line['max']:6.1f} {line['long']:6.1%} {line['ratio']:8.2f} {line['peer_ratio']:8.2f} {line['waiting']:7.1%}")
    return summary


def write_wide(path, columns, rows):
    """Every cell a short number, none empty (the waiting measure looks at every drawn cell)."""
    with open(path, "w", newline="") as out:
        out.write(",".join(f"c{col}" for col in range(columns)) + "\n")
        for row in range(rows):
            out.write(",".join(str((row * 31 + col) % 10_000) for col in range(columns)) + "\n")


def side_by_side(figures):
    """The 95th percentile of each pattern for every file, and against the file's own peer."""
    names = list(figures)
    patterns = []
    for name in names:
        patterns += [pattern for pattern in figures[name] if pattern != "opened_s" and pattern not in patterns]
    print("\np95 frame interval in ms (and against the peer of the same file)")
    print(f"{'pattern':<7} " + " ".join(f"{name:>24.24}" for name in names))
    for pattern in patterns:
        cells = []
        for name in names:
            line = figures[name].get(pattern)
            cells.append(f"{line['p95']:13.1f} ({line['peer_ratio']:5.2f}x)" if line else f"{'-':>24}")
        print(f"{pattern:<7.7} " + " ".join(f"{cell:>24}" for cell in cells))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=os.path.join(REPO_ROOT, "build", "rowlark"))
    parser.add_argument("--generator", help="the generate binary (default: a built one, or compile it)")
    parser.add_argument("--data-dir", default=os.path.join(BENCH_DIR, "data"))
    parser.add_argument("--rows", default="100000,10000000", help="row counts, comma-separated; 'none' for none")
    parser.add_argument("--wide", default="2000x20000", help="COLUMNSxROWS of the wide file; 'none' leaves it out")
    parser.add_argument("--frames", type=int, default=300, help="frames per pattern")
    parser.add_argument("--timeout", type=float, default=120, help="seconds to wait for a file to open")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    if not os.access(args.binary, os.X_OK):
        raise SystemExit(f"{args.binary} not found: cmake --build build --target rowlark")

    paths = {}
    for rows in (int(text) for text in args.rows.split(",") if text != "none"):
        path = os.path.join(args.data_dir, f"rows_{rows}.csv")
        if not os.path.exists(path):
            os.makedirs(args.data_dir, exist_ok=True)
            generator = find_generator(args.generator)
            print(f"generating {path}", flush=True)
            subprocess.run([generator, "--rows", str(rows), "--out", path], check=True)
        paths[f"{rows:,} rows"] = (path, False)
    if args.wide != "none":
        columns, rows = (int(text) for text in args.wide.split("x"))
        path = os.path.join(args.data_dir, f"wide_{columns}x{rows}.csv")
        if not os.path.exists(path):
            os.makedirs(args.data_dir, exist_ok=True)
            print(f"writing {path}", flush=True)
            write_wide(path + ".part", columns, rows)
            os.replace(path + ".part", path)
        paths[f"{columns:,} columns x {rows:,} rows"] = (path, True)

    display = VirtualDisplay()
    sandbox = Sandbox(display.display)
    driver = Driver(sandbox.env, os.path.join(sandbox.root, "webdriver.log"))
    figures = {}
    try:
        for name, (path, wide) in paths.items():
            opened, results = measure(driver, args.binary, path, args.frames, args.timeout, wide)
            figures[name] = {"opened_s": opened, **report(name, opened, results)}
    finally:
        driver.close()
        sandbox.close()
        display.close()
    side_by_side(figures)
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=2)


if __name__ == "__main__":
    main()
