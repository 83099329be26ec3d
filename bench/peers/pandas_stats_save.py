"""Loads a CSV file with pandas (types inferred, so numbers are numbers), summarises a
numeric and a text column as describe_column does (describe, exact distinct count, sum,
the three most frequent values), writes the frame back as CSV, and prints the seconds of
each step as JSON.

    python3 pandas_stats_save.py FILE NUMERIC_COLUMN TEXT_COLUMN OUT

With --version prints the library's version instead.
"""

import json
import sys
import time

import pandas

if sys.argv[1] == "--version":
    print(pandas.__version__)
    sys.exit(0)

path, numeric, textual, out = sys.argv[1:5]
seconds = {}
summary = {}


def timed(step, work):
    start = time.perf_counter()
    value = work()
    seconds[step] = time.perf_counter() - start
    return value


frame = timed("load", lambda: pandas.read_csv(path))


def describe(column, numbers):
    series = frame[column]
    described = series.describe()
    result = {"describe": {k: str(v) for k, v in described.items()},
              "missing": int(series.isna().sum()), "unique": int(series.nunique()),
              "top": [[str(k), int(v)] for k, v in series.value_counts().head(3).items()]}
    if numbers:
        result["sum"] = float(series.sum())
    return result


summary["numeric"] = timed("numeric", lambda: describe(numeric, True))
summary["text"] = timed("text", lambda: describe(textual, False))
timed("save", lambda: frame.to_csv(out, index=False))
print(json.dumps({"rows": len(frame), "seconds": seconds, "summary": summary}))
