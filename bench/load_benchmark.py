#!/usr/bin/env python3
"""Side-by-side load benchmark: how long opening a large CSV file takes, and how much
memory it needs, in Rowlark's engine and in a few well-known peers.

Each contender runs as a fresh process per attempt that reads the whole file, parses
every field and exits; it reports the seconds the load took inside the process (start-up
apart: a runtime and its libraries starting is not loading), and the wall time of the
whole process and its peak resident set size are measured too. Start-up is measured on
its own (the process with nothing to read). Every contender reports the rows it read,
which must equal the rows generated, so no one wins by skipping work. `cat FILE >
/dev/null` is the floor: the cost of reading the bytes at all. The tools take turns
round by round (A B C, B C A, ...).

Every timed attempt of every contender starts from fresh memory, as a user opening a
file meets it: first an untimed 3 GiB allocation is touched and freed, then the machine
idles for a second, then the file is read once with `cat` (so it is in the page cache).
Memory the system has just had back costs far more to fault in than memory a previous
run freed a moment ago, and runs back to back hide that cost. The table shows medians.

    python3 bench/load_benchmark.py              # the ~100 MB file and the wide file
    python3 bench/load_benchmark.py --large      # adds the ~1 GB file
    python3 bench/load_benchmark.py --runs 5 --contenders rowlark,cat --datasets 100mb
    python3 bench/load_benchmark.py --back-to-back   # no preparation between attempts
"""

from __future__ import annotations

import argparse
import hashlib
import glob
import json
import os
import resource
import shutil
import statistics
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_ROOT = os.path.dirname(BENCH_DIR)
PEERS_DIR = os.path.join(BENCH_DIR, "peers")
# Debian's interpreter sees Debian's python3-pandas; a pyenv one on PATH may not.
SYSTEM_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
# GNU time measures the peak RSS from a small process of its own. Without it, this
# script reaps each child itself, but a child's peak then includes the memory that this
# interpreter had when it started the child (Linux keeps it across exec).
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


# What a user's machine has before opening a file: memory that other programs used and
# gave back a while ago. Writing every page makes the system really hand it out; the
# child's exit returns it.
FRESH_MEMORY_BYTES = 3 << 30
TOUCH_MEMORY = """
import mmap, sys
size = int(sys.argv[1])
memory = mmap.mmap(-1, size)
block = b"\\1" * (64 << 20)
while memory.tell() + len(block) <= size:
    memory.write(block)
"""


def available_memory() -> int:
    try:
        with open("/proc/meminfo") as info:
            for line in info:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def prepare_fresh_memory(path: str, fresh_bytes: int) -> None:
    """The untimed preparation before an attempt: memory used and freed, one second
    idle, the file read once."""
    if fresh_bytes > 0:
        subprocess.run([sys.executable, "-c", TOUCH_MEMORY, str(fresh_bytes)], check=True)
    time.sleep(1.0)
    if shutil.which("cat"):
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)
    else:
        with open(path, "rb") as file:
            while file.read(1 << 20):
                pass


@dataclass
class Dataset:
    name: str
    file_name: str
    rows: int
    columns: int
    generator_args: list[str]


DATASETS = {
    "100mb": Dataset("100mb", "rows_1000000.csv", 1_000_000, 10, ["--rows", "1000000"]),
    "wide": Dataset("wide", "wide_200000x100.csv", 200_000, 100, ["--wide", "--rows", "200000"]),
    "1gb": Dataset("1gb", "rows_10000000.csv", 10_000_000, 10, ["--rows", "10000000"]),
}


@dataclass
class Contender:
    name: str
    command: list[str]  # the file's path is appended
    version: str = ""
    skip_reason: str = ""  # set when it cannot run here
    startup_command: list[str] | None = None  # the process with nothing to read
    verifies_rows: bool = True  # cat only reads bytes


@dataclass
class Measurement:
    wall_seconds: float = 0.0
    peak_rss_bytes: int = 0
    error: str = ""
    walls: list[float] = field(default_factory=list)
    loads: list[float] = field(default_factory=list)  # seconds inside the process
    startup_seconds: float | None = None


def digest_file(path: str) -> str:
    """The first 16 hex digits of the file's SHA-256: enough to tell two outputs apart."""
    digest = hashlib.sha256()
    with open(path, "rb") as file:
        while chunk := file.read(1 << 24):
            digest.update(chunk)
    return digest.hexdigest()[:16]


