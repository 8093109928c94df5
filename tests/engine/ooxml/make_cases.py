#!/usr/bin/python3
"""Writes the workbooks the native reader is compared on against the office.

    make_cases.py FOLDER

Every built-in number format id, a table of custom codes times a table of values, texts of
every kind (long, non-Latin, rich, phonetic, escaped), booleans, errors, formulas with cached
results, a 1904 workbook, and workbooks written by openpyxl as well as xlsxwriter.
"""
import datetime
import os
import sys

import openpyxl
import xlsxwriter

VALUES = [0, 1, -1, 0.5, -0.5, 2.675, 1.005, 123.456, -1234.5678, 1234567.891, 0.001234,
          1e-7, 9.99999e-5, 1e15, 1e16, -1e20, 123456789012, 0.1 + 0.2, 1 / 3, 2 / 3,
          59, 60, 61, 366.25, 45000.75, 45292.999999, 0.999999, 1.5e-10, 3.14159265358979,
          1e-5, 1e-6, 1.234e-8, 1e-9, 5e-10, 1e-11, 1.5e15, 123456789012345.6, 9.99e15, 0.5, 1 / 86400,
          0.0000115740740740741, 44927.5, 0.25 + 1e-12, 0.75 - 1e-12, 12345678.9, 0.05, 0.015, 7.5, 8.5]

BUILTIN_IDS = list(range(0, 50)) + [59, 60, 61, 62, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81]

CUSTOM = [
    "0", "0.0", "0.000", "#,##0", "#,##0.00", "#", "#.##", "0.##", "#,###.#", "00000", "000.00",
    "0%", "0.0%", "#,##0.00%", "0.00E+00", "0.0E+0", "##0.0E+0", "0E+00", "0.00e+00",
    "# ?/?", "# ??/??", "?/?", "# ?/8", "# ??/16", "0 ?/4",
    "0.00;-0.00", "0.00;(0.00)", "0.00;[Red]-0.00", "[Blue]0.00;[Red]-0.00;[Green]0",
    "0;-0;\"zero\"", "0.00;-0.00;\"-\"", "[>100]\"big\";[<0]\"neg\";0.0", "[>=1000]#,##0;0.00",
    "\"Total: \"0.00", "0.00\" kg\"", "\\$#,##0.00", "$#,##0.00", "#,##0.00 \\€", "0\\%",
    "0.00_);(0.00)", "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)", "#,##0,", "#,##0.0,,",
    "@", "\"Text: \"@", "0.00;-0.00;0;\"[\"@\"]\"",
    "yyyy-mm-dd", "dd/mm/yyyy", "m/d/yy", "d-mmm-yyyy", "mmmm d, yyyy", "dddd", "ddd, mmm d",
    "mmmmm", "yy", "yyyy-mm-dd hh:mm:ss", "hh:mm", "h:mm AM/PM", "h:mm:ss A/P", "hh:mm:ss.00",
    "[h]:mm:ss", "[mm]:ss", "[ss]", "[h]:mm", "mm:ss.0", "[ss].0", "d \"days\" h:mm", "yyyy\"年\"m\"月\"d\"日\"",
    "General", "General\" units\"", "0.00 General", "[$$-409]#,##0.00", "[$-409]yyyy-mm-dd",
    "#,##0.00 [$€-407]", "[DBNum1]0", "0.00*-", "* #,##0", "0.0?", "???.??", "#\" \"?/?",
]

TEXTS = ["plain", "", " leading and trailing ", "München", "東京タワー", "Ελληνικά", "עברית", "🙂 emoji",
         "x" * 300, "line\nbreak", "tab\there", "quote \"inside\"", "1234", "=not a formula", "TRUE",
         "_x0041_ escaped", "a;b,c"]


