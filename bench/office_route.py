#!/usr/bin/python3
"""The office route on the 50,000 x 10 sheet of bench/make_wide_sheet.py (1,500 scattered rows
holding "Cancelled") saved as .xls and as .ods, beside a plain `soffice --convert-to` round trip of
the same file; then, when it is built, bench_office_deletions on both files (the office's cost per
deleted row under each document setting).

    bench/office_route.py BATCH DATA_DIR [--repeat N] [--no-settings]

BATCH is tamberline-batch; the workbooks are made once in DATA_DIR/office. Prints the wall and
CPU time of each (CPU: user + system of the command and the office it starts) and the CPU ratio
to the target (the office route <= 3x the round trip).
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PYTHON = "/usr/bin/python3"
HERE = os.path.dirname(os.path.abspath(__file__))
KEYWORD = "Cancelled"


def run(command):
    """Wall and CPU seconds (user + system, the office included) of one run, and its output."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(command[:6]), done.stderr.decode(errors="replace")))
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, (done.stdout + done.stderr).decode(errors="replace")


def median_run(command, repeat):
    runs = [run(command) for _ in range(repeat)]
    return statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs), runs[-1][2]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("batch")
    parser.add_argument("data")
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--no-settings", action="store_true")
    args = parser.parse_args()
    soffice = shutil.which("soffice")
    if not soffice:
        sys.exit("soffice is not on the PATH")

    folder = os.path.join(args.data, "office")
    os.makedirs(folder, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tl-bench-office-")
    profile = "-env:UserInstallation=file://" + os.path.join(work, "profile")
    try:
        source = os.path.join(folder, "wide-50000x10.xlsx")
        if not os.path.exists(source):
            subprocess.run([PYTHON, os.path.join(HERE, "make_wide_sheet.py"), source], check=True)
        books = []
        for ext in ("xls", "ods"):
            book = os.path.join(folder, "wide-50000x10." + ext)
            if not os.path.exists(book):
                subprocess.run([soffice, profile, "--headless", "--norestore", "--convert-to", ext,
                                "--outdir", folder, source], check=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
            books.append(book)
        # Untimed: the convert loop's profile, the instances' profile template.
        run([soffice, profile, "--headless", "--norestore", "--convert-to", "xls", "--outdir", work, books[0]])

        print("office route, 50,000 x 10 sheet, 1,500 scattered rows deleted (load average %.1f):"
              % os.getloadavg()[0], flush=True)
        ratios = []
        for book in books:
            ext = os.path.splitext(book)[1][1:]
            out = os.path.join(work, "out-" + ext)
            os.makedirs(out, exist_ok=True)
            c_wall, c_cpu, _ = median_run([soffice, profile, "--headless", "--norestore", "--convert-to", ext,
                                           "--outdir", out, book], args.repeat)
            print("  %-44s %7.2f s wall %7.2f s CPU" % ("soffice --convert-to ." + ext, c_wall, c_cpu), flush=True)
            b_wall, b_cpu, said = median_run([args.batch, "--engine", "office", "--jobs", "1", "--out", out,
                                              "--keyword", KEYWORD, book], args.repeat)
            if "1500 rows deleted" not in said:
                sys.exit("tamberline-batch did not delete the 1,500 rows: " + said)
            print("  %-44s %7.2f s wall %7.2f s CPU" % ("tamberline-batch --engine office ." + ext, b_wall, b_cpu),
                  flush=True)
            ratios.append((ext, b_cpu / c_cpu))
        print("ratios (CPU):")
        for ext, ratio in ratios:
            print("  %-48s %6.2f  (target <= 3.0: %s)" % ("office route / convert-to, ." + ext, ratio,
                                                        "met" if ratio <= 3.0 else "MISSED"))
        settings = os.path.join(os.path.dirname(os.path.dirname(args.batch)), "bin", "bench_office_deletions")
        if args.no_settings:
            pass
        elif os.access(settings, os.X_OK):
            for book in books:
                subprocess.run([settings, book, KEYWORD], check=True)
        else:
            print("(%s is not built: the settings are left out)" % settings)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
