# Writes the hostile files of tests/hostile_files_test.cpp into a directory:
#   make_hostile_files.py DIR NAME...
# Large ones are made here at run time, never kept in the repository; every
# bomb is small on disk and big only once it is read.
import os
import struct
import sys
import zipfile
import zlib

NS = 'http://schemas.openxmlformats.org/'
MAIN = NS + 'spreadsheetml/2006/main'
RELS = ('<Relationships xmlns="' + NS + 'package/2006/relationships">%s</Relationships>')
REL = '<Relationship Id="%s" Type="' + NS + 'officeDocument/2006/relationships/%s" Target="%s"/>'
WORKBOOK = ('<workbook xmlns="' + MAIN + '" xmlns:r="' + NS + 'officeDocument/2006/relationships">'
            '<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
HEADER_ROW = ('<row r="1"><c r="A1" t="inlineStr"><is><t>post_date</t></is></c>'
              '<c r="B1" t="inlineStr"><is><t>description</t></is></c>'
              '<c r="C1" t="inlineStr"><is><t>amount</t></is></c></row>')
MIB = 1 << 20


def workbook(path, sheet_chunks, workbook_xml=WORKBOOK, styles=None, strings=None):
    """An XLSX file whose sheet part is the bytes that sheet_chunks yields
    (streamed, so that a part of hundreds of megabytes costs no memory);
    styles and strings: parts given the same way, or None."""
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr('_rels/.rels', RELS % (REL % ('rId1', 'officeDocument', 'xl/workbook.xml')))
        z.writestr('xl/workbook.xml', workbook_xml)
        rels = REL % ('rId1', 'worksheet', 'worksheets/sheet1.xml')
        parts = [('xl/worksheets/sheet1.xml', sheet_chunks)]
        if styles is not None:
            rels += REL % ('rId2', 'styles', 'styles.xml')
            parts.append(('xl/styles.xml', styles))
        if strings is not None:
            rels += REL % ('rId3', 'sharedStrings', 'sharedStrings.xml')
            parts.append(('xl/sharedStrings.xml', strings))
        z.writestr('xl/_rels/workbook.xml.rels', RELS % rels)
        for name, chunks in parts:
            with z.open(name, 'w', force_zip64=True) as f:
                for chunk in chunks:
                    f.write(chunk)


def sheet(rows_xml):
    yield b'<worksheet xmlns="' + MAIN.encode() + b'"><sheetData>'
    yield from rows_xml
    yield b'</sheetData></worksheet>'


def repeated(unit, count, batch=65536):
    block = unit * batch
    for _ in range(count // batch):
        yield block
    yield unit * (count % batch)


def one_row_sheet():
    return sheet([HEADER_ROW.encode()])


def make_xlsx(path, kind):
    if kind == 'zip_ratio':
        # 600 MB of markup from about 600 KB: short elements between runs of
        # blanks, so no single token is large.
        workbook(path, sheet(repeated(b'<x/>' + b' ' * 4092, 600 * 256, batch=256)))
    elif kind == 'zip_nested':
        # A ZIP bomb inside the workbook: its sheet part is itself an archive.
        inner = path + '.inner'
        workbook(inner, sheet(repeated(b'<x/>' + b' ' * 4092, 64 * 256, batch=256)))
        data = open(inner, 'rb').read()
        os.remove(inner)
        workbook(path, [data])
    elif kind == 'zip_claims_small':
        # The same bomb, claiming 1000 bytes.
        ratio = os.path.join(os.path.dirname(path), 'zip_ratio.xlsx')
        if not os.path.exists(ratio):
            make_xlsx(ratio, 'zip_ratio')
        open(path, 'wb').write(open(ratio, 'rb').read())
        lie_about_sizes(path, 'xl/worksheets/sheet1.xml', 1000)
    elif kind == 'zip_claims_huge':
        workbook(path, sheet([HEADER_ROW.encode()]))
        lie_about_sizes(path, 'xl/worksheets/sheet1.xml', 0xFFFFFFFE)
    elif kind == 'million_rows':
        def rows():
            yield HEADER_ROW.encode()
            for start in range(2, 1048577, 4096):
                yield b''.join(b'<row r="%d"><c r="A%d" t="inlineStr"><is><t>2026-03-02</t></is></c>'
                               b'<c r="B%d" t="inlineStr"><is><t>Coffee</t></is></c><c r="C%d"><v>-4.5</v></c></row>'
                               % (n, n, n, n) for n in range(start, min(start + 4096, 1048577)))
        workbook(path, sheet(rows()))
    elif kind == 'cell_100mb':
        workbook(path, sheet([HEADER_ROW.encode(), b'<row r="2"><c r="B2" t="inlineStr"><is><t>'] +
                             list(repeated(b'x' * 1024, 100 * 1024, batch=1024)) + [b'</t></is></c></row>']))
    elif kind == 'shared_strings_bomb':
        count = 9_000_000
        strings = [b'<sst xmlns="' + MAIN.encode() + b'">'] + list(repeated(b'<si><t>a</t></si>', count)) + [b'</sst>']
        workbook(path, one_row_sheet(), strings=strings)
    elif kind == 'shared_string_text_bomb':
        strings = [b'<sst xmlns="' + MAIN.encode() + b'">'] + list(
            repeated(b'<si><t>' + b'y' * MIB + b'</t></si>', 300, batch=4)) + [b'</sst>']
        workbook(path, one_row_sheet(), strings=strings)
    elif kind == 'style_bomb':
        styles = [b'<styleSheet xmlns="' + MAIN.encode() + b'"><cellXfs>'] + list(
            repeated(b'<xf numFmtId="14"/>', 2_000_000)) + [b'</cellXfs></styleSheet>']
        workbook(path, one_row_sheet(), styles=styles)
    elif kind == 'number_format_bomb':
        def formats():
            yield b'<styleSheet xmlns="' + MAIN.encode() + b'"><numFmts>'
            for start in range(164, 164 + 300_000, 65536):
                yield b''.join(b'<numFmt numFmtId="%d" formatCode="0.00"/>' % n for n in range(start, start + 65536))
            yield b'</numFmts></styleSheet>'
        workbook(path, one_row_sheet(), styles=formats())
    elif kind == 'entity_expansion':
        # The billion laughs in the workbook part (read as a tree) and in the
        # shared strings (read as a stream).
        lol = '<!DOCTYPE workbook [<!ENTITY l0 "lol">' + ''.join(
            '<!ENTITY l%d "%s">' % (i, ('&l%d;' % (i - 1)) * 10) for i in range(1, 10)) + ']>'
        workbook(path, one_row_sheet(), workbook_xml='<?xml version="1.0"?>' + lol + WORKBOOK.replace(
            '<sheets>', '<definedNames><definedName name="x">&l9;</definedName></definedNames><sheets>'))
    elif kind == 'entity_expansion_strings':
        lol = b'<!DOCTYPE sst [<!ENTITY l0 "lol">' + b''.join(
            b'<!ENTITY l%d "%s">' % (i, (b'&l%d;' % (i - 1)) * 10) for i in range(1, 10)) + b']>'
        workbook(path, sheet([HEADER_ROW.encode(), b'<row r="2"><c r="B2" t="s"><v>0</v></c></row>']),
                 strings=[b'<?xml version="1.0"?>' + lol + b'<sst xmlns="' + MAIN.encode() + b'"><si><t>&l9;</t></si></sst>'])
    elif kind == 'deep_sheet':
        depth = 1_000_000
        workbook(path, sheet([HEADER_ROW.encode(), b'<row r="2"><c r="B2" t="inlineStr"><is><t>Coffee</t></is><x>'] +
                             list(repeated(b'<y>', depth)) + list(repeated(b'</y>', depth)) + [b'</x></c></row>']))
    elif kind in ('deep_workbook', 'deep_workbook_small'):
        depth = 1_000_000 if kind == 'deep_workbook' else 500_000
        workbook(path, one_row_sheet(), workbook_xml=WORKBOOK.replace(
            '<sheets>', '<extLst>' + '<x>' * depth + '</x>' * depth + '</extLst><sheets>'))
    else:
        raise SystemExit('unknown workbook ' + kind)


def lie_about_sizes(path, member, claim):
    """Rewrites the uncompressed size that the archive gives for `member`, in
    its local header and in the central directory (and their ZIP64 fields)."""
    data = bytearray(open(path, 'rb').read())
    name = member.encode()
    at = 0
    while True:
        at = data.find(name, at)
        if at < 0:
            break
        for signature, header_size, size_at in ((b'PK\x03\x04', 30, 22), (b'PK\x01\x02', 46, 24)):
            start = at - header_size
            if start >= 0 and data[start:start + 4] == signature:
                if struct.unpack_from('<I', data, start + size_at)[0] != 0xFFFFFFFF:
                    struct.pack_into('<I', data, start + size_at, min(claim, 0xFFFFFFFE))
                name_length, extra_length = struct.unpack_from('<HH', data, start + size_at + 4)
                extra = start + header_size + name_length
                end = extra + extra_length
                while extra + 4 <= end:
                    tag, size = struct.unpack_from('<HH', data, extra)
                    if tag == 1:  # ZIP64: uncompressed size first
                        struct.pack_into('<Q', data, extra + 4, claim)
                    extra += 4 + size
        at += len(name)
    open(path, 'wb').write(bytes(data))


def pdf(objects):
    parts, offsets, size = [b'%PDF-1.4\n'], [], 9
    for number, body in enumerate(objects, 1):
        offsets.append(size)
        parts.append(b'%d 0 obj\n' % number + body + b'\nendobj\n')
        size += len(parts[-1])
    parts.append(b'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1))
    parts.append(b''.join(b'%010d 00000 n \n' % o for o in offsets))
    parts.append(b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objects) + 1, size))
    return b''.join(parts)


FONT = b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'
PAGE = b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R /Resources << /Font << /F1 3 0 R >> >> >>'


def stream(content, compress=False):
    if compress:
        content = zlib.compress(content, 9)
        return b'<< /Length %d /Filter /FlateDecode >>\nstream\n' % len(content) + content + b'\nendstream'
    return b'<< /Length %d >>\nstream\n' % len(content) + content + b'\nendstream'


def make_pdf(path, kind):
    text = b'BT /F1 10 Tf 60 700 Td (TINY BANK) Tj ET\n'
    if kind == 'pages_5000':
        count = 5000
        kids = b' '.join(b'%d 0 R' % (4 + 2 * i) for i in range(count))
        objects = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [%s] /Count %d >>' % (kids, count), FONT]
        for i in range(count):
            objects += [PAGE % (5 + 2 * i), stream(b'BT /F1 10 Tf 60 700 Td (TINY BANK page %d) Tj ET\n' % i)]
    elif kind == 'page_tree_loop':
        # The page tree's kids lead back to the tree itself.
        objects = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [2 0 R 4 0 R] /Count 2 >>', FONT,
                   PAGE % 5, stream(text)]
    elif kind == 'inflate_bomb':
        # A content stream that inflates from about 250 KB to 256 MB.
        content = zlib.compressobj(9)
        body = content.compress(text)
        blanks = b' ' * MIB
        for _ in range(256):
            body += content.compress(blanks)
        body += content.flush()
        objects = [b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [4 0 R] /Count 1 >>', FONT, PAGE % 5,
                   b'<< /Length %d /Filter /FlateDecode >>\nstream\n' % len(body) + body + b'\nendstream']
    elif kind == 'truncated':
        whole = pdf([b'<< /Type /Catalog /Pages 2 0 R >>', b'<< /Type /Pages /Kids [4 0 R] /Count 1 >>', FONT,
                     PAGE % 5, stream(text * 40, compress=True)])
        open(path, 'wb').write(whole[:len(whole) // 2])
        return
    elif kind == 'encrypted':
        from reportlab.lib import pdfencrypt
        from reportlab.pdfgen import canvas
        c = canvas.Canvas(path, encrypt=pdfencrypt.StandardEncryption('user', 'owner', strength=128))
        c.drawString(60, 700, 'TINY BANK')
        c.showPage()
        c.save()
        return
    else:
        raise SystemExit('unknown PDF ' + kind)
    open(path, 'wb').write(pdf(objects))


def make_csv(path, kind):
    header = b'post_date,description,amount\r\n'
    with open(path, 'wb') as f:
        if kind == 'field_100mb':
            f.write(header + b'2026-03-02,"')
            for _ in range(100):
                f.write(b'x' * MIB)
            f.write(b'",-4.5\r\n')
        elif kind == 'nul_bytes':
            f.write(header + b'2026-03-02,Cof\x00fee,-4.5\r\n')
        elif kind == 'mixed_line_ends':
            f.write(header + b'2026-03-02,Coffee,-4.5\r2026-03-03,Tea,-3\n2026-03-04,"Cake\r\nslice",-2.25\r\n')
        else:
            raise SystemExit('unknown CSV ' + kind)


def make_yaml(path, kind):
    if kind == 'alias_bomb':
        lines = ['a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]']
        for i in range(1, 10):
            lines.append('a%d: &a%d [%s]' % (i, i, ', '.join(['*a%d' % (i - 1)] * 9)))
        lines.append('name: Bomb\npatterns: *a9')
        text = '\n'.join(lines) + '\n'
    elif kind == 'deep_flow':
        text = 'name: Deep\npatterns: ' + '[' * 100_000 + ']' * 100_000 + '\n'
    elif kind == 'deep_block':
        text = 'name: Deep\npatterns:\n' + ''.join(' ' * i + '- \n' for i in range(1000))
    elif kind == 'large':
        text = 'name: Large\nterms:\n' + '  - coffee\n' * 200_000
    else:
        raise SystemExit('unknown YAML ' + kind)
    open(path, 'w', encoding='utf-8').write(text)


def main():
    out = sys.argv[1]
    for name in sys.argv[2:]:
        stem, _, suffix = name.rpartition('.')
        path = os.path.join(out, name)
        if suffix == 'xlsx':
            make_xlsx(path, stem)
        elif suffix == 'pdf':
            make_pdf(path, stem)
        elif suffix == 'csv':
            make_csv(path, stem)
        elif suffix == 'yaml':
            os.makedirs(os.path.dirname(path), exist_ok=True)
            make_yaml(path, os.path.basename(stem))
        else:
            raise SystemExit('unknown kind of file ' + name)


main()
