"""Loads a CSV file with pandas (every column as text, not timed), then runs one task and
prints {"seconds": S, "result": R} as JSON: R is the row count after a sort or replace,
or the number of rows a search found.

    pandas_tasks.py FILE TASK [ARGUMENT]

Tasks: sort_number COLUMN, sort_text COLUMN, search TEXT, replace FIND=REPLACEMENT.
With --version prints the library's version instead.
"""

import json
import re
import sys
import time

import pandas

if sys.argv[1] == "--version":
    print(pandas.__version__)
    sys.exit(0)

file, task = sys.argv[1], sys.argv[2]
argument = sys.argv[3] if len(sys.argv) > 3 else ""
frame = pandas.read_csv(file, dtype=str, keep_default_na=False)
started = time.perf_counter()
if task == "sort_number":
    frame = frame.sort_values(
        argument, key=lambda s: pandas.to_numeric(s, errors="coerce"), kind="stable",
        na_position="last")
    result = len(frame)
elif task == "sort_text":
    frame = frame.sort_values(argument, key=lambda s: s.str.lower(), kind="stable")
    result = len(frame)
elif task == "search":
    found = pandas.Series(False, index=frame.index)
    for column in frame.columns:
        found |= frame[column].str.contains(argument, case=False, regex=False)
    result = int(found.sum())
elif task == "replace":
    find, replacement = argument.split("=")
    pattern = re.compile(re.escape(find), re.IGNORECASE)
    for column in frame.columns:
        frame[column] = frame[column].str.replace(pattern, replacement, regex=True)
    result = len(frame)
else:
    sys.exit(f"unknown task {task}")
print(json.dumps({"seconds": time.perf_counter() - started, "result": result}))
