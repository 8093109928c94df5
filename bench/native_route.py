#!/usr/bin/python3
"""The native .xlsx route beside the office route and a plain unzip + re-zip, on one 50,000 x 10
workbook whose columns mix text and numbers, with 1,500 scattered rows holding the keyword.

    bench/native_route.py BATCH DATA_DIR [--repeat N] [--keywords-only | --deletions-only [--rows N] |
                                                       --filled-only | --writer-only]

BATCH is tamberline-batch; the workbook is made once in DATA_DIR/native. Prints each time, the
native run's peak memory beside the inflated size of the sheet, and the ratios to the targets.
Then the cost of a keyword list: the CPU time of 10,000 keywords (the one that matches and 9,999
that match nothing) beside the one keyword, whole cell and contains, dry run and save, on the
workbook and on a copy of it with one formula cell; each pair must delete the same rows.
--keywords-only runs just that part.
Then the cost of many deletions: 5-column sheets of 100,000 to 1,000,000 rows where every other
row matches, the CPU of --engine native and --engine auto beside the unzip + re-zip floor, with
and without a formula cell (target: 1,000,000 rows at <= 1.5x the floor; auto within 10 % of
native). --deletions-only runs just that part; --rows N limits it to one size.
Then a formula filled down over 100,000 rows, every other row deleted: written as one shared
formula (as Excel and LibreOffice write a filled-down formula) beside the same formula written in
every cell, --engine native and auto; --filled-only runs just that part.
Then the writer at its floor, side by side in one run: the CPU of --engine native beside the unzip
+ re-zip floor on the 50,000 x 10 workbook and on a 1,000,000 x 5 one with every other row matching
(target: <= 1.0x), the 1,000,000-row run's peak memory beside the inflated sheet (target: <= 1.0x),
the rewritten sheet's compressed size beside zlib level 5 on one thread (target: <= 1.02x), and
200 workbooks of 10 to 1,000 rows: --jobs 1 beside the floor (target: <= 1.5x of its CPU) and
--jobs 2 beside --jobs 1 (target: >= 1.6x faster in wall time, on a machine otherwise idle);
--writer-only runs just that part.
"""
import os
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

PYTHON = "/usr/bin/python3"
ROWS, COLS, MATCHES = 50000, 10, 1500
KEYWORD = "REMOVE-ME"


def make(path, formula=False):
    import xlsxwriter
    rng = random.Random(12)
    hits = set(rng.sample(range(2, ROWS + 1), MATCHES))
    wb = xlsxwriter.Workbook(path)
    ws = wb.add_worksheet("Data")
    for c in range(COLS):
        ws.write(0, c, "col%d" % (c + 1))
    for r in range(2, ROWS + 1):
        for c in range(COLS):
            if r in hits and c == (r % COLS):
                ws.write(r - 1, c, KEYWORD)
            elif (r * 7 + c) % 2:
                ws.write_number(r - 1, c, rng.randint(0, 10 ** 6) / 100)
            else:
                ws.write(r - 1, c, "item %d-%d" % (r, rng.randint(0, 999)))
    if formula:
        ws.write_formula(0, COLS, "=1+1", None, 2)
    wb.close()


def rezip(src, dst):
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            zout.writestr(info, zin.read(info.filename))


def timed(repeat, fn):
    times = []
    for _ in range(repeat):
        start = time.monotonic()
        fn()
        times.append(time.monotonic() - start)
    return statistics.median(times)


def peak_kib(command):
    # A fresh interpreter whose only child is the command: its children's peak is the command's.
    probe = ("import resource,subprocess,sys;"
             "r=subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL);"
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss if r.returncode==0 else -1)")
    out = subprocess.run([PYTHON, "-c", probe] + command, capture_output=True, text=True, check=True)
    return int(out.stdout.strip())