def xlsxwriter_cases(folder):
    wb = xlsxwriter.Workbook(os.path.join(folder, "formats.xlsx"))
    ws = wb.add_worksheet("Builtin")
    for c, value in enumerate(VALUES):
        ws.write_number(0, c + 1, value)
    for r, fid in enumerate(BUILTIN_IDS):
        fmt = wb.add_format({"num_format": fid})
        ws.write_string(r + 1, 0, "id %d" % fid)
        for c, value in enumerate(VALUES):
            ws.write_number(r + 1, c + 1, value, fmt)
    ws = wb.add_worksheet("Custom")
    for r, code in enumerate(CUSTOM):
        fmt = wb.add_format({"num_format": code})
        ws.write_string(r, 0, code)
        for c, value in enumerate(VALUES):
            ws.write_number(r, c + 1, value, fmt)
        for c, value in enumerate(VALUES):
            ws.write_number(r, c + 1 + len(VALUES), -value if value else 0, fmt)
        ws.write_string(r, 1 + 2 * len(VALUES), "text", fmt)
    ws = wb.add_worksheet("Texts")
    bold = wb.add_format({"bold": True})
    red = wb.add_format({"color": "red"})
    for r, t in enumerate(TEXTS):
        ws.write_string(r, 0, t)
    ws.write_rich_string(len(TEXTS), 0, "rich ", bold, "bold", " and ", red, "red")
    ws.write_boolean(len(TEXTS) + 1, 0, True)
    ws.write_boolean(len(TEXTS) + 1, 1, False)
    ws.write_formula(len(TEXTS) + 2, 0, "=1/0", None, "#DIV/0!")
    ws.write_formula(len(TEXTS) + 2, 1, "=NA()", None, "#N/A")
    ws.write_formula(len(TEXTS) + 2, 2, "=1+1", None, 2)
    ws.write_formula(len(TEXTS) + 2, 3, '="a"&"b"', None, "ab")
    ws.write_formula(len(TEXTS) + 2, 4, "=1=1", None, True)
    ws.write_formula(len(TEXTS) + 2, 5, "=SQRT(-1)", None, "#NUM!")
    ws.write_formula(len(TEXTS) + 2, 6, "=A1", None, "plain")
    ws.write_formula(len(TEXTS) + 2, 7, "=2/3", wb.add_format({"num_format": "0.00"}), 2 / 3)
    ws.write_formula(len(TEXTS) + 2, 8, "=DATE(2024,1,2)", wb.add_format({"num_format": 14}), 45293)
    # A cached result that the formula would not give: shows whether the office recalculates.
    ws.write_formula(len(TEXTS) + 3, 0, "=1+1", None, 3)
    ws.write_formula(len(TEXTS) + 3, 1, "=A1&\"x\"", None, "cached")
    ws.write_string(len(TEXTS) + 4, 2, "far cell")
    # Dates both sides of 1900-03-01.
    ws = wb.add_worksheet("Dates")
    dfmt = wb.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
    for r, serial in enumerate([0, 0.25, 1, 2, 58, 59, 59.5, 60, 61, 62, 365, 366, 1000, 36526, 43831.5, 2958465]):
        ws.write_number(r, 0, serial, dfmt)
        ws.write_number(r, 1, serial, wb.add_format({"num_format": "dddd d mmmm yyyy"}))
        ws.write_number(r, 2, serial, wb.add_format({"num_format": 22}))
    wb.close()

    wb = xlsxwriter.Workbook(os.path.join(folder, "dates1904.xlsx"), {"date_1904": True})
    ws = wb.add_worksheet("Mode 1904")
    for r, serial in enumerate([0, 1, 59, 60, 61, 366, 1462, 36526, 43831.25]):
        ws.write_number(r, 0, serial, wb.add_format({"num_format": "yyyy-mm-dd hh:mm"}))
        ws.write_number(r, 1, serial, wb.add_format({"num_format": 14}))
        ws.write_number(r, 2, serial)
    wb.close()

    wb = xlsxwriter.Workbook(os.path.join(folder, "layout.xlsx"))
    ws = wb.add_worksheet("Gaps")
    ws.write_string(4, 3, "only cell")
    ws.write_blank(20, 10, None, wb.add_format({"num_format": "0.00"}))
    ws2 = wb.add_worksheet("Empty")
    ws3 = wb.add_worksheet("Bordered")
    ws3.write_string(0, 0, "a")
    ws3.write_blank(9, 5, None, wb.add_format({"border": 1}))
    chart = wb.add_chartsheet("Chart")
    c = wb.add_chart({"type": "line"})
    c.add_series({"values": "=Gaps!$D$5:$D$5"})
    chart.set_chart(c)
    ws4 = wb.add_worksheet("Merged")
    ws4.merge_range("A1:C2", "merged", None)
    ws4.write_string(3, 0, "below")
    ws5 = wb.add_worksheet("Protected")
    ws5.write_string(0, 0, "locked")
    ws5.protect()
    del ws2
    wb.close()


