#!/usr/bin/python3
"""Writes, into the folder given, one workbook per feature users' workbooks have, as each of four
programs writes it: XlsxWriter and openpyxl build them ("xlsxwriter-*", "openpyxl-*"), and
LibreOffice and Gnumeric save the XlsxWriter ones again as .xlsx ("libreoffice-*", "gnumeric-*"),
so that the route meets the layouts those programs choose rather than ours. Every workbook holds a
"Data" sheet whose rows holding "drop" (rows 5, 12, 13 and 20) go through the feature."""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

import openpyxl
import xlsxwriter
from test_images import one_pixel_png
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.formatting.rule import CellIsRule, ColorScaleRule
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table, TableStyleInfo

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

ROWS = 30  # data rows below the header
DROPS = (5, 12, 13, 20)
HEAD = ["Item", "Qty", "Price", "Date", "Note"]


def data_rows():
    day = datetime.date(2024, 1, 1)
    for r in range(2, ROWS + 2):
        note = "drop" if r in DROPS else "keep %d" % r
        yield ["item %d" % r, r * 3 % 17 + 1, round(r * 1.25, 2), day + datetime.timedelta(days=r), note]


# --- XlsxWriter ---------------------------------------------------------------------------

def xw_data(wb, ws):
    money = wb.add_format({"num_format": "#,##0.00"})
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    ws.write_row(0, 0, HEAD)
    for i, row in enumerate(data_rows(), start=1):
        ws.write_string(i, 0, row[0])
        ws.write_number(i, 1, row[1])
        ws.write_number(i, 2, row[2], money)
        ws.write_datetime(i, 3, datetime.datetime.combine(row[3], datetime.time()), date)
        ws.write_string(i, 4, row[4])


def xw_feature(name):
    def build(wb):
        ws = wb.add_worksheet("Data")
        xw_data(wb, ws)
        last = ROWS + 1
        if name == "total":
            ws.write_string(last, 0, "Total")
            ws.write_formula(last, 1, "=SUM(B2:B%d)" % last, None, 0)
            ws.write_formula(last, 2, "=AVERAGE(C2:C%d)" % last, None, 0)
        elif name == "row_formulas":
            for r in range(2, last + 1):
                ws.write_formula(r - 1, 5, "=B%d*C%d" % (r, r), None, 0)
        elif name == "summary_sheet":
            s = wb.add_worksheet("Summary")
            s.write_string(0, 0, "First item")
            s.write_formula(0, 1, "=Data!A2", None, "")
            s.write_string(1, 0, "Count")
            s.write_formula(1, 1, "=COUNTA(Data!A2:A%d)" % last, None, 0)
        elif name == "chart":
            chart = wb.add_chart({"type": "column"})
            chart.add_series({"categories": "=Data!$A$2:$A$%d" % last, "values": "=Data!$B$2:$B$%d" % last,
                              "name": "=Data!$B$1"})
            ws.insert_chart("H2", chart)
        elif name == "picture":
            ws.insert_image("H25", png_file(), {"x_scale": 30, "y_scale": 30})
        elif name == "comments":
            ws.write_comment("E5", "why this row goes")
            ws.write_comment("B8", "checked")
            ws.write_comment("C25", "late")
        elif name == "table":
            ws.add_table(0, 0, last - 1, 4, {"columns": [{"header": h} for h in HEAD], "style": "Table Style Light 9"})
        elif name == "conditional_format":
            red = wb.add_format({"font_color": "#9C0006"})
            ws.conditional_format("B2:B%d" % last, {"type": "cell", "criteria": ">", "value": 10, "format": red})
            ws.conditional_format("C2:C%d" % last, {"type": "3_color_scale"})
        elif name == "validation":
            ws.data_validation("B2:B%d" % last, {"validate": "integer", "criteria": "between", "minimum": 0,
                                                  "maximum": 100})
            ws.data_validation("G2:G%d" % last, {"validate": "list", "source": ["yes", "no"]})
        elif name == "autofilter":
            ws.autofilter(0, 0, last - 1, 4)
        elif name == "layout":
            ws.freeze_panes(1, 0)
            ws.merge_range("G1:I1", "merged title")
            ws.write_url("G4", "https://example.org/a", string="link")
            ws.set_row(9, 30)
            ws.set_column("A:A", 18)
        elif name == "names":
            wb.define_name("Items", "=Data!$A$2:$A$%d" % last)
            wb.define_name("Data!LocalQty", "=Data!$B$2:$B$%d" % last)
            ws.print_area(0, 0, last - 1, 4)
        elif name == "hidden_and_grouped":
            ws.set_row(14, None, None, {"hidden": True})
            for r in range(6, 10):
                ws.set_row(r, None, None, {"level": 1})
            ws.set_column("D:D", None, None, {"hidden": True})
    return build


