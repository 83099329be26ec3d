"""Reference CSV splitter for the engine's reader tests: Python's csv module.

Reads a JSON list of texts on standard input and prints a JSON list with, for each,
{"records": [[field, ...], ...]} or {"error": message}. The dialect is the default
one (delimiter ",", quote '"', doubled quotes) with strict=False, and each text is
read with newline="" so that CR, LF and CR LF reach the reader untranslated.
"""

import csv
import io
import json
import sys


def split(text):
    try:
        return {"records": list(csv.reader(io.StringIO(text, newline=""), strict=False))}
    except csv.Error as error:
        return {"error": str(error)}


def main():
    # Some test inputs hold one field of several megabytes.
    csv.field_size_limit(sys.maxsize)
    texts = json.load(sys.stdin)
    # One write: json.dump would write each small piece separately.
    sys.stdout.write(json.dumps([split(text) for text in texts]))


if __name__ == "__main__":
    main()
