"""Medians and the markdown rows the benchmarks print."""

import statistics


def median(values):
    return statistics.median(values)


def spread(values):
    """min-max, to show how steady a median is."""
    return f"{min(values):.0f}-{max(values):.0f}"


def ratio(ours, reference):
    return median(ours) / median(reference)


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)
