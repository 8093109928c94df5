#!/usr/bin/python3
"""Makes the batch benchmark's workbooks: 20 files of 200 to 50,000 rows in .xlsx, .xls, .ods and
.csv, with text and numbers, several sheets (one of them formulas), and a keyword list that
matches about 3% of the data rows.

    bench/make_workbooks.py FOLDER

The .xlsx files come from openpyxl; the .xls and .ods files are those .xlsx files converted by a
private LibreOffice (one call for all of them); the .csv files are written directly. The same
seed gives the same files.
"""
import csv
import os
import random
import shutil
import subprocess
import sys
import tempfile

import openpyxl

# (name, rows of the data sheet)
WORKBOOKS = [
    ("orders-2019.xlsx", 200), ("orders-2020.xlsx", 1000), ("orders-2021.xlsx", 2000),
    ("orders-2022.xlsx", 5000), ("orders-2023.xlsx", 10000), ("orders-2024.xlsx", 20000),
    ("returns-q1.xlsx", 500), ("returns-q2.xlsx", 3000),
    ("stock-north.xls", 300), ("stock-south.xls", 2500), ("stock-east.xls", 8000), ("stock-west.xls", 50000),
    ("payroll-a.ods", 400), ("payroll-b.ods", 1500), ("payroll-c.ods", 6000), ("payroll-d.ods", 15000),
    ("export-1.csv", 250), ("export-2.csv", 4000), ("export-3.csv", 12000), ("export-4.csv", 30000),
]

KEYWORDS = ["Cancelled", "Discontinued", "TEST ORDER", "Widget X-9", "duplicate", "Acme Test Ltd",
            "void", "n/a - remove"]

FIRST = ["Anna", "Ben", "Carla", "Dmitri", "Elif", "Farid", "Grace", "Hugo", "Ines", "Jonas", "Kemal",
         "Lena", "Marek", "Nora", "Omar", "Paula", "Quentin", "Rosa", "Sven", "Tara"]
LAST = ["Novak", "Schmidt", "Rossi", "Dubois", "Kowalski", "Jensen", "Garcia", "Olsen", "Weber", "Moreau"]
CITIES = ["Lyon", "Porto", "Gdansk", "Graz", "Aarhus", "Leeds", "Ghent", "Brno", "Turin", "Malmo"]
PRODUCTS = ["Bracket M4", "Hinge 40mm", "Valve 1/2\"", "Gasket, large", "Pump P-200", "Sensor T1",
            "Cable 5m", "Widget X-7", "Widget X-8", "Fan 120"]
STATUSES = ["Open", "Shipped", "Invoiced", "Paid", "Back-ordered"]
HEADER = ["Order", "Date", "Customer", "City", "Product", "Qty", "Unit price", "Amount", "Status", "Note"]


def data_rows(rng, count):
    for i in range(1, count + 1):
        qty = rng.randint(1, 500)
        price = round(rng.uniform(0.5, 900.0), 2)
        row = [
            100000 + i,
            "2024-%02d-%02d" % (rng.randint(1, 12), rng.randint(1, 28)),
            "%s %s" % (rng.choice(FIRST), rng.choice(LAST)),
            rng.choice(CITIES),
            rng.choice(PRODUCTS),
            qty,
            price,
            round(qty * price, 2),
            rng.choice(STATUSES),
            "" if rng.random() < 0.7 else "call before delivery",
        ]
        # About 3% of the rows hold one keyword somewhere.
        if rng.random() < 0.03:
            column = rng.choice([2, 4, 8, 9])
            row[column] = rng.choice(KEYWORDS)
        yield row


def write_xlsx(path, rng, count):
    wb = openpyxl.Workbook(write_only=True)
    data = wb.create_sheet("Orders")
    data.append(HEADER)
    for row in data_rows(rng, count):
        data.append(row)
    # The formulas sheet: per-row amounts from the data sheet and totals.
    calc = wb.create_sheet("Summary")
    calc.append(["Row", "Amount check", "Running total"])
    for r in range(2, min(count, 300) + 2):
        calc.append([r, "=Orders!F%d*Orders!G%d" % (r, r), "=SUM(Orders!H$2:H%d)" % r])
    calc.append(["Total", "=SUM(Orders!H2:H%d)" % (count + 1), "=COUNTA(Orders!A2:A%d)" % (count + 1)])
    lookup = wb.create_sheet("Cities")
    lookup.append(["City", "Region", "Code"])
    for i, city in enumerate(CITIES):
        lookup.append([city, "Region %d" % (i % 3 + 1), 1000 + i])
    wb.save(path)


def write_csv(path, rng, count):
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(HEADER)
        for row in data_rows(rng, count):
            w.writerow(row)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(20240131)
    to_convert = []
    with tempfile.TemporaryDirectory(prefix="tl-bench-make-") as tmp:
        for name, count in WORKBOOKS:
            stem, ext = os.path.splitext(name)
            if ext == ".csv":
                write_csv(os.path.join(folder, name), rng, count)
            elif ext == ".xlsx":
                write_xlsx(os.path.join(folder, name), rng, count)
            else:
                source = os.path.join(tmp, stem + ".xlsx")
                write_xlsx(source, rng, count)
                to_convert.append((source, ext[1:]))
        profile = os.path.join(tmp, "profile")
        for fmt in sorted({f for _, f in to_convert}):
            sources = [s for s, f in to_convert if f == fmt]
            subprocess.run(["soffice", "-env:UserInstallation=file://" + profile, "--headless", "--norestore",
                            "--convert-to", fmt, "--outdir", folder] + sources,
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(folder, "keywords.txt"), "w", encoding="utf-8", newline="") as f:
        f.write("\r\n".join(KEYWORDS) + "\r\n")
    missing = [n for n, _ in WORKBOOKS if not os.path.exists(os.path.join(folder, n))]
    if missing:
        sys.exit("not made: " + ", ".join(missing))


if __name__ == "__main__":
    main()
