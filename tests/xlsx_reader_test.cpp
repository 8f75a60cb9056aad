/*
 * Tests the XLSX reader end to end by zipping hand-written or openpyxl-made workbook parts into a
 * temporary directory and reading them back. Results are flattened into a line-per-row text
 * picture by describe(), so each expected outcome is one string. The tests cover how cells are
 * decoded, how the active sheet and workbook settings are picked, streaming rows, error messages
 * for broken archives, and the read limits. They also check date-format detection, serial-to-date
 * conversion, and text rendering, comparing them against openpyxl run through a Python child
 * process.
 */
#include "adapters/xlsx_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "base/error.h"
#include "ledger_test_support.h"
#include "base/pytext.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::error_of;

using testing::make_zip;
using testing::run_python;
using testing::sheet_xml;
using testing::TempDir;
using testing::WorkbookParts;
using testing::write_file;

// A compact picture of a sheet: one line per row, "A:type:value|fmt" per cell.
std::string describe(const XlsxWorkbook& workbook) {
    // The header line gives the active sheet's name, its column count, and a " 1904" marker only
    // when the workbook uses the 1904 date system; for example, "Second cols=2 1904".
    std::string out = workbook.active_sheet.name + " cols=" + std::to_string(workbook.active_sheet.column_count) +
                      (workbook.date1904 ? " 1904" : "") + "\n";
    // Rows are numbered from 1 by their position in the vector, so a gap the reader filled in
    // shows as a bare "3:" line.
    for (size_t r = 0; r < workbook.active_sheet.rows.size(); ++r) {
        out += std::to_string(r + 1) + ":";
        for (const auto& cell : workbook.active_sheet.rows[r]) {
            // Bool cells keep their value in number, so they print as b=1.0 or b=0.0 rather than
            // as words; numbers use the Python-style repr, hence "n=12.0".
            switch (cell.type) {
            case XlsxCell::Type::Empty: out += " _"; break;
            case XlsxCell::Type::Number: out += " n=" + repr_double(cell.number); break;
            case XlsxCell::Type::Text: out += " s=" + repr_string(cell.text); break;
            case XlsxCell::Type::Bool: out += " b=" + repr_double(cell.number); break;
            case XlsxCell::Type::Error: out += " e=" + cell.text; break;
            }
            // The format suffix appears only when it differs from exactly "General", so a cell
            // whose style index has no entry prints no suffix.
            if (cell.number_format != "General") out += "|" + cell.number_format;
        }
        out += "\n";
    }
    return out;
}

// Each call rewrites the same book.xlsx in the given directory, so one TempDir can serve several
// reads in a row.
XlsxWorkbook read_parts(const TempDir& dir, const WorkbookParts& parts) {
    auto path = dir / "book.xlsx";
    make_zip(path, parts.parts());
    return read_xlsx_workbook(path.string());
}

