"""What the upload benchmarks share: the files they upload and how they split the CPUs."""
import os

# The board's CPU and the host side's, where there are two or more.
_CPUS = sorted(os.sched_getaffinity(0))
BOARD_CPUS = set(_CPUS[:1]) if len(_CPUS) > 1 else set(_CPUS)
HOST_CPUS = set(_CPUS[1:]) if len(_CPUS) > 1 else set(_CPUS)


def text_file(size, tag):
    """size bytes of source-like ASCII text that differs from round to round."""
    line_number, text = 0, ""
    while len(text) < size:
        line_number += 1
        text += f"# {tag} line {line_number:05d} ".ljust(71, "x") + "\n"
    return text[:size].encode()
