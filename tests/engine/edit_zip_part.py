#!/usr/bin/env python3
"""Rewrites one part of a zip-based workbook in place, keeping every other entry as it was.

edit_zip_part.py FILE PART MODE [TEXT [TEXT]]
  replace OLD NEW   the first OLD becomes NEW
  insert TEXT       TEXT goes right after the XML declaration
  cut               only the first half of the part stays
  pad BYTES         a comment of BYTES spaces goes after the XML declaration
  tail BYTES        BYTES spaces and then a comment go after the root element
  widen OPEN CLOSE BYTES  what stands between the first OPEN and the CLOSE after it is repeated
                    until it takes BYTES
"""
import sys
import zipfile


def edit(data, mode, args):
    if mode == "replace":
        old, new = args[0].encode(), args[1].encode()
        if old not in data:
            sys.exit("no %r in the part" % args[0])
        return data.replace(old, new, 1)
    if mode == "widen":
        open_, close = args[0].encode(), args[1].encode()
        start = data.index(open_) + len(open_)
        stop = data.index(close, start)
        inner = data[start:stop] or b"x"
        return data[:start] + inner * (int(args[2]) // len(inner)) + data[stop:]
    end = data.index(b"?>") + 2
    if mode == "insert":
        return data[:end] + args[0].encode() + data[end:]
    if mode == "cut":
        return data[: len(data) // 2]
    if mode == "tail":
        return data + b" " * int(args[0]) + b"<!---->"
    if mode == "pad":
        return data[:end] + b"<!--" + b" " * int(args[0]) + b"-->" + data[end:]
    sys.exit("unknown mode " + mode)


def main():
    path, part, mode = sys.argv[1:4]
    with zipfile.ZipFile(path) as source:
        entries = [(info, source.read(info.filename)) for info in source.infolist()]
    if part not in [info.filename for info, _ in entries]:
        sys.exit("no part " + part)
    with zipfile.ZipFile(path, "w") as target:
        for info, data in entries:
            if info.filename == part:
                data = edit(data, mode, sys.argv[4:])
            compression = zipfile.ZIP_STORED if info.filename == "mimetype" else zipfile.ZIP_DEFLATED
            target.writestr(info, data, compress_type=compression)


main()
