#!/usr/bin/python3
"""Writes the workbooks the native writer is tested on into the folder given: each one made the
way Excel lays its files out (xlsxwriter) or the way openpyxl does, with the feature its name
says. Rows holding the word "drop" (and columns holding it in row 1) are the ones to delete."""
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile
import os
import xlsxwriter
from test_images import one_pixel_png
import openpyxl
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.formatting.rule import CellIsRule

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
office_work = tempfile.mkdtemp()


def table(ws, rows=12, cols=5, drops=(3, 7, 8)):
    # row 1: a header with "dropcol" over column C; "drop" in column B of the rows named
    for c in range(cols):
        ws.write(0, c, "head%d" % c if c != 2 else "dropcol")
    for r in range(1, rows):
        for c in range(cols):
            if r + 1 in drops and c == 1:
                ws.write(r, c, "drop")
            elif (r + c) % 3 == 0:
                ws.write_number(r, c, r * 10 + c + 0.5)
            else:
                ws.write(r, c, "t%d_%d" % (r + 1, c + 1))


def xw(name, build):
    wb = xlsxwriter.Workbook(os.path.join(out, name))
    build(wb)
    wb.close()


def plain(wb):
    ws = wb.add_worksheet("Data")
    table(ws)
    wb.add_worksheet("Other").write(0, 0, "nothing here")


def merges_panes_links(wb):
    ws = wb.add_worksheet("Data")
    table(ws, rows=20)
    ws.merge_range("D14:E16", "merged")
    ws.merge_range("A18:B18", "wide")
    ws.freeze_panes(1, 0)
    ws.write_url("E12", "https://example.org/", string="link")
    ws.write_url("E3", "https://example.org/gone", string="link2")
    ws.set_column(0, 0, 20)
    ws.set_column(3, 4, 14)
    ws.set_row(12, 30)
    ws.set_row(13, None, None, {"hidden": True})
    ws.print_area("A1:E20")
    ws.repeat_rows(0)
    ws.set_h_pagebreaks([10])
    # SheetJS and Excel write these for numbers kept as text; one range lies in a deleted row.
    ws.ignore_errors({"number_stored_as_text": "A1:E20", "eval_error": "E3"})


def breaks_beside_drops(wb):
    # Breaks above and below deleted rows (3, 7, 8) and left and right of the deleted column (C).
    ws = wb.add_worksheet("Data")
    table(ws, rows=14)
    ws.set_h_pagebreaks([6, 9])
    ws.set_v_pagebreaks([2, 4])


def formulas_elsewhere(wb):
    ws = wb.add_worksheet("Data")
    table(ws)
    other = wb.add_worksheet("Sums")
    # reads only rows below and above the deleted ones: results cannot change
    other.write_formula("A1", "=Data!A10&\"x\"", None, "90.5x")
    other.write_formula("A2", "='Data'!$A$12", None, "t12_1")
    other.write_formula("A3", "=Data!A1", None, "head0")
    wb.define_name("Tail", "=Data!$A$10:$E$12")
    wb.define_name("Data!Head", "=Data!$A$1:$E$1")


def formula_reads_deleted(wb):
    ws = wb.add_worksheet("Data")
    table(ws)
    wb.add_worksheet("Sums").write_formula("A1", "=SUM(Data!A1:A12)", None, 181.5)


def formula_in_same_row(wb):
    ws = wb.add_worksheet("Data")
    table(ws)
    for r in range(1, 12):
        # the cached result is the one Excel would store
        ws.write_formula(r, 6, "=E%d" % (r + 1), None, r * 10 + 4.5 if (r + 4) % 3 == 0 else "t%d_5" % (r + 1))


def uses_row(wb):
    ws = wb.add_worksheet("Data")
    table(ws)
    ws.write_formula("G12", "=ROW()", None, 12)
    ws.write_formula("H12", "=COLUMN()", None, 8)
    ws.write_formula("I12", "=ROW(B10)*100+COLUMN(C2)", None, 1003)
    ws.write_formula("J12", "=SUM(G12:I12)", None, 1023)


def running_balance(wb):
    # A balance to date over a range that grows by a row, a column reading it in the same row, and
    # grand totals over both: after each deletion those below it are computed again as the scan
    # reads them, adjacent deleted rows included, and the totals read every one.
    ws = wb.add_worksheet("Ledger")
    ws.write_row(0, 0, ["what", "amount", "dropcol", "balance", "with count"])
    last = 16
    for r in range(2, last + 1):
        ws.write(r - 1, 0, "drop" if r in (4, 8, 9, 13) else "k%d" % r)
        ws.write_number(r - 1, 1, r * 3)
        ws.write_number(r - 1, 2, r)
        ws.write_formula(r - 1, 3, "=SUM($B$2:B%d)" % r, None, 0)
        ws.write_formula(r - 1, 4, "=D%d+C%d" % (r, r), None, 0)
    ws.write_formula(last, 3, "=SUM(D2:D%d)" % last, None, 0)
    ws.write_formula(last, 4, "=E%d-E2" % last, None, 0)


