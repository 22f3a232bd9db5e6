#!/usr/bin/env python3
"""Reads day files back as their users do and compares with what is expected:
with Python's csv module, with pandas, and with the README's pandas snippet.

usage: read_back_day_files.py EXPECTED.json README.md

EXPECTED.json maps each day file's path to {"rows": [[key, time, value], ...]}
(the file's bytes taken as Latin-1, one character per byte) and, optionally,
"times": the times the README's snippet must give, one per row, as
"YYYY-MM-DD hh:mm:ss.mmm" (UTC for the unix form). Prints what differs and
exits 1 when anything does.
"""
import csv
import json
import re
import sys

import pandas as pd


def readme_snippet(readme_path):
    """The first Python block of the README's section on reading day files."""
    with open(readme_path, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("## Reading the day files"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def time_texts(times):
    if times.dt.tz is not None:
        times = times.dt.tz_convert("UTC")
    return [t.strftime("%Y-%m-%d %H:%M:%S.%f")[:-3] for t in times]


def main() -> int:
    with open(sys.argv[1], encoding="ascii") as f:
        expected = json.load(f)
    snippet = {}
    exec(readme_snippet(sys.argv[2]), snippet)
    failures = []
    for path, want in expected.items():
        rows = want["rows"]
        with open(path, newline="", encoding="latin-1") as f:
            by_csv = list(csv.reader(f))
        by_pandas = pd.read_csv(path, header=None, dtype=str, keep_default_na=False,
                                encoding="latin-1").values.tolist()
        for reader, got in (("csv", by_csv), ("pandas", by_pandas)):
            if got != rows:
                failures.append(f"{reader} read {path} as {got!r}, expected {rows!r}")
        if "times" in want:
            got = time_texts(snippet["read_day_file"](path)["time"])
            if got != want["times"]:
                failures.append(f"README snippet read {path} as {got}, expected {want['times']}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
