#!/usr/bin/env python3
"""A search for a common letter typed in the real program under a virtual display.

For each file and run the program starts afresh and opens it from its command line; once
the first rows show, the page records every animation frame, and Ctrl+F and the query are
typed as a person types them: real key presses through the X server (XTest), which reach
the program through its main loop before the page sees them. The page notes when the
label first shows "1 / N" and when the first match's cell is marked current; the frames
are counted from the moment the key went down (the X server's side, on the same clock as
the page's) until 1 s after that mark. Then the background load of the match list is left
to finish (the web process's memory stops growing) and Shift+Enter steps back to the last
match, far down the table. Printed per run:

- gaps: the longest times between two frames from the key to 1 s after the first match
  is marked (the key's own wait for its first frame counts), and how many exceed 250 ms;
- answer: seconds from the key to the exact count, and to the first match marked;
- engine: the same search in the headless runner (the compact form's first slice) in a
  fresh process, the floor the answer is compared with (answer / engine);
- memory: the web process's resident memory after the search less before it, and its
  peak during the search (the kernel's peak, reset just before) less the resident memory
  before, in bytes per match; the UI process's (the engine's kept list) the same way;
- last: seconds from Shift+Enter to the last match marked current.

and per file the longest gap of every run, and whether all of them stay within 250 ms.
The count is checked against Python's csv module, reading the file once (cached beside
it), cells that hold the query with ASCII letters folded, as the editor searches.

    cmake --build build --target rowlark rowlark-commands generate
    python3 bench/search_bar.py                               # 1,000,000 rows, "e", 10 runs
    python3 bench/search_bar.py --rows 1000000,10000000 --runs 3
"""

from __future__ import annotations

import argparse
import csv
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

SHIFT, ENTER = "\ue008", "\ue007"
LONG_FRAME_MS = 25.0
STALL_MS = 250.0
AFTER_MARK_MS = 1000.0

# Starts the page's frame and event recorder: frame times (on the wall clock, as the key's
# time is taken) and the first moment the label and the current cell show what is waited
# for.
RECORDER = """
const [label, cell] = arguments;
const wall = () => performance.timeOrigin + performance.now();
const record = window.__searchBench = { frames: [], label: null, cell: null, want: { label, cell } };
function frame() { record.frames.push(wall()); if (!record.stop) requestAnimationFrame(frame); }
requestAnimationFrame(frame);
const check = () => {
  const now = wall();
  const shown = document.querySelector('.search-bar .match-label');
  if (record.label === null && shown && shown.textContent === record.want.label) record.label = now;
  if (record.cell === null && document.querySelector(`[data-cell="${record.want.cell}"].current-match`)) record.cell = now;
};
new MutationObserver(check).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
"""

KEYS = [{"type": "keyDown", "value": key} for key in (SHIFT, ENTER)] + \
       [{"type": "keyUp", "value": key} for key in (ENTER, SHIFT)]


def gaps_between(frames, begin, end):
    """The times between frames that lie in [begin, end], each with the time since `begin`
    at which it began: from `begin` to the first frame, between the frames after it, and
    from the last one to the first frame after `end`."""
    inside = [time for time in frames if begin <= time <= end]
    after = [time for time in frames if time > end][:1]
    points = [begin] + inside + after
    return [(b - a, a - begin) for a, b in zip(points, points[1:])]


def reference(path, query):
    """(count, first match) of cells holding `query` (ASCII folding), cached beside the file."""
    cache = f"{path}.search-{query.encode().hex()}.json"
    stamp = [os.path.getsize(path), os.path.getmtime(path)]
    if os.path.exists(cache):
        with open(cache) as saved:
            data = json.load(saved)
        if data["stamp"] == stamp:
            return data["count"], tuple(data["first"]), tuple(data["last"])
    folded = query.lower()
    count, first, last = 0, None, None
    with open(path, newline="", encoding="utf-8") as source:
        reader = csv.reader(source)
        next(reader)
        for row, record in enumerate(reader):
            for col, cell in enumerate(record):
                if folded in cell.lower() if cell.isascii() else folded in ascii_lower(cell):
                    count += 1
                    last = (row, col)
                    if first is None:
                        first = (row, col)
    with open(cache, "w") as saved:
        json.dump({"stamp": stamp, "count": count, "first": first, "last": last}, saved)
    return count, first, last