def validations_formats(wb):
    ws = wb.add_worksheet("Data")
    table(ws, rows=20)
    ws.data_validation("E10:E15", {"validate": "integer", "criteria": ">", "value": 0})
    ws.data_validation("D3", {"validate": "list", "source": ["a", "b"]})
    ws.conditional_format("A9:A20", {"type": "cell", "criteria": ">", "value": 5, "format": None})


def with_chart(wb):
    ws = wb.add_worksheet("Data")
    table(ws)
    chart = wb.add_chart({"type": "line"})
    chart.add_series({"values": "=Data!$A$2:$A$12"})
    ws.insert_chart("G2", chart)


def chart_over_totals(wb):
    # A chart of a total under rows that go: the total is computed again, its cached point not.
    ws = wb.add_worksheet("Data")
    table(ws)
    ws.write_formula("A14", "=SUM(A2:A12)", None, 0)
    chart = wb.add_chart({"type": "column"})
    chart.add_series({"values": "=Data!$A$14"})
    ws.insert_chart("G2", chart)


def chart_of_kept_cells(wb):
    # Charts on a sheet and on a chart sheet that lose nothing, over lines of "Data" that
    # stay where they are (rows 1 and 2, columns A and B).
    table(wb.add_worksheet("Data"))
    for where in ("sheet", "chartsheet"):
        chart = wb.add_chart({"type": "column"})
        chart.add_series({"categories": "=Data!$A$1:$A$2", "values": "=Data!$B$1:$B$2", "name": "=Data!$A$1"})
        if where == "sheet":
            wb.add_worksheet("Charts").insert_chart("B2", chart)
        else:
            wb.add_chartsheet("Chart sheet").set_chart(chart)


def chart_of_moving_cells(wb):
    # A chart elsewhere whose cells move up with the deleted rows (and left with the deleted
    # column), none of them deleted: its references follow them, its points stay what they are.
    table(wb.add_worksheet("Data"))
    chart = wb.add_chart({"type": "line"})
    chart.add_series({"values": "=Data!$A$10:$A$12", "categories": "=Data!$D$10:$D$12", "name": "=Data!$E$12"})
    wb.add_worksheet("Charts").insert_chart("B2", chart)


def png_file():
    return one_pixel_png(out)


def drawing_objects(wb):
    # On "Data" (rows 3, 7 and 8 and column C go): a picture below the deleted rows that moves
    # and keeps its size, a chart frame over them that moves and sizes with the cells, a text
    # box on rows 7 and 8 only that loses all its rows, and a shape right of column C.
    ws = wb.add_worksheet("Data")
    table(ws, rows=20)
    ws.insert_image("E12", png_file(), {"x_scale": 40, "y_scale": 30})
    chart = wb.add_chart({"type": "column"})
    chart.add_series({"values": "=Data!$B$1:$B$2"})
    ws.insert_chart("G2", chart, {"object_position": 1})
    ws.insert_textbox("F7", "gone", {"object_position": 1, "width": 80, "height": 40})
    ws.insert_textbox("D18", "stays", {"object_position": 1, "width": 200, "height": 30, "x_offset": 5, "y_offset": 4})


def drawing_fixed_in_place(wb):
    # A picture that neither moves nor sizes with the cells, below deleted rows.
    ws = wb.add_worksheet("Data")
    table(ws, rows=20)
    ws.insert_image("B10", png_file(), {"object_position": 3, "x_scale": 20, "y_scale": 20})


def drawing_keeps_size(wb):
    # A picture that moves but keeps its size, over rows that go.
    ws = wb.add_worksheet("Data")
    table(ws, rows=20)
    ws.insert_image("E6", png_file(), {"x_scale": 40, "y_scale": 60})


def drawing_over_rows_of_own_heights(position):
    # Pictures that keep their size (2) or their place (3) over rows of their own heights: where
    # they stand after the deletions depends on those heights.
    def build(wb):
        ws = wb.add_worksheet("Data")
        table(ws, rows=20)
        ws.set_row(9, 30)
        ws.insert_image("E6", png_file(), {"object_position": position, "x_scale": 40, "y_scale": 60})
    return build


def edited(name, build, edit):
    # An xlsxwriter workbook with some parts changed by edit(part name, bytes) -> bytes.
    src = os.path.join(out, name + ".src.xlsx")
    xw(os.path.basename(src), build)
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as zo:
        for info in zin.infolist():
            zo.writestr(info, edit(info.filename, zin.read(info.filename)))
    os.remove(src)


