#!/usr/bin/python3
"""Workbooks whose rows are not the office's default height, as other programs write them, and
what a saved one holds below its data.

    bottom_rows.py make FOLDER   writes bottom-xlsxwriter.xlsx, bottom-openpyxl.xlsx, bottom-ods.ods:
                                 50 rows, "drop" in every tenth from row 3
    bottom_rows.py check FILE    .xlsx: the last <row> written and the dimension;
                                 .ods: the rows counted and how many row styles stand below row 45
"""
import os
import re
import sys
import zipfile

ROWS = [["drop" if r % 10 == 3 else "v%d" % r, r] for r in range(1, 51)]


def make(folder):
    import openpyxl
    import xlsxwriter
    wb = xlsxwriter.Workbook(os.path.join(folder, "bottom-xlsxwriter.xlsx"))
    ws = wb.add_worksheet("Data")
    for i, r in enumerate(ROWS):
        ws.write_row(i, 0, r)
    wb.close()
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Data"
    for r in ROWS:
        ws.append(r)
    wb.save(os.path.join(folder, "bottom-openpyxl.xlsx"))
    # Rows 0.6 cm high, set by hand, as another office writes them.
    ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
          'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
          'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
          'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"')
    body = "".join('<table:table-row table:style-name="ro1"><table:table-cell office:value-type="string">'
                   '<text:p>%s</text:p></table:table-cell><table:table-cell office:value-type="float" '
                   'office:value="%d"><text:p>%d</text:p></table:table-cell></table:table-row>' % (a, b, b)
                   for a, b in ROWS)
    content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content %s office:version="1.2">'
               '<office:automatic-styles><style:style style:name="ro1" style:family="table-row">'
               '<style:table-row-properties style:row-height="0.6cm" style:use-optimal-row-height="false"/>'
               '</style:style></office:automatic-styles><office:body><office:spreadsheet>'
               '<table:table table:name="Data">%s<table:table-row table:style-name="ro1" '
               'table:number-rows-repeated="1048526"><table:table-cell/></table:table-row></table:table>'
               '</office:spreadsheet></office:body></office:document-content>') % (ns, body)
    manifest = ('<?xml version="1.0" encoding="UTF-8"?><manifest:manifest '
                'xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">'
                '<manifest:file-entry manifest:full-path="/" '
                'manifest:media-type="application/vnd.oasis.opendocument.spreadsheet"/>'
                '<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>'
                '</manifest:manifest>')
    with zipfile.ZipFile(os.path.join(folder, "bottom-ods.ods"), "w") as z:
        z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
        z.writestr("content.xml", content, zipfile.ZIP_DEFLATED)
        z.writestr("META-INF/manifest.xml", manifest, zipfile.ZIP_DEFLATED)


def check(path):
    z = zipfile.ZipFile(path)
    if path.endswith(".xlsx"):
        x = z.read("xl/worksheets/sheet1.xml").decode()
        rows = [int(r) for r in re.findall(r'<row r="(\d+)"', x)]
        print(max(rows), re.search(r'<dimension ref="([^"]+)"', x).group(1))
        return
    at, styles = 0, set()
    for attrs in re.findall(r"<table:table-row ([^>]*)>", z.read("content.xml").decode()):
        if at >= 45:
            styles.add(re.search(r'style-name="([^"]+)"', attrs).group(1))
        repeated = re.search(r'number-rows-repeated="(\d+)"', attrs)
        at += int(repeated.group(1)) if repeated else 1
    print(at, len(styles))


if __name__ == "__main__":
    make(sys.argv[2]) if sys.argv[1] == "make" else check(sys.argv[2])