// Each case is a fresh single-sheet workbook that shares the same string table and style sheet,
// and only the row lines of describe() are compared.
TEST(XlsxReader, ReadsCellsOfEveryKind) {
    struct Case {
        std::string name;
        std::string sheet_data;
        std::string expected;  // describe() without its first line
    };
    // Shared string 1 has two formatting runs joined into "rich runs " while its phonetic rPh text
    // is dropped. String 2 turns _x000D_ into a carriage return, and _x005F_ escapes the
    // underscore, leaving "_x0041_" literal. String 3 is empty.
    const std::string sst =
        std::string("<sst xmlns=\"") + testing::SHEET_NS +
        "\"><si><t>plain</t></si>"
        "<si><r><rPr><b/></rPr><t>rich </t></r><r><t xml:space=\"preserve\">runs </t></r>"
        "<rPh sb=\"0\" eb=\"1\"><t>PHONETIC</t></rPh></si>"
        "<si><t>a_x000D_&#10;b_x005F_x0041_c</t></si><si><t/></si></sst>";
    // A formula cell with an empty or absent <v> reads as Empty, 1e400 overflows to inf, and
    // -1E-400 underflows to -0.0. Column AA is the 27th column, so 26 blanks pad row 5 of the
    // sparse case.
    const std::vector<Case> cases = {
        {"shared strings, rich text runs, escapes", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
                                                    "<c r=\"C1\" t=\"s\"><v>2</v></c><c r=\"D1\" t=\"s\"><v>3</v></c></row>",
         "1: s='plain' s='rich runs ' s='a\\r\\nb_x0041_c' s=''\n"},
        {"inline strings, formula strings, booleans, errors",
         "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t> lead &amp; &lt;trail&gt; </t></is></c>"
         "<c r=\"B1\" t=\"str\"><f>A1&amp;\"\"</f><v>cached</v></c><c r=\"C1\" t=\"b\"><v>1</v></c>"
         "<c r=\"D1\" t=\"b\"><v>0</v></c><c r=\"E1\" t=\"e\"><v>#DIV/0!</v></c></row>",
         "1: s=' lead & <trail> ' s='cached' b=1.0 b=0.0 e=#DIV/0!\n"},
        {"numbers and formulas with and without a stored result",
         "<row r=\"1\"><c r=\"A1\"><v>12</v></c><c r=\"B1\" t=\"n\"><v>-0.5E2</v></c><c r=\"C1\"><f>1+2</f><v>3</v></c>"
         "<c r=\"D1\"><f>1+2</f><v></v></c><c r=\"E1\"><f>1+2</f></c><c r=\"F1\"><v>0.30000000000000004</v></c>"
         "<c r=\"G1\"><v>1e400</v></c><c r=\"H1\"><v>-1E-400</v></c></row>",
         "1: n=12.0 n=-50.0 n=3.0 _ _ n=0.30000000000000004 n=inf n=-0.0\n"},
        {"sparse rows and columns", "<row r=\"2\"><c r=\"C2\"><v>1</v></c></row><row r=\"5\"><c r=\"AA5\"><v>2</v></c></row>",
         "1:\n2: _ _ n=1.0\n3:\n4:\n5: _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ _ n=2.0\n"},
        {"cells and rows without references follow the previous one",
         "<row><c><v>1</v></c><c r=\"C1\"><v>2</v></c><c><v>3</v></c></row><row><c><v>4</v></c></row>"
         "<row r=\"4\"><c r=\"B4\"><v>5</v></c></row><row/><row><c r=\"A6\"><v>6</v></c></row>",
         "1: n=1.0 _ n=2.0 n=3.0\n2: n=4.0\n3:\n4: _ n=5.0\n5:\n6: n=6.0\n"},
        {"rows without cells are not used", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"9\" ht=\"20\"/>",
         "1: n=1.0\n"},
        {"styles give number formats", "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>45296</v></c><c r=\"B1\" s=\"2\"><v>1.5</v></c>"
                                       "<c r=\"C1\" s=\"3\" t=\"s\"><v>0</v></c><c r=\"D1\" s=\"99\"><v>1</v></c></row>",
         "1: n=45296.0|mm-dd-yy n=1.5|0.00 s='plain'|yyyy-mm-dd n=1.0\n"},
        {"entities, character references and CDATA",
         "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&#233;&#x20AC;&quot;&apos;<![CDATA[<raw & kept>]]></t></is></c>"
         "<c r=\"B1\" t=\"inlineStr\"><is><t>line&#13;&#10;end\r\nnormalised</t></is></c></row>",
         "1: s='é€\"\\'<raw & kept>' s='line\\r\\nend\\nnormalised'\n"},
    };
    // Style index 1 points at built-in format 14 (shown as mm-dd-yy), index 2 at built-in 2
    // (0.00), and index 3 at custom format 164 defined in numFmts. Index 99 in the cases has no xf
    // and falls back to General.
    const std::string styles = std::string("<styleSheet xmlns=\"") + testing::SHEET_NS +
                               "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
                               "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"2\"/>"
                               "<xf numFmtId=\"164\"/></cellXfs></styleSheet>";
    // Each case gets its own TempDir, so no archive from an earlier case can leak into the next.
    for (const auto& c : cases) {
        TempDir dir;
        WorkbookParts parts;
        parts.sheets = {{"Sheet1", sheet_xml(c.sheet_data)}};
        parts.shared_strings = sst;
        parts.styles = styles;
        auto workbook = read_parts(dir, parts);
        std::string text = describe(workbook);
        // Everything up to and including the first newline is cut off, so that the sheet name and
        // column count, which are the same in every case, stay out of each expectation.
        EXPECT_EQ(text.substr(text.find('\n') + 1), c.expected) << c.name;
    }
}