def one_cell_anchor():
    # A picture anchored by its top-left cell alone (xdr:oneCellAnchor, as openpyxl and
    # LibreOffice write them) in row 7, which goes, and one below the deleted rows.
    def build(wb):
        ws = wb.add_worksheet("Data")
        table(ws, rows=20)
        ws.insert_image("D7", png_file(), {"x_scale": 30, "y_scale": 30, "y_offset": 6})
        ws.insert_image("D12", png_file(), {"x_scale": 30, "y_scale": 30})

    def edit(part, data):
        if part == "xl/drawings/drawing1.xml":
            data = re.sub(rb'<xdr:twoCellAnchor editAs="oneCell">(.*?)<xdr:to>.*?</xdr:to>(.*?)</xdr:twoCellAnchor>',
                          rb'<xdr:oneCellAnchor>\1<xdr:ext cx="285750" cy="285750"/>\2</xdr:oneCellAnchor>',
                          data, flags=re.S)
            assert data.count(b"oneCellAnchor>") == 4
        return data
    edited("one_cell_anchor.xlsx", build, edit)


def with_table(wb):
    ws = wb.add_worksheet("Data")
    table(ws)
    ws.add_table("A14:C16", {"columns": [{"header": "x"}, {"header": "y"}, {"header": "z"}]})


def tables_moving(wb):
    # Tables right of "Data"'s cells: one over the deleted rows (3, 7, 8) that shrinks, one
    # below them that moves up, one above them that stays; all move left when column C goes.
    ws = wb.add_worksheet("Data")
    table(ws, rows=20)
    def add(ref, name, rows):
        ws.add_table(ref, {"name": name, "columns": [{"header": name + "a"}, {"header": name + "b"}],
                           "data": [[name + str(r), r] for r in range(rows)]})
    add("G2:H12", "Shrinks", 10)
    add("G14:H16", "Moves", 2)
    add("J1:K2", "Stays", 1)


def table_loses(what):
    # A table that loses its header row (row 7), or every data row (rows 7 and 8).
    def build(wb):
        ws = wb.add_worksheet("Data")
        table(ws, rows=20)
        ref = "G7:H10" if what == "header" else "G6:H8"
        ws.add_table(ref, {"columns": [{"header": "a"}, {"header": "b"}], "data": [["x", 1]] * 3})
    return build


def with_comment(wb):
    ws = wb.add_worksheet("Data")
    table(ws)
    ws.write_comment("A5", "a note")


def comments_moving(wb):
    # Notes on cells that stay (A5, E12, A20), on a deleted row (B7) and on the deleted column
    # (C2), each shown by its shape in the legacy drawing; one is shown, not hidden.
    ws = wb.add_worksheet("Data")
    table(ws, rows=20)
    ws.write_comment("A5", "on A5")
    ws.write_comment("B7", "on B7, which goes")
    ws.write_comment("E12", "on E12", {"visible": True})
    ws.write_comment("C2", "on C2")
    ws.write_comment("A20", "on A20")


def threaded_comments():
    # comments_moving.xlsx with Excel's threaded comments on the same cells, as Excel writes
    # them beside the notes that stand in for them: a thread on A5 and on B7 (which goes) with a
    # reply each, and the people who wrote them in the workbook's persons part.
    threaded_ns = "http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments"
    rel_ns = "http://schemas.microsoft.com/office/2017/10/relationships/"
    person = "{11111111-2222-3333-4444-555555555555}"
    threads, n = [], 0
    for cell, replies in (("C2", 0), ("A5", 1), ("B7", 1), ("E12", 0), ("A20", 0)):
        parent = "{00000000-0000-0000-0000-%012d}" % n
        threads.append('<threadedComment ref="%s" dT="2024-01-02T10:00:00.00" personId="%s" id="%s">'
                       "<text>thread on %s</text></threadedComment>" % (cell, person, parent, cell))
        for _ in range(replies):
            n += 1
            threads.append('<threadedComment ref="%s" dT="2024-01-02T11:00:00.00" personId="%s" '
                           'id="{00000000-0000-0000-0000-%012d}" parentId="%s"><text>reply on %s</text>'
                           "</threadedComment>" % (cell, person, n, parent, cell))
        n += 1
    threaded = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<ThreadedComments xmlns="%s" '
                'xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">%s</ThreadedComments>'
                % (threaded_ns, "".join(threads)))
    persons = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<personList xmlns="%s" '
               'xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><person displayName="Ann" '
               'id="%s" userId="ann@example.org" providerId="None"/></personList>' % (threaded_ns, person))

    def edit(part, data):
        text = data.decode()
        if part == "[Content_Types].xml":
            text = text.replace("</Types>",
                                '<Override PartName="/xl/threadedComments/threadedComment1.xml" '
                                'ContentType="application/vnd.ms-excel.threadedcomments+xml"/>'
                                '<Override PartName="/xl/persons/person.xml" '
                                'ContentType="application/vnd.ms-excel.person+xml"/></Types>')
        elif part == "xl/worksheets/_rels/sheet1.xml.rels":
            text = text.replace("</Relationships>", '<Relationship Id="rId9" Type="%sthreadedComment" '
                                'Target="../threadedComments/threadedComment1.xml"/></Relationships>' % rel_ns)
        elif part == "xl/_rels/workbook.xml.rels":
            text = text.replace("</Relationships>", '<Relationship Id="rId9" Type="%sperson" '
                                'Target="persons/person.xml"/></Relationships>' % rel_ns)
        return text.encode()
    edited("threaded_comments.xlsx", comments_moving, edit)
    path = os.path.join(out, "threaded_comments.xlsx")
    with zipfile.ZipFile(path, "a", zipfile.ZIP_DEFLATED) as z:
        z.writestr("xl/threadedComments/threadedComment1.xml", threaded)
        z.writestr("xl/persons/person.xml", persons)