def probe_version(command: list[str]) -> tuple[str, str]:
    """Runs a peer with --version: (version, "") when it works, ("", reason) when not."""
    try:
        done = subprocess.run(command + ["--version"], capture_output=True, text=True, timeout=60)
    except OSError as error:
        return "", str(error)
    except subprocess.TimeoutExpired:
        return "", "its --version probe timed out"
    if done.returncode != 0:
        lines = (done.stderr or done.stdout).strip().splitlines()
        reason = next((line for line in lines if "Cannot find module" in line), None)
        return "", (reason or (lines[-1] if lines else f"exit status {done.returncode}")).strip()
    return done.stdout.strip(), ""


def make_contenders(runner: str, wanted: list[str]) -> list[Contender]:
    node = shutil.which("node")
    contenders: list[Contender] = []
    for name in wanted:
        if name == "cat":
            contender = Contender("cat", ["cat"], verifies_rows=False)
            if shutil.which("cat") is None:
                contender.skip_reason = "cat not found"
        elif name == "rowlark":
            # The real command handler, timing open_file_path inside the process.
            contender = Contender("rowlark", [runner], startup_command=[
                os.path.join(os.path.dirname(runner), "..", "rowlark-commands")])
            if not os.access(runner, os.X_OK):
                contender.skip_reason = (
                    f"{runner} not built (ninja -C build table_commands, or --runner)"
                )
        elif name in ("polars", "duckdb"):
            script = os.path.join(PEERS_DIR, f"{name}_load.js")
            contender = Contender(name, [node or "node", script])
            contender.startup_command = contender.command + ["--version"]
            if node is None:
                contender.skip_reason = "node not installed (bash bench/setup.sh)"
            else:
                contender.version, reason = probe_version(contender.command)
                if reason:
                    contender.skip_reason = f"{reason} (bash bench/setup.sh)"
        elif name in ("pandas", "csv-module"):
            script = os.path.join(PEERS_DIR, f"{name.replace('-', '_')}_load.py")
            contender = Contender(name, [SYSTEM_PYTHON, script])
            contender.startup_command = contender.command + ["--version"]
            contender.version, reason = probe_version(contender.command)
            if reason:
                contender.skip_reason = f"{reason} (bash bench/setup.sh)"
        else:
            raise SystemExit(f"unknown contender {name}")
        contenders.append(contender)
    return contenders


def find_generator(given: str | None) -> str:
    """The generator binary: the one given, a built one, or compiled here on the spot."""
    if given:
        return given
    built = glob.glob(os.path.join(REPO_ROOT, "build*", "bench", "generate"))
    source = os.path.join(BENCH_DIR, "generate.cpp")
    fresh = [path for path in built if os.path.getmtime(path) >= os.path.getmtime(source)]
    if fresh:
        return max(fresh, key=os.path.getmtime)
    # It needs only the standard library, so any C++20 compiler will do.
    target = os.path.join(BENCH_DIR, "data", "generate")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    compiler = os.environ.get("CXX") or shutil.which("c++") or "g++"
    print(f"compiling the generator: {compiler} -O2 -std=c++20 {source}", flush=True)
    subprocess.run([compiler, "-O2", "-std=c++20", source, "-o", target], check=True)
    return target


def ensure_data(dataset: Dataset, data_dir: str, generator_hint: str | None) -> str:
    path = os.path.join(data_dir, dataset.file_name)
    if not os.path.exists(path):
        os.makedirs(data_dir, exist_ok=True)
        generator = find_generator(generator_hint)
        print(f"generating {path}", flush=True)
        subprocess.run([generator, *dataset.generator_args, "--out", path], check=True)
    return path


def run_once(
    contender: Contender, path: str, timeout: float
) -> tuple[float, int, dict | None, str]:
    """One fresh process: (wall seconds, peak RSS bytes, its report, error text)."""
    command = contender.command + [path]
    # Output goes to files rather than pipes, so nothing here competes with the child.
    with (
        tempfile.TemporaryFile() as output,
        tempfile.TemporaryFile() as errors,
        tempfile.NamedTemporaryFile("r") as rss_report,
    ):
        if GNU_TIME:
            command = [GNU_TIME, "-f", "%M", "-o", rss_report.name] + command
        start = time.perf_counter()
        # A session of its own, so a timeout kills the contender along with GNU time.
        process = subprocess.Popen(
            command,
            stdin=subprocess.DEVNULL,
            stdout=output if contender.verifies_rows else subprocess.DEVNULL,
            stderr=errors,
            start_new_session=True,
        )
        killed = threading.Event()

        def kill() -> None:
            killed.set()
            os.killpg(process.pid, signal.SIGKILL)

        timer = threading.Timer(timeout, kill)
        timer.start()
        # wait4 reports the child's own peak RSS (GNU time's when that runs in between).
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        timer.cancel()
        timer.join()
        process.returncode = os.waitstatus_to_exitcode(status)
        peak_rss_kb = usage.ru_maxrss
        if GNU_TIME and process.returncode == 0:
            lines = rss_report.read().split()
            peak_rss_kb = int(lines[-1]) if lines and lines[-1].isdigit() else 0
        output.seek(0)
        errors.seek(0)
        printed, complaint = output.read(), errors.read()

    peak_rss = peak_rss_kb * 1024
    if killed.is_set():
        return wall, peak_rss, None, f"timed out after {timeout:.0f} s"
    if process.returncode != 0:
        message = complaint.decode(errors="replace").strip().splitlines()
        return wall, peak_rss, None, f"exit status {process.returncode}: " + (
            message[-1] if message else "no message"
        )
    if not contender.verifies_rows:
        return wall, peak_rss, {}, ""
    for line in printed.decode(errors="replace").splitlines():
        try:
            return wall, peak_rss, json.loads(line), ""
        except json.JSONDecodeError:
            continue
    return wall, peak_rss, None, "printed no JSON line"


