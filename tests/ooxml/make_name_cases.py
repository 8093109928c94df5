#!/usr/bin/env python3
"""Writes small .xlsx packages by hand whose names test what a reader takes as a sheet, a
relationship, a row or a cell: prefixes bound to the main namespace beside the plain names,
elements and relationships of a foreign namespace, and sheet names alike but for case.

make_name_cases.py OUTDIR

Every package has the sheets "Data" (rows 2 and 5 hold "drop") and "Other" (nothing to drop),
in the parts xl/worksheets/sheet1.xml and sheet2.xml.
"""
import os
import sys
import zipfile

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
WS = REL + "/worksheet"

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/worksheets/sheet2.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '<Override PartName="/xl/styles.xml" '
    'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
    "</Types>"
)
ROOT_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" '
    f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>'
)
STYLES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
    f'<styleSheet xmlns="{MAIN}"><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
    '<fills count="1"><fill><patternFill patternType="none"/></fill></fills>'
    '<borders count="1"><border/></borders>'
    '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
    '<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>'
    "</styleSheet>"
)


def cell(ref, text, extra=""):
    return f'<c r="{ref}" t="inlineStr"{extra}><is><t>{text}</t></is></c>'


def sheet(rows, root_extra=""):
    body = "".join(rows)
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<worksheet xmlns="{MAIN}" xmlns:r="{REL}"{root_extra}><sheetData>{body}</sheetData></worksheet>'
    )


def plain_rows(texts, column_b=""):
    rows = []
    for i, t in enumerate(texts, start=1):
        b = cell(f"B{i}", f"{column_b}{i}") if column_b else ""
        rows.append(f'<row r="{i}">{cell(f"A{i}", t)}{b}</row>')
    return rows


DATA = ["keep1", "drop", "keep3", "keep4", "drop", "keep6"]
OTHER = ["o1", "o2", "o3", "o4", "o5", "o6"]


def workbook(sheets, root_extra=""):
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<workbook xmlns="{MAIN}" xmlns:r="{REL}"{root_extra}><sheets>{sheets}</sheets></workbook>'
    )


def wb_rels(extra=""):
    return (
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        f'<Relationships xmlns="{PKG}">'
        f'<Relationship Id="rId1" Type="{WS}" Target="worksheets/sheet1.xml"/>'
        f'<Relationship Id="rId2" Type="{WS}" Target="worksheets/sheet2.xml"/>'
        f'<Relationship Id="rId3" Type="{REL}/styles" Target="styles.xml"/>{extra}'
        "</Relationships>"
    )


PLAIN_SHEETS = '<sheet name="Data" sheetId="1" r:id="rId1"/><sheet name="Other" sheetId="2" r:id="rId2"/>'
X = f' xmlns:x="{MAIN}"'
FOREIGN = ' xmlns:f="urn:example:foreign"'


def write(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data)


def package(sheet1=None, sheet2=None, wb=None, rels=None):
    return {
        "[Content_Types].xml": CONTENT_TYPES,
        "_rels/.rels": ROOT_RELS,
        "xl/workbook.xml": wb or workbook(PLAIN_SHEETS),
        "xl/_rels/workbook.xml.rels": rels or wb_rels(),
        "xl/styles.xml": STYLES,
        "xl/worksheets/sheet1.xml": sheet1 or sheet(plain_rows(DATA, "d")),
        "xl/worksheets/sheet2.xml": sheet2 or sheet(plain_rows(OTHER, "p")),
    }


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    cases = {}
    cases["plain"] = package()

    # A cell whose x:r (main namespace) names another place than its r: r is the cell's address.
    rows = plain_rows(DATA, "d")
    rows[2] = f'<row r="3"><c x:r="A4" r="A3" t="inlineStr"><is><t>keep3</t></is></c>{cell("B3", "d3")}</row>'
    cases["cell_prefixed_r"] = package(sheet1=sheet(rows, X))

    # The same for a row.
    rows = plain_rows(DATA, "d")
    rows[2] = f'<row x:r="4" r="3">{cell("A3", "keep3")}{cell("B3", "d3")}</row>'
    cases["row_prefixed_r"] = package(sheet1=sheet(rows, X))

    # A sheet whose x:id (main namespace) is the other sheet's relationship.
    cases["sheet_prefixed_id"] = package(
        wb=workbook('<sheet name="Data" sheetId="1" x:id="rId2" r:id="rId1"/>'
                    '<sheet name="Other" sheetId="2" x:id="rId1" r:id="rId2"/>', X))

    # Names swapped under a prefix.
    cases["sheet_prefixed_name"] = package(
        wb=workbook('<sheet x:name="Other" name="Data" sheetId="1" r:id="rId1"/>'
                    '<sheet x:name="Data" name="Other" sheetId="2" r:id="rId2"/>', X))

    # A sheet of a foreign namespace that names "Data" with the other sheet's part.
    cases["foreign_sheet"] = package(
        wb=workbook('<f:sheet name="Data" sheetId="9" r:id="rId2"/>' + PLAIN_SHEETS, FOREIGN))

    # A relationship of a foreign namespace that takes the first sheet's id.
    cases["foreign_relationship"] = package(
        rels=wb_rels(f'<f:Relationship{FOREIGN} Id="rId1" Type="{WS}" Target="worksheets/sheet2.xml"/>'))

    # Sheets whose names differ only in case, or not at all; the second holds no keyword.
    for tag, second in (("names_differ_in_case", "DATA"), ("names_equal", "Data")):
        cases[tag] = package(
            wb=workbook(f'<sheet name="Data" sheetId="1" r:id="rId1"/><sheet name="{second}" sheetId="2" r:id="rId2"/>'))

    for tag, parts in cases.items():
        write(os.path.join(out, tag + ".xlsx"), parts)


if __name__ == "__main__":
    main()