def form_control():
    # A legacy drawing that holds a check box beside a note: a form control, not a comment.
    def edit(part, data):
        if part.startswith("xl/drawings/vmlDrawing"):
            assert b'ObjectType="Note"' in data
            data = data.replace(b'ObjectType="Note"', b'ObjectType="Checkbox"')
        return data
    edited("form_control.xlsx", with_comment, edit)


def header_image(wb):
    # A picture in the page header: a VML part that no cell anchors.
    ws = wb.add_worksheet("Data")
    table(ws)
    ws.set_header("&L&G", {"image_left": png_file()})


def extension_rules():
    # Formats and validations Excel keeps in the sheet's extension list: XlsxWriter's data bars
    # (over E2:E12, and over A7:A8, which go), and a list validation over D2:D12 whose source is
    # on another sheet, as Excel writes those.
    def build(wb):
        ws = wb.add_worksheet("Data")
        table(ws)
        ws.conditional_format("E2:E12", {"type": "data_bar", "data_bar_2010": True})
        ws.conditional_format("A7:A8", {"type": "data_bar", "data_bar_2010": True})
        wb.add_worksheet("Lists").write_column("A1", ["a", "b", "c"])

    def edit(part, data):
        if part == "xl/worksheets/sheet1.xml":
            at = data.rindex(b"</extLst>")  # the sheet's own, after those of the rules
            data = data[:at] + (
                '<ext xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main" '
                'uri="{CCE6A557-97BC-4b89-ADB6-D9C93CAAB3DF}"><x14:dataValidations '
                'xmlns:xm="http://schemas.microsoft.com/office/excel/2006/main" count="1">'
                '<x14:dataValidation type="list" allowBlank="1"><x14:formula1><xm:f>Lists!$A$1:$A$3</xm:f>'
                '</x14:formula1><xm:sqref>D2:D12</xm:sqref></x14:dataValidation></x14:dataValidations></ext>'
                ).encode() + data[at:]
        return data
    edited("extension_rules.xlsx", build, edit)


def sparklines(wb):
    # A sparkline in F of each row 2 to 12 over that row's A:E, as XlsxWriter writes them.
    ws = wb.add_worksheet("Data")
    table(ws)
    for r in range(2, 13):
        ws.add_sparkline("F%d" % r, {"range": "Data!A%d:E%d" % (r, r)})


def with_image_elsewhere(wb):
    ws = wb.add_worksheet("Data")
    table(ws)
    wb.add_worksheet("Picture").insert_image("B2", png_file())


def openpyxl_data():
    # openpyxl's sheet "Data": rows 3 and 7 hold "drop" in column A, column B counts the rows.
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 13):
        ws.cell(r, 1, "drop" if r in (3, 7) else "v%d" % r)
        ws.cell(r, 2, r)
    return wb


def shared_formulas_openpyxl():
    # openpyxl keeps what it reads; a shared formula written by hand
    wb = openpyxl_data()
    wb.active["C1"] = "=B1*2"
    wb.save(os.path.join(out, "openpyxl_formulas.xlsx"))


def openpyxl_validation():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in range(1, 21):
        ws.cell(r, 1, "drop" if r in (4, 9) else "row%d" % r)
        ws.cell(r, 2, r * 1.5)
    dv = DataValidation(type="whole", operator="between", formula1="1", formula2="9")
    dv.add("B10:B20")
    ws.add_data_validation(dv)
    ws.conditional_formatting.add("B1:B20", CellIsRule(operator="greaterThan", formula=["10"]))
    ws.merge_cells("C12:D13")
    ws.freeze_panes = "A2"
    wb.save(os.path.join(out, "openpyxl_validation.xlsx"))


