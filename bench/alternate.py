#!/usr/bin/python3
"""Two or more builds of tamberline-batch run alternately on one workbook, N rounds, the CPU of each
run (user + system, its children included) and the median per build. On a noisy machine the
alternation is what makes a difference of a few percent visible.

    bench/alternate.py N WORKBOOK [ARGS...] -- BATCH [BATCH...]

ARGS go to every run after `--engine native --out DIR` (the keywords, --dry-run, ...); PRE, when
set in the environment, is put in front of each command (PRE="taskset -c 1" for one core).
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile


def main():
    if "--" not in sys.argv or len(sys.argv) < 4:
        sys.exit(__doc__)
    rounds, book = int(sys.argv[1]), sys.argv[2]
    split = sys.argv.index("--")
    extra, batches = sys.argv[3:split], sys.argv[split + 1:]
    pre = os.environ.get("PRE", "").split()
    cpu = {b: [] for b in batches}
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out")
        for _ in range(rounds):
            for b in batches:
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                subprocess.run(pre + [b, "--engine", "native", "--out", out] + extra + [book],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu[b].append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
    for b in batches:
        print("%-40s median %.3f s  min %.3f s  (%s)" % (b, statistics.median(cpu[b]), min(cpu[b]),
                                                        " ".join("%.2f" % t for t in cpu[b])))


if __name__ == "__main__":
    main()
