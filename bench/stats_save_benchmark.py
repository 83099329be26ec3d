#!/usr/bin/env python3
"""Side-by-side benchmark of column statistics and saving on the 10-million-row file.

Each contender runs as one fresh process per attempt that loads the file, summarises a
numeric column (amount; price in the order book) and a text column (city) the way
describe_column does, and writes the whole table back as CSV; the seconds of each step are
taken inside the process (the runner's steps from the reply of each request), the peak RSS
of the whole process from the system. Rowlark's save is also measured against the floor:
the same bytes, held in memory, written to a new file and flushed.

Then the write alone, as read and after a sort by the numeric column: Rowlark's save through
its writer (build/bench/stats_save --write-only), its write timed apart from its flush, next
to polars' writeCSV of the same table (every column as text; polars does not flush), tools in
turn, fresh processes, the saved bytes compared (and, as read, with the file read).

    python3 bench/stats_save_benchmark.py                 # rowlark, duckdb, pandas
    python3 bench/stats_save_benchmark.py --runs 3 --contenders rowlark,duckdb
    python3 bench/stats_save_benchmark.py --dataset orders-2m --only-write
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from load_benchmark import (  # noqa: E402
    BENCH_DIR, DATASETS, FRESH_MEMORY_BYTES, PEERS_DIR, REPO_ROOT, SYSTEM_PYTHON, Dataset,
    available_memory, digest_file, ensure_data, prepare_fresh_memory, probe_version)

STEPS = ("load", "numeric", "text", "save")
# The order book (generate --orders) beside the load benchmark's files.
ALL_DATASETS = dict(DATASETS, **{
    "orders-2m": Dataset("orders-2m", "orders_2000000.csv", 2_000_000, 12,
                         ["--orders", "--rows", "2000000"]),
    "orders-10m": Dataset("orders-10m", "orders_10000000.csv", 10_000_000, 12,
                          ["--orders", "--rows", "10000000"]),
})
# The numeric and the text column summarised, by name and index, per kind of file.
COLUMNS = {"rows": (("amount", 3), ("city", 2)), "orders": (("price", 2), ("city", 5))}
(NUMERIC, NUMERIC_INDEX), (TEXT, TEXT_INDEX) = COLUMNS["rows"]


def run_rowlark(runner: str, path: str, out: str, save: bool = True) -> tuple[dict, int, dict]:
    """(seconds per step, peak RSS bytes, the replies) of one runner process."""
    requests = [("load", {"cmd": "open_file_path", "args": {"path": path}}),
                ("numeric", {"cmd": "describe_column", "args": {"col": NUMERIC_INDEX}}),
                ("text", {"cmd": "describe_column", "args": {"col": TEXT_INDEX}})]
    if save:
        requests.append(("save", {"cmd": "save_csv", "args": {"path": out}}))
    process = subprocess.Popen([runner], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    seconds, replies = {}, {}
    for step, request in requests:
        start = time.perf_counter()
        process.stdin.write((json.dumps(request) + "\n").encode())
        process.stdin.flush()
        reply = json.loads(process.stdout.readline())
        seconds[step] = time.perf_counter() - start
        if "ok" not in reply:
            raise RuntimeError(f"{step}: {reply}")
        replies[step] = reply["ok"]
    process.stdin.close()
    _, status, usage = os.wait4(process.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("the runner failed")
    return seconds, usage.ru_maxrss * 1024, replies


def run_peer(command: list[str], path: str, out: str) -> tuple[dict, int, dict]:
    with tempfile.TemporaryFile() as output:
        process = subprocess.Popen(command + [path, NUMERIC, TEXT, out], stdout=output,
                                   stderr=subprocess.PIPE)
        _, status, usage = os.wait4(process.pid, 0)
        complaint = process.stderr.read().decode(errors="replace").strip()
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError(complaint.splitlines()[-1] if complaint else "failed")
        output.seek(0)
        report = json.loads(output.read().decode().strip().splitlines()[-1])
    return report["seconds"], usage.ru_maxrss * 1024, report["summary"]


def write_floor(path: str, out: str, prepare) -> tuple[float, float]:
    """Seconds to write the file's bytes, already in memory, to a new file: (without
    fsync, with fsync), each after the same preparation as an attempt."""
    with open(path, "rb") as source:
        data = source.read()
    results = []
    for flush in (False, True):
        if os.path.exists(out):
            os.remove(out)
        prepare()
        view = memoryview(data)
        start = time.perf_counter()
        fd = os.open(out, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        for at in range(0, len(view), 8 << 20):
            os.write(fd, view[at:at + (8 << 20)])
        if flush:
            os.fsync(fd)
        os.close(fd)
        results.append(time.perf_counter() - start)
    os.remove(out)
    return results[0], results[1]


def write_rowlark(tool: str, path: str, out: str, sort_index: int | None) -> dict:
    """One stats_save process saving through the writer: its write and its flush."""
    command = [tool, "--write-only"] + (["--sort", str(sort_index)] if sort_index is not None
                                        else []) + [path, out, "1"]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip()[-300:] or "stats_save failed")
    found = {}
    for line in done.stdout.splitlines():
        for key, label in (("write", "save: write"), ("flush", "save: fsync")):
            if line.startswith(label):
                found[key] = float(line.split("median")[1].split()[0])
    return found


def write_polars(path: str, out: str, sort_name: str | None) -> dict:
    command = ["node", os.path.join(PEERS_DIR, "polars_save.js"), path, out]
    if sort_name is not None:
        command += ["--sorted", sort_name]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip()[-300:] or "polars_save failed")
    report = json.loads(done.stdout.strip().splitlines()[-1])
    return {"write": report["seconds"]}


def compare_writes(args, path: str, out: str, numeric: tuple[str, int], fresh_bytes) -> bool:
    """The write alone, as read and after a sort: Rowlark's writer (its flush timed apart)
    and polars' writeCSV, tools in turn; False when the saved bytes differ."""
    tool = args.stats_save
    contenders = {"rowlark": lambda sort: write_rowlark(tool, path, out,
                                                      None if sort is None else sort[1]),
                  "polars": lambda sort: write_polars(path, out, None if sort is None
                                                      else sort[0])}
    version, reason = probe_version(["node", os.path.join(PEERS_DIR, "polars_save.js")])
    if reason:
        print(f"polars: skipped ({reason})")
        del contenders["polars"]
    else:
        print(f"polars {version}")
    file_digest = digest_file(path)
    agreed = True
    for table, sort in (("as read", None), (f"after a sort by {numeric[0]}", numeric)):
        names = list(contenders)
        times = {name: {"write": [], "flush": []} for name in names}
        digests = {name: set() for name in names}
        for round_number in range(args.runs):
            turn = round_number % len(names)
            for name in names[turn:] + names[:turn]:
                if fresh_bytes is not None:
                    prepare_fresh_memory(path, fresh_bytes)
                found = contenders[name](sort)
                for key, value in found.items():
                    times[name][key].append(value)
                digests[name].add(digest_file(out))
                os.remove(out)
        print(f"\n== write alone, {table}: median of {args.runs}, tools in turn; load average "
              f"{', '.join(f'{v:.2f}' for v in os.getloadavg())}")
        base = statistics.median(times["rowlark"]["write"])
        for name in names:
            write = statistics.median(times[name]["write"])
            flush = (f", flush {statistics.median(times[name]['flush']):.3f} s apart"
                     if times[name]["flush"] else "")
            print(f"  {name:<8} write {write:7.3f} s (best {min(times[name]['write']):.3f}), "
                  f"{write / base:5.2f}x rowlark's{flush}; saved {', '.join(sorted(digests[name]))}")
        every = set().union(*digests.values())
        if len(every) != 1 or (sort is None and every != {file_digest}):
            print(f"  CHECK FAILED: saved bytes differ (the file read is {file_digest})")
            agreed = False
        else:
            print("  checked: every contender saved the same bytes" +
                  (", those of the file read" if sort is None else ""))
    return agreed


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", default=os.path.join(REPO_ROOT, "build", "rowlark-commands"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dataset", choices=["100mb", "1gb", "orders-2m", "orders-10m"],
                        default="1gb")
    parser.add_argument("--stats-save",
                        default=os.path.join(REPO_ROOT, "build", "bench", "stats_save"),
                        help="the writer's timed save (build/bench/stats_save)")
    parser.add_argument("--only-write", action="store_true",
                        help="only the write alone, as read and after a sort")
    parser.add_argument("--contenders", default="rowlark,duckdb,pandas")
    parser.add_argument("--back-to-back", action="store_true",
                        help="run the attempts one after another, without the fresh-memory preparation")
    args = parser.parse_args()

    global NUMERIC, NUMERIC_INDEX, TEXT, TEXT_INDEX
    data_dir = os.path.join(BENCH_DIR, "data")
    dataset = ALL_DATASETS[args.dataset]
    (NUMERIC, NUMERIC_INDEX), (TEXT, TEXT_INDEX) = COLUMNS[
        "orders" if args.dataset.startswith("orders") else "rows"]
    path = ensure_data(dataset, data_dir, None)
    out = os.path.join(data_dir, f"saved_by_benchmark.{os.getpid()}.csv")
    fresh_bytes = None
    if not args.back_to_back:
        available = available_memory()
        fresh_bytes = min(FRESH_MEMORY_BYTES, available // 2) if available else FRESH_MEMORY_BYTES
    if args.only_write:
        return 0 if compare_writes(args, path, out, (NUMERIC, NUMERIC_INDEX), fresh_bytes) else 1

    contenders = {
        "rowlark": lambda: run_rowlark(args.runner, path, out),
        "duckdb": lambda: run_peer(["node", os.path.join(PEERS_DIR, "duckdb_stats_save.js")], path, out),
        "pandas": lambda: run_peer([SYSTEM_PYTHON, os.path.join(PEERS_DIR, "pandas_stats_save.py")],
                                   path, out),
    }
    versions = {
        "duckdb": ["node", os.path.join(PEERS_DIR, "duckdb_stats_save.js")],
        "pandas": [SYSTEM_PYTHON, os.path.join(PEERS_DIR, "pandas_stats_save.py")],
    }
    names = []
    for name in args.contenders.split(","):
        if name in versions:
            version, reason = probe_version(versions[name])
            if reason:
                print(f"{name}: skipped ({reason})")
                continue
            print(f"{name} {version}", flush=True)
        names.append(name)
    walls = {name: {step: [] for step in STEPS} for name in names}
    peaks = {name: [] for name in names}
    summaries, same_bytes = {}, {}
    with open(path, "rb") as original:
        read_bytes = original.read()
    for round_number in range(args.runs):
        # Tools in turn, a different one first each round.
        turn = round_number % max(len(names), 1)
        for name in names[turn:] + names[:turn]:
            if fresh_bytes is not None:
                prepare_fresh_memory(path, fresh_bytes)
            seconds, peak, summaries[name] = contenders[name]()
            for step in STEPS:
                walls[name][step].append(seconds[step])
            peaks[name].append(peak)
            with open(out, "rb") as saved:
                same_bytes[name] = saved.read() == read_bytes
    results = {name: ({step: statistics.median(walls[name][step]) for step in STEPS},
                      max(peaks[name])) for name in names}
    read_bytes = b""
    for name in names:
        summary = summaries[name]
        print(f"{name}: saved file identical to the one read: {same_bytes[name]}")
        if name == "rowlark":
            for step in ("numeric", "text"):
                shown = {k: summary[step][k] for k in ("count", "mean", "median", "std", "unique")}
                print(f"  {step}: {shown} top {summary[step]['top'][0]}")
        else:
            print(f"  {json.dumps(summary)[:400]}")
    if os.path.exists(out):
        os.remove(out)

    # The runner without the save: what the save adds to the peak.
    _, open_peak, _ = run_rowlark(args.runner, path, out, save=False)
    floor, floor_flushed = write_floor(
        path, out, lambda: fresh_bytes is not None and prepare_fresh_memory(path, fresh_bytes))

    size = os.path.getsize(path)
    print()
    print(f"== {os.path.relpath(path, REPO_ROOT)}, {size / 1e6:.0f} MB, {dataset.rows:,} rows; "
          f"median of {args.runs}, tools in turn, seconds per step; "
          f"{'back to back' if fresh_bytes is None else 'fresh memory before each attempt'}; "
          f"load average {', '.join(f'{v:.2f}' for v in os.getloadavg())}")
    header = f"{'contender':<10}" + "".join(f"{step:>10}" for step in STEPS) + f"{'peak RSS':>12}"
    print(header)
    base = results.get("rowlark")
    for name, (seconds, peak) in results.items():
        line = f"{name:<10}" + "".join(f"{seconds[step]:>10.3f}" for step in STEPS)
        print(line + f"{peak / 1e9:>10.2f} GB")
    if base:
        for name, (seconds, _) in results.items():
            if name == "rowlark":
                continue
            ratios = "".join(f"{seconds[step] / base[0][step]:>10.1f}" for step in STEPS)
            print(f"{name + ' ÷ rowlark':<10}{ratios}")
        print(f"rowlark peak with the save {base[1] / 1e9:.2f} GB, without it {open_peak / 1e9:.2f} GB")
        print(f"writing the same bytes from memory: {floor:.3f} s, with fsync {floor_flushed:.3f} s "
              f"(rowlark's save flushes and renames: {base[0]['save']:.3f} s)")
    return 0 if compare_writes(args, path, out, (NUMERIC, NUMERIC_INDEX), fresh_bytes) else 1


if __name__ == "__main__":
    sys.exit(main())
