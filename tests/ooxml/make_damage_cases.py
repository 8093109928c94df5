#!/usr/bin/env python3
"""Writes .xlsx packages that are damaged, or only unusual, in the ways both routes must judge
alike: each starts from one XlsxWriter workbook ("Data", rows 3, 7 and 8 hold "drop") and changes
one thing in its parts.

make_damage_cases.py OUTDIR
"""
import os
import re
import sys
import zipfile

import xlsxwriter

out = sys.argv[1]
os.makedirs(out, exist_ok=True)
base = os.path.join(out, "base.tmp.xlsx")
wb = xlsxwriter.Workbook(base)
ws = wb.add_worksheet("Data")
for r in range(1, 13):
    ws.write_row(r - 1, 0, ["drop" if r in (3, 7, 8) else "t%d" % r, r * 1.5, "x%d" % r])
wb.close()
with zipfile.ZipFile(base) as z:
    PARTS = {i.filename: z.read(i.filename) for i in z.infolist()}
os.remove(base)

SHEET = "xl/worksheets/sheet1.xml"


def write(name, change):
    parts = {k: v.decode() for k, v in PARTS.items()}
    change(parts)
    with zipfile.ZipFile(os.path.join(out, name + ".xlsx"), "w", zipfile.ZIP_DEFLATED) as z:
        for k, v in parts.items():
            if v is not None:
                z.writestr(k, v)


def sub(part, old, new, count=1):
    def change(parts):
        assert old in parts[part], (part, old)
        parts[part] = parts[part].replace(old, new, count)
    return change


def strings_missing(parts):
    parts["xl/sharedStrings.xml"] = None


def sheet_target_escaped(parts):
    parts["xl/worksheets/sheet 1.xml"] = parts.pop(SHEET)
    parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
        "worksheets/sheet1.xml", "worksheets/sheet%201.xml")
    parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
        "/xl/worksheets/sheet1.xml", "/xl/worksheets/sheet%201.xml")


def lowercase_refs(parts):
    parts[SHEET] = re.sub(r'(<c r=")([A-Z]+)(\d+")', lambda m: m.group(1) + m.group(2).lower() + m.group(3),
                          parts[SHEET])


def styles_missing(parts):
    parts["xl/styles.xml"] = None
    parts["xl/_rels/workbook.xml.rels"] = re.sub(r'<Relationship [^>]*styles.xml"/>', "",
                                                 parts["xl/_rels/workbook.xml.rels"])
    parts["[Content_Types].xml"] = re.sub(r'<Override PartName="/xl/styles.xml"[^>]*/>', "",
                                          parts["[Content_Types].xml"])
    parts[SHEET] = parts[SHEET].replace('<c r="B2">', '<c r="B2" s="1">', 1)


def doctype(part, root):
    def change(parts):
        decl_end = parts[part].index("?>") + 2
        parts[part] = parts[part][:decl_end] + "<!DOCTYPE %s>" % root + parts[part][decl_end:]
    return change


write("strings_missing", strings_missing)
write("sheet_target_escaped", sheet_target_escaped)
write("cell_row_zero", sub(SHEET, '<c r="A2"', '<c r="A0"'))
write("cell_absolute", sub(SHEET, '<c r="B4"', '<c r="$B$4"'))
write("row_zero", sub(SHEET, '<row r="2"', '<row r="0"'))
write("row_negative", sub(SHEET, '<row r="2"', '<row r="-1"'))
write("row_fraction", sub(SHEET, '<row r="2"', '<row r="2.5"'))
write("row_past_limit", sub(SHEET, '<row r="12"', '<row r="1048577"'))
write("lowercase_refs", lowercase_refs)
write("style_out_of_range", sub(SHEET, '<c r="B2">', '<c r="B2" s="99">'))
write("styles_missing", styles_missing)
write("doctype_in_styles", doctype("xl/styles.xml", "styleSheet"))
write("doctype_in_content_types", doctype("[Content_Types].xml", "Types"))
