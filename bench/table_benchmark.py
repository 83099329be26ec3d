#!/usr/bin/env python3
"""Side-by-side benchmark of the commands that visit a whole table: sorting by a column,
a "contains" filter, searching, replacing, column statistics, and copying and pasting a
large block, in Rowlark's engine and in peers that do the same work, measured in the same
run on the same file.

Every attempt is a fresh process (fresh memory, as a user meets the program) that loads
the file and then does one task; the task's own time, taken inside the process, is
compared. The tools take turns round by round (A B C, B C A, ...), and before every
attempt the machine is prepared the same way (memory used and given back, the file read
once, as in load_benchmark.py). Every contender reports what it found, changed or kept,
and a figure only counts when all of them agree: cells found, rows kept, cells replaced
and the bytes saved afterwards, the sorted key column (and, where the tool sorts stably,
the whole order). Each task also runs on a table that was sorted first (by `amount`, not
timed), since that is how a user meets it.

    python3 bench/table_benchmark.py                 # the ~1 GB file (10 million rows)
    python3 bench/table_benchmark.py --dataset 100mb --runs 5 --tasks filter_contains,stats_text
    python3 bench/table_benchmark.py --dataset orders-2m   # the order book (generate --orders)
"""

from __future__ import annotations

import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from load_benchmark import (  # noqa: E402
    FRESH_MEMORY_BYTES, SYSTEM_PYTHON, available_memory, digest_file, prepare_fresh_memory)

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
PEERS_DIR = os.path.join(BENCH_DIR, "peers")
DATA_DIR = os.path.join(BENCH_DIR, "data")

# name: (file, rows, shape); the shape names the columns each task uses (SHAPES).
DATASETS = {
    "100mb": ("rows_1000000.csv", 1_000_000, "rows"),
    "200mb": ("rows_2000000.csv", 2_000_000, "rows"),
    "1gb": ("rows_10000000.csv", 10_000_000, "rows"),
    "orders-2m": ("orders_2000000.csv", 2_000_000, "orders"),
    "orders-10m": ("orders_10000000.csv", 10_000_000, "orders"),
}


@dataclass
class Shape:
    columns: list[str]
    generate: list[str]  # the generator's options for this kind of file
    number: int  # the numeric column: sorted by, and summarised
    text: int  # the text column sorted ignoring case
    plain: int  # a text column whose plain byte order is the order ignoring case
    category: int  # the text column summarised
    filtered: tuple[int, str]  # "contains" filter
    replaced: tuple[str, str]  # replace_all ignoring case
    replaced_case: tuple[str, str]  # replace_all, letter case as it stands
    replaced_many: tuple[str, str] | None = None  # tens of millions of cells at 10 M rows


SHAPES = {
    "rows": Shape(["id", "name", "city", "amount", "date", "category", "description", "score",
                   "flag", "code"], [], number=3, text=1, plain=2, category=2,
                  filtered=(1, "an"), replaced=("Berlin", "Bern"),
                  replaced_case=("box", "crate")),
    "orders": Shape(["id", "customer", "price", "weight", "date", "city", "note", "category",
                     "discount", "quantity", "sku", "status"], ["--orders"], number=2, text=5,
                    plain=5, category=5, filtered=(1, "an"), replaced=("silver", "gold"),
                    replaced_case=("silver", "gold"), replaced_many=("e", "EE")),
}
BLOCK_ROWS = 100_000  # the block that is copied and pasted, the table's width


@dataclass
class Task:
    name: str
    what: str
    rowlark: list[tuple[str, dict]]  # commands after the open; their times are added
    peer: list[str] | None = None  # TASK ARGUMENT of the peers' scripts (peers/*_tasks.*)
    gnu_sort: list[str] | None = None  # sort's key options (the whole process is timed)
    one_pass: bool = False  # cat, the cost of one pass over the file's bytes, as a floor
    also_sorted: bool = True  # also run on a table sorted first
    sort_column: int | None = None  # the column whose keys are compared after a sort
    typed_peers: bool = False  # also run by the peers with typed columns

    @property
    def is_sort(self) -> bool:
        return self.name.startswith("sort")

    @property
    def is_replace(self) -> bool:
        return self.name.startswith("replace")


