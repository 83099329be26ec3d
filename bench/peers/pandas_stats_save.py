"""Loads a CSV file with pandas, every column as text as the editor keeps cells, summarises
a numeric column (its texts read as numbers in the step) and a text column as
describe_column does (describe, exact distinct count, sum, the three most frequent
values), writes the frame back as CSV, and prints the seconds of each step as JSON.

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


frame = timed("load", lambda: pandas.read_csv(path, dtype=str, keep_default_na=False))


def describe(column, numbers):
    texts = frame[column]
    values = texts[texts.str.strip() != ""]
    series = pandas.to_numeric(values, errors="coerce") if numbers else values
    described = series.describe()
    # Distinct values and the most frequent ones by text, as the editor counts them.
    result = {"describe": {k: str(v) for k, v in described.items()},
              "missing": len(texts) - len(values), "unique": int(values.nunique()),
              "top": [[str(k), int(v)] for k, v in values.value_counts().head(3).items()]}
    if numbers:
        result["sum"] = float(series.sum())
    return result


summary["numeric"] = timed("numeric", lambda: describe(numeric, True))
summary["text"] = timed("text", lambda: describe(textual, False))
timed("save", lambda: frame.to_csv(out, index=False))
print(json.dumps({"rows": len(frame), "seconds": seconds, "summary": summary}))