def patched(name, src_build, cells_by_row):
    # An xlsxwriter workbook whose sheet1 rows get extra cells written as Excel writes them.
    def edit(part, data):
        if part == "xl/worksheets/sheet1.xml":
            data = with_cells(data.decode(), cells_by_row).encode()
        return data
    edited(name, src_build, edit)


def with_cells(text, cells_by_row):
    # A sheet part with cells added at the end of the rows named, which it holds.
    for row, cells in sorted(cells_by_row.items()):
        at = text.index('<row r="%d"' % row)
        end = text.index("</row>", at)
        text = text[:end] + cells + text[end:]
    return text


def shared_master_goes():
    # A shared formula filled down F2:F6 whose master stands in row 3, which is deleted.
    def build(wb):
        table(wb.add_worksheet("Data"))
    cells = {3: '<c r="F3"><f t="shared" ref="F3:F6" si="0">1*1</f><v>1</v></c>'}
    for r in (4, 5, 6):
        cells[r] = '<c r="F%d"><f t="shared" si="0"/><v>1</v></c>' % r
    patched("shared_master_goes.xlsx", build, cells)


def table_value(row, c, drops=(3, 7, 8)):
    # What table() wrote at (row, c), row 1-based and c 0-based, as a formula reads it as text.
    r = row - 1
    if r == 0:
        return "head%d" % c if c != 2 else "dropcol"
    if row in drops and c == 1:
        return "drop"
    if (r + c) % 3 == 0:
        return "%s" % (r * 10 + c + 0.5)
    return "t%d_%d" % (row, c + 1)


def col(c):
    return chr(ord("A") + c)


def shared_group(si, first, last, master_text, value_of):
    # The cells of a shared formula over first:last (cells as (row, c)), by row, as Excel
    # writes them: the master with the text and the area, each follower with its si alone.
    cells = {}
    for row in range(first[0], last[0] + 1):
        for c in range(first[1], last[1] + 1):
            value = value_of(row, c).replace("&", "&amp;").replace("<", "&lt;")
            if (row, c) == first:
                f = '<f t="shared" ref="%s%d:%s%d" si="%d">%s</f>' % (
                    col(first[1]), first[0], col(last[1]), last[0], si, master_text.replace("&", "&amp;"))
            else:
                f = '<f t="shared" si="%d"/>' % si
            cells.setdefault(row, []).append('<c r="%s%d" t="str">%s<v>%s</v></c>' % (col(c), row, f, value))
    return cells


def shared_formulas_moving():
    # Shared formulas over "Data" (rows 3, 7 and 8 and column C go), each reading its own
    # row's (or column's) cells: one whose master's row goes (G3:G6), one that loses a middle
    # row (H2:H6), one that loses its last rows (I5:I8, reading column D, which moves left),
    # a block below the deleted rows (J10:K12), one above them (K1:K2), and one filled right
    # over row 14 that loses its middle column (B14:E14).
    groups = [
        shared_group(0, (3, 6), (6, 6), 'A3&"g"', lambda r, c: table_value(r, 0) + "g"),
        shared_group(1, (2, 7), (6, 7), 'A2&"h"', lambda r, c: table_value(r, 0) + "h"),
        shared_group(2, (5, 8), (8, 8), 'D5&"i"', lambda r, c: table_value(r, 3) + "i"),
        shared_group(3, (10, 9), (12, 10), "A10&E10",
                     lambda r, c: table_value(r, c - 9) + (table_value(r, c - 5) if c - 5 < 5 else "")),
        shared_group(4, (1, 10), (2, 10), 'A1&"k"', lambda r, c: table_value(r, 0) + "k"),
        shared_group(5, (14, 1), (14, 4), 'B2&"r"', lambda r, c: table_value(2, c) + "r"),
    ]
    cells = {}
    for g in groups:
        for row, cs in g.items():
            cells[row] = cells.get(row, "") + "".join(cs)

    def build(wb):
        table(wb.add_worksheet("Data"), rows=13)

    def edit(part, data):
        if part == "xl/worksheets/sheet1.xml":
            text = data.decode().replace("</sheetData>", '<row r="14">%s</row></sheetData>' % cells.pop(14))
            data = with_cells(text, cells).encode()
        return data
    edited("shared_formulas_moving.xlsx", build, edit)


