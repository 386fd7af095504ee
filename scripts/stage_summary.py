"""The closing table of scripts/test.sh: one row per stage, then the tests of all stages together.

    python3 scripts/stage_summary.py STAGES_FILE

STAGES_FILE has one line per stage, tab-separated: name, kind of output (gtest, pytest, fuzz or
none), result (ok, failed, skipped or not run), seconds, and the file holding the stage's output.
The counts come from the summaries GoogleTest, pytest and scripts/fuzz.sh print. A failed stage
whose output gives no failure count counts as one failed test, so it always shows in the total.
Exits 1 if any stage failed or did not run.
"""

import re
import sys
from pathlib import Path

PYTEST_COUNT = re.compile(r"(\d+) (passed|failed|skipped|errors?|xfailed|xpassed)\b")
GTEST_COUNTS = {
    "passed": re.compile(r"^\[  PASSED  \] (\d+) tests?\.", re.M),
    "failed": re.compile(r"^\[  FAILED  \] (\d+) tests?, listed below", re.M),
    "skipped": re.compile(r"^\[  SKIPPED \] (\d+) tests?, listed below", re.M),
}
FUZZ_TARGET = re.compile(r"^fuzz \S+: (ok|FAILED)\b", re.M)


def pytest_counts(output):
    # The last line that counts anything is pytest's own summary ("2 failed, 40 passed in 3.1s").
    for line in reversed(output.splitlines()):
        found = PYTEST_COUNT.findall(line)
        if found and re.search(r"\bin [\d.]+s\b", line):
            counts = {"passed": 0, "failed": 0, "skipped": 0}
            for number, word in found:
                key = {"error": "failed", "errors": "failed", "xpassed": "passed", "xfailed": "skipped"}.get(word, word)
                counts[key] += int(number)
            return counts
    return None


def gtest_counts(output):
    counts = {key: sum(map(int, pattern.findall(output))) for key, pattern in GTEST_COUNTS.items()}
    return counts if re.search(r"^\[==========\] \d+ tests? from .* ran\.", output, re.M) else None


def fuzz_counts(output):
    results = FUZZ_TARGET.findall(output)
    if not results:
        return None
    return {"passed": results.count("ok"), "failed": results.count("FAILED"), "skipped": 0}


PARSERS = {"gtest": gtest_counts, "pytest": pytest_counts, "fuzz": fuzz_counts}


def stage_counts(kind, result, log):
    output = Path(log).read_text(errors="replace") if log and Path(log).is_file() else ""
    parser = PARSERS.get(kind)
    counts = parser(output) if parser else None
    if result == "failed":
        counts = dict(counts or {"passed": 0, "skipped": 0}, failed=max(1, (counts or {}).get("failed", 0)))
    return counts


def main(stages_file):
    rows = [line.rstrip("\n").split("\t") for line in Path(stages_file).read_text().splitlines() if line.strip()]
    total = {"passed": 0, "failed": 0, "skipped": 0}
    any_failed = False
    width = max([len("stage")] + [len(row[0]) for row in rows])
    print()
    print("== summary (passed/failed/skipped count tests: GoogleTest and pytest cases, fuzz targets;"
          " the last line adds up the tests of all stages)")
    print(f"{'stage':<{width}}  {'result':<8} {'passed':>7} {'failed':>7} {'skipped':>8} {'seconds':>8}")
    for name, kind, result, seconds, log in rows:
        counts = stage_counts(kind, result, log)
        any_failed |= result in ("failed", "not run")
        if counts:
            for key in total:
                total[key] += counts[key]
            shown = [str(counts[key]) for key in ("passed", "failed", "skipped")]
        else:
            shown = ["-"] * 3
        print(f"{name:<{width}}  {result:<8} {shown[0]:>7} {shown[1]:>7} {shown[2]:>8} {seconds:>8}")
    print(f"tests of all stages ({total['skipped']} skipped):")
    print(f"{total['passed']} passed, {total['failed']} failed")
    return 1 if any_failed or total["failed"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