def openpyxl_cases(folder):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Written by openpyxl"
    ws["A1"] = "name"
    ws["B1"] = 12.5
    ws["C1"] = datetime.datetime(2024, 2, 29, 13, 45)
    ws["D1"] = datetime.date(1899, 12, 31)
    ws["E1"] = datetime.time(7, 30)
    ws["F1"] = True
    ws["A2"] = "ünïcödé"
    ws["B2"] = -0.000123
    ws["B2"].number_format = "0.00E+00"
    ws["C2"] = 0.25
    ws["C2"].number_format = "0%"
    ws.cell(row=5, column=8, value="far")
    second = wb.create_sheet("Second")
    for r in range(1, 30):
        second.cell(row=r, column=1, value=r)
        second.cell(row=r, column=2, value="row %d" % r)
        second.cell(row=r, column=3, value=r * 1.1)
    wb.save(os.path.join(folder, "openpyxl.xlsx"))


def damaged_cases(folder):
    """Packages that no route may read, each named after what is wrong with it."""
    import io
    import zipfile
    source = os.path.join(folder, "openpyxl.xlsx")
    with zipfile.ZipFile(source) as z:
        parts = [(i.filename, z.read(i.filename)) for i in z.infolist()]

    def rezip(name, parts, method=zipfile.ZIP_DEFLATED):
        with zipfile.ZipFile(os.path.join(folder, name), "w", method) as z:
            for n, data in parts:
                z.writestr(n, data)

    with open(source, "rb") as f:
        whole = f.read()
    with open(os.path.join(folder, "damaged-truncated.xlsx"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    with open(os.path.join(folder, "damaged-not-a-zip.xlsx"), "wb") as f:
        f.write(b"name,amount\nwidget,12\n")
    open(os.path.join(folder, "damaged-empty.xlsx"), "wb").close()
    # A byte of the first sheet's data changed in a stored (uncompressed) package.
    rezip("damaged-crc.xlsx", parts, zipfile.ZIP_STORED)
    path = os.path.join(folder, "damaged-crc.xlsx")
    with open(path, "rb") as f:
        data = bytearray(f.read())
    at = data.find(b"<sheetData>")
    data[at + 3] ^= 0x20
    with open(path, "wb") as f:
        f.write(data)
    # Entities declared in a document type: the classic expansion bomb in the shared strings.
    bomb = (b'<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY a "aaaaaaaaaa">'
            b'<!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]>'
            b'<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>&c;</t></si></sst>')
    sheet = [d for n, d in parts if n == "xl/worksheets/sheet1.xml"][0]
    declared = bomb[bomb.index(b"<!DOCTYPE"):bomb.index(b"]>") + 2].replace(b"sst", b"worksheet")
    entities = declared + sheet.replace(b">name<", b">&c;<", 1)
    rezip("damaged-entities.xlsx", [(n, entities if n == "xl/worksheets/sheet1.xml" else d) for n, d in parts])
    # An external entity in a sheet.
    external = b'<!DOCTYPE worksheet [<!ENTITY x SYSTEM "file:///etc/passwd">]>' + sheet.replace(b">name<", b">&x;<", 1)
    rezip("damaged-external-entity.xlsx", [(n, external if n == "xl/worksheets/sheet1.xml" else d) for n, d in parts])
    # Malformed XML in a sheet, the package itself sound.
    cut = sheet[: len(sheet) // 2]
    rezip("damaged-xml.xlsx", [(n, cut if n == "xl/worksheets/sheet1.xml" else d) for n, d in parts])
    # The container an encrypted workbook comes in: an OLE2 compound file with the encryption
    # description stream.
    ole = bytearray(b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 1016)
    ole += "EncryptionInfo".encode("utf-16-le") + b"\0" * 100 + "EncryptedPackage".encode("utf-16-le")
    ole += b"\0" * 2048
    with open(os.path.join(folder, "damaged-password.xlsx"), "wb") as f:
        f.write(bytes(ole))


def unreadable_number_cases(folder):
    """openpyxl.xlsx with one number attribute made unreadable: too long for any int (atoi would
    wrap 4294967297 to 1), text, or negative."""
    import zipfile
    source = os.path.join(folder, "openpyxl.xlsx")
    with zipfile.ZipFile(source) as z:
        parts = [(i.filename, z.read(i.filename)) for i in z.infolist()]
    cases = {
        "sheetid-huge": ("xl/workbook.xml", b"", b'sheetId="1"', b'sheetId="4294967297"'),
        "sheetid-text": ("xl/workbook.xml", b"", b'sheetId="1"', b'sheetId="one"'),
        "numfmt-huge": ("xl/styles.xml", b"<numFmts", b'numFmtId="164"', b'numFmtId="4294967460"'),
        "xf-numfmt-text": ("xl/styles.xml", b"<cellXfs", b'numFmtId="164"', b'numFmtId="date"'),
        "xf-fill-negative": ("xl/styles.xml", b"<cellXfs", b'fillId="0"', b'fillId="-1"'),
        "xf-border-huge": ("xl/styles.xml", b"<cellXfs", b'borderId="0"', b'borderId="99999999999999999999"'),
        "style-huge": ("xl/worksheets/sheet1.xml", b"", b's="1"', b's="4294967297"'),
        "style-text": ("xl/worksheets/sheet1.xml", b"", b's="1"', b's="one"'),
    }
    for name, (part, after, old, new) in cases.items():
        changed = []
        for n, d in parts:
            if n == part:
                at = d.index(old, d.index(after))
                d = d[:at] + new + d[at + len(old):]
            changed.append((n, d))
        with zipfile.ZipFile(os.path.join(folder, "number-%s.xlsx" % name), "w", zipfile.ZIP_DEFLATED) as z:
            for n, d in changed:
                z.writestr(n, d)


def inline_cases(folder):
    """Strings written in their cells, as xlsxwriter writes them when it streams: the same
    texts again and again, a long one repeated, escapes, beside numbers and dates."""
    wb = xlsxwriter.Workbook(os.path.join(folder, "inline.xlsx"), {"constant_memory": True})
    ws = wb.add_worksheet("Inline")
    money = wb.add_format({"num_format": "#,##0.00"})
    date = wb.add_format({"num_format": "yyyy-mm-dd"})
    long_text = "repeated " * 12
    for r in range(300):
        ws.write_string(r, 0, TEXTS[r % len(TEXTS)])
        ws.write_string(r, 1, long_text if r % 3 else "short %d" % (r % 7))
        ws.write_string(r, 2, "unique %d \u00e9" % r)
        ws.write_number(r, 3, (r - 150) * 12.345, money)
        ws.write_number(r, 4, 44000 + r, date)
    wb.close()


SECOND_CODES = ["yyyy-mm-dd hh:mm:ss", "yyyy-mm-dd hh:mm:ss.0", "yyyy-mm-dd hh:mm:ss.00",
                "yyyy-mm-dd hh:mm:ss.000", "m/d/yyyy h:mm", "hh:mm:ss", "hh:mm:ss.0", "hh:mm:ss.00",
                "h:mm:ss.000 AM/PM", "hh:mm", "mm:ss.0", "mm:ss", "[h]:mm:ss.0", "[h]:mm:ss", "[mm]:ss.00",
                "ss.00", "yyyy-mm-dd", "d h:mm:ss.0"]


def seconds_cases(folder):
    """Times with fractions of a second, under codes with and without decimals of a second:
    halves, carries into the second, the minute, the hour and the day."""
    wb = xlsxwriter.Workbook(os.path.join(folder, "seconds.xlsx"))
    ws = wb.add_worksheet("Seconds")
    serials = []
    for day in (0, 45292):
        for second in (0, 1, 59, 3599, 45296, 86399):
            for fraction in (0.04, 0.05, 0.4, 0.45, 0.49, 0.499, 0.5, 0.501, 0.51, 0.55, 0.949, 0.95,
                             0.96, 0.994, 0.995, 0.9949, 0.999, 0.9995, 0.99999, 0.999999):
                serials.append(day + (second + fraction) / 86400)
    for c, code in enumerate(SECOND_CODES):
        fmt = wb.add_format({"num_format": code})
        for r, serial in enumerate(serials):
            ws.write_number(r, c, serial, fmt)
    wb.close()


def numbers_as_text_cases(folder):
    """Numbers under codes of text alone, as columns formatted as text before the numbers were
    typed leave them: the office's standard output, not General."""
    wb = xlsxwriter.Workbook(os.path.join(folder, "numbers-as-text.xlsx"))
    ws = wb.add_worksheet("Text formats")
    values = VALUES + [1e-15, 1e-20, 1.4e-20, 1.5e-20, 4e-21, 5e-21, -5e-21, 1e-100, 1.25e-19,
                       1.234567890123456e-10, 1e15 + 2, 999999999999999.6, 2 ** 53, 1e300, -1.5e100,
                       12345678901234.56, 100.49999999999999]
    for c, code in enumerate(["@", "\"Text: \"@", "@\" units\"", "[Red]@"]):
        fmt = wb.add_format({"num_format": code})
        for r, value in enumerate(values):
            ws.write_number(r, c, value, fmt)
            ws.write_number(r, c + 4, -value, fmt)
    wb.close()


def handmade(path, rows, codes=(), date1904=False, workbook_by_default=False):
    """A workbook written part by part, with cells as given (the XML of each row's cells) and a
    cell style for each number format code (style 1 is the first code). With
    workbook_by_default, the workbook part's content type is only its extension's."""
    import zipfile

    def escaped(code):
        return code.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")

    main_ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    formats = "".join('<numFmt numFmtId="%d" formatCode="%s"/>' % (164 + i, escaped(c)) for i, c in enumerate(codes))
    xfs = '<xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>' + "".join(
        '<xf numFmtId="%d" fontId="0" fillId="0" borderId="0" applyNumberFormat="1"/>' % (164 + i)
        for i in range(len(codes)))
    styles = ('<styleSheet xmlns="%s"><numFmts count="%d">%s</numFmts>'
              '<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>'
              '<fills count="2"><fill><patternFill patternType="none"/></fill>'
              '<fill><patternFill patternType="gray125"/></fill></fills>'
              '<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
              '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>'
              '<cellXfs count="%d">%s</cellXfs></styleSheet>') % (main_ns, len(codes), formats, len(codes) + 1, xfs)
    sheet = ('<worksheet xmlns="%s"><sheetData>' % main_ns +
             "".join('<row r="%d">%s</row>' % (i + 1, r) for i, r in enumerate(rows)) + "</sheetData></worksheet>")
    workbook = ('<workbook xmlns="%s" xmlns:r="%s"><workbookPr%s/><sheets><sheet name="Cells" sheetId="1" r:id="rId1"/>'
                '</sheets></workbook>') % (main_ns, rel_ns, ' date1904="1"' if date1904 else "")
    relationship = '<Relationship Id="%s" Type="' + rel_ns + '/%s" Target="%s"/>'
    rels_ns = "http://schemas.openxmlformats.org/package/2006/relationships"
    workbook_rels = ('<Relationships xmlns="%s">' % rels_ns + relationship % ("rId1", "worksheet", "worksheets/sheet1.xml") +
                     relationship % ("rId2", "styles", "styles.xml") + "</Relationships>")
    root_rels = ('<Relationships xmlns="%s">' % rels_ns +
                 relationship % ("rId1", "officeDocument", "xl/workbook.xml") + "</Relationships>")
    sml = "application/vnd.openxmlformats-officedocument.spreadsheetml."
    types = ('<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="xml" ContentType="%s"/>' % (sml + "sheet.main+xml" if workbook_by_default else "application/xml"))
    if not workbook_by_default:
        types += '<Override PartName="/xl/workbook.xml" ContentType="%ssheet.main+xml"/>' % sml
    types += ('<Override PartName="/xl/worksheets/sheet1.xml" ContentType="%sworksheet+xml"/>'
              '<Override PartName="/xl/styles.xml" ContentType="%sstyles+xml"/></Types>') % (sml, sml)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in [("[Content_Types].xml", types), ("_rels/.rels", root_rels), ("xl/workbook.xml", workbook),
                           ("xl/_rels/workbook.xml.rels", workbook_rels), ("xl/styles.xml", styles),
                           ("xl/worksheets/sheet1.xml", sheet)]:
            z.writestr(name, '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>' + data)


ISO_CODES = ["yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss", "hh:mm:ss", "0.00", "@", "hh:mm:ss.000", "General"]
ISO_DATES = ["2024-01-02", "2024-01-02T13:45:00", "2024-01-02T13:45:30.5", "2024-01-02T13:45:59.9996",
             "1899-12-30", "1899-12-31T00:00:00", "1900-02-28", "1900-03-01", "1904-01-01",
             "2024-02-29T23:59:59", "2024-01-02T13:45:00Z", "2024-01-02T13:45:00+02:00", "2024-01-02T01:30:00+05:00",
             "2024-01-02T22:30:00-03:00", "2024-01-02T24:00:00", "9999-12-31T23:59:59.999", "2024-01-02T13:45:00.000"]
# Texts the office keeps as text in a date cell, and a date before the null date that it shows
# as a negative number: the reader leaves such a workbook to it.
ODD_ISO_DATES = ["1800-06-01", "2024-01-02T01:30:00+05:30", "2024-1-2", "13:45:00", "2024-02-30", "garbage", " 2024-01-02", "2024-01-02T13:45"]


def iso_date_cases(folder):
    """Cells of the ISO 8601 date type (t="d") under date, time and number formats, with a
    zone, fractions of a second and midnight at 24:00, in both date systems."""
    def rows(dates):
        return ["".join('<c t="d" s="%d"><v>%s</v></c>' % (s, d) for s in range(len(ISO_CODES) + 1)) +
                '<c t="inlineStr"><is><t>%s</t></is></c>' % d for d in dates]
    handmade(os.path.join(folder, "iso-dates.xlsx"), rows(ISO_DATES), ISO_CODES)
    handmade(os.path.join(folder, "iso-dates-1904.xlsx"), rows(ISO_DATES[8:]), ISO_CODES, date1904=True)
    handmade(os.path.join(folder, "iso-dates-odd.xlsx"), rows(ODD_ISO_DATES), ISO_CODES)


def error_value_cases(folder):
    """Error values typed as values, without a formula, under formats of every kind; a workbook
    part whose type is only its extension's."""
    codes = ["0.00", "@", "yyyy-mm-dd"]
    errors = ["#NULL!", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#N/A"]
    rows = ["".join('<c t="e" s="%d"><v>%s</v></c>' % (s, e) for s in range(len(codes) + 1)) +
            '<c t="inlineStr"><is><t>%s</t></is></c>' % e for e in errors]
    handmade(os.path.join(folder, "error-values.xlsx"), rows, codes)
    handmade(os.path.join(folder, "error-values-odd.xlsx"), ['<c t="e"><v>#GETTING_DATA</v></c>'], codes)
    handmade(os.path.join(folder, "workbook-type-by-extension.xlsx"),
             ['<c t="inlineStr"><is><t>by extension</t></is></c><c><v>1.5</v></c>'], codes,
             workbook_by_default=True)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    xlsxwriter_cases(folder)
    inline_cases(folder)
    seconds_cases(folder)
    numbers_as_text_cases(folder)
    iso_date_cases(folder)
    error_value_cases(folder)
    openpyxl_cases(folder)
    damaged_cases(folder)
    unreadable_number_cases(folder)


if __name__ == "__main__":
    main()