def shared_formulas_by_openpyxl():
    # openpyxl writes no shared formulas of its own: groups written into its sheet by hand,
    # C1:C12 doubling column B and E2:E12 adding one to it, whose rows 3 and 7 go (and, in
    # columns, column A, under "dropcol", so that both move left).
    wb = openpyxl_data()
    wb.active["A1"] = "dropcol"
    src = os.path.join(out, "shared_formulas_openpyxl.src.xlsx")
    wb.save(src)
    cells = {}
    for r in range(1, 13):
        f = '<f t="shared" ref="C1:C12" si="0">B1*2</f>' if r == 1 else '<f t="shared" si="0"/>'
        cells[r] = '<c r="C%d">%s<v>%d</v></c>' % (r, f, 2 * r)
        if r >= 2:
            f = '<f t="shared" ref="E2:E12" si="1">B2+1</f>' if r == 2 else '<f t="shared" si="1"/>'
            cells[r] += '<c r="E%d">%s<v>%d</v></c>' % (r, f, r + 1)
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(os.path.join(out, "shared_formulas_openpyxl.xlsx"), "w",
                                                      zipfile.ZIP_DEFLATED) as zo:
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename == "xl/worksheets/sheet1.xml":
                data = with_cells(data.decode(), cells).encode()
            zo.writestr(info, data)
    os.remove(src)


def array_across_drop():
    # An array formula over G2:G5 that a deletion of row 3 would split; row 9 is free to go.
    def build(wb):
        table(wb.add_worksheet("Data"), drops=(3, 9))
    cells = {2: '<c r="G2"><f t="array" ref="G2:G5">1*1</f><v>1</v></c>'}
    for r in (3, 4, 5):
        cells[r] = '<c r="G%d"><v>1</v></c>' % r
    patched("array_across_drop.xlsx", build, cells)


def array_moving():
    # An array formula over G10:G11 reading H10:H11 below the deleted rows (3, 7, 8): it moves
    # up whole, its area and its references with it; in columns mode both move left.
    def build(wb):
        table(wb.add_worksheet("Data"), rows=20)
    cells = {10: '<c r="G10"><f t="array" ref="G10:G11">H10:H11*2</f><v>10</v></c><c r="H10"><v>5</v></c>',
             11: '<c r="G11"><v>12</v></c><c r="H11"><v>6</v></c>'}
    patched("array_moving.xlsx", build, cells)


def with_sheet_part(name, kind, part, content_type, xml, sheet_tail=b""):
    # The table on "Data" with one more part that its sheet names by a relationship of `kind`
    # (and, with sheet_tail, an element that refers to it at the sheet's end).
    src = os.path.join(out, name + ".src.xlsx")
    xw(os.path.basename(src), lambda wb: table(wb.add_worksheet("Data")))
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + kind
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as zo:
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename == "[Content_Types].xml":
                data = data.replace(b"</Types>", ('<Override PartName="/xl/%s" ContentType="%s"/></Types>'
                                                  % (part, content_type)).encode())
            if info.filename == "xl/worksheets/sheet1.xml" and sheet_tail:
                data = data.replace(b"</worksheet>", sheet_tail + b"</worksheet>")
            zo.writestr(info, data)
        zo.writestr("xl/worksheets/_rels/sheet1.xml.rels",
                    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                    '<Relationship Id="rId1" Type="%s" Target="../%s"/></Relationships>' % (rel, part))
        zo.writestr("xl/" + part, '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n' + xml)
    os.remove(src)


def cells_mapped_to_xml():
    # Single cells bound to an XML map: the part names cells of the sheet that loses rows.
    with_sheet_part("cells_mapped_to_xml.xlsx", "tableSingleCells", "tables/tableSingleCells1.xml",
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.tableSingleCells+xml",
                    '<singleXmlCells xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                    '<singleXmlCell id="1" r="E9" connectionId="0"><xmlCellPr id="1" uniqueName="total">'
                    '<xmlPr mapId="1" xpath="/root/total" xmlDataType="double"/></xmlCellPr></singleXmlCell>'
                    '</singleXmlCells>')


def part_names_in_other_case():
    # Targets written in another case than the parts are stored under, as some writers do:
    # part names are told apart without case.
    xw("part_names_in_other_case.src.xlsx", plain)
    src = os.path.join(out, "part_names_in_other_case.src.xlsx")
    renamed = {"xl/worksheets/sheet1.xml": "xl/worksheets/Sheet1.xml", "xl/sharedStrings.xml": "xl/SharedStrings.xml"}
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(os.path.join(out, "part_names_in_other_case.xlsx"), "w",
                                                      zipfile.ZIP_DEFLATED) as zo:
        for info in zin.infolist():
            data = zin.read(info.filename)
            info.filename = renamed.get(info.filename, info.filename)
            zo.writestr(info, data)
    os.remove(src)


def empty_drawing():
    # A drawing part that anchors nothing, as LibreOffice writes one beside an autofilter.
    with_sheet_part("empty_drawing.xlsx", "drawing", "drawings/drawing1.xml",
                    "application/vnd.openxmlformats-officedocument.drawing+xml",
                    '<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
                    'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"></xdr:wsDr>',
                    b'<drawing r:id="rId1"/>')