// Three sheets share one set of parts, and only active_tab and workbookPr change between reads;
// each read rebuilds the archive.
TEST(XlsxReader, PrefixedNamesAndWorkbookSettings) {
    TempDir dir;
    WorkbookParts parts;
    // Some writers use a prefix for the main namespace.
    parts.sheets = {{"First", sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>")},
                    {"Second", std::string("<x:worksheet xmlns:x=\"") + testing::SHEET_NS +
                                   "\"><x:sheetData><x:row r=\"1\"><x:c r=\"B1\" t=\"inlineStr\"><x:is><x:t>two</x:t>"
                                   "</x:is></x:c></x:row></x:sheetData></x:worksheet>"},
                    {"Third", sheet_xml("")}};
    // Tab 1 is the second sheet, whose elements all use an x: prefix for the main namespace. Its
    // one cell in column B gives cols=2, and the date1904 flag is set with "1".
    parts.active_tab = 1;
    parts.workbook_pr = "<workbookPr date1904=\"1\"/>";
    EXPECT_EQ(describe(read_parts(dir, parts)), "Second cols=2 1904\n1: _ s='two'\n");

    // The empty third sheet has no rows, so describe() returns only its header with cols=0. The
    // value "false" leaves the 1904 flag unset.
    parts.active_tab = 2;
    parts.workbook_pr = "<workbookPr date1904=\"false\"/>";
    EXPECT_EQ(describe(read_parts(dir, parts)), "Third cols=0\n");

    parts.active_tab = 7;  // past the last sheet: the first one
    EXPECT_EQ(describe(read_parts(dir, parts)), "First cols=1\n1: n=1.0\n");
}

// XlsxSheetReader yields one row per call with its number from the file, and skipped rows such as
// 1 or 3 to 6 are not produced. Row 2 still has two cells, because the gap before B2 is filled
// with an empty cell.
TEST(XlsxReader, StreamsRowsInOrder) {
    TempDir dir;
    WorkbookParts parts;
    parts.sheets = {{"S", sheet_xml("<row r=\"2\"><c r=\"B2\"><v>1</v></c></row><row r=\"7\"><c r=\"A7\"><v>2</v></c></row>")}};
    make_zip(dir / "b.xlsx", parts.parts());
    XlsxSheetReader reader((dir / "b.xlsx").string());
    std::vector<XlsxCell> cells;
    uint32_t number = 0;
    // ASSERT stops the test here if a row is missing, since the following checks read the values
    // this call fills in.
    ASSERT_TRUE(reader.next_row(number, cells));
    EXPECT_EQ(number, 2u);
    EXPECT_EQ(cells.size(), 2u);
    ASSERT_TRUE(reader.next_row(number, cells));
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(cells.size(), 1u);
    // Once the sheet is exhausted, further calls keep returning false instead of failing.
    EXPECT_FALSE(reader.next_row(number, cells));
    EXPECT_FALSE(reader.next_row(number, cells));
}

// Every failure except the operating-system ones is reported as the prefix plus one specific
// message, so each case gives the full expected text.
TEST(XlsxReader, BadWorkbooksFailWithAClearDescription) {
    TempDir dir;
    auto book = (dir / "bad.xlsx").string();
    // repr_string quotes the path the way Python would, matching how the reader names the workbook
    // in its messages.
    std::string prefix = "Cannot read workbook " + repr_string(book) + ": ";
    auto with_sheet = [](const std::string& data) {
        WorkbookParts parts;
        parts.sheets = {{"S", sheet_xml(data)}};
        return parts.parts();
    };
    // The parts list is taken by value so the erase works on a copy, leaving the caller's list
    // unchanged.
    auto without = [](std::vector<std::pair<std::string, std::string>> parts, const std::string& name) {
        std::erase_if(parts, [&](const auto& p) { return p.first == name; });
        return parts;
    };
    WorkbookParts with_sst;
    with_sst.sheets = {{"S", sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>3</v></c></row>")}};
    with_sst.shared_strings = std::string("<sst xmlns=\"") + testing::SHEET_NS + "\"><si><t>only</t></si></sst>";

    // The sheet part is swapped for a document carrying a DOCTYPE with an entity declaration,
    // which the reader refuses at byte 0 before reading any content.
    auto dtd_sheet = with_sheet("");
    for (auto& [name, content] : dtd_sheet) {
        if (name == "xl/worksheets/sheet1.xml") content = "<!DOCTYPE x [<!ENTITY a \"b\">]><worksheet/>";
    }
    // An unclosed <sheets> makes workbook.xml itself malformed, and the error is reported with
    // that part's name.
    auto broken_workbook = with_sheet("");
    for (auto& [name, content] : broken_workbook) {
        if (name == "xl/workbook.xml") content = "<workbook><sheets></workbook>";
    }

    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> parts;
        std::string message;  // after the prefix
    };
    // The byte offsets in the expected messages count from the start of the part as sheet_xml
    // wraps it, so changing that wrapper shifts them. XFE is one column past the last allowed
    // column, and 1048577 is one row past the last allowed row.
    const std::vector<Case> cases = {
        {"no workbook part", without(with_sheet(""), "xl/workbook.xml"),
         "no workbook in the archive (xl/workbook.xml is missing)"},
        {"missing sheet part", without(with_sheet(""), "xl/worksheets/sheet1.xml"),
         "part xl/worksheets/sheet1.xml of sheet 'S' is missing"},
        {"mismatched tags", with_sheet("<row r=\"1\"><c r=\"A1\"><v>1</c></row>"),
         "broken XML in xl/worksheets/sheet1.xml at byte 151: end tag </c> does not match <v>"},
        {"unknown entity", with_sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&nbsp;</t></is></c></row>"),
         "broken XML in xl/worksheets/sheet1.xml at byte 168: unknown entity &nbsp;"},
        {"shared strings missing", with_sheet("<row r=\"1\"><c r=\"B1\" t=\"s\"><v>0</v></c></row>"),
         "cell B1 refers to shared string 0 but the workbook has no shared strings"},
        {"shared string index out of range", with_sst.parts(),
         "cell A1 refers to shared string 3 but there are only 1"},
        {"column out of range", with_sheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>"),
         "cell reference XFE1 in xl/worksheets/sheet1.xml is out of range"},
        {"row out of range", with_sheet("<row r=\"1048577\"><c r=\"A1048577\"><v>1</v></c></row>"),
         "row number 1048577 in xl/worksheets/sheet1.xml is out of range"},
        {"malformed reference", with_sheet("<row r=\"1\"><c r=\"1A\"><v>1</v></c></row>"),
         "bad cell reference '1A' in xl/worksheets/sheet1.xml"},
        {"rows out of order", with_sheet("<row r=\"3\"><c><v>1</v></c></row><row r=\"2\"><c><v>1</v></c></row>"),
         "row 2 comes after row 3 in xl/worksheets/sheet1.xml"},
        {"number that is not one", with_sheet("<row r=\"1\"><c r=\"A1\"><v>abc</v></c></row>"),
         "cell A1 holds 'abc', which is not a number"},
        {"document type declaration in a sheet", dtd_sheet,
         "broken XML in xl/worksheets/sheet1.xml at byte 0: document type declarations are not allowed"},
        {"broken workbook XML", broken_workbook,
         "broken XML in xl/workbook.xml at byte 20: Start-end tags mismatch"},
    };
    // The same file path is rewritten for every case, and error_of returns the message of the
    // Error that read_xlsx_workbook throws.
    for (const auto& c : cases) {
        make_zip(book, c.parts);
        EXPECT_EQ(error_of([&] { read_xlsx_workbook(book); }), prefix + c.message) << c.name;
    }

    // A sheet cut off in the middle of its XML.
    auto parts = with_sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    // Dropping the last 30 bytes cuts the sheet XML inside its closing tags. Only the message
    // prefix is checked, since the detail depends on where the cut lands.
    for (auto& [name, content] : parts) {
        if (name == "xl/worksheets/sheet1.xml") content.resize(content.size() - 30);
    }
    make_zip(book, parts);
    EXPECT_EQ(error_of([&] { read_xlsx_workbook(book); }).rfind(prefix + "broken XML in xl/worksheets/sheet1.xml", 0),
              0u);

    // Plain CSV text under an .xlsx name is rejected as not being a ZIP archive.
    write_file(book, "name,amount\nnot,a zip\n");
    EXPECT_EQ(error_of([&] { read_xlsx_workbook(book); }), prefix + "not an XLSX file (not a ZIP archive)");
    auto missing = (dir / "missing.xlsx").string();
    // Errors from the operating system keep the Python-style "[Errno N]" form without the "Cannot
    // read workbook" prefix; for example, errno 2 is a missing file.
    EXPECT_EQ(error_of([&] { read_xlsx_workbook(missing); }),
              "[Errno 2] No such file or directory: " + repr_string(missing));
    auto folder = (dir / "folder.xlsx").string();
    std::filesystem::create_directory(folder);
    // A directory named like a workbook gives errno 21 instead of a ZIP error, so the path is
    // checked as a file before any archive parsing.
    EXPECT_EQ(error_of([&] { read_xlsx_workbook(folder); }), "[Errno 21] Is a directory: " + repr_string(folder));
}

// Parts that inflate far beyond their compressed size are refused while they
// are being inflated, whatever the archive claims about their size.
TEST(XlsxReader, RefusesZipBombs) {
    TempDir dir;
    auto book = (dir / "bomb.xlsx").string();
    // Eight MiB of spaces compresses to very little, so the part is small in the archive but twice
    // the 4 MiB limit once inflated.
    std::string big_row = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + std::string(8 << 20, ' ') +
                          "</t></is></c></row>";
    WorkbookParts parts;
    parts.sheets = {{"S", sheet_xml(big_row)}};
    make_zip(book, parts.parts());
    XlsxReadLimits limits;
    // 4 << 20 is 4194304, the number quoted in the expected message; the limit covers all inflated
    // bytes of the workbook, not one part.
    limits.max_inflated_bytes = 4 << 20;
    std::string message = error_of([&] { read_xlsx_workbook(book, limits); });
    EXPECT_EQ(message, "Cannot read workbook " + repr_string(book) +
                           ": part xl/worksheets/sheet1.xml inflates beyond the limit of 4194304 bytes for a whole "
                           "workbook (a ZIP bomb?)");

    // The same archive with its size fields rewritten to claim a tiny part:
    // reading still stops, either at the limit or at the inconsistency.
    auto py = run_python(
        "import sys, struct\n"
        "path = sys.stdin.readline().strip()\n"
        "data = bytearray(open(path, 'rb').read())\n"
        "name = b'xl/worksheets/sheet1.xml'\n"
        "i = data.find(b'PK\\x03\\x04')\n"
        "while i >= 0:\n"
        "    n = struct.unpack_from('<H', data, i + 26)[0]\n"
        "    if data[i + 30:i + 30 + n] == name: struct.pack_into('<I', data, i + 22, 100)\n"
        "    i = data.find(b'PK\\x03\\x04', i + 4)\n"
        "i = data.find(b'PK\\x01\\x02')\n"
        "while i >= 0:\n"
        "    n = struct.unpack_from('<H', data, i + 28)[0]\n"
        "    if data[i + 46:i + 46 + n] == name: struct.pack_into('<I', data, i + 24, 100)\n"
        "    i = data.find(b'PK\\x01\\x02', i + 4)\n"
        "open(path, 'wb').write(data)\n",
        book + "\n");
    // The script sets the uncompressed-size field of the sheet's entry to 100 in both headers:
    // offset 22 of each local header and offset 24 of each central directory entry. Only the
    // prefix is checked afterwards, since the reader may stop either at the byte limit or at the
    // size mismatch.
    ASSERT_EQ(py.exit_code, 0) << py.err;
    message = error_of([&] { read_xlsx_workbook(book, limits); });
    EXPECT_EQ(message.rfind("Cannot read workbook " + repr_string(book) + ": ", 0), 0u) << message;

    // So is the number of shared strings, however small each one is.
    WorkbookParts many;
    many.sheets = {{"S", sheet_xml("")}};
    std::string entries;
    // 101 empty <si> entries weigh almost nothing, so only the count limit can refuse them.
    for (int i = 0; i < 101; ++i) entries += "<si><t/></si>";
    many.shared_strings = std::string("<sst xmlns=\"") + testing::SHEET_NS + "\">" + entries + "</sst>";
    make_zip(book, many.parts());
    limits = XlsxReadLimits{};
    limits.max_shared_strings = 100;
    EXPECT_EQ(error_of([&] { read_xlsx_workbook(book, limits); }),
              "Cannot read workbook " + repr_string(book) + ": part xl/sharedStrings.xml holds more than 100 strings");
    // The limit is "more than", so a limit equal to the count reads the workbook, whose empty
    // sheet gives zero rows.
    limits.max_shared_strings = 101;
    EXPECT_EQ(read_xlsx_workbook(book, limits).active_sheet.rows.size(), 0u);

    // The grid of read_xlsx_workbook is bounded too.
    WorkbookParts wide;
    // XFD is the last allowed column, so two rows reaching it span 2 × 16384 = 32768 grid cells,
    // more than the 20000 allowed below.
    wide.sheets = {{"S", sheet_xml("<row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row><row r=\"2\"><c r=\"XFD2\"><v>1</v></c></row>")}};
    make_zip(book, wide.parts());
    limits = XlsxReadLimits{};
    // The grid limit counts the padded cells of the rectangle that read_xlsx_workbook builds, not
    // only the cells present in the file.
    limits.max_grid_cells = 20000;
    EXPECT_EQ(error_of([&] { read_xlsx_workbook(book, limits); }),
              "Cannot read workbook " + repr_string(book) + ": the sheet holds more than 20000 cells");
}

// Damaged sheets are read or refused with an Error, never anything worse (the
// sanitizer build watches the memory side).
TEST(XlsxReader, DamagedSheetsFailCleanly) {
    TempDir dir;
    auto book = (dir / "damaged.xlsx").string();
    const std::string good = sheet_xml(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a &amp; b</t></is></c><c r=\"B1\" s=\"0\"><v>1.5</v></c>"
        "</row><row r=\"3\"><c r=\"C3\" t=\"s\"><v>0</v></c><c t=\"b\"><v>1</v></c><c><f>1</f><v>2</v></c></row>");
    // The fixed seed makes the same 300 damaged sheets on every run, so a failure can be
    // reproduced.
    std::mt19937 rng(11);
    const std::string noise = "<>&\"'/=;#x0 _";
    int refused = 0;
    for (int n = 0; n < 300; ++n) {
        std::string xml = good;
        // The cases rotate among truncating the sheet, overwriting one byte with an
        // XML-significant character, and inserting one. rng() % size keeps every position inside
        // the string, and a truncation never keeps the whole sheet.
        switch (n % 3) {
        case 0: xml.resize(rng() % xml.size()); break;
        case 1: xml[rng() % xml.size()] = noise[rng() % noise.size()]; break;
        case 2: xml.insert(rng() % xml.size(), 1, noise[rng() % noise.size()]); break;
        }
        WorkbookParts parts;
        parts.sheets = {{"S", xml}};
        parts.shared_strings = std::string("<sst xmlns=\"") + testing::SHEET_NS + "\"><si><t>s</t></si></sst>";
        make_zip(book, parts.parts());
        try {
            read_xlsx_workbook(book);
        } catch (const Error& e) {
            ++refused;
            EXPECT_EQ(std::string(e.what()).rfind("Cannot read workbook ", 0), 0u) << e.what();
        }
    }
    // Many small changes still leave readable XML, so only a lower bound on refusals is required.
    // Any exception other than Error escapes the try and fails the test.
    EXPECT_GT(refused, 100);
}

TEST(XlsxDates, DateFormatsAreRecognised) {
    // In these cases, text in quotes, a backslash-escaped letter, and colour or locale brackets do
    // not make a format a date. Elapsed-time brackets such as [h] do, and in the two multi-section
    // codes only the first section decides.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"General", false},   {"0.00", false},        {"yyyy-mm-dd", true},     {"mm-dd-yy", true},
        {"d-mmm", true},      {"h:mm AM/PM", true},   {"[h]:mm:ss", true},      {"\"day\" 0", false},
        {"[Red]0.00", false}, {"[$-409]0.00", false}, {"0.00;[Red]yyyy", false}, {"\\d0", false},
        {"@", false},         {"#,##0.00_);(#,##0.00)", false}, {"dd/mm/yyyy;@", true}, {"0.00E+00", false},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(is_date_format(code), expected) << code;
}

// Date serials as openpyxl's from_excel turns them into dates and times.
TEST(XlsxDates, SerialsMatchOpenpyxl) {
    // The serials include whole days, fractions close to a full day that test rounding into the
    // next second or day, a negative value, a very large value, and tiny fractions. The 1900 cases
    // around 59, 60 and 61 must follow openpyxl exactly.
    const std::vector<double> serials = {0.0,     0.5,      0.999999,  0.9999999999, 1.0,       59.0,    60.0,
                                         61.0,    45296.0,  45297.5729166667, -1.5, 2958465.0, 36526.25,
                                         1.0e-9,  43831.99999999, 12.000005787};
    std::string input;
    for (double s : serials) input += repr_double(s) + "\n";
    // openpyxl is run once per date system with the same input, and a serial it cannot convert,
    // signalled by OverflowError, is expected to give no value.
    for (bool date1904 : {false, true}) {
        auto py = run_python(
            std::string("import sys\n"
                        "from openpyxl.utils.datetime import from_excel, MAC_EPOCH, WINDOWS_EPOCH\n"
                        "for line in sys.stdin:\n"
                        "    try:\n"
                        "        print(from_excel(float(line), ") +
                (date1904 ? "MAC_EPOCH" : "WINDOWS_EPOCH") +
                "))\n"
                "    except OverflowError:\n"
                "        print('None')\n",
            input);
        ASSERT_EQ(py.exit_code, 0) << py.err;
        std::istringstream lines(py.out);
        for (double s : serials) {
            std::string expected;
            std::getline(lines, expected);
            auto dt = excel_serial_to_datetime(s, date1904);
            // Python prints "None" for those serials, so the C++ conversion must return an empty
            // optional for the same ones.
            if (expected == "None") {
                EXPECT_FALSE(dt.has_value()) << repr_double(s);
                continue;
            }
            ASSERT_TRUE(dt.has_value()) << repr_double(s);
            char buf[64];
            // The output imitates Python's str() of a time or a datetime: only HH:MM:SS for
            // time-only results, otherwise the date first.
            int n = dt->time_only ? std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", dt->hour, dt->minute, dt->second)
                                  : std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt->year,
                                                  dt->month, dt->day, dt->hour, dt->minute, dt->second);
            // As in Python, microseconds are appended only when nonzero, written after the n
            // characters already in the buffer.
            if (dt->microsecond) std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), ".%06d", dt->microsecond);
            EXPECT_EQ(buf, expected) << repr_double(s) << (date1904 ? " (1904)" : "");
        }
    }
    // A serial far beyond the checked range and a NaN must both give no date instead of a wrapped
    // or garbage value.
    EXPECT_FALSE(excel_serial_to_datetime(1e7, false).has_value());
    EXPECT_FALSE(excel_serial_to_datetime(std::nan(""), false).has_value());
}

