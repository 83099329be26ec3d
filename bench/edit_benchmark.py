#!/usr/bin/env python3
"""Filters, row and column edits and their undo in Rowlark's engine, beside the nearest
DuckDB statements on the same file in the same run; and the memory of long editing
sessions.

Every attempt is a fresh process that loads the file (not timed) and then runs each
figure once as a user meets it ("first") and three more times ("best" of those).

    python3 bench/edit_benchmark.py                        # the ~1 GB file (10 million rows)
    python3 bench/edit_benchmark.py --dataset 100mb --runs 5
    python3 bench/edit_benchmark.py --sessions             # adds the long sessions (100 MB file)
    python3 bench/edit_benchmark.py --sessions --column-pairs 200 --skip-scale
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
sys.path.insert(0, BENCH_DIR)
from table_benchmark import DATASETS, ensure_data  # noqa: E402  (the same files)


def json_lines(command: list[str], timeout: float) -> list[dict]:
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, cwd=BENCH_DIR)
    if done.returncode != 0:
        raise RuntimeError((done.stderr or done.stdout).strip()[-400:])
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


def collect(attempts: list[list[dict]]) -> dict[str, dict]:
    """Per figure: the median of the first calls over the fresh processes, the best of
    all the repeated calls, and the other fields of the last attempt."""
    figures: dict[str, dict] = {}
    for lines in attempts:
        for line in lines:
            if "figure" not in line:
                continue
            entry = figures.setdefault(line["figure"],
                                       {"firsts": [], "bests": [], "last": {}, "lines": []})
            first = line.get("first_ms", line.get("ms"))
            if first is not None:
                entry["firsts"].append(first)
            if line.get("best_ms") is not None:
                entry["bests"].append(line["best_ms"])
            entry["last"] = line
            entry["lines"].append(line)
    return figures


def ms(value: float | None) -> str:
    if value is None:
        return "-"
    return f"{value:,.3f}" if value < 1 else f"{value:,.1f}"


def summary(entry: dict | None) -> tuple[float | None, float | None]:
    if not entry or not entry["firsts"]:
        return None, None
    return statistics.median(entry["firsts"]), min(entry["bests"]) if entry["bests"] else None


def print_scale(rowlark: dict, duckdb: dict, file_bytes: int) -> None:
    header = (f"{'figure':38} {'rowlark first':>14} {'best':>9} {'duckdb first':>13} "
              f"{'best':>9} {'first ratio':>11}  memory after (x file), peak (x table)")
    print(header)
    print("-" * len(header))
    for name, entry in rowlark.items():
        if name == "open":
            continue
        first, best = summary(entry)
        peer_first, peer_best = summary(duckdb.get(name))
        ratio = f"{first / peer_first:,.2f}" if first and peer_first else "-"
        memory = entry["last"].get("rss_per_file_byte")
        memory_text = f"{memory:.2f}" if memory else ""
        peaks = [line["peak_per_table_byte"] for line in entry["lines"]
                 if "peak_per_table_byte" in line]
        if peaks:
            memory_text += f", peak {statistics.median(peaks):.2f} (highest {max(peaks):.2f})"
        extra = ""
        if "passing_rows" in entry["last"]:
            extra = f"  rows {entry['last']['passing_rows']:,}"
            peer_rows = duckdb.get(name, {}).get("last", {}).get("result")
            if peer_rows is not None and peer_rows != entry["last"]["passing_rows"]:
                extra += f" (duckdb {peer_rows:,})"
        print(f"{name:38} {ms(first):>14} {ms(best):>9} {ms(peer_first):>13} {ms(peer_best):>9} "
              f"{ratio:>11}  {memory_text}{extra}")
    opened = rowlark.get("open", {}).get("last", {})
    if opened:
        print(f"\nopen: {opened['ms']:,.0f} ms (one pass over the file), "
              f"{opened['rss_per_file_byte']:.2f} x the file's {file_bytes / 1e6:,.0f} MB")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dataset", choices=sorted(DATASETS), default="1gb")
    parser.add_argument("--runs", type=int, default=3, help="fresh processes per contender")
    parser.add_argument("--bench", default=os.path.join(REPO_ROOT, "build/bench/edit_bench"))
    parser.add_argument("--generator", default=os.path.join(REPO_ROOT, "build/bench/generate"))
    parser.add_argument("--timeout", type=float, default=3600)
    parser.add_argument("--skip-scale", action="store_true")
    parser.add_argument("--sessions", action="store_true", help="add the long editing sessions")
    parser.add_argument("--updates", type=int, default=1_000_000)
    parser.add_argument("--column-pairs", type=int, default=10_000)
    options = parser.parse_args()
    options.bench = os.path.abspath(options.bench)
    options.generator = os.path.abspath(options.generator)

    if not os.access(options.bench, os.X_OK):
        print(f"no benchmark at {options.bench}: build the edit_bench target", file=sys.stderr)
        return 2
    cores = os.cpu_count() or 1
    if not options.skip_scale:
        path, _ = ensure_data(options.dataset, options.generator)
        file_bytes = os.path.getsize(path)
        load = ", ".join(f"{value:.2f}" for value in os.getloadavg())
        print(f"file: {path} ({file_bytes / 1e6:,.0f} MB), {options.runs} fresh processes each, "
              f"{cores} cores, load average {load}; milliseconds (first: median over the "
              f"processes)\n", flush=True)
        rowlark = collect([json_lines([options.bench, "scale", path], options.timeout)
                           for _ in range(options.runs)])
        duckdb: dict = {}
        node = shutil.which("node")
        if node and os.path.isdir(os.path.join(BENCH_DIR, "node_modules/@duckdb")):
            script = os.path.join(BENCH_DIR, "peers/duckdb_edits.js")
            duckdb = collect([json_lines([node, script, path], options.timeout)
                              for _ in range(options.runs)])
        else:
            print("duckdb: skipped (run bench/setup.sh)\n")
        print_scale(rowlark, duckdb, file_bytes)
        print("load average at the end: " + ", ".join(f"{v:.2f}" for v in os.getloadavg()))

    if options.sessions:
        path, _ = ensure_data("100mb", options.generator)
        print("\nlong sessions on the 100 MB file: resident memory, MB")
        for mode, count in (("updates", options.updates), ("columns", options.column_pairs)):
            line = json_lines([options.bench, mode, path, str(count)], options.timeout)[0]
            mb = lambda key: f"{line[key] / 1e6:,.1f}"  # noqa: E731
            print(f"{line['figure']} x {count:,}: {line['seconds']:,.1f} s; opened "
                  f"{mb('rss_opened_bytes')}, peak in the first 50 {mb('peak_first_50_bytes')}, "
                  f"peak after them {mb('peak_after_50_bytes')}, at the end {mb('rss_end_bytes')}"
                  + ("" if line["peak_was_reset"] else " (peak not resettable here)"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