def check_shape(contender: Contender, report: dict, dataset: Dataset) -> str:
    """An error text when the contender did not read every row and column."""
    if not contender.verifies_rows:
        return ""
    if contender.name == "rowlark":
        if not report.get("ok"):
            return f"the engine answered {json.dumps(report)[:200]}"
        rows, columns = report["summary"].get("total_rows"), report["summary"].get("columns")
    else:
        rows, columns = report.get("rows"), report.get("columns")
    if rows != dataset.rows or columns != dataset.columns:
        return (
            f"read {rows} rows x {columns} columns, expected {dataset.rows} x {dataset.columns}"
        )
    return ""


def attempt(contender: Contender, dataset: Dataset, path: str, timeout: float,
            fresh_bytes: int | None, result: Measurement) -> None:
    """One attempt into `result`; `fresh_bytes` None: no preparation before it."""
    if result.error:
        return
    if fresh_bytes is not None:
        prepare_fresh_memory(path, fresh_bytes)
    wall, peak_rss, report, error = run_once(contender, path, timeout)
    if not error:
        error = check_shape(contender, report or {}, dataset)
    if error:
        result.error = error
        return
    result.walls.append(wall)
    if report and report.get("seconds") is not None:
        result.loads.append(report["seconds"])
    result.peak_rss_bytes = max(result.peak_rss_bytes, peak_rss)
    result.wall_seconds = statistics.median(result.walls)


def startup_seconds(contender: Contender, runs: int = 3) -> float | None:
    """Median wall of the contender's process with nothing to read."""
    if not contender.startup_command:
        return None
    walls = []
    for _ in range(runs):
        started = time.perf_counter()
        done = subprocess.run(contender.startup_command, stdin=subprocess.DEVNULL,
                              capture_output=True)
        if done.returncode != 0:
            return None
        walls.append(time.perf_counter() - started)
    return statistics.median(walls)


def page_choice(runner: str) -> str:
    """The engine's choice of page size for large buffers here (bench/page_choice)."""
    tool = os.path.join(os.path.dirname(runner), "page_choice")
    if not os.access(tool, os.X_OK):
        return "unknown (build the page_choice target)"
    done = subprocess.run([tool], capture_output=True, text=True)
    try:
        return json.loads(done.stdout)["reason"]
    except (json.JSONDecodeError, KeyError):
        return f"unknown ({done.stderr.strip()[-200:]})"


def load_average() -> str:
    return "load average " + ", ".join(f"{value:.2f}" for value in os.getloadavg())


def print_table(
    dataset: Dataset,
    path: str,
    results: list[tuple[Contender, Measurement]],
    runs: int,
    protocol: str,
) -> None:
    size = os.path.getsize(path)
    print()
    print(
        f"== {dataset.name}: {os.path.relpath(path, REPO_ROOT)}, {size / 1e6:.1f} MB, "
        f"{dataset.rows:,} rows x {dataset.columns} columns; medians of {runs} "
        f"({protocol}), highest peak RSS; {load_average()}"
    )
    by_name = {contender.name: measured for contender, measured in results}

    def load_of(measured: Measurement | None) -> float | None:
        if not measured or measured.error or not measured.walls:
            return None
        return statistics.median(measured.loads) if measured.loads else measured.wall_seconds

    rowlark_load, cat_load = load_of(by_name.get("rowlark")), load_of(by_name.get("cat"))
    header = (
        f"{'contender':<12} {'load s':>8} {'x rowlark':>10} {'x cat':>8} {'process s':>10} "
        f"{'start-up s':>11} {'peak RSS MB':>12} {'RSS/file':>9}"
    )
    print(header)
    print("-" * len(header))
    for contender, measured in results:
        if measured.error:
            print(f"{contender.name:<12} FAILED: {measured.error}")
            continue
        load = load_of(measured)
        ratio_rowlark = f"{load / rowlark_load:.2f}" if rowlark_load else "-"
        ratio_cat = f"{load / cat_load:.1f}" if cat_load else "-"
        startup = f"{measured.startup_seconds:.3f}" if measured.startup_seconds else "-"
        print(
            f"{contender.name:<12} {load:>8.3f} {ratio_rowlark:>10} {ratio_cat:>8} "
            f"{measured.wall_seconds:>10.3f} {startup:>11} {measured.peak_rss_bytes / 1e6:>12.1f} "
            f"{measured.peak_rss_bytes / size:>9.2f}"
        )
    print("(load s: timed inside the process; cat's is its whole process. process s: the whole"
          " process, start-up included)")
    sys.stdout.flush()