TEST(XlsxDates, CellTextForms) {
    // The helper builds a cell directly, so xlsx_cell_text is tested without any archive.
    auto cell = [](XlsxCell::Type type, double number, std::string text, std::string format) {
        XlsxCell c;
        c.type = type;
        c.number = number;
        c.text = std::move(text);
        c.number_format = std::move(format);
        return c;
    };
    using T = XlsxCell::Type;
    // Number formats that are not dates do not change the text: -3 under "0.00" gives "-3". Whole
    // numbers drop ".0", while -0.0, 0.1 + 0.2 and 1e16 keep their Python-style repr. Date formats
    // produce a date, a date and time, or, for a fraction below one day, a time.
    const std::vector<std::pair<XlsxCell, std::string>> cases = {
        {cell(T::Empty, 0, "", "General"), ""},
        {cell(T::Text, 0, " kept ", "General"), " kept "},
        {cell(T::Number, 12, "", "General"), "12"},
        {cell(T::Number, -3, "", "0.00"), "-3"},
        {cell(T::Number, -0.0, "", "0.00"), "-0.0"},
        {cell(T::Number, 12.5, "", "General"), "12.5"},
        {cell(T::Number, 0.1 + 0.2, "", "General"), "0.30000000000000004"},
        {cell(T::Number, 1e16, "", "General"), "1e+16"},
        {cell(T::Number, 45296, "", "yyyy-mm-dd"), "2024-01-05"},
        {cell(T::Number, 45297.5729166667, "", "m/d/yy h:mm"), "2024-01-06 13:45:00"},
        {cell(T::Number, 0.75, "", "h:mm"), "18:00:00"},
        {cell(T::Bool, 1, "", "General"), "True"},
        {cell(T::Bool, 0, "", "General"), "False"},
        {cell(T::Error, 0, "#N/A", "General"), "#N/A"},
    };
    // These cases all use the 1900 date system; the 1904 system is checked on its own below.
    for (const auto& [c, expected] : cases) EXPECT_EQ(xlsx_cell_text(c, false), expected) << expected;
    // Under the 1904 system, serial 0 is shown as a time only while serial 1 is the day after the
    // epoch, so the two systems render the same numbers differently.
    EXPECT_EQ(xlsx_cell_text(cell(T::Number, 0, "", "yyyy-mm-dd"), true), "00:00:00");
    EXPECT_EQ(xlsx_cell_text(cell(T::Number, 1, "", "yyyy-mm-dd"), true), "1904-01-02");
}

