"""Loads a CSV file with pandas (every column as text), then runs one task and prints
{"load_seconds": L, "seconds": S, "result": R} as JSON, R being what the editor's command
would report (the tasks and options are those of duckdb_tasks.js):

    pandas_tasks.py FILE TASK ARGUMENT [--sorted COLUMN] [--out PATH]

With --version prints the library's version instead.
"""

import argparse
import json
import re
import sys
import time

import pandas

if sys.argv[1] == "--version":
    print(pandas.__version__)
    sys.exit(0)

parser = argparse.ArgumentParser()
parser.add_argument("file")
parser.add_argument("task")
parser.add_argument("argument")
parser.add_argument("--sorted")
parser.add_argument("--out")
options = parser.parse_args()
argument = options.argument

load_started = time.perf_counter()
frame = pandas.read_csv(options.file, dtype=str, keep_default_na=False)
load_seconds = time.perf_counter() - load_started
if options.sorted:
    frame = frame.sort_values(options.sorted, key=lambda s: pandas.to_numeric(s, errors="coerce"),
                              kind="stable", na_position="last", ignore_index=True)


def holds(series, text):
    return series.str.contains(text, case=False, regex=False)


afterwards = None
started = time.perf_counter()
task = options.task
if task in ("sort_number", "sort_text", "sort_plain", "sort_number_text"):
    # Empty cells go last, as in the editor; among themselves they keep their order.
    def key_of(kind):
        if kind == "number":
            return lambda s: pandas.to_numeric(s, errors="coerce")
        if kind == "plain":
            return lambda s: s.where(s != "", None)
        return lambda s: s.str.lower().where(s != "", None)

    if task == "sort_number_text":
        # Sorted by the first column as numbers, then by the second; the second's keys written.
        number_column, argument = argument.split(",")
        steps = [(number_column, key_of("number")), (argument, key_of("text"))]
    else:
        steps = [(argument, key_of(task[len("sort_"):]))]
    for column, key in steps:
        frame = frame.sort_values(column, key=key, kind="stable", na_position="last")
    result = len(frame)

    def afterwards():
        with open(options.out, "w", encoding="utf-8", newline="") as out:
            for text, row_id in zip(frame[argument], frame["id"]):
                out.write(f"{text}\n{row_id}\n")
elif task == "search":
    result = int(sum(holds(frame[column], argument).sum() for column in frame.columns))
elif task in ("replace", "replace_case"):
    find, replacement = argument.split("=")
    case_sensitive = task == "replace_case"
    pattern = re.compile(re.escape(find), 0 if case_sensitive else re.IGNORECASE)
    result = 0
    # Only the cells that hold the text change, as in the editor.
    for column in frame.columns:
        found = frame[column].str.contains(find, case=case_sensitive, regex=False)
        result += int(found.sum())
        frame.loc[found, column] = frame.loc[found, column].str.replace(pattern, replacement,
                                                                        regex=True)

    def afterwards():
        frame.to_csv(options.out, index=False)
elif task == "filter":
    column, text = argument.split("=")
    result = int(holds(frame[column], text).sum())
elif task in ("stats_number", "stats_text"):
    series = frame[argument]
    values = series[series.str.strip() != ""]
    counts = values.value_counts()
    if task == "stats_number":
        numbers = pandas.to_numeric(values, errors="coerce")
        numbers.describe(), numbers.sum()
    top = counts[counts == counts.iloc[0]].sort_index().index[0]
    result = [len(values), len(counts), str(top)]
else:
    sys.exit(f"unknown task {task}")
seconds = time.perf_counter() - started
if afterwards and options.out:
    afterwards()
print(json.dumps({"load_seconds": load_seconds, "seconds": seconds, "result": result}))
