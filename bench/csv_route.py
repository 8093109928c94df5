#!/usr/bin/python3
"""The in-process CSV route beside a Python csv filter and beside the office route, in one run.

    bench/csv_route.py BATCH DATA [--repeat N] [--lines N] [--office-lines N]

A CSV of 2,200,000 lines (10 fields, ~3 % of the records holding the keyword) through
tamberline-batch --engine auto beside a Python csv filter doing the same job, its output checked
byte for byte against the source less the matching records, and its peak memory; then a CSV of
200,000 lines through --engine auto and --engine office, the outputs checked equal.
"""
import argparse
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"
KEYWORD = "REMOVE-ME"

# The filter the route is measured against: csv.reader over the file, every record whose field
# equals the keyword left out, the rest written with csv.writer.
FILTER = r"""
import csv, sys
keyword = sys.argv[3]
with open(sys.argv[1], newline="", encoding="utf-8") as src, open(sys.argv[2], "w", newline="", encoding="utf-8") as dst:
    out = csv.writer(dst, lineterminator="\n")
    for row in csv.reader(src):
        if keyword not in row:
            out.writerow(row)
"""


def make(path, lines):
    if os.path.exists(path):
        return
    rng = random.Random(lines)
    with open(path + ".tmp", "w", newline="", encoding="utf-8") as f:
        f.write("id,name,city,amount,price,date,code,note,flag,ratio\n")
        for i in range(1, lines):
            name = KEYWORD if rng.random() < 0.03 else "name%d" % rng.randrange(100000)
            f.write('%d,%s,"City %d, North",%d,%.2f,2024-%02d-%02d,C%05d,"said ""hi""",%s,%.3f\n'
                    % (i, name, rng.randrange(500), rng.randrange(10**6), rng.random() * 1000,
                       rng.randrange(1, 13), rng.randrange(1, 29), rng.randrange(10**5),
                       "TRUE" if rng.random() < 0.5 else "FALSE", rng.random()))
    os.rename(path + ".tmp", path)


def expected(path):
    with open(path, "rb") as f:
        return b"".join(line for line in f if (b"," + KEYWORD.encode() + b",") not in line)


def timed(command, repeat):
    """The median wall time and processor time (user + system) of the command: on a machine
    shared with other work the second is the steadier."""
    times, cpus = [], []
    for _ in range(repeat):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.monotonic() - start)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpus.append(after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime)
    return statistics.median(times), statistics.median(cpus)


def peak_mib(command):
    # A fresh interpreter whose only child is the command: its children's peak is the command's.
    probe = ("import resource,subprocess,sys;"
             "subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL,check=True);"
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)")
    out = subprocess.run([PYTHON, "-c", probe] + command, check=True, capture_output=True, text=True)
    return int(out.stdout) / 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("batch")
    parser.add_argument("data")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--lines", type=int, default=2_200_000)
    parser.add_argument("--office-lines", type=int, default=200_000)
    args = parser.parse_args()
    os.makedirs(args.data, exist_ok=True)

    big = os.path.join(args.data, "lines-%d.csv" % args.lines)
    small = os.path.join(args.data, "lines-%d.csv" % args.office_lines)
    make(big, args.lines)
    make(small, args.office_lines)

    with tempfile.TemporaryDirectory() as tmp:
        out_auto = os.path.join(tmp, "auto")
        out_office = os.path.join(tmp, "office")
        os.makedirs(out_auto)
        os.makedirs(out_office)
        name = os.path.basename(big)
        auto = [args.batch, "--engine", "auto", "--out", out_auto, "--keyword", KEYWORD, big]
        python = [PYTHON, "-c", FILTER, big, os.path.join(tmp, "python.csv"), KEYWORD]
        (t_auto, c_auto) = timed(auto, args.repeat)
        (t_python, c_python) = timed(python, args.repeat)
        with open(os.path.join(out_auto, name), "rb") as f:
            same = f.read() == expected(big)
        peak = peak_mib(auto)
        print("CSV, %d lines, ~3 %% matching:" % args.lines)
        print("  --engine auto   %7.2f s (processor %.2f s)  peak %.0f MiB  output %s" % (t_auto, c_auto, peak,
              "= source less the matching records" if same else "DIFFERS from the source less the matches"))
        print("  Python csv      %7.2f s (processor %.2f s)" % (t_python, c_python))
        print("  python / auto   %7.2f    (processor %.2f; target >= 1)" % (t_python / t_auto, c_python / c_auto))
        print("  peak            %7.0f MiB (target <= 200)" % peak)

        name = os.path.basename(small)
        (t_small, _) = timed([args.batch, "--engine", "auto", "--out", out_auto, "--keyword", KEYWORD, small],
                        args.repeat)
        (t_office, _) = timed([args.batch, "--engine", "office", "--out", out_office, "--keyword", KEYWORD, small],
                         args.repeat)
        with open(os.path.join(out_auto, name), "rb") as a, open(os.path.join(out_office, name), "rb") as o:
            equal = a.read() == o.read()
        print("CSV, %d lines:" % args.office_lines)
        print("  --engine auto   %7.2f s" % t_small)
        print("  --engine office %7.2f s  outputs %s" % (t_office, "byte-identical" if equal else "DIFFER"))
        print("  office / auto   %7.1f    (target >= 20)" % (t_office / t_small))
    if not same or not equal:
        sys.exit(1)


if __name__ == "__main__":
    main()
