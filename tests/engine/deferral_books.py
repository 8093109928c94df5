#!/usr/bin/python3
"""Workbooks where carrying out row or column deletions together, in blocks from the bottom up,
could leave another sheet than carrying them out one by one as asked; and the parts of a saved
.xlsx that must come out the same either way.

    deferral_books.py make FOLDER   writes merged.xlsx, merged-columns.xlsx, hidden.xlsx, chart.xlsx,
                                    and limit.xlsx: the 65,536 rows an .xls holds, to be saved as one
    deferral_books.py parts FILE    the worksheets' XML, the charts' and the drawings' XML
"""
import os
import re
import sys
import zipfile


def one_sheet(title):
    import openpyxl
    wb = openpyxl.Workbook()
    wb.active.title = title
    return wb, wb.active


def make(folder):
    from openpyxl.chart import BarChart, Reference

    wb, ws = one_sheet("Merged")
    for r in range(1, 21):
        ws.append(["drop" if r in (2, 3, 6, 9, 12, 13, 17) else "r%d" % r, "b%d" % r, "c%d" % r])
    # An origin row that goes, a middle row, a whole merge, a block inside one, and a block
    # across the end of one.
    for cells in ("A2:B4", "C5:C7", "A9:C9", "B11:B14", "A16:A17"):
        ws.merge_cells(cells)
    wb.save(os.path.join(folder, "merged.xlsx"))

    wb, ws = one_sheet("Merged")
    for r in range(1, 5):
        ws.append(["drop" if c in (2, 3, 6, 9, 10) else "r%dc%d" % (r, c) for c in range(1, 13)])
    for cells in ("B1:D1", "E2:G3", "I3:K3", "A4:B4"):
        ws.merge_cells(cells)
    wb.save(os.path.join(folder, "merged-columns.xlsx"))

    wb, ws = one_sheet("Hidden")
    for r in range(1, 31):
        ws.append(["drop" if r % 4 == 2 or r in (11, 12) else "r%d" % r, r])
    for r in (3, 6, 11, 18, 19):
        ws.row_dimensions[r].hidden = True
    for r in (2, 5, 12, 20):
        ws.row_dimensions[r].height = 30 + r
    ws.row_dimensions[7].outlineLevel = 1
    ws.row_dimensions[8].outlineLevel = 1
    wb.save(os.path.join(folder, "hidden.xlsx"))

    wb, ws = one_sheet("Chart")
    ws.append(["name", "value"])
    for r in range(2, 31):
        ws.append(["drop" if r % 5 == 0 or r in (11, 12) else "n%d" % r, r * 3])
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=30), titles_from_data=True)
    chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=30))
    ws.add_chart(chart, "D2")
    wb.save(os.path.join(folder, "chart.xlsx"))

    # Every 1000th row from row 5 and the last two rows go: 68 of them.
    import xlsxwriter
    wb = xlsxwriter.Workbook(os.path.join(folder, "limit.xlsx"), {"constant_memory": True})
    ws = wb.add_worksheet("Data")
    for r in range(1, 65537):
        ws.write_string(r - 1, 0, "drop" if r % 1000 == 5 or r > 65534 else "r%d" % r)
        ws.write_number(r - 1, 1, r)
    wb.close()


def parts(path):
    # The office draws a chart's axis ids at random on every save: they are numbered here in the
    # order they first appear.
    ids = {}

    def axis(match):
        number = ids.setdefault(match.group(2), str(len(ids) + 1))
        return '%s val="%s"' % (match.group(1), number)

    with zipfile.ZipFile(path) as z:
        for name in sorted(z.namelist()):
            if name.startswith(("xl/worksheets/", "xl/charts/", "xl/drawings/")) and name.endswith(".xml"):
                text = re.sub(r'(<c:(?:axId|crossAx)) val="(\d+)"', axis, z.read(name).decode("utf-8"))
                sys.stdout.write("== %s\n%s\n" % (name, text))


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        parts(sys.argv[2])
