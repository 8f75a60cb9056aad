/*
 * Tests the XLSX ledger writer and reader from several sides. Workbooks from write_xlsx are opened
 * by openpyxl through run_python, converted to CSV by LibreOffice through soffice_convert, and
 * read back by read_xlsx and read_transactions. Hand-made workbooks, built with openpyxl or with
 * WorkbookParts and make_zip, cover header matching, gaps, formulas and number parsing. Other
 * checks cover a failed write leaving the previous file intact, and characters that XML cannot
 * hold surviving the round trip.
 */
#include "adapters/ledger_xlsx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "base/error.h"
#include "base/json_writer.h"
#include "adapters/ledger.h"
#include "adapters/ledger_csv.h"
#include "ledger_test_support.h"
#include "base/pytext.h"
#include "test_support.h"
#include "adapters/xlsx_reader.h"

namespace tallowmere {
namespace {

using testing::make_zip;
using testing::read_file;
using testing::rounded;
using testing::run_command;
using testing::run_python;
using testing::error_of;
using testing::sample_row;
using testing::sheet_xml;
using testing::TempDir;
using testing::WorkbookParts;
using testing::write_file;

// Gives a single letter only, so it is correct for columns 0 to 25. For example, 6 gives "G" and
// 13 gives "N".
std::string column_letter(size_t column) { return std::string(1, static_cast<char>('A' + column)); }

// Rows that survive every reader: no control characters but tab and line feed.
std::vector<CanonicalTransaction> portable_rows() {
    std::vector<CanonicalTransaction> rows;
    // Each row covers a separate case: a comma and quotes, a newline and tab, padding spaces with
    // 0.1+0.2, multi-byte UTF-8 text with a large and a negative fractional number, text that
    // looks like a number, formula or boolean, and an all-default record.
    rows.push_back(sample_row("Coffee, \"large\"", -4.5, 995.5));
    rows.push_back(sample_row("Multi\nline\tdescription", 2.675, std::nullopt, 0.5));
    rows.push_back(sample_row("  padded  ", 0.1 + 0.2, 0.0, 0.125));
    rows.push_back(sample_row("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 1e16, -123456789.125, 1.0));
    // The description "12.50", account number "000123" (leading zeros), note "=1+2" and category
    // "TRUE" must all stay text. They must not turn into a number, a formula or a boolean.
    auto numeric_text = sample_row("12.50", 12, 3);
    numeric_text.account_number = "000123";
    numeric_text.note = "=1+2";
    numeric_text.category = "TRUE";
    rows.push_back(numeric_text);
    rows.push_back(CanonicalTransaction{});
    return rows;
}

// What openpyxl sees: sheets, view settings and every cell that holds a value
// or a style, as [cell, type, value, format, styled].
TEST(XlsxLedger, OpenpyxlSeesTheLedgerLayout) {
    TempDir dir;
    auto rows = portable_rows();
    auto path = (dir / "ledger.xlsx").string();
    write_xlsx(rows, path);

    // The header row is shared-string text in General format with no style.
    Value::List cells;
    for (size_t column = 0; column < LEDGER_COLUMN_COUNT; ++column) {
        cells.emplace_back(Value::List{column_letter(column) + "1", "s", CSV_FIELDS[column], "General", false});
    }
    for (size_t n = 0; n < rows.size(); ++n) {
        for (size_t column = 0; column < LEDGER_COLUMN_COUNT; ++column) {
            std::string ref = column_letter(column) + std::to_string(n + 2);
            LedgerCell cell = ledger_cell(rows[n], column);
            // Empty text cells are omitted, since the script skips cells with no value and no
            // style. Numbers carry the "0.00" format and a style. An Empty number cell, such as a
            // missing balance, is still listed with a null value because it keeps its style.
            if (cell.kind == LedgerCell::Kind::Text && !cell.text.empty()) {
                cells.emplace_back(Value::List{ref, "s", std::string(cell.text), "General", false});
            } else if (cell.kind == LedgerCell::Kind::Number) {
                // repr_double must match the script's repr(float(v)), so both sides spell numbers
                // the same way.
                cells.emplace_back(Value::List{ref, "n", repr_double(cell.number), "0.00", true});
            } else if (cell.kind == LedgerCell::Kind::Empty) {
                cells.emplace_back(Value::List{ref, "n", Value(), "0.00", true});
            }
        }
    }
    // The writer adds no freeze panes, filter, custom column widths or merged cells. Key order
    // must follow the script's dict, because the whole JSON text is compared at once.
    Value expected(Value::Map{{"sheets", Value::List{"Transactions"}},
                              {"active", "Transactions"},
                              {"freeze", Value()},
                              {"filter", Value()},
                              {"widths", Value::Map{}},
                              {"merged", Value::List{}},
                              {"cells", cells}});
    // The path is passed on stdin rather than in the code, so no quoting of the path is needed.
    auto py = run_python(
        "import sys, json, openpyxl\n"
        "wb = openpyxl.load_workbook(sys.stdin.readline().strip())\n"
        "ws = wb.active\n"
        "cells = []\n"
        "for row in ws.iter_rows():\n"
        "    for c in row:\n"
        "        if c.value is None and not c.has_style:\n"
        "            continue\n"
        "        v = c.value\n"
        "        if isinstance(v, (int, float)) and not isinstance(v, bool):\n"
        "            v = repr(float(v))\n"
        "        cells.append([c.coordinate, c.data_type, v, c.number_format, c.has_style])\n"
        "print(json.dumps({'sheets': wb.sheetnames, 'active': ws.title, 'freeze': ws.freeze_panes,\n"
        "    'filter': ws.auto_filter.ref,\n"
        "    'widths': {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth},\n"
        "    'merged': [str(r) for r in ws.merged_cells.ranges], 'cells': cells}))\n",
        path + "\n");
    ASSERT_EQ(py.exit_code, 0) << py.err;
    EXPECT_EQ(py.out, to_json(expected) + "\n");
}

TEST(XlsxLedger, EmptyListGivesHeaderOnly) {
    TempDir dir;
    auto path = (dir / "empty.xlsx").string();
    // An empty record list still writes the header row. Reading it back yields no records, because
    // the header is never a record.
    write_xlsx({}, path);
    auto workbook = read_xlsx_workbook(path);
    EXPECT_EQ(workbook.active_sheet.name, "Transactions");
    ASSERT_EQ(workbook.active_sheet.rows.size(), 1u);
    ASSERT_EQ(workbook.active_sheet.rows[0].size(), CSV_FIELDS.size());
    for (size_t i = 0; i < CSV_FIELDS.size(); ++i) {
        EXPECT_EQ(workbook.active_sheet.rows[0][i].text, CSV_FIELDS[i]);
        EXPECT_EQ(workbook.active_sheet.rows[0][i].number_format, "General");
    }
    EXPECT_TRUE(read_xlsx(path).empty());
}

TEST(XlsxLedger, RoundTripKeepsRecordsWithNumbersRounded) {
    TempDir dir;
    auto rows = portable_rows();
    // The description holds CR LF, BEL and a NUL; the NUL is appended as a char, so it is not lost
    // at a terminator. Amount -0.004 rounds to -0.0, and the checks below require the sign to
    // survive. A confidence of 0.0 sets the review flag.
    auto control = sample_row(std::string("cr\r\nlf, bell\x07, nul") + '\0' + "end", -0.004, -0.0, 0.0);
    // Text that already looks like an _xHHHH_ escape must come back literally, so the writer has
    // to keep it from being decoded on reading.
    control.note = "_x0041_ stays literal, _x005F_ too";
    control.category = " ";
    rows.push_back(control);
    auto path = (dir / "ledger.xlsx").string();
    write_transactions(rows, path, "xlsx");
    auto back = read_transactions(path);
    ASSERT_EQ(back.size(), rows.size());
    // Read-back values equal the originals rounded to cents, for example 2.675 becomes 2.67 and
    // 0.1+0.2 becomes 0.3.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(back[i], rounded(rows[i])) << to_json(to_map(back[i]));
    const auto& last = back.back();
    EXPECT_TRUE(std::signbit(last.amount));
    ASSERT_TRUE(last.balance.has_value());
    EXPECT_TRUE(std::signbit(*last.balance));
    // A missing balance stays missing, while a balance of 0.0 stays present, so zero and empty are
    // not conflated.
    EXPECT_FALSE(back[1].balance.has_value());
    ASSERT_TRUE(back[2].balance.has_value());
    EXPECT_EQ(*back[2].balance, 0.0);
}

// A cell cannot hold NaN or an infinity: such numbers leave their cells empty
// (with the number format), and the workbook stays readable.
TEST(XlsxLedger, NumbersACellCannotHoldLeaveItEmpty) {
    TempDir dir;
    auto path = (dir / "odd.xlsx").string();
    // Columns G, H and N hold amount, balance and row_confidence, so all three odd values are
    // exercised. openpyxl reports the stored 2.0 as the integer 2.
    write_xlsx({sample_row("odd", NAN, INFINITY, -INFINITY), sample_row("fine", 1.5, 2.0, 0.9)}, path);
    auto py = run_python(
        "import sys, openpyxl\n"
        "ws = openpyxl.load_workbook(sys.stdin.readline().strip()).active\n"
        "for row in (2, 3):\n"
        "    print([(ws[f'{c}{row}'].value, ws[f'{c}{row}'].number_format) for c in 'GHN'])\n",
        path + "\n");
    ASSERT_EQ(py.exit_code, 0) << py.err;
    EXPECT_EQ(py.out,
              "[(None, '0.00'), (None, '0.00'), (None, '0.00')]\n"
              "[(1.5, '0.00'), (2, '0.00'), (0.9, '0.00')]\n");
    auto back = read_xlsx(path);
    ASSERT_EQ(back.size(), 2u);
    // On reading, an empty amount becomes 0.0 and an empty balance becomes missing.
    EXPECT_EQ(back[0].amount, 0.0);
    EXPECT_FALSE(back[0].balance.has_value());
    EXPECT_EQ(back[1].amount, 1.5);
}

// Hand-made workbooks: header matching, empty and short rows, formulas.
TEST(XlsxLedger, ReadsHandMadeWorkbooks) {
    TempDir dir;
    auto book = (dir / "hand.xlsx").string();
    auto py = run_python(
        "import sys, openpyxl\n"
        "wb = openpyxl.Workbook()\n"
        "ws = wb.active\n"
        "ws.append([' Amount ', 'DESCRIPTION', 'Post Date', 12, None, 'amount', 'note'])\n"
        "ws.append([1, 'Tea', '2024-01-05', 'x', 'y', 2.5, 'kept', 'beyond the header'])\n"
        "ws.append([])\n"
        "ws.append([None, 'Short'])\n"
        "ws.append(['9', 'Formula', None, None, None, '=1+2'])\n"
        "ws.append([None, None, None, None, None, None, '  blanks  '])\n"
        "wb.save(sys.stdin.readline().strip())\n",
        book + "\n");
    ASSERT_EQ(py.exit_code, 0) << py.err;
    auto rows = read_xlsx(book);
    auto expect = [](std::string description, double amount, std::string note) {
        CanonicalTransaction row;
        row.description = std::move(description);
        row.amount = amount;
        row.note = std::move(note);
        return row;
    };
    // "amount" (column F) is a later header text than " Amount ", so it wins;
    // the formula has no stored result and reads as empty.
    std::vector<CanonicalTransaction> expected = {
        expect("Tea", 2.5, "kept"), expect("", 0, ""), expect("Short", 0, ""), expect("Formula", 0, ""),
        expect("", 0, "  blanks  "),
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << to_json(to_map(rows[i]));

    // A stored formula result is the value; a sheet without row 1 has an empty
    // header, so nothing is recognised and every row reads as empty values.
    WorkbookParts parts;
    // Row 2 has a cached formula result of 3 for amount, and a string formula with an empty cached
    // value that leaves balance missing. Row 3 is absent from the XML but still reads as an
    // all-empty record. In row 4, the 0 keeps balance present.
    parts.sheets = {{"S", sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>amount</t></is></c>"
                                    "<c r=\"B1\" t=\"inlineStr\"><is><t>balance</t></is></c></row>"
                                    "<row r=\"2\"><c r=\"A2\"><f>1+2</f><v>3</v></c><c r=\"B2\" t=\"str\"><f>\"\"</f>"
                                    "<v></v></c></row><row r=\"4\"><c r=\"A4\"><v>4</v></c><c r=\"B4\"><v>0</v></c></row>")}};
    make_zip(book, parts.parts());
    rows = read_xlsx(book);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].amount, 3.0);
    EXPECT_FALSE(rows[0].balance.has_value());
    EXPECT_EQ(rows[1], CanonicalTransaction{});
    EXPECT_EQ(rows[2].amount, 4.0);
    ASSERT_TRUE(rows[2].balance.has_value());

    // Row 1 is missing, so the header is empty and no column is recognised. Rows 2 and 3 then give
    // two default records, and "$5" is never parsed.
    parts.sheets = {{"S", sheet_xml("<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>amount</t></is></c></row>"
                                    "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>$5</t></is></c></row>")}};
    make_zip(book, parts.parts());
    rows = read_xlsx(book);
    EXPECT_EQ(rows, std::vector<CanonicalTransaction>(2));
}

TEST(XlsxLedger, BadNumbersFailTheWholeRead) {
    TempDir dir;
    auto book = (dir / "bad.xlsx").string();
    // The messages follow Python's float() wording. The last case shows the text is trimmed before
    // conversion. The valid row 2 does not rescue the read, because any bad cell fails the whole
    // read with no partial result.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"$12.50", "could not convert string to float: '$12.50'"},
        {"1,234.56", "could not convert string to float: '1,234.56'"},
        {" 12,50 ", "could not convert string to float: '12,50'"},
    };
    for (const auto& [text, message] : cases) {
        WorkbookParts parts;
        parts.sheets = {{"S", sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>balance</t></is></c></row>"
                                        "<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>"
                                        "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>" + text +
                                        "</t></is></c></row>")}};
        make_zip(book, parts.parts());
        EXPECT_EQ(error_of([&] { read_xlsx(book); }), message) << text;
    }
}

