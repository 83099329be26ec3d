"""Loads a CSV file with pandas, every column as text, and prints its shape and the seconds
the load took inside this process as JSON.

With --version prints the library's version instead (the benchmark's install probe).
"""

import json
import sys
import time

import pandas

if sys.argv[1] == "--version":
    print(pandas.__version__)
else:
    # Strings throughout and no NA guessing: an empty cell stays an empty text.
    started = time.perf_counter()
    frame = pandas.read_csv(sys.argv[1], dtype=str, keep_default_na=False)
    seconds = time.perf_counter() - started
    print(json.dumps({"rows": len(frame), "columns": frame.shape[1], "seconds": seconds}))