def tasks(rows: int, shape: Shape) -> list[Task]:
    middle = rows // 2
    columns = shape.columns
    number, text, plain, category = (columns[shape.number], columns[shape.text],
                                     columns[shape.plain], columns[shape.category])
    filter_col, filter_text = shape.filtered
    find, replacement = shape.replaced
    find_case, replacement_case = shape.replaced_case
    found = [
        Task("sort_number", f"sort_column {number} (numbers), ascending",
             [("sort_column", {"col": shape.number, "ascending": True})],
             peer=["sort_number", number], gnu_sort=[f"-k{shape.number + 1},{shape.number + 1}g"],
             also_sorted=False, sort_column=shape.number),
        Task("sort_text", f"sort_column {text} (text, ignoring case), ascending",
             [("sort_column", {"col": shape.text, "ascending": True})],
             peer=["sort_text", text], gnu_sort=[f"-k{shape.text + 1},{shape.text + 1}f"],
             sort_column=shape.text),
        Task("sort_plain", f"sort_column {plain}, ascending; the peers compare the texts as "
             "they stand, which gives the same order here (checked)",
             [("sort_column", {"col": shape.plain, "ascending": True})],
             peer=["sort_plain", plain], also_sorted=False, sort_column=shape.plain),
        Task("sort_number_text", f"sort_column {number} (numbers), then sort_column {text} "
             "(text): both timed",
             [("sort_column", {"col": shape.number, "ascending": True}),
              ("sort_column", {"col": shape.text, "ascending": True})],
             peer=["sort_number_text", f"{number},{text}"], also_sorted=False,
             sort_column=shape.text),
        Task("filter_contains", f'set_filter "contains" "{filter_text}" on {columns[filter_col]}',
             [("set_filter", {"column": filter_col, "op": "contains", "value": filter_text})],
             peer=["filter", f"{columns[filter_col]}={filter_text}"]),
        Task("search_common", 'search_csv "an" ignoring case (a common text)',
             [("search_csv", {"query": "an", "caseSensitive": False})],
             peer=["search", "an"], one_pass=True),
        Task("search_common_sliced", 'search_csv "an" ignoring case, the first slice of '
             "65,536 matches in the compact form the page reads (the engine keeps the list)",
             [("search_csv", {"query": "an", "caseSensitive": False, "from": 0,
                              "count": 65536})],
             peer=["search", "an"]),
        Task("search_rare", 'search_csv "xyzzy" ignoring case (found nowhere)',
             [("search_csv", {"query": "xyzzy", "caseSensitive": False})],
             peer=["search", "xyzzy"], one_pass=True),
        Task("replace_all", f'replace_all "{find}" by "{replacement}" ignoring case',
             [("replace_all", {"find": find, "replace": replacement, "caseSensitive": False})],
             peer=["replace", f"{find}={replacement}"], one_pass=True),
        Task("replace_case", f'replace_all "{find_case}" by "{replacement_case}", letter case '
             "as it stands",
             [("replace_all", {"find": find_case, "replace": replacement_case,
                               "caseSensitive": True})],
             peer=["replace_case", f"{find_case}={replacement_case}"]),
        Task("stats_number", f"describe_column {number} (numbers)",
             [("describe_column", {"col": shape.number})], peer=["stats_number", number],
             typed_peers=True),
        Task("stats_text", f"describe_column {category} (text)",
             [("describe_column", {"col": shape.category})], peer=["stats_text", category],
             typed_peers=True),
        Task("copy_paste", f"copy_range of {BLOCK_ROWS:,} x {len(columns)} cells, then "
             "paste_range of it in the middle of the table",
             [("copy_range", {"startRow": 0, "endRow": BLOCK_ROWS - 1, "startCol": 0,
                              "endCol": len(columns) - 1}),
              ("paste_range", {"selStartRow": middle, "selEndRow": middle, "selStartCol": 0,
                               "selEndCol": 0, "text": "$previous"})], also_sorted=False),
    ]
    if shape.replaced_many:
        many, by = shape.replaced_many
        found.append(Task("replace_many", f'replace_all "{many}" by "{by}", letter case as it '
                          "stands (most rows change)",
                          [("replace_all", {"find": many, "replace": by,
                                            "caseSensitive": True})],
                          peer=["replace_case", f"{many}={by}"]))
    # A user's session in one process, Rowlark alone: its figure is the highest resident
    # memory of any of its commands over the open table.
    passes = [("set_filter", {"column": filter_col, "op": "contains", "value": filter_text}),
              ("clear_filter", {"column": filter_col}),
              ("search_csv", {"query": "an", "caseSensitive": False}),
              ("replace_all", {"find": find_case, "replace": replacement_case,
                               "caseSensitive": True}),
              ("describe_column", {"col": shape.number}),
              ("describe_column", {"col": shape.category})]
    found.append(Task("session", "passes, sort by numbers, sort by text, the same passes, "
                      "then save: " + ", ".join(name for name, _ in passes),
                      passes + [("sort_column", {"col": shape.number, "ascending": True}),
                                ("sort_column", {"col": shape.text, "ascending": True})] +
                      passes + [("save_csv", {"path": "$scratch"})], also_sorted=False))
    return found


