#!/usr/bin/python3
"""The script a user would write with openpyxl for the same job: every row holding a cell that
equals one of the keywords goes, in every sheet of every .xlsx file, and the result is saved
under the same name into the output folder.

    bench/openpyxl_delete.py KEYWORD_FILE OUT_DIR FILE.xlsx...
"""
import os
import sys

import openpyxl


def main():
    keyword_file, out_dir, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(keyword_file, encoding="utf-8") as f:
        keywords = set(f.read().splitlines())
    for path in files:
        wb = openpyxl.load_workbook(path)
        for ws in wb.worksheets:
            # Bottom up, so deleting a row does not move the rows still to be looked at.
            for r in range(ws.max_row, 0, -1):
                if any(c.value is not None and str(c.value) in keywords for c in ws[r]):
                    ws.delete_rows(r)
        wb.save(os.path.join(out_dir, os.path.basename(path)))


if __name__ == "__main__":
    main()
