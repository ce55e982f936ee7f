#!/usr/bin/python3
"""Reads a workbook with openpyxl, an independent reader, and prints it as JSON for the tests:
per sheet its name, frozen cell, filter range, print setup and every cell as value, kind and
number format.

  read_workbook.py <file.xlsx>
"""
import datetime as dt
import json
import sys

from openpyxl import load_workbook


def cell(c):
    v = c.value
    if v is None:
        return None
    if isinstance(v, (dt.datetime, dt.date)):
        kind, v = "date", v.strftime("%Y-%m-%d")
    elif isinstance(v, bool):
        kind = "bool"
    elif isinstance(v, (int, float)):
        kind = "number"
    else:
        kind, v = "text", str(v)
    return {"v": v, "t": kind, "f": c.number_format, "dt": c.data_type, "bold": bool(c.font and c.font.b)}


def header_part(part):
    return part.text if part is not None and part.text is not None else ""


def page(ws):
    setup = ws.page_setup
    fit = ws.sheet_properties.pageSetUpPr
    return {
        "orientation": setup.orientation,
        "paperSize": setup.paperSize,
        "fitToPage": bool(fit and fit.fitToPage),
        "fitToWidth": setup.fitToWidth,
        "fitToHeight": setup.fitToHeight,
        "titleRows": ws.print_title_rows,
        "header": [header_part(p) for p in (ws.oddHeader.left, ws.oddHeader.center, ws.oddHeader.right)],
        "footer": [header_part(p) for p in (ws.oddFooter.left, ws.oddFooter.center, ws.oddFooter.right)],
    }


def main():
    wb = load_workbook(sys.argv[1])
    out = []
    for ws in wb.worksheets:
        out.append({
            "name": ws.title,
            "freeze": ws.freeze_panes,
            "filter": ws.auto_filter.ref,
            "widths": [ws.column_dimensions[c].width for c in ws.column_dimensions],
            "page": page(ws),
            "rows": [[cell(c) for c in row] for row in ws.iter_rows()],
        })
    json.dump(out, sys.stdout, ensure_ascii=False)


main()