def cpu_seconds(command):
    """The CPU time (user + system) of one run of the command, and its report's deleted rows."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if done.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(command[:6]), done.stderr.decode(errors="replace")))
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def keyword_lists(batch, books, repeat):
    work = tempfile.mkdtemp(prefix="tl-bench-keywords-")
    try:
        many = os.path.join(work, "keywords.txt")
        with open(many, "w") as f:
            f.write(KEYWORD + "\n")
            for i in range(1, 10000):
                f.write("never-%d\n" % i)
        one = os.path.join(work, "one.txt")
        with open(one, "w") as f:
            f.write(KEYWORD + "\n")
        print("A keyword list beside one keyword (CPU seconds, median of %d; target: 10,000 <= 2x one):"
              % repeat)
        worst = 0.0
        for book in books:
            for contains in (False, True):
                for dry in (True, False):
                    times, reports = {}, {}
                    for name, keywords in (("1", one), ("10000", many)):
                        out = os.path.join(work, "out-" + name)
                        report = os.path.join(work, "report-%s.csv" % name)

                        def once():
                            shutil.rmtree(out, ignore_errors=True)
                            os.makedirs(out)
                            cmd = [batch, "--engine", "native", "--out", out, "--keywords", keywords,
                                   "--report", report] + (["--contains"] if contains else []) + \
                                  (["--dry-run"] if dry else []) + [book]
                            return cpu_seconds(cmd)

                        times[name] = statistics.median(once() for _ in range(repeat))
                        with open(report) as f:
                            # The keyword column differs by design of the list; the rows must not.
                            reports[name] = [line.split(",")[:3] for line in f]
                    if reports["1"] != reports["10000"]:
                        sys.exit("the keyword list deleted other rows than the keyword alone in " + book)
                    r = times["10000"] / times["1"]
                    worst = max(worst, r)
                    print("  %-30s %-8s %-8s 1: %6.2f s  10,000: %6.2f s  ratio %5.2f" % (
                        os.path.basename(book), "contains" if contains else "whole", "dry run" if dry else "save",
                        times["1"], times["10000"], r), flush=True)
        print("  worst ratio %.2f (target <= 2.0: %s)" % (worst, "met" if worst <= 2.0 else "MISSED"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def make_half(path, rows, formula):
    import xlsxwriter
    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    ws.write_row(0, 0, ["id", "name", "state", "amount", "note"])
    if formula:
        ws.write_formula(0, 5, "=1+1", None, 2)
    for r in range(1, rows + 1):
        ws.write_number(r, 0, r)
        ws.write_string(r, 1, "item %d" % r)
        ws.write_string(r, 2, KEYWORD if r % 2 else "kept")
        ws.write_number(r, 3, (r * 37 % 100000) / 100)
        ws.write_string(r, 4, "note %d" % (r % 97))
    wb.close()


def zip_cpu(src, dst):
    before = resource.getrusage(resource.RUSAGE_SELF)
    rezip(src, dst)
    after = resource.getrusage(resource.RUSAGE_SELF)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def many_deletions(batch, data, sizes, repeat):
    folder = os.path.join(data, "native")
    work = tempfile.mkdtemp(prefix="tl-bench-deletions-")
    print("Every other row deleted (CPU seconds, median of %d):" % repeat)
    try:
        for rows in sizes:
            for formula in (False, True):
                book = os.path.join(folder, "half-%dx5%s.xlsx" % (rows, "-formula" if formula else ""))
                if not os.path.exists(book):
                    print("Making %s ..." % book, flush=True)
                    make_half(book + ".tmp.xlsx", rows, formula)
                    os.rename(book + ".tmp.xlsx", book)
                floor = statistics.median(zip_cpu(book, os.path.join(work, "rezip.xlsx")) for _ in range(repeat))
                times = {}
                for engine in ("native", "auto"):
                    out = os.path.join(work, engine)

                    def once():
                        shutil.rmtree(out, ignore_errors=True)
                        os.makedirs(out)
                        return cpu_seconds([batch, "--engine", engine, "--out", out, "--keyword", KEYWORD, book])

                    times[engine] = statistics.median(once() for _ in range(repeat))
                print("  %9d rows%-9s floor %6.2f  native %6.2f (%.2fx)  auto %6.2f (auto/native %.2f)" % (
                    rows, " +formula" if formula else "", floor, times["native"], times["native"] / floor,
                    times["auto"], times["auto"] / times["native"]), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def make_filled(path, rows, shared):
    # make_half's sheet with a formula filled down column F over every row, each reading its own
    # row: written once for the whole column as Excel writes a filled-down formula (shared), or
    # in full in every cell.
    import re
    src = path + ".plain.xlsx"
    wb = __import__("xlsxwriter").Workbook(src, {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    ws.write_row(0, 0, ["id", "name", "state", "amount", "note", "double"])
    for r in range(1, rows + 1):
        ws.write_number(r, 0, r)
        ws.write_string(r, 1, "item %d" % r)
        ws.write_string(r, 2, KEYWORD if r % 2 else "kept")
        ws.write_number(r, 3, (r * 37 % 100000) / 100)
        ws.write_string(r, 4, "note %d" % (r % 97))
        ws.write_formula(r, 5, "=A%d*2" % (r + 1), None, 2 * r)
    wb.close()
    if not shared:
        os.rename(src, path)
        return

    def cell(m):
        row = int(m.group(1))
        if row == 2:
            return '<c r="F2"><f t="shared" ref="F2:F%d" si="0">A2*2</f>' % (rows + 1)
        return '<c r="F%d"><f t="shared" si="0"/>' % row
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename == "xl/worksheets/sheet1.xml":
                data = re.sub(rb'<c r="F(\d+)"><f>A\d+\*2</f>', lambda m: cell(m).encode(), data)
            zout.writestr(info, data)
    os.remove(src)


def filled_formulas(batch, data, rows, repeat):
    # Every other row of a sheet with a formula filled down over all of them deleted: the shared
    # formula is written out cell by cell, which must cost no more than the plain formulas do.
    folder = os.path.join(data, "native")
    work = tempfile.mkdtemp(prefix="tl-bench-filled-")
    print("A formula filled down over %d rows, every other row deleted (CPU seconds, median of %d):"
          % (rows, repeat))
    try:
        times = {}
        for shared in (False, True):
            book = os.path.join(folder, "filled-%dx6%s.xlsx" % (rows, "-shared" if shared else ""))
            if not os.path.exists(book):
                print("Making %s ..." % book, flush=True)
                make_filled(book + ".tmp.xlsx", rows, shared)
                os.rename(book + ".tmp.xlsx", book)
            floor = statistics.median(zip_cpu(book, os.path.join(work, "rezip.xlsx")) for _ in range(repeat))
            for engine in ("native", "auto"):
                out = os.path.join(work, engine)

                def once():
                    shutil.rmtree(out, ignore_errors=True)
                    os.makedirs(out)
                    return cpu_seconds([batch, "--engine", engine, "--out", out, "--keyword", KEYWORD, book])

                times[(shared, engine)] = statistics.median(once() for _ in range(repeat))
            print("  %-22s floor %6.2f  native %6.2f (%.2fx)  auto %6.2f" % (
                "shared formula" if shared else "a formula in each cell", floor, times[(shared, "native")],
                times[(shared, "native")] / floor, times[(shared, "auto")]), flush=True)
        print("  shared / each cell, native: %.2f (target <= 1.5)" % (times[(True, "native")] / times[(False, "native")]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def make_small(folder, count=200):
    # Workbooks of 10 to 1,000 rows, make_half's columns, every tenth row matching.
    import xlsxwriter
    os.makedirs(folder + ".tmp", exist_ok=True)
    rng = random.Random(7)
    for i in range(count):
        rows = rng.randint(10, 1000)
        wb = xlsxwriter.Workbook(os.path.join(folder + ".tmp", "book%03d.xlsx" % i))
        ws = wb.add_worksheet("Data")
        ws.write_row(0, 0, ["id", "name", "state", "amount", "note"])
        for r in range(1, rows + 1):
            ws.write_number(r, 0, r)
            ws.write_string(r, 1, "item %d" % r)
            ws.write_string(r, 2, KEYWORD if r % 10 == 0 else "kept")
            ws.write_number(r, 3, (r * 37 % 100000) / 100)
            ws.write_string(r, 4, "note %d" % (r % 97))
        wb.close()
    os.rename(folder + ".tmp", folder)


def level5_ratio(path, part="xl/worksheets/sheet1.xml"):
    # The stored size of a part beside what zlib's level 5 on one thread makes of it (how the
    # writer deflated rewritten parts before).
    import zlib
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(part)
        c = zlib.compressobj(5, zlib.DEFLATED, -15)
        size = len(c.compress(z.read(part))) + len(c.flush())
    return info.compress_size / size


def writer_floor(batch, data, repeat):
    folder = os.path.join(data, "native")
    work = tempfile.mkdtemp(prefix="tl-bench-writer-")
    print("The writer at its floor (CPU seconds, median of %d; peak memory of one run):" % repeat)
    try:
        def native(book, out, jobs=None):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            cmd = [batch, "--engine", "native", "--out", out, "--keyword", KEYWORD] + \
                  (["--jobs", str(jobs)] if jobs else []) + [book]
            return cmd, cpu_seconds(cmd)

        books = [(os.path.join(folder, "mixed-50000x10.xlsx"), "50,000 x 10"),
                 (os.path.join(folder, "half-1000000x5.xlsx"), "1,000,000 x 5, half deleted")]
        if not os.path.exists(books[1][0]):
            print("Making %s ..." % books[1][0], flush=True)
            make_half(books[1][0] + ".tmp.xlsx", 1000000, False)
            os.rename(books[1][0] + ".tmp.xlsx", books[1][0])
        for book, label in books:
            floor = statistics.median(zip_cpu(book, os.path.join(work, "rezip.xlsx")) for _ in range(repeat))
            out = os.path.join(work, "out")
            cpu = statistics.median(native(book, out)[1] for _ in range(repeat))
            ratio = level5_ratio(os.path.join(out, os.path.basename(book)))
            print("  %-28s floor %6.2f  native %6.2f (%.2fx, target <= 1.0: %s)  sheet deflated %.3fx level 5 "
                  "(target <= 1.02: %s)" % (label, floor, cpu, cpu / floor, "met" if cpu <= floor else "MISSED",
                                           ratio, "met" if ratio <= 1.02 else "MISSED"), flush=True)
        book = books[1][0]
        with zipfile.ZipFile(book) as z:
            sheet = z.getinfo("xl/worksheets/sheet1.xml").file_size
        cmd, _ = native(book, os.path.join(work, "out"))
        kib = peak_kib(cmd)
        dry = peak_kib(cmd[:1] + ["--dry-run"] + cmd[1:])
        print("  1,000,000 x 5 peak memory %.0f MiB beside the inflated sheet's %.0f MiB: %.2fx (target <= 1.0: %s); "
              "a dry run's peak %.0f MiB" % (kib / 1024, sheet / 2 ** 20, kib * 1024 / sheet,
                                             "met" if kib * 1024 <= sheet else "MISSED", dry / 1024), flush=True)

        small = os.path.join(folder, "small-200")
        if not os.path.exists(small):
            print("Making %s ..." % small, flush=True)
            make_small(small)
        names = sorted(os.listdir(small))

        def rezip_all():
            for n in names:
                rezip(os.path.join(small, n), os.path.join(work, "rezip.xlsx"))
        before = resource.getrusage(resource.RUSAGE_SELF)
        for _ in range(repeat):
            rezip_all()
        after = resource.getrusage(resource.RUSAGE_SELF)
        floor = ((after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)) / repeat
        out = os.path.join(work, "out")
        cpu = statistics.median(native(small, out, 1)[1] for _ in range(repeat))
        walls = {}
        for jobs in (1, 2):
            def once():
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                start = time.monotonic()
                subprocess.run([batch, "--engine", "native", "--out", out, "--keyword", KEYWORD, "--jobs",
                                str(jobs), small], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
                return time.monotonic() - start
            walls[jobs] = statistics.median(once() for _ in range(repeat))
        print("  200 workbooks of 10-1,000 rows: floor %.2f  --jobs 1 %.2f (%.2fx, target <= 1.5: %s); wall --jobs 1 "
              "%.2f s, --jobs 2 %.2f s: %.2fx (target >= 1.6 on an idle machine: %s)" % (
                  floor, cpu, cpu / floor, "met" if cpu <= 1.5 * floor else "MISSED", walls[1], walls[2],
                  walls[1] / walls[2], "met" if walls[1] >= 1.6 * walls[2] else "MISSED"), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    batch, data = sys.argv[1], sys.argv[2]
    repeat = int(sys.argv[sys.argv.index("--repeat") + 1]) if "--repeat" in sys.argv else 1
    folder = os.path.join(data, "native")
    os.makedirs(folder, exist_ok=True)
    book = os.path.join(folder, "mixed-50000x10.xlsx")
    with_formula = os.path.join(folder, "mixed-50000x10-formula.xlsx")
    for path, formula in ((book, False), (with_formula, True)):
        if not os.path.exists(path):
            print("Making %s ..." % path, flush=True)
            make(path + ".tmp.xlsx", formula)
            os.rename(path + ".tmp.xlsx", path)
    if "--deletions-only" in sys.argv:
        sizes = [int(sys.argv[sys.argv.index("--rows") + 1])] if "--rows" in sys.argv else \
            [100000, 200000, 400000, 1000000]
        many_deletions(batch, data, sizes, repeat)
        return
    if "--keywords-only" in sys.argv:
        keyword_lists(batch, [book, with_formula], repeat)
        return
    if "--filled-only" in sys.argv:
        filled_formulas(batch, data, 100000, repeat)
        return
    if "--writer-only" in sys.argv:
        writer_floor(batch, data, repeat)
        return
    with zipfile.ZipFile(book) as z:
        sheet = max(i.file_size for i in z.infolist() if i.filename.startswith("xl/worksheets/"))
    work = tempfile.mkdtemp(prefix="tl-bench-native-")
    try:
        def run(engine):
            out = os.path.join(work, engine)
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            cmd = [batch, "--engine", engine, "--out", out, "--keyword", KEYWORD, book]
            done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if done.returncode != 0:
                sys.exit("%s failed: %s" % (" ".join(cmd), done.stderr.decode(errors="replace")))
            return cmd

        for f in (book,):
            with open(f, "rb") as h:
                h.read()
        print("%s (%d x %d, %d matching rows), median of %d:" % (os.path.basename(book), ROWS, COLS,
                                                                  MATCHES, repeat))
        t_zip = timed(repeat, lambda: rezip(book, os.path.join(work, "rezip.xlsx")))
        print("  %-34s %8.2f s" % ("unzip + re-zip (python zipfile)", t_zip), flush=True)
        t_native = timed(repeat, lambda: run("native"))
        print("  %-34s %8.2f s" % ("tamberline-batch --engine native", t_native), flush=True)
        kib = peak_kib([batch, "--engine", "native", "--out", os.path.join(work, "native"),
                        "--keyword", KEYWORD, book])
        idle = peak_kib([batch, "--version"])
        print("  %-34s %8.1f MiB (sheet inflated: %.1f MiB; the program doing nothing: %.1f MiB)"
              % ("native peak memory", kib / 1024, sheet / 2 ** 20, idle / 1024), flush=True)
        t_office = timed(1, lambda: run("office"))
        print("  %-34s %8.2f s" % ("tamberline-batch --engine office", t_office), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    def ratio(label, value, target, at_most):
        ok = value <= target if at_most else value >= target
        print("  %-48s %6.2f  (target %s %.1f: %s)" % (label, value, "<=" if at_most else ">=", target,
                                                       "met" if ok else "MISSED"))

    print("ratios:")
    ratio("native / unzip + re-zip", t_native / t_zip, 5.0, True)
    ratio("office / native", t_office / t_native, 20.0, False)
    ratio("native peak memory / inflated sheet", kib * 1024 / sheet, 3.0, True)
    # What the workbook costs, beside the program's own libraries and start-up.
    ratio("(peak - program doing nothing) / inflated sheet", (kib - idle) * 1024 / sheet, 3.0, True)
    keyword_lists(batch, [book, with_formula], repeat)
    many_deletions(batch, data, [100000, 200000, 400000, 1000000], repeat)
    filled_formulas(batch, data, 100000, repeat)
    writer_floor(batch, data, repeat)


if __name__ == "__main__":
    main()