// A write that fails part-way leaves the previous file as it was and no
// temporary file behind.
TEST(XlsxLedger, FailedWriteKeepsThePreviousFile) {
    TempDir dir;
    auto path = (dir / "ledger.xlsx").string();
    write_file(path, "previous content");
    auto rows = portable_rows();
    // The seventh record (index 6, after the six portable rows) has 32768 characters, one more
    // than a cell holds. The message counts records from 1, not sheet rows.
    rows.push_back(sample_row(std::string(32768, 'x'), 1, 1));
    EXPECT_EQ(error_of([&] { write_xlsx(rows, path); }),
              "Cannot write workbook " + repr_string(path) +
                  ": the description of row 7 is longer than the 32767 characters a cell can hold");
    EXPECT_EQ(read_file(path), "previous content");
    size_t entries = 0;
    // Only the original file may remain, which shows that no temporary file was left behind.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);

    // Text that is not UTF-8 fails nothing: each stray byte is written as U+FFFD.
    rows.back().description = "bad \xFF byte";
    write_xlsx(rows, path);
    EXPECT_EQ(read_xlsx(path).back().description, "bad \uFFFD byte");

    // The longest text a cell holds is written and read back.
    rows.back().description = std::string(32767, 'y');
    write_xlsx(rows, path);
    EXPECT_EQ(read_xlsx(path).back().description, rows.back().description);
}

