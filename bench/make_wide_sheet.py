#!/usr/bin/python3
"""Writes a 50,000 x 10 .xlsx in Excel's own layout (xlsxwriter), its columns mixing text and
numbers at random, with about 1,500 scattered rows holding the keyword "Cancelled".

    bench/make_wide_sheet.py PATH [ROWS]
"""
import random
import sys

import xlsxwriter

WORDS = ["Lyon", "Porto", "Gdansk", "Graz", "Aarhus", "Leeds", "Ghent", "Brno", "Turin", "Malmo",
         "Open", "Shipped", "Invoiced", "Paid", "Bracket M4", "Hinge 40mm", "Pump P-200"]


def main():
    path = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
    rng = random.Random(11)
    wb = xlsxwriter.Workbook(path, {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    money = wb.add_format({"num_format": "#,##0.00"})
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws.write_row(0, 0, ["Column %d" % (c + 1) for c in range(10)])
    matches = set(rng.sample(range(1, rows + 1), min(1500, rows)))
    for r in range(1, rows + 1):
        for c in range(10):
            kind = rng.random()
            if r in matches and c == 3:
                ws.write_string(r, c, "Cancelled")
            elif kind < 0.4:
                ws.write_string(r, c, rng.choice(WORDS))
            elif kind < 0.6:
                ws.write_number(r, c, rng.randint(1, 100000))
            elif kind < 0.8:
                ws.write_number(r, c, round(rng.uniform(-1000, 1000), 2), money)
            else:
                ws.write_number(r, c, 44000 + rng.randint(0, 2000), date)
    wb.close()


if __name__ == "__main__":
    main()
