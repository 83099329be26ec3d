#!/usr/bin/env python3
"""Side-by-side benchmark of the table commands: sorting by a column, searching,
replacing, and copying and pasting a large block, in Rowlark's engine and in peers that
do the same work, measured in the same run on the same file.

Every attempt is a fresh process (fresh memory, as a user meets the program) that loads
the file and then does one task; the task's own time is compared. The file is in the page
cache for everyone. Every contender reports what it found or kept (row counts, matches),
and a figure only counts when that is right.

    python3 bench/table_benchmark.py                 # the ~1 GB file (10 million rows)
    python3 bench/table_benchmark.py --dataset 100mb --runs 5 --tasks sort_text,search_rare
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
PEERS_DIR = os.path.join(BENCH_DIR, "peers")
DATA_DIR = os.path.join(BENCH_DIR, "data")
SYSTEM_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

DATASETS = {
    "100mb": ("rows_1000000.csv", 1_000_000),
    "1gb": ("rows_10000000.csv", 10_000_000),
}
COLUMNS = ["id", "name", "city", "amount", "date", "category", "description", "score", "flag",
           "code"]
BLOCK_ROWS = 100_000  # the block that is copied and pasted, all ten columns wide


@dataclass
class Task:
    name: str
    what: str
    rowlark: list[tuple[str, dict]]  # commands after the open; their times are added
    duckdb: list[str] | None = None  # arguments of peers/duckdb_tasks.js
    pandas: list[str] | None = None  # arguments of peers/pandas_tasks.py
    gnu_sort: list[str] | None = None  # sort's key options (the whole process is timed)
    one_pass: bool = False  # cat, the cost of one pass over the file's bytes, as a floor


def tasks(rows: int) -> list[Task]:
    middle = rows // 2
    return [
        Task("sort_number", "sort_column amount (numbers), ascending",
             [("sort_column", {"col": 3, "ascending": True})],
             duckdb=["sort_number", "amount"], pandas=["sort_number", "amount"],
             gnu_sort=["-k4,4g"]),
        Task("sort_text", "sort_column name (text, ignoring case), ascending",
             [("sort_column", {"col": 1, "ascending": True})],
             duckdb=["sort_text", "name"], pandas=["sort_text", "name"], gnu_sort=["-k2,2f"]),
        Task("search_common", 'search_csv "an" ignoring case (a common text)',
             [("search_csv", {"query": "an", "caseSensitive": False})],
             duckdb=["search", "an"], pandas=["search", "an"], one_pass=True),
        Task("search_rare", 'search_csv "xyzzy" ignoring case (found nowhere)',
             [("search_csv", {"query": "xyzzy", "caseSensitive": False})],
             duckdb=["search", "xyzzy"], pandas=["search", "xyzzy"], one_pass=True),
        Task("replace_all", 'replace_all "Berlin" by "Bern" ignoring case',
             [("replace_all", {"find": "Berlin", "replace": "Bern", "caseSensitive": False})],
             duckdb=["replace", "Berlin=Bern"], pandas=["replace", "Berlin=Bern"], one_pass=True),
        Task("copy_paste", f"copy_range of {BLOCK_ROWS:,} x 10 cells, then paste_range of it "
             "in the middle of the table",
             [("copy_range", {"startRow": 0, "endRow": BLOCK_ROWS - 1, "startCol": 0,
                              "endCol": 9}),
              ("paste_range", {"selStartRow": middle, "selEndRow": middle, "selStartCol": 0,
                               "selEndCol": 0, "text": "$previous"})]),
    ]


@dataclass
class Result:
    seconds: list[float] = field(default_factory=list)
    error: str = ""
    found: str = ""  # what the contender reported, for the reader

    def median(self) -> float:
        return statistics.median(self.seconds)


def run(command: list[str], timeout: float, env: dict | None = None) -> tuple[str, float]:
    started = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env)
    wall = time.perf_counter() - started
    if done.returncode != 0:
        raise RuntimeError((done.stderr or done.stdout).strip()[-400:] or f"exit {done.returncode}")
    return done.stdout, wall


def rowlark_attempt(runner: str, path: str, task: Task, rows: int, timeout: float):
    arguments = [runner, path]
    for name, args in task.rowlark:
        arguments += [name, json.dumps(args)]
    out, _ = run(arguments, timeout)
    lines = [json.loads(line) for line in out.splitlines()]
    if lines[0]["summary"].get("total_rows") != rows:
        raise RuntimeError(f"opened {lines[0]['summary']} rows, not {rows}")
    seconds = 0.0
    summaries = []
    for line in lines[1:]:
        if not line["ok"]:
            raise RuntimeError(f"{line['cmd']}: {line['summary']}")
        seconds += line["seconds"]
        summaries.append({k: v for k, v in line["summary"].items() if k != "first_row"})
    problem = check_rowlark(task, summaries, rows)
    if problem:
        raise RuntimeError(problem)
    return seconds, "; ".join(", ".join(f"{k} {v}" for k, v in s.items()) for s in summaries)


def check_rowlark(task: Task, summaries: list[dict], rows: int) -> str:
    """Empty when the replies show that the work was done; else what is wrong."""
    last = summaries[-1]
    if task.name.startswith("sort") and last.get("total_rows") != rows:
        return f"sorted {last.get('total_rows')} rows, not {rows}"
    if task.name == "search_common" and not last.get("length"):
        return "found nothing"
    if task.name == "search_rare" and last.get("length") != 0:
        return f"found {last.get('length')} cells where there are none"
    if task.name == "replace_all" and not last.get("count"):
        return "replaced nothing"
    if task.name == "copy_paste" and (not summaries[0].get("text_bytes") or not last.get("pasted")):
        return f"copied or pasted nothing: {summaries}"
    return ""


def peer_attempt(command: list[str], task: Task, rows: int, timeout: float) -> tuple[float, str]:
    out, _ = run(command, timeout)
    reply = json.loads(out.strip().splitlines()[-1])
    result = reply["result"]
    if task.name in ("sort_number", "sort_text", "replace_all") and result != rows:
        raise RuntimeError(f"kept {result} rows, not {rows}")
    if task.name == "search_common" and not result:
        raise RuntimeError("found nothing")
    if task.name == "search_rare" and result:
        raise RuntimeError(f"found {result} rows where there are none")
    return reply["seconds"], f"result {result}"


def without_line_breaks(path: str) -> str:
    """The file with its quoted line breaks made blanks, so that sort sees one record a
    line (made once, beside the file)."""
    target = path[:-4] + ".one_line_records.csv"
    if os.path.exists(target):
        return target
    partial = target + ".partial"
    with open(path, "rb") as source, open(partial, "wb") as out:
        inside = False
        for line in source:
            inside ^= line.count(b'"') % 2 == 1
            out.write(line[:-1] + b" " if inside and line.endswith(b"\n") else line)
    os.replace(partial, target)
    return target


def ensure_data(dataset: str, generator: str) -> tuple[str, int]:
    file_name, rows = DATASETS[dataset]
    path = os.path.join(DATA_DIR, file_name)
    if not os.path.exists(path):
        os.makedirs(DATA_DIR, exist_ok=True)
        print(f"generating {path} ...", flush=True)
        subprocess.run([generator, "--rows", str(rows), "--out", path], check=True)
    return path, rows


def warm(path: str) -> None:
    with open(path, "rb") as file:
        while file.read(1 << 24):
            pass


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dataset", choices=sorted(DATASETS), default="1gb")
    parser.add_argument("--runs", type=int, default=3, help="fresh processes per contender")
    parser.add_argument("--tasks", default="", help="comma-separated task names (default all)")
    parser.add_argument("--contenders", default="rowlark,duckdb,pandas,gnu-sort,cat")
    parser.add_argument("--runner", default=os.path.join(REPO_ROOT, "build/bench/table_commands"))
    parser.add_argument("--generator", default=os.path.join(REPO_ROOT, "build/bench/generate"))
    parser.add_argument("--timeout", type=float, default=1800)
    options = parser.parse_args()

    contenders = options.contenders.split(",")
    if not os.access(options.runner, os.X_OK):
        print(f"no runner at {options.runner}: build the table_commands target", file=sys.stderr)
        return 2
    path, rows = ensure_data(options.dataset, options.generator)
    selected = [t for t in tasks(rows) if not options.tasks or t.name in options.tasks.split(",")]
    node = shutil.which("node")
    have_duckdb = node and os.path.isdir(os.path.join(BENCH_DIR, "node_modules/@duckdb"))
    have_pandas = subprocess.run([SYSTEM_PYTHON, "-c", "import pandas"],
                                 capture_output=True).returncode == 0
    one_line = without_line_breaks(path) if "gnu-sort" in contenders else ""
    cores = os.cpu_count() or 1
    print(f"file: {path} ({rows:,} rows, {os.path.getsize(path) / 1e6:,.0f} MB), "
          f"{options.runs} fresh processes each, {cores} cores\n", flush=True)

    failed = False
    for task in selected:
        attempts: dict[str, callable] = {}
        if "rowlark" in contenders:
            attempts["rowlark"] = lambda: rowlark_attempt(options.runner, path, task, rows,
                                                          options.timeout)
        if "duckdb" in contenders and task.duckdb and have_duckdb:
            attempts["duckdb"] = lambda: peer_attempt(
                [node, os.path.join(PEERS_DIR, "duckdb_tasks.js"), path] + task.duckdb, task, rows,
                options.timeout)
        if "pandas" in contenders and task.pandas and have_pandas:
            attempts["pandas"] = lambda: peer_attempt(
                [SYSTEM_PYTHON, os.path.join(PEERS_DIR, "pandas_tasks.py"), path] + task.pandas,
                task, rows, options.timeout)
        if "gnu-sort" in contenders and task.gnu_sort:
            env = dict(os.environ, LC_ALL="C")
            command = ["sort", "-s", "-t,", *task.gnu_sort, f"--parallel={cores}", "-S", "25%",
                       one_line, "-o", "/dev/null"]
            attempts["gnu-sort"] = lambda: (run(command, options.timeout, env)[1], "whole process")
        if "cat" in contenders and task.one_pass:
            attempts["cat"] = lambda: (run(["sh", "-c", 'cat "$0" > /dev/null', path],
                                           options.timeout)[1], "whole process")
        results: dict[str, Result] = {}
        warm(path)
        for name, attempt in attempts.items():
            result = results.setdefault(name, Result())
            for _ in range(options.runs):
                try:
                    seconds, found = attempt()
                except (RuntimeError, subprocess.TimeoutExpired, json.JSONDecodeError) as error:
                    result.error = str(error)
                    break
                result.seconds.append(seconds)
                result.found = found
        print(f"{task.name}: {task.what}")
        base = results.get("rowlark")
        base_median = base.median() if base and base.seconds else None
        for name, result in results.items():
            if result.error or not result.seconds:
                print(f"  {name:9} FAILED: {result.error}")
                failed = True
                continue
            ratio = f"{result.median() / base_median:7.2f}x" if base_median else ""
            print(f"  {name:9} median {result.median():8.3f} s  best {min(result.seconds):8.3f} s"
                  f"  {ratio}  ({result.found})")
        print(flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