testing::CommandResult soffice_convert(const TempDir& dir, const std::string& format,
                                       const std::vector<std::string>& files, const std::string& out_dir) {
    // The profile directory sits inside the temp dir, so each run gets its own LibreOffice user
    // installation. The output file takes the input's base name with the new extension.
    std::vector<std::string> argv = {"soffice", "-env:UserInstallation=file://" + (dir / "lo_profile").string(),
                                     "--headless", "--convert-to", format, "--outdir", out_dir};
    argv.insert(argv.end(), files.begin(), files.end());
    return run_command(argv);
}

// LibreOffice opens our ledger and shows the same cells (numbers in their
// "0.00" format).
TEST(XlsxInterop, LibreOfficeReadsOurLedger) {
    TempDir dir;
    auto rows = portable_rows();
    auto path = (dir / "ledger.xlsx").string();
    write_xlsx(rows, path);
    // Field separator, quote, UTF-8, first line, no formats, default language, text
    // cells not all quoted, special numbers, contents as shown.
    auto result = soffice_convert(dir, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true", {path},
                                  (dir / "out").string());
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    auto records = parse_csv_records(read_file(dir / "out" / "ledger.csv"));
    std::vector<std::vector<std::string>> expected = {CSV_FIELDS};
    for (const auto& row : rows) {
        std::vector<std::string> fields;
        for (size_t column = 0; column < LEDGER_COLUMN_COUNT; ++column) {
            LedgerCell cell = ledger_cell(row, column);
            // Numbers appear as shown under "0.00", that is, with two decimals. Text, including
            // empty cells, appears as written.
            fields.push_back(cell.kind == LedgerCell::Kind::Number ? format_fixed(cell.number, 2)
                                                                   : std::string(cell.text));
        }
        expected.push_back(fields);
    }
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i], expected[i]) << "record " << i;
}