def formula_forms():
    # Every way a formula element is written: plain, a shared formula's master and followers,
    # array formulas with and without an area, absolute and reversed areas, a data table, and
    # text that needs escaping; the cells' own XML, as Excel and LibreOffice write it.
    src = os.path.join(out, "formula_forms.src.xlsx")
    wb = xlsxwriter.Workbook(src)
    ws = wb.add_worksheet("Data")
    ws.write("A1", "marker")
    wb.close()
    cells = (
        '<row r="1"><c r="A1" t="str"><f>"a&amp;b"&amp;"&lt;c&gt;"</f><v>a&amp;b&lt;c&gt;</v></c>'
        '<c r="B1"><f t="shared" ref="B1:B4" si="0">A1*2</f><v>2</v></c></row>'
        '<row r="2"><c r="B2"><f t="shared" si="0"/><v>4</v></c>'
        '<c r="C2"><f t="array" ref="$C$2:$D$3">A2:B3*1</f><v>1</v></c></row>'
        '<row r="3"><c r="B3"><f t="shared" si="0"></f><v>6</v></c>'
        '<c r="E3"><f t="array">SUM(A1:A2)</f><v>0</v></c></row>'
        '<row r="4"><c r="B4"><f t="shared" si="0"/><v>8</v></c>'
        '<c r="F4"><f t="shared" ref="F6:F4" si="1">Data!A4+1</f><v>1</v></c></row>'
        '<row r="5"><c r="G5"><f t="dataTable" ref="G5:H6" dt2D="0" dtr="1" r1="A1"/><v>0</v></c></row>'
        '<row r="9"><c r="A9"><f>SUM(A1:A8)</f><v>0</v></c></row>')
    with zipfile.ZipFile(src) as zin, zipfile.ZipFile(os.path.join(out, "formula_forms.xlsx"), "w",
                                                      zipfile.ZIP_DEFLATED) as zo:
        for info in zin.infolist():
            data = zin.read(info.filename)
            if info.filename == "xl/worksheets/sheet1.xml":
                text = data.decode()
                start = text.index("<sheetData>") + len("<sheetData>")
                data = (text[:start] + cells + text[text.index("</sheetData>"):]).encode()
            zo.writestr(info, data)
    os.remove(src)


def cell_kinds():
    # Cells of the kinds real workbooks hold that the reader once left to the office: numbers
    # typed into columns formatted as text, ISO 8601 date cells, times with fractions of a
    # second, error values typed as values, and (in a workbook of its own) a workbook part
    # whose type is only its extension's.
    def build(wb):
        ws = wb.add_worksheet("Data")
        table(ws)
        text = wb.add_format({"num_format": "@"})
        when = wb.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
        fine = wb.add_format({"num_format": "hh:mm:ss.00"})
        for r in range(1, 12):
            ws.write_number(r, 5, r * 1.25 + 1e-7, text)
            ws.write_number(r, 6, 45292 + (r * 3600 + 59.995) / 86400, when)
            ws.write_number(r, 7, (r * 61 + 0.996) / 86400, fine)
        ws.write(0, 8, "dates")
    # xlsxwriter numbers the formats it uses from 1 in their order of first use.
    cells = {r: '<c r="I%d" t="d" s="2"><v>2024-0%d-1%dT0%d:30:15.5</v></c>'
                '<c r="J%d" t="e"><v>%s</v></c>' % (r, r % 9 + 1, r % 9, r % 10, r, ["#N/A", "#DIV/0!", "#REF!"][r % 3])
             for r in range(2, 13)}
    patched("cell_kinds.xlsx", build, cells)

    def by_extension(part, data):
        if part == "[Content_Types].xml":
            text = data.decode()
            text = re.sub(r'<Override PartName="/xl/workbook.xml" ContentType="([^"]*)"/>', "", text)
            text = text.replace('<Default Extension="xml" ContentType="application/xml"/>',
                                '<Default Extension="xml" ContentType="application/vnd.openxmlformats-'
                                'officedocument.spreadsheetml.sheet.main+xml"/>')
            assert "sheet.main+xml" in text and "/xl/workbook.xml" not in text
            data = text.encode()
        return data
    edited("workbook_type_by_extension.xlsx", plain, by_extension)


