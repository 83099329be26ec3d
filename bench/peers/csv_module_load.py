"""Loads a CSV file with Python's csv module into a list of rows; prints its shape as JSON.

With --version prints the interpreter's version instead.
"""

import csv
import json
import platform
import sys

if sys.argv[1] == "--version":
    print(platform.python_version())
else:
    with open(sys.argv[1], newline="", encoding="utf-8") as file:
        rows = list(csv.reader(file))
    print(json.dumps({"rows": len(rows) - 1, "columns": len(rows[0]) if rows else 0}))