def ascii_lower(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def engine_floor(runner, path, query):
    """Seconds the runner takes for the compact search's first slice, in a fresh process."""
    process = subprocess.Popen([runner], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        process.stdin.write(json.dumps({"cmd": "open_file_path", "args": {"path": path}}) + "\n")
        process.stdin.flush()
        opened = json.loads(process.stdout.readline())
        if "ok" not in opened:
            raise SystemExit(f"the runner could not open {path}: {opened}")
        before = time.monotonic()
        process.stdin.write(json.dumps({"cmd": "search_csv", "args": {
            "query": query, "caseSensitive": False, "from": 0, "count": 8192}}) + "\n")
        process.stdin.flush()
        reply = json.loads(process.stdout.readline())
        return time.monotonic() - before, reply["ok"]["total"]
    finally:
        process.stdin.close()
        process.wait()


def memory_kb(pid):
    """(resident, peak resident) of a process in KiB."""
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return int(fields["VmRSS"].split()[0]), int(fields["VmHWM"].split()[0])


def reset_peak(pid):
    """Starts the process's peak resident memory afresh (the kernel's clear_refs 5)."""
    with open(f"/proc/{pid}/clear_refs", "w") as refs:
        refs.write("5")


def web_process(program):
    """The web process that the program started."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
            name = text[text.index("(") + 1:text.rindex(")")]
            parent = int(text.rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError):
            continue
        if parent == program and name.startswith("WebKitWebProces"):
            return int(entry)
    raise SystemExit("no web process found under the program")


def wait_settled(pid, timeout, quiet=3.0, interval=0.25):
    """Waits until the process's resident memory has not grown for `quiet` seconds."""
    deadline = time.monotonic() + timeout
    highest, since = memory_kb(pid)[0], time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(interval)
        now = memory_kb(pid)[0]
        if now > highest + 1024:
            highest, since = now, time.monotonic()
        elif time.monotonic() - since >= quiet:
            return True
    return False


def measure(driver, sandbox, display, binary, path, query, count, first, last, timeout):
    from harness import start, visible_window  # noqa: E402 (the e2e helpers need the display set up)
    from x11 import type_keys  # noqa: E402

    session, program = start(driver, binary, [path])
    try:
        session.wait_for("return document.querySelector('[data-cell]') !== null", timeout)
        session.wait_for("return document.activeElement && document.activeElement.dataset.cell === '0-0'", timeout)
        window = visible_window(sandbox.env, program)
        time.sleep(1.0)
        web = web_process(program)
        for pid in (web, program):
            reset_peak(pid)
        web_before, _ = memory_kb(web)
        ui_before, _ = memory_kb(program)
        session.script(RECORDER, f"1 / {count}", f"{first[0]}-{first[1]}")
        time.sleep(1.5)  # the idle floor
        idle_until = session.script("return performance.timeOrigin + performance.now()")
        type_keys(display.display, window, ["Control_L+f"])
        session.wait_for("return document.activeElement && document.activeElement.matches('.search-input')", 5)
        time.sleep(0.5)
        key = type_keys(display.display, window, list(query))
        # Polled seldom: every poll is a script the page runs.
        session.wait_for("return window.__searchBench.label !== null && window.__searchBench.cell !== null",
                         timeout, interval=0.25)
        session.wait_for("const r = window.__searchBench;"
                         f"return performance.timeOrigin + performance.now() > r.cell + {AFTER_MARK_MS + 100}",
                         10, interval=0.25)
        marked = session.script("const r = window.__searchBench; return { label: r.label, cell: r.cell };")
        settled = wait_settled(web, timeout)
        # Settled is measured on the page's memory; the frames run on until then.
        record = session.script("const r = window.__searchBench; r.stop = true; return r;", timeout=60)
        web_after, web_peak = memory_kb(web)
        ui_after, ui_peak = memory_kb(program)
        # Back to the last match, far from the first.
        session.script("const r = window.__searchBench; r.want = { label: arguments[0], cell: arguments[1] };"
                       "r.label = null; r.cell = null; r.stepped = performance.timeOrigin + performance.now();",
                       f"{count} / {count}", f"{last[0]}-{last[1]}")
        session.call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": KEYS}]})
        session.wait_for("return window.__searchBench.cell !== null", timeout)
        stepped = session.script("const r = window.__searchBench; return r.cell - r.stepped;")
    finally:
        session.delete()
    frames = record["frames"]
    intervals_idle = [b - a for a, b in zip(frames, frames[1:]) if b <= idle_until]
    timed = gaps_between(frames, key, marked["cell"] + AFTER_MARK_MS)
    gaps = [gap for gap, _ in timed]
    kib = 1024
    return {
        "answer_s": (marked["label"] - key) / 1000,
        "first_match_s": (marked["cell"] - key) / 1000,
        "settled": settled,
        "idle_p95_ms": percentile(intervals_idle, 0.95),
        "max_gap_ms": max(gaps),
        "longest_gaps_ms": sorted(gaps, reverse=True)[:5],
        "longest_at_ms": max(timed)[1],
        "p95_frame_ms": percentile(gaps, 0.95),
        "long_share": sum(1 for value in gaps if value > LONG_FRAME_MS) / len(gaps),
        "stalls": sum(1 for value in gaps if value > STALL_MS),
        "web_bytes_per_match": (web_after - web_before) * kib / count,
        "web_peak_bytes_per_match": (web_peak - web_before) * kib / count,
        "ui_bytes_per_match": (ui_after - ui_before) * kib / count,
        "ui_peak_bytes_per_match": (ui_peak - ui_before) * kib / count,
        "last_s": stepped / 1000,
    }


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))] if ordered else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default=os.path.join(REPO_ROOT, "build", "rowlark"))
    parser.add_argument("--runner", default=os.path.join(REPO_ROOT, "build", "rowlark-commands"))
    parser.add_argument("--generator", help="the generate binary (default: a built one, or compile it)")
    parser.add_argument("--data-dir", default=os.path.join(BENCH_DIR, "data"))
    parser.add_argument("--rows", default="1000000", help="row counts, comma-separated")
    parser.add_argument("--query", default="e", help="typed key by key: letters and digits")
    parser.add_argument("--runs", type=int, default=10, help="fresh programs per file")
    parser.add_argument("--timeout", type=float, default=180, help="seconds to wait for each step")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    for tool in (args.binary, args.runner):
        if not os.access(tool, os.X_OK):
            raise SystemExit(f"{tool} not found: cmake --build build --target rowlark rowlark-commands")

    figures = {}
    display = VirtualDisplay()
    sandbox = Sandbox(display.display)
    driver = Driver(sandbox.env, os.path.join(sandbox.root, "webdriver.log"))
    try:
        for rows in (int(text) for text in args.rows.split(",")):
            path = os.path.join(args.data_dir, f"rows_{rows}.csv")
            if not os.path.exists(path):
                os.makedirs(args.data_dir, exist_ok=True)
                print(f"generating {path}", flush=True)
                subprocess.run([find_generator(args.generator), "--rows", str(rows), "--out", path], check=True)
            count, first, last = reference(path, args.query)
            floor, engine_count = engine_floor(args.runner, path, args.query)
            if engine_count != count:
                raise SystemExit(f"the engine counts {engine_count} matches, the csv module {count}")
            print(f"\n{rows:,} rows, {args.query!r}: {count:,} matches; engine alone {floor:.2f} s", flush=True)
            runs = []
            for run in range(args.runs):
                line = measure(driver, sandbox, display, args.binary, path, args.query, count, first, last, args.timeout)
                line.update(run=run + 1, load=os.getloadavg())
                runs.append(line)
                print(f"  run {run + 1:2}  load {' '.join(f'{value:.1f}' for value in line['load'])}")
                print(f"    gaps      longest {line['max_gap_ms']:.0f} ms, {line['longest_at_ms']:.0f} ms after the key (then "
                      f"{', '.join(f'{value:.0f}' for value in line['longest_gaps_ms'][1:])}; idle p95 "
                      f"{line['idle_p95_ms']:.1f} ms), p95 {line['p95_frame_ms']:.1f} ms, "
                      f"{line['long_share']:.1%} over {LONG_FRAME_MS:.0f} ms, {line['stalls']} over {STALL_MS:.0f} ms")
                print(f"    answer    {line['answer_s']:6.2f} s to the count, {line['first_match_s']:.2f} s to the "
                      f"first match marked (answer/engine {line['answer_s'] / floor:.2f})")
                print(f"    memory    page {line['web_bytes_per_match']:.1f} B/match after, "
                      f"{line['web_peak_bytes_per_match']:.1f} B/match at its peak; engine "
                      f"{line['ui_bytes_per_match']:.1f} B/match after, {line['ui_peak_bytes_per_match']:.1f} at its peak"
                      + ("" if line["settled"] else " (the page's memory had not settled)"))
                print(f"    last      {line['last_s']:.2f} s from Shift+Enter to the last match marked current",
                      flush=True)
            longest = [line["max_gap_ms"] for line in runs]
            within = sum(1 for value in longest if value <= STALL_MS)
            print(f"  {rows:,} rows: longest gap per run {', '.join(f'{value:.0f}' for value in longest)} ms; "
                  f"{within} of {len(runs)} runs within {STALL_MS:.0f} ms; median answer "
                  f"{statistics.median(line['answer_s'] for line in runs):.2f} s", flush=True)
            figures[rows] = {"matches": count, "engine_s": floor, "runs": runs}
    finally:
        driver.close()
        sandbox.close()
        display.close()
    if args.json:
        with open(args.json, "w") as out:
            json.dump(figures, out, indent=2)


if __name__ == "__main__":
    main()