// Workbooks as openpyxl writes them: shared strings, an active sheet that is
// not the first, formulas without stored results, sparse rows, dates.
TEST(XlsxReader, ReadsOpenpyxlWorkbooks) {
    TempDir dir;
    auto book = (dir / "openpyxl.xlsx").string();
    // openpyxl saves the '=1+2' formula without a cached result and makes the second sheet active
    // through wb.active = 1. It also stores the date as a serial with the given number format.
    auto py = run_python(
        "import sys, datetime, openpyxl\n"
        "wb = openpyxl.Workbook()\n"
        "ws = wb.active\n"
        "ws.title = 'Notes'\n"
        "ws['A1'] = 'not this one'\n"
        "data = wb.create_sheet('Data')\n"
        "data['A1'] = 'when'\n"
        "data['B1'] = 'what'\n"
        "data['C1'] = 'sum'\n"
        "data['A2'] = datetime.date(2024, 1, 5)\n"
        "data['A2'].number_format = 'yyyy-mm-dd'\n"
        "data['B2'] = 'caf\\u00e9'\n"
        "data['C2'] = '=1+2'\n"
        "data['D2'] = True\n"
        "data['B5'] = 'later'\n"
        "data['C5'] = 2.5\n"
        "wb.active = 1\n"
        "wb.save(sys.stdin.readline().strip())\n",
        book + "\n");
    ASSERT_EQ(py.exit_code, 0) << py.err;
    auto workbook = read_xlsx_workbook(book);
    // The uncomputed formula in C2 reads as Empty, rows 3 and 4 are filled in as empty rows, and
    // cols=4 comes from D2 being the widest cell.
    EXPECT_EQ(describe(workbook),
              "Data cols=4\n"
              "1: s='when' s='what' s='sum'\n"
              "2: n=45296.0|yyyy-mm-dd s='café' _ b=1.0\n"
              "3:\n"
              "4:\n"
              "5: _ s='later' n=2.5\n");
    // rows[1][0] is cell A2. Passing the workbook's own date1904 flag turns serial 45296 back into
    // the date openpyxl wrote.
    EXPECT_EQ(xlsx_cell_text(workbook.active_sheet.rows[1][0], workbook.date1904), "2024-01-05");
}

}  // namespace
}  // namespace tallowmere