@dataclass
class Outcome:
    """One attempt: the task's seconds and what it reported, in a form every tool shares."""
    seconds: float
    result: object  # rows, cells, [count, unique, top] ...
    sorted_keys: str = ""  # digest of the sort column in the new order
    sorted_order: str = ""  # digest of the keys and ids: the whole order (stable sorts)
    saved: str = ""  # digest of the table saved after a replace
    load_seconds: float | None = None
    reply_bytes: int | None = None
    # Rowlark's highest resident memory during the task, over the open table's resident
    # memory, and over the resident memory as the task began (after the sort, if any).
    peak_over_table: float | None = None
    peak_over_start: float | None = None


@dataclass
class Result:
    outcomes: list[Outcome] = field(default_factory=list)
    error: str = ""

    def median(self) -> float:
        return statistics.median(o.seconds for o in self.outcomes)


def run(command: list[str], timeout: float, env: dict | None = None) -> tuple[str, float]:
    started = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, env=env)
    wall = time.perf_counter() - started
    if done.returncode != 0:
        raise RuntimeError((done.stderr or done.stdout).strip()[-400:] or f"exit {done.returncode}")
    return done.stdout, wall


def sort_key(text: bytes, numeric: bool) -> bytes:
    """A key as the sort compared it: texts equal as numbers ("2.5", "2.50", "-0.00", "0") are
    ties of a numeric sort, which a sort that is not stable may put in either order."""
    if numeric:
        try:
            return repr(float(text) + 0.0).encode()  # -0 and 0 are ties too
        except ValueError:
            pass
    return text


def sort_digests(path: str, numeric: bool) -> tuple[str, str]:
    """(keys, keys and ids) of a file holding each row's key and id, one text a line."""
    with open(path, "rb") as file:
        lines = file.read().split(b"\n")[:-1]
    keys = hashlib.sha256(b"\n".join(sort_key(k, numeric) for k in lines[0::2])).hexdigest()[:16]
    return keys, digest_file(path)


def scratch(name: str) -> str:
    return os.path.join(DATA_DIR, f"table_benchmark.{name}.{os.getpid()}")


def take_output(task: Task, path: str, outcome: Outcome) -> Outcome:
    """Fills in the digests from what the attempt wrote, and removes the file."""
    try:
        if task.is_sort:
            outcome.sorted_keys, outcome.sorted_order = sort_digests(
                path, task.name == "sort_number")
        elif task.is_replace:
            outcome.saved = digest_file(path)
    finally:
        if os.path.exists(path):
            os.remove(path)
    return outcome


def rowlark_result(task: Task, reply: dict):
    """What the engine's reply reports, in the peers' form (see peers/duckdb_tasks.js)."""
    if task.is_sort:
        return reply.get("total_rows")
    if task.name.startswith("search"):
        # The whole list's length, or the total a slice of it reports.
        return reply["total"] if "total" in reply else reply.get("length")
    if task.name == "filter_contains":
        return reply.get("filtered_total")
    if task.is_replace:
        return reply.get("count")
    if task.name.startswith("stats"):
        return [reply.get("count"), reply.get("unique"), reply.get("top_value")]
    return reply


