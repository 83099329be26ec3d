"""Loads a CSV file with Python's csv module into a list of rows; prints its shape and the
seconds the load took inside this process as JSON.

With --version prints the interpreter's version instead.
"""

import csv
import json
import platform
import sys
import time

if sys.argv[1] == "--version":
    print(platform.python_version())
else:
    started = time.perf_counter()
    with open(sys.argv[1], newline="", encoding="utf-8") as file:
        rows = list(csv.reader(file))
    seconds = time.perf_counter() - started
    print(json.dumps({"rows": len(rows) - 1, "columns": len(rows[0]) if rows else 0,
                      "seconds": seconds}))
