#!/usr/bin/python3
"""Writes the harnesses' seed corpora (corpus/<harness>/) from the tests'
fixtures, the bundled examples and a few hand-made inputs. The corpora are
kept in the repository; run this again only to remake them."""
import pathlib
import shutil
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
CORPUS = HERE / "corpus"


def put(harness, name, data):
    folder = CORPUS / harness
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))


def copy(harness, name, source):
    put(harness, name, (ROOT / source).read_bytes())


def workbook_parts(source, skip=("xl/theme/", "docProps/")):
    """A workbook in the harnesses' part form: "@@ name" lines, each followed
    by the part's content (the theme and document properties left out)."""
    out = []
    with zipfile.ZipFile(ROOT / source) as archive:
        for info in archive.infolist():
            if info.filename.startswith(skip):
                continue
            out.append(b"@@ " + info.filename.encode() + b"\n" + archive.read(info))
            if not out[-1].endswith(b"\n"):
                out[-1] += b"\n"
    return b"".join(out)


SMALL_WORKBOOK = """@@ [Content_Types].xml
<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>
@@ _rels/.rels
<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>
@@ xl/workbook.xml
<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr date1904="1"/><bookViews><workbookView activeTab="0"/></bookViews><sheets><sheet name="Transactions" sheetId="1" r:id="rId1"/></sheets></workbook>
@@ xl/_rels/workbook.xml.rels
<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>
@@ xl/sharedStrings.xml
<?xml version="1.0" encoding="UTF-8"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="3" uniqueCount="3"><si><t>post_date</t></si><si><r><t>desc</t></r><r><t xml:space="preserve">ription _x000D_</t></r></si><si><t>amount</t></si></sst>
@@ xl/styles.xml
<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy\\-mm\\-dd;@"/></numFmts><cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="164" applyNumberFormat="1"/><xf numFmtId="2"/></cellXfs></styleSheet>
@@ xl/worksheets/sheet1.xml
<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref="A1:D3"/><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row><row r="2"><c r="A2" s="1"><v>45000.5</v></c><c r="B2" t="inlineStr"><is><t>Coffee &amp; cake</t></is></c><c r="C2" s="2"><v>-4.5</v></c><c r="D2" t="b"><v>1</v></c></row><row><c t="e"><v>#DIV/0!</v></c><c/><c t="str"><f>A1</f><v>x</v></c><c r="XFD5" t="n"><v>1e308</v></c></row></sheetData></worksheet>
"""