def rowlark_attempt(runner: str, path: str, task: Task, rows: int, after_sort: int | None,
                    timeout: float) -> Outcome:
    """Through build/bench/table_commands: the engine's own time for each command."""
    out_path = scratch("rowlark")
    before = ([("sort_column", {"col": after_sort, "ascending": True})]
              if after_sort is not None else [])
    after = []
    if task.is_sort:
        after = [("write_sort_keys", {"col": task.sort_column, "path": out_path})]
    elif task.is_replace:
        after = [("save_csv", {"path": out_path})]
    arguments = [runner, path]
    for name, args in before + task.rowlark + after:
        if args.get("path") == "$scratch":
            args = dict(args, path=out_path)
        arguments += [name, json.dumps(args)]
    printed, _ = run(arguments, timeout)
    lines = [json.loads(line) for line in printed.splitlines()]
    if lines[0]["summary"].get("total_rows") != rows:
        raise RuntimeError(f"opened {lines[0]['summary']} rows, not {rows}")
    for line in lines:
        if not line["ok"]:
            raise RuntimeError(f"{line['cmd']}: {line['summary']}")
    timed = lines[1 + len(before):len(lines) - len(after)]
    outcome = Outcome(sum(line["seconds"] for line in timed), None,
                      load_seconds=lines[0]["seconds"],
                      reply_bytes=sum(line["reply_bytes"] for line in timed))
    table = lines[1]["resident_before"]
    if table and timed[0]["resident_before"]:
        peak = max(line["peak_resident"] for line in timed)
        outcome.peak_over_table = peak / table
        outcome.peak_over_start = peak / timed[0]["resident_before"]
    if task.name == "session":
        if os.path.exists(out_path):
            os.remove(out_path)
        outcome.result = None
        return outcome
    if task.name == "copy_paste":
        if not timed[0]["summary"].get("text_bytes") or not timed[-1]["summary"].get("pasted"):
            raise RuntimeError(f"copied or pasted nothing: {timed}")
        outcome.result = timed[-1]["summary"].get("pasted")
    else:
        outcome.result = rowlark_result(task, timed[-1]["summary"])
    return take_output(task, out_path, outcome)