def png_file():
    return one_pixel_png(out)


# --- openpyxl -----------------------------------------------------------------------------

def op_feature(name):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    ws.append(HEAD)
    for row in data_rows():
        ws.append(row)
    for r in range(2, ROWS + 2):
        ws.cell(r, 3).number_format = "#,##0.00"
        ws.cell(r, 4).number_format = "yyyy-mm-dd"
    last = ROWS + 1
    if name == "total":
        ws.cell(last + 1, 1, "Total")
        ws.cell(last + 1, 2, "=SUM(B2:B%d)" % last)
        ws.cell(last + 1, 3, "=AVERAGE(C2:C%d)" % last)
    elif name == "row_formulas":
        for r in range(2, last + 1):
            ws.cell(r, 6, "=B%d*C%d" % (r, r))
    elif name == "summary_sheet":
        s = wb.create_sheet("Summary")
        s["A1"], s["B1"] = "First item", "=Data!A2"
        s["A2"], s["B2"] = "Count", "=COUNTA(Data!A2:A%d)" % last
    elif name == "chart":
        chart = BarChart()
        chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=last), titles_from_data=True)
        chart.set_categories(Reference(ws, min_col=1, min_row=2, max_row=last))
        ws.add_chart(chart, "H2")
    elif name == "comments":
        ws["E5"].comment = Comment("why this row goes", "someone")
        ws["B8"].comment = Comment("checked", "someone")
        ws["C25"].comment = Comment("late", "someone")
    elif name == "table":
        t = Table(displayName="Items", ref="A1:E%d" % last)
        t.tableStyleInfo = TableStyleInfo(name="TableStyleLight9", showRowStripes=True)
        ws.add_table(t)
    elif name == "conditional_format":
        ws.conditional_formatting.add("B2:B%d" % last, CellIsRule(operator="greaterThan", formula=["10"]))
        ws.conditional_formatting.add("C2:C%d" % last, ColorScaleRule(start_type="min", start_color="FFFFFF",
                                                                     end_type="max", end_color="FF0000"))
    elif name == "validation":
        dv = DataValidation(type="whole", operator="between", formula1="0", formula2="100")
        dv.add("B2:B%d" % last)
        ws.add_data_validation(dv)
        lst = DataValidation(type="list", formula1='"yes,no"')
        lst.add("G2:G%d" % last)
        ws.add_data_validation(lst)
    elif name == "autofilter":
        ws.auto_filter.ref = "A1:E%d" % last
    elif name == "layout":
        ws.freeze_panes = "A2"
        ws.merge_cells("G1:I1")
        ws["G1"] = "merged title"
        ws["G4"] = "link"
        ws["G4"].hyperlink = "https://example.org/a"
        ws.row_dimensions[10].height = 30
        ws.column_dimensions["A"].width = 18
    elif name == "names":
        wb.defined_names.append(DefinedName("Items", attr_text="Data!$A$2:$A$%d" % last))
        ws.print_area = "A1:E%d" % last
    elif name == "hidden_and_grouped":
        ws.row_dimensions[15].hidden = True
        ws.row_dimensions.group(7, 10, outline_level=1)
        ws.column_dimensions["D"].hidden = True
    elif name == "picture":
        return None  # openpyxl needs an imaging library Debian's python3-openpyxl does not pull in
    return wb


FEATURES = ["plain", "total", "row_formulas", "summary_sheet", "chart", "picture", "comments", "table",
            "conditional_format", "validation", "autofilter", "layout", "names", "hidden_and_grouped"]

made = []
for feature in FEATURES:
    path = os.path.join(out, "xlsxwriter-%s.xlsx" % feature)
    with xlsxwriter.Workbook(path) as wb:
        xw_feature(feature)(wb)
    made.append(path)
    book = op_feature(feature)
    if book is not None:
        book.save(os.path.join(out, "openpyxl-%s.xlsx" % feature))

# The same workbooks as LibreOffice writes them, from a profile of its own so that no running
# office is disturbed.
with tempfile.TemporaryDirectory() as tmp:
    converted = os.path.join(tmp, "lo")
    subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(tmp, "profile"), "--headless",
                    "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", converted] + made,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)
    for path in made:
        name = os.path.basename(path)
        shutil.move(os.path.join(converted, name), os.path.join(out, name.replace("xlsxwriter-", "libreoffice-")))
    for path in made:
        target = os.path.join(out, os.path.basename(path).replace("xlsxwriter-", "gnumeric-"))
        subprocess.run(["ssconvert", "--export-type=Gnumeric_Excel:xlsx2", path, target], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
os.remove(os.path.join(out, "dot.png"))
