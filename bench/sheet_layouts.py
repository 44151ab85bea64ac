#!/usr/bin/env python3
"""Writes xlsx sheets of 20 columns (50,000 rows give about 60 MB of XML, twice that in UTF-16) in the layouts that the
reading in parts must handle without reading the sheet twice: numbered rows and cells; rows
without numbers; cells numbered but not rows; bare CR line ends; a comment across a cut; UTF-16."""
import os
import sys
import zipfile

out = sys.argv[1]
rows = int(sys.argv[2]) if len(sys.argv) > 2 else 50_000
os.makedirs(out, exist_ok=True)
RELS = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
        '</Relationships>')
WB_RELS = ('<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
           '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
           '</Relationships>')
WORKBOOK = ('<?xml version="1.0"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
            'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
            '<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>')
HEAD = '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
TAIL = '</sheetData></worksheet>'


def letters(n):
    s = ""
    while n > 0:
        s = chr(65 + (n - 1) % 26) + s
        n = (n - 1) // 26
    return s


COLUMNS = [letters(k + 1) for k in range(20)]


def row(r, numbered_row, numbered_cells, end="\n"):
    cells = "".join('<c%s t="inlineStr"><is><t>值%d-%d</t></is></c>' % (' r="%s%d"' % (COLUMNS[k], r) if numbered_cells else "", r, k)
                    for k in range(20))
    return ('<row r="%d">' % r if numbered_row else "<row>") + cells + "</row>" + end


def write(name, xml, encoding="utf-8", declaration='<?xml version="1.0" encoding="UTF-8"?>\n'):
    data = (declaration + xml).encode(encoding)
    if encoding == "utf-16-le":
        data = b"\xff\xfe" + data
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        z.writestr("_rels/.rels", RELS)
        z.writestr("xl/workbook.xml", WORKBOOK)
        z.writestr("xl/_rels/workbook.xml.rels", WB_RELS)
        z.writestr("xl/worksheets/sheet1.xml", data)


def sheet(numbered_row, numbered_cells, end="\n", middle=""):
    body = [row(r, numbered_row, numbered_cells, end) for r in range(1, rows + 1)]
    body.insert(rows // 2, middle)
    return HEAD + "".join(body) + TAIL


write("numbered.xlsx", sheet(True, True))
write("rows_unnumbered.xlsx", sheet(False, False))
write("cells_numbered_only.xlsx", sheet(False, True))
write("bare_cr.xlsx", sheet(True, True, "\r"))
write("comment_across_cut.xlsx", sheet(True, True, middle="<!-- " + "<row><c><v>9</v></c></row>" * 120_000 + " -->"))
write("utf16.xlsx", sheet(True, True), "utf-16-le", '<?xml version="1.0" encoding="UTF-16"?>\n')