def runner_attempt(runner: str, path: str, task: Task, rows: int, after_sort: int | None,
                   timeout: float) -> Outcome:
    """Through the headless runner, as the page meets a command: each command's time runs
    to the end of its reply (its JSON written, carried and read)."""
    process = subprocess.Popen([runner], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    deadline = time.perf_counter() + timeout

    def ask(name: str, args: dict) -> tuple[object, float, int]:
        if time.perf_counter() > deadline:
            raise subprocess.TimeoutExpired(runner, timeout)
        started = time.perf_counter()
        process.stdin.write((json.dumps({"cmd": name, "args": args}) + "\n").encode())
        process.stdin.flush()
        line = process.stdout.readline()
        seconds = time.perf_counter() - started
        reply = json.loads(line)
        if "ok" not in reply:
            raise RuntimeError(f"{name}: {reply}")
        return reply["ok"], seconds, len(line)

    try:
        opened, load_seconds, _ = ask("open_file_path", {"path": path})
        if opened.get("total_rows") != rows:
            raise RuntimeError(f"opened {opened.get('total_rows')} rows, not {rows}")
        if after_sort is not None:
            ask("sort_column", {"col": after_sort, "ascending": True})
        seconds, reply_bytes, reply = 0.0, 0, None
        for name, args in task.rowlark:
            reply, spent, size = ask(name, args)
            seconds += spent
            reply_bytes += size
    finally:
        process.stdin.close()
        process.wait()
    if isinstance(reply, list):
        summary = {"length": len(reply)}
    elif isinstance(reply, dict):
        summary = dict(reply)
        if reply.get("top"):
            summary["top_value"] = reply["top"][0]["value"]
    else:
        summary = {}
    return Outcome(seconds, rowlark_result(task, summary), load_seconds=load_seconds,
                   reply_bytes=reply_bytes)


def peer_attempt(command: list[str], task: Task, sorted_by: str | None, timeout: float,
                 typed: bool = False) -> Outcome:
    out_path = scratch("peer")
    extra = ["--sorted", sorted_by] if sorted_by else []
    if task.is_sort or task.is_replace:
        extra += ["--out", out_path]
    if typed:
        extra += ["--typed", "yes"]
    printed, _ = run(command + task.peer + extra, timeout)
    reply = json.loads(printed.strip().splitlines()[-1])
    result = reply["result"]
    if typed and task.name == "stats_number":
        # A typed column keeps numbers, not their texts: the most frequent value is compared
        # as a number.
        result = result[:2] + [float(result[2])]
    outcome = Outcome(reply["seconds"], result, load_seconds=reply.get("load_seconds"))
    return take_output(task, out_path, outcome)


def whole_process(command: list[str], timeout: float, env: dict | None = None) -> Outcome:
    return Outcome(run(command, timeout, env)[1], None)


def disagreements(task: Task, results: dict[str, Result], rows: int) -> list[str]:
    """What the contenders that report results disagree on; empty when they all did the
    same work. GNU sort and cat are floors and report nothing."""
    problems = []
    reported = {name: r for name, r in results.items() if r.outcomes and
                r.outcomes[-1].result is not None}
    for name, result in reported.items():
        values = {json.dumps(o.result) for o in result.outcomes}
        if len(values) > 1:
            problems.append(f"{name} reported different results in different rounds: {values}")
    first = {name: r.outcomes[-1] for name, r in reported.items()}

    def comparable(name: str, result, counts_only: bool):
        if task.name == "stats_number" and isinstance(result, list):
            if counts_only:
                return json.dumps(result[:2])
            # Typed peers give the top value of a numeric column as a number.
            return json.dumps(result[:2] + [float(result[2])])
        return json.dumps(result)
    # A typed column breaks a tie for the most frequent value in number order, where the
    # text peers keep the texts' own order: the typed peers' statistics are held to the
    # counts, the others' to the whole result.
    text_peers = {n: o for n, o in first.items() if not n.endswith("-typed")}
    if len({comparable(n, o.result, False) for n, o in text_peers.items()}) > 1 or \
            len({comparable(n, o.result, True) for n, o in first.items()}) > 1:
        problems.append("results differ: " +
                        ", ".join(f"{n} {json.dumps(o.result)}" for n, o in first.items()))
    if task.is_sort and any(o.result != rows for o in first.values()):
        problems.append(f"a sort lost rows: {[o.result for o in first.values()]}")
    if task.name == "search_common" and any(not o.result for o in first.values()):
        problems.append("a search found nothing")
    if task.is_replace and any(not o.result for o in first.values()):
        problems.append("a replace changed nothing")
    for what, stable_only in (("sorted_keys", False), ("sorted_order", True), ("saved", False)):
        # DuckDB's sort is not stable: only its keys are compared, not the order of ties.
        digests = {n: getattr(o, what) for n, o in first.items() if getattr(o, what) and
                   not (stable_only and n.startswith("duckdb"))}
        if len(set(digests.values())) > 1:
            problems.append(f"{what} differ: {digests}")
    return problems


def ensure_data(dataset: str, generator: str) -> tuple[str, int, Shape]:
    file_name, rows, shape = DATASETS[dataset]
    path = os.path.join(DATA_DIR, file_name)
    if not os.path.exists(path):
        os.makedirs(DATA_DIR, exist_ok=True)
        print(f"generating {path} ...", flush=True)
        subprocess.run([generator, *SHAPES[shape].generate, "--rows", str(rows), "--out", path],
                       check=True)
    return path, rows, SHAPES[shape]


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


def load_average() -> str:
    return "load average " + ", ".join(f"{value:.2f}" for value in os.getloadavg())


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dataset", choices=sorted(DATASETS), default="1gb")
    parser.add_argument("--runs", type=int, default=5, help="rounds (fresh processes each)")
    parser.add_argument("--tasks", default="", help="comma-separated task names (default all)")
    parser.add_argument("--contenders",
                        default="rowlark,rowlark-runner,duckdb,polars,pandas,duckdb-typed,"
                        "polars-typed,gnu-sort,cat")
    parser.add_argument("--tables", default="as-read,sorted",
                        help="as-read, sorted (the task after one sort), or both")
    parser.add_argument("--engine", default=os.path.join(REPO_ROOT, "build/bench/table_commands"))
    parser.add_argument("--runner", default=os.path.join(REPO_ROOT, "build/rowlark-commands"))
    parser.add_argument("--generator", default=os.path.join(REPO_ROOT, "build/bench/generate"))
    parser.add_argument("--back-to-back", action="store_true",
                        help="no fresh-memory preparation before each attempt")
    parser.add_argument("--timeout", type=float, default=1800)
    options = parser.parse_args()

    contenders = options.contenders.split(",")
    for tool, needed in ((options.engine, "rowlark"), (options.runner, "rowlark-runner")):
        if needed in contenders and not os.access(tool, os.X_OK):
            print(f"no {tool}: build it (table_commands, rowlark-commands)", file=sys.stderr)
            return 2
    path, rows, shape = ensure_data(options.dataset, options.generator)
    selected = [t for t in tasks(rows, shape)
                if not options.tasks or t.name in options.tasks.split(",")]
    node = shutil.which("node")
    have_duckdb = node and os.path.isdir(os.path.join(BENCH_DIR, "node_modules/@duckdb"))
    have_polars = node and os.path.isdir(os.path.join(BENCH_DIR, "node_modules/nodejs-polars"))
    have_pandas = subprocess.run([SYSTEM_PYTHON, "-c", "import pandas"],
                                 capture_output=True).returncode == 0
    one_line = without_line_breaks(path) if "gnu-sort" in contenders else ""
    fresh_bytes = None
    if not options.back_to_back:
        available = available_memory()
        fresh_bytes = min(FRESH_MEMORY_BYTES, available // 2) if available else FRESH_MEMORY_BYTES
    cores = os.cpu_count() or 1
    print(f"file: {path} ({rows:,} rows, {os.path.getsize(path) / 1e6:,.0f} MB), "
          f"{options.runs} rounds, tools in turn, "
          f"{'back to back' if fresh_bytes is None else 'fresh memory before each attempt'}, "
          f"{cores} cores, {load_average()}\n", flush=True)

    failed = False
    drift: dict[str, dict[str, float]] = {}  # rowlark's medians per task, as read and sorted
    for table in options.tables.split(","):
        after_sort = shape.number if table == "sorted" else None
        sorted_by = shape.columns[shape.number] if table == "sorted" else None
        for task in selected:
            if after_sort is not None and not task.also_sorted:
                continue
            attempts: dict[str, callable] = {}
            if "rowlark" in contenders:
                attempts["rowlark"] = lambda: rowlark_attempt(options.engine, path, task, rows,
                                                              after_sort, options.timeout)
            if "rowlark-runner" in contenders and task.name != "copy_paste":
                attempts["rowlark-runner"] = lambda: runner_attempt(
                    options.runner, path, task, rows, after_sort, options.timeout)
            if "duckdb" in contenders and task.peer and have_duckdb:
                attempts["duckdb"] = lambda: peer_attempt(
                    [node, os.path.join(PEERS_DIR, "duckdb_tasks.js"), path], task, sorted_by,
                    options.timeout)
            if "duckdb-typed" in contenders and task.typed_peers and have_duckdb:
                attempts["duckdb-typed"] = lambda: peer_attempt(
                    [node, os.path.join(PEERS_DIR, "duckdb_tasks.js"), path], task, sorted_by,
                    options.timeout, typed=True)
            if "polars" in contenders and task.peer and have_polars:
                attempts["polars"] = lambda: peer_attempt(
                    [node, os.path.join(PEERS_DIR, "polars_tasks.js"), path], task, sorted_by,
                    options.timeout)
            if "polars-typed" in contenders and task.typed_peers and have_polars:
                attempts["polars-typed"] = lambda: peer_attempt(
                    [node, os.path.join(PEERS_DIR, "polars_tasks.js"), path], task, sorted_by,
                    options.timeout, typed=True)
            if "pandas" in contenders and task.peer and have_pandas:
                attempts["pandas"] = lambda: peer_attempt(
                    [SYSTEM_PYTHON, os.path.join(PEERS_DIR, "pandas_tasks.py"), path], task,
                    sorted_by, options.timeout)
            if "gnu-sort" in contenders and task.gnu_sort and after_sort is None:
                env = dict(os.environ, LC_ALL="C")
                command = ["sort", "-s", "-t,", *task.gnu_sort, f"--parallel={cores}", "-S",
                           "25%", one_line, "-o", "/dev/null"]
                attempts["gnu-sort"] = lambda: whole_process(command, options.timeout, env)
            if "cat" in contenders and task.one_pass and after_sort is None:
                attempts["cat"] = lambda: whole_process(
                    ["sh", "-c", 'cat "$0" > /dev/null', path], options.timeout)
            names = list(attempts)
            results = {name: Result() for name in names}
            for round_number in range(options.runs):
                turn = round_number % max(len(names), 1)
                for name in names[turn:] + names[:turn]:
                    result = results[name]
                    if result.error:
                        continue
                    if fresh_bytes is not None:
                        prepare_fresh_memory(path, fresh_bytes)
                    try:
                        result.outcomes.append(attempts[name]())
                    except (RuntimeError, subprocess.TimeoutExpired, json.JSONDecodeError,
                            OSError) as error:
                        result.error = str(error)
            label = f"{task.name} ({f'after a sort by {sorted_by}' if sorted_by else 'as read'})"
            print(f"{label}: {task.what}; {load_average()}")
            base = results.get("rowlark")
            base_median = base.median() if base and base.outcomes else None
            for name, result in results.items():
                if result.error or not result.outcomes:
                    print(f"  {name:14} FAILED: {result.error}")
                    failed = True
                    continue
                ratio = f"{result.median() / base_median:7.2f}x" if base_median else ""
                last = result.outcomes[-1]
                notes = [] if last.result is None else [f"result {json.dumps(last.result)}"]
                if last.load_seconds is not None:
                    notes.append("load {:.3f} s".format(
                        statistics.median(o.load_seconds for o in result.outcomes)))
                if last.reply_bytes is not None:
                    notes.append(f"reply {last.reply_bytes:,} B")
                if last.peak_over_table is not None:
                    notes.append("peak {:.2f}x the table, {:.2f}x its start".format(
                        max(o.peak_over_table for o in result.outcomes),
                        max(o.peak_over_start for o in result.outcomes)))
                if last.saved:
                    notes.append(f"saved {last.saved}")
                if last.sorted_keys:
                    notes.append(f"keys {last.sorted_keys} order {last.sorted_order}")
                print(f"  {name:14} median {result.median():8.3f} s  best "
                      f"{min(o.seconds for o in result.outcomes):8.3f} s  {ratio}  "
                      f"({'; '.join(notes) or 'whole process'})")
            problems = disagreements(task, results, rows)
            for problem in problems:
                print(f"  CHECK FAILED: {problem}")
            failed |= bool(problems)
            if not problems and len([r for r in results.values() if r.outcomes]) > 1:
                print("  checked: every contender that reports a result reported the same")
            if base_median:
                drift.setdefault(task.name, {})[table] = base_median
                for kind, names in (("", ("duckdb", "polars", "pandas")),
                                    (" with typed columns", ("duckdb-typed", "polars-typed"))):
                    peers = {n: results[n].median() for n in names
                             if n in results and results[n].outcomes}
                    if peers:
                        fastest = min(peers, key=peers.get)
                        print(f"  rowlark against the fastest peer{kind} ({fastest}): "
                              f"{peers[fastest] / base_median:.2f}x (above 1: rowlark faster)")
            print(flush=True)
    both = {task: t for task, t in drift.items() if len(t) == 2}
    if both:
        print("rowlark after a sort, as a multiple of its time on the table as read:")
        for task, t in both.items():
            print(f"  {task:16} {t['sorted'] / t['as-read']:.2f}x "
                  f"({t['as-read']:.3f} s -> {t['sorted']:.3f} s)")
    print(load_average())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