def main() -> int:
    all_contenders = ["cat", "rowlark", "polars", "duckdb", "pandas", "csv-module"]
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--runner",
                        default=os.path.join(REPO_ROOT, "build", "bench", "table_commands"),
                        help="the engine's timed command tool (default: build/bench/table_commands)")
    parser.add_argument("--large", action="store_true", help="add the ~1 GB file")
    parser.add_argument("--datasets", help=f"comma-separated, from {','.join(DATASETS)}")
    parser.add_argument("--contenders", default=",".join(all_contenders),
                        help="comma-separated (default: all)")
    parser.add_argument(
        "--runs", type=int, default=3, help="attempts per contender (the median wall time counts)"
    )
    parser.add_argument(
        "--back-to-back",
        action="store_true",
        help="run the attempts one after another, without the fresh-memory preparation",
    )
    parser.add_argument("--timeout", type=float, default=900, help="seconds per attempt")
    parser.add_argument("--data-dir", default=os.path.join(BENCH_DIR, "data"))
    parser.add_argument(
        "--generator", help="the generate binary (default: a built one, or compile it)"
    )
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")

    if args.datasets:
        names = [name.strip() for name in args.datasets.split(",") if name.strip()]
    else:
        names = ["100mb", "wide"] + (["1gb"] if args.large else [])
    for name in names:
        if name not in DATASETS:
            parser.error(f"unknown dataset {name}")
    wanted = [name.strip() for name in args.contenders.split(",") if name.strip()]
    for name in wanted:
        if name not in all_contenders:
            parser.error(f"unknown contender {name}; choose from {','.join(all_contenders)}")

    runner = os.path.abspath(args.runner)
    contenders = make_contenders(runner, wanted)
    fresh_bytes = None
    protocol = "back to back"
    if not args.back_to_back:
        # Never so much that the preparation itself pushes the machine into swap.
        available = available_memory()
        fresh_bytes = min(FRESH_MEMORY_BYTES, available // 2) if available else FRESH_MEMORY_BYTES
        protocol = f"fresh memory: {fresh_bytes / (1 << 30):.1f} GiB freed, 1 s idle, cat"
    print(f"machine: {os.cpu_count()} CPUs; files are read warm from the page cache; {protocol}; "
          f"{load_average()}")
    print(f"rowlark's page size for large buffers: {page_choice(runner)}")
    if not GNU_TIME:
        inherited = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1000
        print(f"no /usr/bin/time: peak RSS figures include up to {inherited:.0f} MB of this script")
    for contender in contenders:
        if contender.skip_reason:
            print(f"skipping {contender.name}: {contender.skip_reason}")
        elif contender.version:
            print(f"{contender.name}: {contender.version}")
    runnable = [contender for contender in contenders if not contender.skip_reason]

    failed = False
    for name in names:
        dataset = DATASETS[name]
        path = os.path.abspath(ensure_data(dataset, args.data_dir, args.generator))
        # One untimed read so that every contender finds the file in the page cache.
        with open(path, "rb") as file:
            while file.read(1 << 20):
                pass
        results = [(contender, Measurement()) for contender in runnable]
        for round_number in range(args.runs):
            # Tools in turn, a different one first each round.
            turn = round_number % max(len(results), 1)
            for contender, measured in results[turn:] + results[:turn]:
                attempt(contender, dataset, path, args.timeout, fresh_bytes, measured)
            print(f"  {dataset.name}: round {round_number + 1} of {args.runs} done", flush=True)
        for contender, measured in results:
            measured.startup_seconds = startup_seconds(contender)
            failed = failed or bool(measured.error)
        print_table(dataset, path, results, args.runs, protocol)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
