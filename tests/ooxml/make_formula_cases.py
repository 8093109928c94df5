#!/usr/bin/python3
"""Writes one workbook per line of the case list given (name TAB formula TAB number format of the
formula's cell, "General" for none) into the folder given, as openpyxl writes formulas: with no
cached result, so that whoever reads them computes them. Every workbook holds the same cells:
Data!A1:A5 1..5, B1:B5 t1..t5, C1:C5 2.675, -2.5, 0.1, TRUE and the text "3", A6 1 as a date,
Other!A1:A2 10 and 20; the formula stands in Data!D1, and D2 doubles it. A case named "cached error ..." stores an error
as D1's result; in one named "hidden row ..." row 2 is hidden."""
import datetime
import os
import re
import sys
import zipfile

import openpyxl

cases, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
with open(cases, encoding="utf-8") as f:
    for line in f:
        name, formula, number_format = line.rstrip("\n").split("\t")
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = "Data"
        for r in range(1, 6):
            ws.cell(r, 1, r)
            ws.cell(r, 2, "t%d" % r)
        for r, v in enumerate([2.675, -2.5, 0.1, True, "3"], start=1):
            ws.cell(r, 3, v)
        ws["A6"] = datetime.date(2024, 3, 1)
        ws["A6"].number_format = "yyyy-mm-dd"
        ws["D1"] = "=" + formula
        ws["D1"].number_format = number_format
        if name.startswith("chained"):
            ws["D2"] = "=D1*2"
        if name.startswith("hidden row"):
            ws.row_dimensions[2].hidden = True
        other = wb.create_sheet("Other")
        other["A1"], other["A2"] = 10, 20
        path = os.path.join(out, name + ".xlsx")
        wb.save(path)
        if name.startswith("cached error"):
            # The formula's stored result an error, as Excel leaves a formula it could not compute.
            with zipfile.ZipFile(path) as zin:
                parts = [(i, zin.read(i.filename)) for i in zin.infolist()]
            with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as zout:
                for info, data in parts:
                    if info.filename == "xl/worksheets/sheet1.xml":
                        data = re.sub(rb'<c r="D1"([^>]*)><f>(.*?)</f><v\s*/?>(</v>)?',
                                      rb'<c r="D1"\1 t="e"><f>\2</f><v>#DIV/0!</v>', data)
                    zout.writestr(info, data)