def main():
    if CORPUS.exists():
        shutil.rmtree(CORPUS)

    # CSV ledgers: the program's own, an answer sheet, and the odd corners of
    # Python's csv dialect.
    copy("csv_ledger", "ledger.csv", "tests/cases/ledger_txt_warning/expected_files/ledger.txt")
    copy("csv_ledger", "no_rows.csv", "tests/cases/nothing_matched/expected_files/ledger.csv")
    copy("csv_ledger", "answers.csv", "examples/answers/card_2026_01.csv")
    put("csv_ledger", "dialect.csv",
        '\ufeffpost_date,description,amount\r\n2026-01-02,"Quoted, ""twice""\r\nline",1.5\n\n'
        '2026-01-03,a"b,"x"y,-0\r2026-01-04,"unterminated\n')

    # Answer sheets: CSV and XLSX, the XLSX both as it is and in part form.
    copy("answer_sheet", "answers.csv", "examples/answers/credit_union_2026_01.csv")
    copy("answer_sheet", "mismatch.csv", "examples/mismatch/checking_2026_03.csv")
    copy("answer_sheet", "answers.xlsx", "examples/answers/card_2026_02.xlsx")
    put("answer_sheet", "answers_parts.txt", workbook_parts("examples/answers/card_2026_02.xlsx"))
    put("answer_sheet", "small_parts.txt", SMALL_WORKBOOK)

    copy("xlsx_workbook", "answers.xlsx", "examples/answers/checking_2026_02.xlsx")
    put("xlsx_workbook", "answers_parts.txt", workbook_parts("examples/answers/checking_2026_02.xlsx"))
    put("xlsx_workbook", "small_parts.txt", SMALL_WORKBOOK)

    # YAML: manifests, rule files and YAML 1.1's own corners.
    copy("yaml", "manifest.yaml", "parser_registry/alderbrook_checking/manifest.yaml")
    copy("yaml", "fallback_manifest.yaml", "parser_registry/generic_fallback/manifest.yaml")
    copy("yaml", "broken_manifest.yaml", "tests/fixtures/registry_broken_manifest/b_bad/manifest.yaml")
    put("yaml", "rule_terms.yaml", "name: Coffee\npriority: 55\nterms:\n  - starbucks\n  - '  blue bottle '\n")
    put("yaml", "rule_patterns.yaml",
        "name: Food & Dining\npriority: yes\npatterns: ['doordash|uber\\s*\\*?\\s*eats', \"caf[eé]\\\\b\", null, 42]\n")
    put("yaml", "scalars.yaml",
        "base: &b {on: yes, off: no, octal: 012, sexa: 1:30, float: 1.0e+3, text: 1e3, date: 2024-02-29}\n"
        "merged:\n  <<: *b\n  stamp: 2001-12-14t21:59:43.10-05:00\n  nothing: ~\n"
        "block: |\n  line one\n  line two\n"
        "quoted: \"tab\\there \\u00e9\"\nlist: [a, 'b', -1, .inf, .NaN, 0x1F, 0b101, 1_000]\n")

    put("rule_pattern", "alternatives.txt",
        "UBER   EATS 1234 café\ndoordash|uber\\s*\\*?\\s*eats\n(?i)caf[eé]\\b\nx{2,}|\\d+$\n")
    put("rule_pattern", "groups.txt", "Payroll DEPOSIT\n(?P<a>pay)(?:roll)?\n^\\w+\\s\n[^\\W\\d]+\\Z\n")
    put("rule_pattern", "errors.txt", "text\n(unclosed\n*star\n\\1\n")

    bodies = [
        (0, '{"files": [{"name": "a.pdf", "content": "JVBERi0xLjQK"}, {"name": "../b.CSV", "content": "YQ=="}]}'),
        (1, '{"source_file": "statement.pdf"}'),
        (2, '{"name": "Coffee"}'),
        (3, '{"row_id": "r1", "category": null, "note": "n\\u00e9"}'),
        (4, '{"row_id": "r1", "category": "Travel"}'),
        (5, '{"name": "Coffee", "patterns": ["latte", "mocha"], "priority": 65.0}'),
        (6, '{"name": "Coffee", "terms": [], "priority": 99999999999999999999}'),
        (7, '{"name": "Coffee", "extra": [[[[1]]]]}'),
        (8, '{"name": "x.xlsx", "content": "QQ="}'),
    ]
    for selector, body in bodies:
        put("request_body", f"shape{selector}.json", bytes([selector]) + body.encode())

    copy("markdown", "help.md", "docs/REVIEW_APP_HELP.md")
    put("markdown", "blocks.md",
        "# Title *x*\n\nText with `code`, **bold** and [a link](https://example.com).\r\n"
        "- one\n* two\n1. three\n> quote <b>raw</b>\n\n| a | b |\n|---|:-:|\n| 1 | 2 |\n\n```\n<code>\n```\n")

    put("http_gate", "get.txt", "127.0.0.1\nGET /api/session?search=x&category=a&category=b\r\nHost: localhost:8765\r\n\r\n")
    put("http_gate", "post.txt",
        "127.0.0.1\nPOST /api/rows/r1\nHost: 127.0.0.1:8765\nOrigin: http://127.0.0.1:8765\n"
        "Sec-Fetch-Site: same-origin\nContent-Type: application/json\n\n{\"row_id\": \"r1\", \"note\": null}")
    put("http_gate", "cross_site.txt",
        "::1\nDELETE /api/categories/Coffee\nhost: [::1]:80\nORIGIN: http://evil.example\nSec-Fetch-Site: cross-site\n\n")
    put("http_gate", "upload.txt",
        "0.0.0.0\nPOST /api/upload\nHost: 0.0.0.0\nHost: localhost\n\n{\"files\": []}")

    for name, pattern in [("star", "*.pdf"), ("recursive", "**/*.pdf"), ("set", "[!a-c]*.[Pp][Dd][Ff]"),
                          ("nested", "sub/**/?.pdf"), ("dirs", "*/"), ("literal", "[x]/g.pdf")]:
        put("glob", name + ".txt", pattern)

    copy("pdf_text", "tiny.pdf", "tests/fixtures/statements/tiny_2026_03.pdf")
    copy("pdf_text", "other.pdf", "tests/fixtures/statements/other_2026_03.pdf")


if __name__ == "__main__":
    main()