// Characters that XML cannot hold (U+FFFE, U+FFFF, control characters) are
// written as _xHHHH_ escapes: openpyxl opens the workbook, and LibreOffice and
// our own reader give the texts back.
TEST(XlsxInterop, CharactersXmlCannotHoldAreEscaped) {
    TempDir dir;
    // The second text is built with an explicit length of 16, so the embedded NUL and everything
    // after it are kept. The last text is a literal escape look-alike that must not be decoded.
    const std::vector<std::string> texts = {
        "a\uFFFE" "b\uFFFF" "c", std::string("nul\0 \x01\x08\x0B\x0C\x0E\x1F\x7F end", 16), "\uFDD0\U0001FFFE\U0010FFFF",
        "\uD7FF\uE000\uFFFD", "_xFFFE_ stays literal",
    };
    std::vector<CanonicalTransaction> rows;
    for (const std::string& text : texts) rows.push_back(sample_row(text, 1, std::nullopt));
    auto path = (dir / "ledger.xlsx").string();
    write_xlsx(rows, path);

    std::vector<std::string> read_back;
    for (const auto& row : read_xlsx(path)) read_back.push_back(row.description);
    EXPECT_EQ(read_back, texts);

    auto py = run_python("import sys, openpyxl\nprint(openpyxl.load_workbook(sys.stdin.readline().strip()).active.max_row)\n",
                         path + "\n");
    // max_row counts the header plus one row per text, which shows openpyxl parsed every row.
    EXPECT_EQ(py.out, std::to_string(texts.size() + 1) + "\n") << py.err;

    auto result = soffice_convert(dir, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true", {path},
                                  (dir / "out").string());
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    auto records = parse_csv_records(read_file(dir / "out" / "ledger.csv"));
    ASSERT_EQ(records.size(), texts.size() + 1);
    // Column index 5 is the description column in the converted CSV.
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(records[i + 1][5], texts[i]) << i;
}