def office_pivot(name, pivot_sheet, target):
    # A pivot table made by LibreOffice (an .ods with a data pilot, saved as .xlsx by the office
    # itself): sums of Amount by Region over Data!B1:D11, standing at `target` on `pivot_sheet`.
    # Rows with "drop" in Item go; the column headed "dropcol" lies before the source.
    rows = [("dropcol", "Region", "Item", "Amount")] + [
        ("note %d" % i, region, item, amount) for i, (region, item, amount) in enumerate(
            [("North", "drop", 10), ("South", "pens", 20), ("North", "ink", 30), ("East", "drop", 40),
             ("South", "pads", 50), ("East", "ink", 60), ("North", "pads", 70), ("West", "drop", 80),
             ("West", "pens", 90), ("South", "ink", 100)])]

    def cell(v):
        if isinstance(v, int):
            return '<table:table-cell office:value-type="float" office:value="%d"><text:p>%d</text:p></table:table-cell>' % (v, v)
        return '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % v

    def sheet(title, rows):
        return ('<table:table table:name="%s">' % title +
                "".join("<table:table-row>" + "".join(cell(v) for v in r) + "</table:table-row>" for r in rows) +
                "</table:table>")
    tables = sheet("Data", rows)
    if pivot_sheet != "Data":
        tables += sheet(pivot_sheet, [("summary",)])
    pilot = ('<table:data-pilot-tables><table:data-pilot-table table:name="Sums" table:target-range-address="%s">'
             '<table:source-cell-range table:cell-range-address="Data.B1:Data.D11"/>'
             '<table:data-pilot-field table:source-field-name="Region" table:orientation="row">'
             '<table:data-pilot-level/></table:data-pilot-field>'
             '<table:data-pilot-field table:source-field-name="Amount" table:orientation="data" table:function="sum"/>'
             '<table:data-pilot-field table:source-field-name="" table:is-data-layout-field="true" '
             'table:orientation="column"/></table:data-pilot-table></table:data-pilot-tables>') % target
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content '
               'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
               'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
               'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
               "<office:body><office:spreadsheet>" + tables + pilot +
               "</office:spreadsheet></office:body></office:document-content>")
    manifest = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
                'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
                '<manifest:file-entry manifest:full-path="/" '
                'manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
                '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                "</manifest:manifest>")
    ods = os.path.join(office_work, name.replace(".xlsx", ".ods"))
    with zipfile.ZipFile(ods, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content, zipfile.ZIP_DEFLATED)
        z.writestr("META-INF/manifest.xml", manifest, zipfile.ZIP_DEFLATED)


def office_saves():
    # The office saves every .ods made above as .xlsx in one start, with a profile of its own.
    made = sorted(f for f in os.listdir(office_work) if f.endswith(".ods"))
    subprocess.run(["soffice", "-env:UserInstallation=file://" + os.path.join(office_work, "profile"), "--headless",
                    "--convert-to", "xlsx", "--outdir", out] + [os.path.join(office_work, f) for f in made],
                   check=True, capture_output=True, timeout=300)
    shutil.rmtree(office_work)
    for f in made:
        assert os.path.exists(os.path.join(out, f.replace(".ods", ".xlsx"))), f


xw("plain.xlsx", plain)
xw("merges_panes_links.xlsx", merges_panes_links)
xw("formulas_elsewhere.xlsx", formulas_elsewhere)
xw("breaks_beside_drops.xlsx", breaks_beside_drops)
xw("formula_reads_deleted.xlsx", formula_reads_deleted)
xw("formula_in_same_row.xlsx", formula_in_same_row)
xw("uses_row.xlsx", uses_row)
xw("running_balance.xlsx", running_balance)
xw("validations_formats.xlsx", validations_formats)
xw("with_chart.xlsx", with_chart)
xw("chart_over_totals.xlsx", chart_over_totals)
xw("chart_of_kept_cells.xlsx", chart_of_kept_cells)
xw("chart_of_moving_cells.xlsx", chart_of_moving_cells)
xw("drawing_objects.xlsx", drawing_objects)
xw("drawing_fixed_in_place.xlsx", drawing_fixed_in_place)
xw("drawing_keeps_size.xlsx", drawing_keeps_size)
xw("drawing_keeps_size_tall_row.xlsx", drawing_over_rows_of_own_heights(2))
xw("drawing_fixed_tall_row.xlsx", drawing_over_rows_of_own_heights(3))
one_cell_anchor()
xw("with_table.xlsx", with_table)
xw("tables_moving.xlsx", tables_moving)
xw("table_loses_header.xlsx", table_loses("header"))
xw("table_loses_data.xlsx", table_loses("data"))
xw("with_comment.xlsx", with_comment)
xw("comments_moving.xlsx", comments_moving)
form_control()
xw("with_image_elsewhere.xlsx", with_image_elsewhere)
xw("sparklines.xlsx", sparklines)
extension_rules()
shared_formulas_openpyxl()
formula_forms()
shared_master_goes()
shared_formulas_moving()
shared_formulas_by_openpyxl()
array_across_drop()
array_moving()
cells_mapped_to_xml()
part_names_in_other_case()
empty_drawing()
cell_kinds()
threaded_comments()
office_pivot("pivot_of_losing_sheet.xlsx", "Pivot", "Pivot.A3:Pivot.B9")
office_pivot("pivot_on_losing_sheet.xlsx", "Data", "Data.G14:Data.H20")
office_saves()
openpyxl_validation()
xw("header_image.xlsx", header_image)
os.remove(os.path.join(out, "dot.png"))