// Workbooks saved by LibreOffice: formulas carry stored results, the active
// sheet is kept, and a CSV it converted reads with detected numbers.
TEST(XlsxInterop, ReadsWorkbooksSavedByLibreOffice) {
    TempDir dir;
    auto source = (dir / "in" / "formulas.xlsx").string();
    write_file(dir / "in" / "plain.csv", "description,amount,balance\nTea,1.5,\nCake,-2,100\n");
    // The first sheet is a decoy; the 'Ledger' sheet is made active. The formulas are saved
    // without results until LibreOffice recalculates them: 1+2 gives 3, and C2*2.5 gives 7.5.
    auto py = run_python(
        "import sys, datetime, openpyxl\n"
        "wb = openpyxl.Workbook()\n"
        "ws = wb.active\n"
        "ws.title = 'Notes'\n"
        "ws['A1'] = 'not this one'\n"
        "data = wb.create_sheet('Ledger')\n"
        "data.append(['post_date', 'description', 'amount', 'balance'])\n"
        "data.append([datetime.date(2024, 1, 5), 'Tea', '=1+2', 10])\n"
        "data['A2'].number_format = 'yyyy-mm-dd'\n"
        "data.append([None, 'Cake', '=C2*2.5', None])\n"
        "wb.active = 1\n"
        "wb.save(sys.stdin.readline().strip())\n",
        source + "\n");
    ASSERT_EQ(py.exit_code, 0) << py.err;
    auto out = (dir / "out").string();
    // One soffice call converts both inputs into `out`. plain.csv becomes plain.xlsx, with the
    // numbers detected as number cells.
    auto result = soffice_convert(dir, "xlsx", {source, (dir / "in" / "plain.csv").string()}, out);
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;

    auto workbook = read_xlsx_workbook(out + "/formulas.xlsx");
    EXPECT_EQ(workbook.active_sheet.name, "Ledger");
    auto rows = read_transactions(out + "/formulas.xlsx");
    ASSERT_EQ(rows.size(), 2u);
    // The date cell, formatted yyyy-mm-dd, reads back as that text.
    EXPECT_EQ(rows[0].post_date, "2024-01-05");
    EXPECT_EQ(rows[0].description, "Tea");
    EXPECT_EQ(rows[0].amount, 3.0);
    EXPECT_EQ(rows[0].balance, std::optional<double>(10.0));
    EXPECT_EQ(rows[1].amount, 7.5);
    EXPECT_FALSE(rows[1].balance.has_value());

    rows = read_transactions(out + "/plain.xlsx");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].description, "Tea");
    EXPECT_EQ(rows[0].amount, 1.5);
    // An empty field in the CSV gives an empty cell, so the balance stays missing rather than
    // becoming 0.
    EXPECT_FALSE(rows[0].balance.has_value());
    EXPECT_EQ(rows[1].amount, -2.0);
    EXPECT_EQ(rows[1].balance, std::optional<double>(100.0));
}

}  // namespace
}  // namespace tallowmere
