/*
 * Tests the statement verifier: how descriptions, amounts, rows and workbook cells become
 * comparable text, Python-style decoding errors for CSV sheets, answer sheets loaded from CSV and
 * XLSX, and whole runs of verify_statement and its command handler. Python serves as the oracle
 * wherever the verifier copies it, with openpyxl for what date cells show and the csv reader for
 * decoding messages. VerifyStatementTest writes a small parser registry in SetUp, and each test
 * draws its own PDFs with reportlab into the same TempDir. Rows are compared by position, and the
 * exit code is 0 when all match, 1 when they differ and 2 on a setup error.
 */
#include "authoring/verifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "cli/commands.h"
#include "core/engine.h"
#include "base/pytext.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::run_command;
using testing::TempDir;
using testing::write_file;

// Splits on line breaks with getline, so a final newline adds no empty line and the count equals
// the number of lines the oracle printed.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// ---- normalisation ----

TEST(VerifierNormalizeTest, Description) {
    struct Case {
        Value value;
        std::string normalized;
    };
    // Letters are lower-cased, Unicode blanks included, runs of whitespace become one blank, and
    // blanks around "-", "," and "/" are dropped: "Payment  -  Thank You" gives "payment-thank
    // you". A "+" keeps its blanks, and numbers go through their text.
    const Case cases[] = {
        {"Payment  -  Thank You", "payment-thank you"},
        {"ACME , Inc / NY", "acme,inc/ny"},
        {"  Coffee\t\tShop \n", "coffee shop"},
        {"\u00a0Caf\u00c9\u2003 ,\u3000Z\u00dcRICH ", "caf\u00e9,z\u00fcrich"},
        {"a - - b", "a--b"},
        {"x -y- z", "x-y-z"},
        {"a + b", "a + b"},
        {"", ""},
        {Value(12.5), "12.5"},
        {Value(int64_t{42}), "42"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_description(c.value), c.normalized) << to_text(c.value);
}

TEST(VerifierNormalizeTest, Amount) {
    struct Case {
        Value value;
        std::string normalized;
    };
    // Amounts that parse as float() would are written with two decimals: 2.675 gives "2.67"
    // because the nearest double lies just below it, and "-0" keeps its sign. Text that does not
    // parse, such as "(12.50)", "1,234.56" or "$5", is only trimmed; blank text or None gives "",
    // and inf and nan stay words.
    const Case cases[] = {
        {Value(12.5), "12.50"},
        {Value("12.499999"), "12.50"},
        {Value("(12.50)"), "(12.50)"},
        {Value(-12.5), "-12.50"},
        {Value("1e3"), "1000.00"},
        {Value(2.675), "2.67"},
        {Value(-0.0), "-0.00"},
        {Value("-0"), "-0.00"},
        {Value(int64_t{7}), "7.00"},
        {Value(true), "1.00"},
        {Value(" 12.5 "), "12.50"},
        {Value("1_000"), "1000.00"},
        {Value("\u0661\u0662"), "12.00"},
        {Value("inf"), "inf"},
        {Value("-Infinity"), "-inf"},
        {Value("nan"), "nan"},
        {Value("1,234.56"), "1,234.56"},
        {Value("$5"), "$5"},
        {Value("  $5 "), "$5"},
        {Value("   "), ""},
        {Value(""), ""},
        {Value(), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_amount(c.value), c.normalized) << to_text(c.value);
}

TEST(VerifierNormalizeTest, Row) {
    struct Case {
        std::string name;
        RawRow raw;
        ComparedRow normalized;
    };
    // Only post_date, description, amount and balance are read, and a missing key gives "". The
    // date is trimmed and its inner whitespace collapsed, but its case is kept, unlike the
    // description's.
    const Case cases[] = {
        {"all four",
         Value::Map{{"post_date", " 2024-01-05 \t"}, {"description", "COFFEE  Shop"}, {"amount", "-4.5"},
                    {"balance", "100"}},
         {"2024-01-05", "coffee shop", "-4.50", "100.00"}},
        {"inner white space of a date kept as one blank", Value::Map{{"post_date", "05  Jan\t2024"}},
         {"05 Jan 2024", "", "", ""}},
        {"missing keys are empty", Value::map(), {"", "", "", ""}},
        {"parsed values", Value::Map{{"post_date", "2024-01-05"}, {"amount", 12.499999}, {"balance", Value()}},
         {"2024-01-05", "", "12.50", ""}},
        {"other columns ignored", Value::Map{{"note", "x"}, {"description", "Fee"}}, {"", "fee", "", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_row(c.raw), c.normalized) << c.name;
}

// ---- workbook cells ----

XlsxCell number_cell(double value, const std::string& format) {
    // A number cell with only its value and format set; every other field keeps its default.
    XlsxCell cell;
    cell.type = XlsxCell::Type::Number;
    cell.number = value;
    cell.number_format = format;
    return cell;
}

// openpyxl decides date cells and converts serials; its own functions are the
// oracle for what a date-formatted cell shows.
TEST(VerifierCellTest, DateAndTimeCellsAsOpenpyxlReadsThem) {
    // A serial number, its number format, and whether the workbook counts dates from 1904.
    struct Case {
        double value;
        std::string format;
        bool date1904;
    };
    // Besides plain dates the cases cover serials around the 1900 leap-day gap, negative and zero
    // serials, times alone, elapsed-time formats in brackets, a locale prefix, quoted text, a
    // colour, a second format section, and a serial beyond the calendar's range.
    const Case cases[] = {
        {45296, "yyyy-mm-dd", false},
        {45296, "mm-dd-yy", false},
        {45296.75, "m/d/yy h:mm", false},
        {45296.999999999, "yyyy-mm-dd", false},
        {61, "d-mmm-yy", false},
        {60, "d-mmm-yy", false},
        {59, "d-mmm-yy", false},
        {1, "yyyy-mm-dd", false},
        {-1, "yyyy-mm-dd", false},
        {0, "yyyy-mm-dd", false},
        {0.5, "h:mm:ss", false},
        {0.75, "h:mm AM/PM", true},
        {0.999999, "h:mm:ss", false},
        {43830, "yyyy-mm-dd", true},
        {0.5, "yyyy-mm-dd", true},
        {1.5, "[h]:mm:ss", false},
        {0.25, "[mm]:ss", false},
        {45296, "[$-409]mmmm d, yyyy;@", false},
        {45296, "\"Day\" 0", false},
        {45296, "[Red]0.00", false},
        {45296, "0.00;[Red]yyyy", false},
        {3e6, "yyyy-mm-dd", false},
    };
    TempDir tmp;
    // When openpyxl calls the format a date format, the script converts the serial with the
    // matching epoch, as a timedelta for elapsed formats, and turns a range error into '#VALUE!'.
    // Datetimes print as ISO dates, times as H:M:S and integral floats as ints.
    std::string script =
        "import sys, datetime\n"
        "from openpyxl.utils.datetime import from_excel, WINDOWS_EPOCH, MAC_EPOCH\n"
        "from openpyxl.styles.numbers import is_date_format, is_timedelta_format\n"
        "for line in sys.stdin.read().splitlines():\n"
        "    value, date1904, fmt = line.split('\\t', 2)\n"
        "    value = float(value)\n"
        "    if is_date_format(fmt):\n"
        "        try:\n"
        "            value = from_excel(value, MAC_EPOCH if date1904 == '1' else WINDOWS_EPOCH,\n"
        "                               timedelta=is_timedelta_format(fmt))\n"
        "        except (OverflowError, ValueError):\n"
        "            value = '#VALUE!'\n"
        "    if isinstance(value, datetime.datetime):\n"
        "        value = value.date().isoformat()\n"
        "    elif isinstance(value, datetime.time):\n"
        "        value = value.strftime('%H:%M:%S')\n"
        "    elif isinstance(value, float) and value.is_integer():\n"
        "        value = int(value)\n"
        "    print(str(value).strip())\n";
    write_file(tmp / "oracle.py", script);
    std::string input;
    // One tab-separated line per case, in case order, so output line i belongs to case i; the
    // format goes last because split('\t', 2) leaves it the rest of the line, tabs included.
    for (const Case& c : cases) input += repr_double(c.value) + "\t" + (c.date1904 ? "1" : "0") + "\t" + c.format + "\n";
    auto oracle = run_command({"/usr/bin/python3", (tmp / "oracle.py").string()}, input);
    ASSERT_EQ(oracle.exit_code, 0) << oracle.err;
    std::vector<std::string> expected = lines_of(oracle.out);
    // The counts must agree before the outputs are indexed by case.
    ASSERT_EQ(expected.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(normalize_cell(number_cell(c.value, c.format), c.date1904), expected[i])
            << c.value << " " << c.format << (c.date1904 ? " (1904)" : "");
    }
    // The 1900 system's phantom leap day: serials 59 and 60 both show 28 February.
    EXPECT_EQ(normalize_cell(number_cell(60, "yyyy-mm-dd"), false), "1900-02-28");
    // Serial 61 is the first day after the gap, and from there on serials and dates line up.
    EXPECT_EQ(normalize_cell(number_cell(61, "yyyy-mm-dd"), false), "1900-03-01");
}

TEST(VerifierCellTest, OtherCells) {
    auto cell = [](XlsxCell::Type type, double number, const std::string& text) {
        XlsxCell c;
        c.type = type;
        c.number = number;
        c.text = text;
        c.number_format = "General";
        return c;
    };
    struct Case {
        XlsxCell cell;
        std::string text;
    };
    // General-format numbers print as the shortest text that reads back to the same double,
    // integers without ".0", so 0.1 + 0.2 shows every digit. Text is only trimmed, booleans print
    // as True and False, and error cells keep their text.
    const Case cases[] = {
        {cell(XlsxCell::Type::Empty, 0, ""), ""},
        {cell(XlsxCell::Type::Number, 100, ""), "100"},
        {cell(XlsxCell::Type::Number, -4.5, ""), "-4.5"},
        {cell(XlsxCell::Type::Number, 12.5, ""), "12.5"},
        {cell(XlsxCell::Type::Number, 1e20, ""), "1e+20"},
        {cell(XlsxCell::Type::Number, 0.1 + 0.2, ""), "0.30000000000000004"},
        {cell(XlsxCell::Type::Text, 0, "  EXAMPLE - coffee \n"), "EXAMPLE - coffee"},
        {cell(XlsxCell::Type::Text, 0, "2024-01-05"), "2024-01-05"},
        {cell(XlsxCell::Type::Bool, 1, ""), "True"},
        {cell(XlsxCell::Type::Bool, 0, ""), "False"},
        {cell(XlsxCell::Type::Error, 0, "#DIV/0!"), "#DIV/0!"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_cell(c.cell, false), c.text);
}

// ---- CSV decoding errors ----

// Python reads a CSV sheet as a text stream, which decodes in chunks of 8192
// bytes; an error's position counts from its chunk.
TEST(VerifierDecodeTest, ErrorsAsPythonDescribesThem) {
    // These lengths put a sequence across the 8192-byte boundary or just past it. At 20000 bytes
    // the 0xff lies in the third chunk, 20000 - 16384 = 3616 bytes in.
    const std::string a8190(8190, 'a'), a8191(8191, 'a'), a8192(8192, 'a');
    const std::vector<std::string> inputs = {
        "post_date,description\n2024-01-01,caf\xc3\xa9\n",
        "\xff",
        "post_date\n\x80",
        "ab\xc0\xaf",
        "ab\xe2\x82",
        "ab\xe2\x82x",
        "ab\xe2x",
        "\xe0\x80\x80",
        "\xed\xa0\x80",
        "\xed\xa0",
        "\xf0\x9f\x98",
        "\xf0\x9f\x98x",
        "\xf0\x8f\x80\x80",
        "\xf4\x90\x80\x80",
        "\xf5\x80",
        "a\xf0",
        a8191 + "\xe2\x82\xac" + "\xff",
        a8191 + "\xe2" + "x",
        a8190 + "\xed\xa0\x80",
        a8192 + "\xe2\x82",
        std::string(20000, 'a') + "\xff",
    };
    TempDir tmp;
    // Opening with newline='' and reading every record makes Python decode the whole file,
    // printing OK or the decoder's message for each path.
    write_file(tmp / "oracle.py",
               "import csv, sys\n"
               "for path in sys.argv[1:]:\n"
               "    try:\n"
               "        with open(path, newline='', encoding='utf-8') as f:\n"
               "            list(csv.reader(f))\n"
               "        print('OK')\n"
               "    except UnicodeDecodeError as e:\n"
               "        print(e)\n");
    // Every input becomes its own file in a single run of the script, which prints one line per
    // path in argv order.
    std::vector<std::string> argv = {"/usr/bin/python3", (tmp / "oracle.py").string()};
    for (size_t i = 0; i < inputs.size(); ++i) {
        auto path = tmp / ("in" + std::to_string(i) + ".csv");
        write_file(path, inputs[i]);
        argv.push_back(path.string());
    }
    auto oracle = run_command(argv);
    ASSERT_EQ(oracle.exit_code, 0) << oracle.err;
    std::vector<std::string> expected = lines_of(oracle.out);
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        // A clean input maps to "OK" so that it matches the oracle's line.
        std::optional<std::string> error = text_stream_decode_error(inputs[i]);
        EXPECT_EQ(error.value_or("OK"), expected[i]) << "input " << i;
    }
}

// ---- answer sheet names ----

TEST(VerifierSheetTest, UnsupportedSuffixIsRefused) {
    struct Case {
        std::string path;
        std::string message;
    };
    // The suffix is the last one of the final path part, with its case kept: ".gz" for
    // "answers.tar.gz", none for a name that starts with its only dot or ends in a dot, and a
    // suffix on a folder does not count.
    const Case cases[] = {
        {"/a/notes.TXT", "Unsupported answer sheet format: '.TXT'. Use .xlsx or .csv."},
        {"/a/answers", "Unsupported answer sheet format: ''. Use .xlsx or .csv."},
        {"/a/.csv", "Unsupported answer sheet format: ''. Use .xlsx or .csv."},
        {"/a/answers.xls", "Unsupported answer sheet format: '.xls'. Use .xlsx or .csv."},
        {"/a/answers.tar.gz", "Unsupported answer sheet format: '.gz'. Use .xlsx or .csv."},
        {"/a/answers.", "Unsupported answer sheet format: ''. Use .xlsx or .csv."},
        {"/a.csv/answers", "Unsupported answer sheet format: ''. Use .xlsx or .csv."},
        // A name in another encoding: the stray byte shows as Python's surrogate escape.
        {"/a/notes.\xe9", "Unsupported answer sheet format: '.\\udce9'. Use .xlsx or .csv."},
    };
    for (const Case& c : cases) {
        try {
            // Each path must be refused by its name alone, before the file is looked for, since
            // none of these files exist.
            load_answer_sheet(c.path);
            ADD_FAILURE() << "expected a refusal for " << c.path;
        } catch (const AnswerSheetError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace tallowmere

// ---- whole verifications, with small plug-ins and PDFs made here ----

namespace tallowmere {
namespace {

// Scores 1.0 on any text holding TINYBANK. Parse turns each "ROW;date;description;amount;balance"
// line into a row, and the BOOM, NOTAMAP and BADROW markers make it raise, return a list, or
// return a non-map row. The first line is exactly what the copied package replaces.
const char* TINY_PARSER = R"(SUFFIX = ""


def detect(full_text: str) -> float:
    return 1.0 if "TINYBANK" in full_text else 0.0


def parse(full_text: str, source_file: str) -> object:
    if "BOOM" in full_text:
        raise ValueError("boom")
    if "NOTAMAP" in full_text:
        return ["not", "a", "map"]
    if "BADROW" in full_text:
        return {"transactions": [{"post_date": "2024-01-02"}, "x"]}
    rows = []
    for line in full_text.splitlines():
        line = line.strip()
        if line.startswith("ROW;"):
            _, date, description, amount, balance = line.split(";")
            rows.append({
                "post_date": date,
                "description": description + SUFFIX,
                "amount": float(amount),
                "balance": float(balance) if balance else None,
                "row_confidence": 0.95,
            })
    return {"statement_start": "2024-01-01", "statement_end": "2024-01-31",
            "account_number": "1234", "transactions": rows}
)";

// Always scores 0, so it never passes its 0.5 threshold; DETECTFAIL makes detect itself raise.
const char* ALPHA_PARSER = R"(def detect(full_text):
    if "DETECTFAIL" in full_text:
        raise RuntimeError("detect failed")
    return 0.0


def parse(full_text, source_file):
    return {}
)";

// Reads "FB;date;description;amount" lines, with the amount left as text, and adds a warning that
// the verifier passes on.
const char* FALLBACK_PARSER = R"(def detect(full_text):
    return 0.0


def parse(full_text, source_file):
    rows = []
    for line in full_text.splitlines():
        line = line.strip()
        if line.startswith("FB;"):
            _, date, description, amount = line.split(";")
            rows.append({"post_date": date, "description": description, "amount": amount})
    return {"transactions": rows, "warnings": ["fallback note"]}
)";

// A minimal YAML manifest; the is_fallback line appears only when asked for.
std::string manifest(const std::string& id, const std::string& threshold, bool fallback = false) {
    return "parser_id: " + id + "\nversion: \"1.0.0\"\nconfidence_threshold: " + threshold + "\n" +
           (fallback ? "is_fallback: true\n" : "");
}

// Statement lines: ROW;date;description;amount;balance for the tiny plug-in,
// FB;date;description;amount for the fallback.
const std::vector<std::string> GOOD_LINES = {
    "TINYBANK STATEMENT",
    "ROW;2024-01-02;Coffee Shop;-4.50;95.50",
    "ROW;2024-01-03;Payment - Thank You;100.00;195.50",
    "ROW;2024-01-05;Grocery Store;-23.10;172.40",
    "ROW;2024-01-09;Hardware Depot;-12.499999;159.90",
    "ROW;2024-01-12;Interest;0.35;",
};

// The five rows of GOOD_LINES written the way a person might: doubled blanks, upper case, "100"
// for 100.00, and -12.50 where the PDF has -12.499999. Normalising must remove every one of these
// differences.
const std::string GOOD_CSV =
    "post_date,description,amount,balance\n"
    "2024-01-02,COFFEE  SHOP,-4.5,95.5\n"
    "2024-01-03,Payment  -  Thank You,100,195.50\n"
    "2024-01-05,Grocery Store,-23.10,172.40\n"
    "2024-01-09,Hardware Depot,-12.50,159.90\n"
    "2024-01-12,Interest,0.35,\n";

class VerifyStatementTest : public ::testing::Test {
protected:
    // Packages are alpha with threshold 0.5, tiny and its copy with 0.9, and zfallback marked as
    // the fallback.
    void SetUp() override {
        registry = (tmp / "registry").string();
        write_file(tmp / "registry" / "alpha" / "manifest.yaml", manifest("alpha", "0.5"));
        write_file(tmp / "registry" / "alpha" / "parser.py", ALPHA_PARSER);
        write_file(tmp / "registry" / "tiny" / "manifest.yaml", manifest("tiny", "0.9"));
        write_file(tmp / "registry" / "tiny" / "parser.py", TINY_PARSER);
        // A second package with the same id: forcing "tiny" uses this later one.
        write_file(tmp / "registry" / "tiny_copy" / "manifest.yaml", manifest("tiny", "0.9"));
        // The first 11 characters are the line SUFFIX = "", so the copy appends " (copy)" to every
        // description and can be told apart from the original.
        write_file(tmp / "registry" / "tiny_copy" / "parser.py",
                   std::string(TINY_PARSER).replace(0, 11, "SUFFIX = \" (copy)\""));
        write_file(tmp / "registry" / "zfallback" / "manifest.yaml", manifest("zfallback", "1.0", true));
        write_file(tmp / "registry" / "zfallback" / "parser.py", FALLBACK_PARSER);
        // An empty registry directory gives the "No parsers found" error rather than "not found".
        std::filesystem::create_directories(tmp / "empty_registry");
        write_file(tmp / "good.csv", GOOD_CSV);
        // Has a .pdf name but plain text inside, so text extraction fails.
        write_file(tmp / "not_a_pdf.pdf", "plain text, not a PDF\n");
    }

    // Draws each statement's lines on one page with reportlab.
    void make_pdfs(const std::vector<std::pair<std::string, std::vector<std::string>>>& statements) {
        // draw() writes one line every 16 points from y = 800 on an A4 page; paths and lines go in
        // through repr_string, so they reach Python as string literals.
        std::string script =
            "import sys\nfrom reportlab.pdfgen import canvas\n"
            "from reportlab.lib.pagesizes import A4\n"
            "def draw(path, lines):\n"
            "    c = canvas.Canvas(path, pagesize=A4)\n"
            "    y = 800\n"
            "    for line in lines:\n"
            "        c.drawString(40, y, line)\n"
            "        y -= 16\n"
            "    c.save()\n";
        for (const auto& [name, lines] : statements) {
            script += "draw(" + repr_string((tmp / name).string()) + ", [";
            for (const std::string& line : lines) script += repr_string(line) + ", ";
            script += "])\n";
        }
        auto result = testing::run_python(script);
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

    // The absolute path of a file in the test's TempDir.
    std::string path(const std::string& name) const { return (tmp / name).string(); }

    // Owns every file the fixture and its tests write, and removes them when the test ends.
    TempDir tmp;
    std::string registry;
};

TEST_F(VerifyStatementTest, SetupErrors) {
    make_pdfs({{"good.pdf", GOOD_LINES},
               {"boom.pdf", {"TINYBANK BOOM"}},
               {"no_rows.pdf", {"TINYBANK", "nothing here"}},
               {"other.pdf", {"OTHER BANK", "FB;2024-01-02;Coffee;-4.50"}}});
    write_file(tmp / "notes.TXT", "x");
    write_file(tmp / "latin1.csv", "post_date,description\n2024-01-02,Caf\xe9\n");
    // The extractor's own message for the non-PDF is captured first, so the expected errors below
    // can contain it exactly.
    std::string extraction_error;
    try {
        extract_pdf_text(path("not_a_pdf.pdf"));
    } catch (const Error& e) {
        extraction_error = e.what();
    }
    ASSERT_FALSE(extraction_error.empty());

    struct Case {
        std::string name;
        std::string pdf;
        std::string answer;
        std::string registry;
        std::optional<std::string> forced;
        std::string error;
        std::optional<std::string> parser_id;
        // Stays 0 in the cases that stop before the answer sheet is read, and is 5, the rows in
        // good.csv, once the sheet has loaded.
        int64_t total_expected;
        std::vector<std::string> warnings;
    };
    const std::string reg = registry;
    const std::string empty_reg = path("empty_registry");
    // The cases also show the order of checks: PDF, then sheet existence, suffix and encoding,
    // then the registry. "unsupported suffix" points at a missing registry yet reports the sheet,
    // and a forced id is reported even when the PDF is missing. In latin1.csv the byte 0xe9 sits
    // at position 36, after the 22-byte header line and the 14 bytes "2024-01-02,Caf".
    const Case cases[] = {
        {"pdf missing", path("missing.pdf"), path("missing.csv"), reg, std::nullopt,
         "PDF not found: " + path("missing.pdf"), std::nullopt, 0, {}},
        {"pdf missing, forced", path("missing.pdf"), path("good.csv"), reg, "tiny",
         "PDF not found: " + path("missing.pdf"), "tiny", 0, {}},
        {"answer sheet missing", path("good.pdf"), path("missing.csv"), reg, std::nullopt,
         "Answer sheet not found: " + path("missing.csv"), std::nullopt, 0, {}},
        {"unsupported suffix", path("good.pdf"), path("notes.TXT"), path("nowhere"), std::nullopt,
         "Unsupported answer sheet format: '.TXT'. Use .xlsx or .csv.", std::nullopt, 0, {}},
        {"csv not utf-8", path("good.pdf"), path("latin1.csv"), reg, std::nullopt,
         "'utf-8' codec can't decode byte 0xe9 in position 36: invalid continuation byte", std::nullopt, 0, {}},
        {"registry missing", path("good.pdf"), path("good.csv"), path("nowhere"), std::nullopt,
         "Registry directory not found: " + path("nowhere"), std::nullopt, 5, {}},
        {"registry empty", path("good.pdf"), path("good.csv"), empty_reg, "tiny",
         "No parsers found in registry: " + empty_reg, "tiny", 5, {}},
        {"forced id not loaded", path("good.pdf"), path("good.csv"), reg, "nope",
         "Parser 'nope' not found in registry.\nAvailable: alpha, tiny, zfallback", "nope", 5, {}},
        {"forced, text extraction fails", path("not_a_pdf.pdf"), path("good.csv"), reg, "tiny",
         "Failed to extract PDF text: " + extraction_error, "tiny", 5, {}},
        {"forced, parse raises", path("boom.pdf"), path("good.csv"), reg, "tiny",
         "Parser 'tiny' raised an error: boom", "tiny", 5, {}},
        {"automatic, text extraction fails", path("not_a_pdf.pdf"), path("good.csv"), reg, std::nullopt,
         extraction_error, std::nullopt, 5, {"Failed to extract PDF text."}},
        {"automatic, chosen parse raises", path("boom.pdf"), path("good.csv"), reg, std::nullopt, "boom", "tiny", 5,
         {"Selected parser tiny raised an error during parse."}},
        {"automatic, chosen gives no rows", path("no_rows.pdf"), path("good.csv"), reg, std::nullopt,
         "No parser matched the PDF.", "tiny", 5, {"Selected parser tiny produced zero rows."}},
        {"automatic, only the fallback read it", path("other.pdf"), path("good.csv"), reg, "",
         "No parser matched the PDF.", "zfallback", 5,
         {"Best parser alpha scored 0.00 below threshold 0.50.", "fallback note"}},
    };
    // Every setup error ends with exit code 2, no actual rows, no matches, empty lists, and both
    // paths echoed exactly as given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VerifyResult result = verify_statement(c.pdf, c.answer, c.registry, c.forced);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.exit_code, 2);
        EXPECT_EQ(result.parser_id, c.parser_id);
        EXPECT_EQ(result.total_expected, c.total_expected);
        EXPECT_EQ(result.total_actual, 0);
        EXPECT_EQ(result.matched, 0);
        EXPECT_EQ(result.warnings, c.warnings);
        EXPECT_EQ(result.pdf_path, c.pdf);
        EXPECT_EQ(result.answer_path, c.answer);
        EXPECT_TRUE(result.mismatched.empty() && result.missing.empty() && result.extra.empty());
    }
}

TEST_F(VerifyStatementTest, BothPathsMatchAGoodStatement) {
    make_pdfs({{"good.pdf", GOOD_LINES}});
    // Automatic selection picks tiny, whose detect score of 1.0 meets its 0.9 threshold, and all
    // five rows match after normalising.
    VerifyResult automatic = verify_statement(path("good.pdf"), path("good.csv"), registry);
    EXPECT_EQ(automatic.error, std::nullopt);
    EXPECT_EQ(automatic.exit_code, 0);
    EXPECT_EQ(automatic.parser_id, "tiny");
    EXPECT_EQ(automatic.total_expected, 5);
    EXPECT_EQ(automatic.total_actual, 5);
    EXPECT_EQ(automatic.matched, 5);
    EXPECT_TRUE(automatic.warnings.empty());

    // Forcing "tiny" runs the later package of that id, which marks its rows.
    VerifyResult forced = verify_statement(path("good.pdf"), path("good.csv"), registry, "tiny");
    // All five rows differ only in their description suffix, so none match and the exit code is 1.
    EXPECT_EQ(forced.exit_code, 1);
    EXPECT_EQ(forced.parser_id, "tiny");
    EXPECT_EQ(forced.matched, 0);
    ASSERT_EQ(forced.mismatched.size(), 5u);
    EXPECT_EQ(forced.mismatched[0].actual, (ComparedRow{"2024-01-02", "coffee shop (copy)", "-4.50", "95.50"}));
    EXPECT_EQ(forced.mismatched[4].expected, (ComparedRow{"2024-01-12", "interest", "0.35", ""}));
}

TEST_F(VerifyStatementTest, ComparisonByPosition) {
    make_pdfs({{"good.pdf", GOOD_LINES},
               {"skipped.pdf", {GOOD_LINES[0], GOOD_LINES[1], GOOD_LINES[3], GOOD_LINES[4], GOOD_LINES[5]}},
               {"longer.pdf", {GOOD_LINES[0], GOOD_LINES[1], GOOD_LINES[2], GOOD_LINES[3], GOOD_LINES[4],
                               GOOD_LINES[5], "ROW;2024-01-31;Fee;-1;"}},
               {"nothing.pdf", {"TINYBANK"}}});
    write_file(tmp / "header_only.csv", "post_date,description,amount,balance\n");
    // The five rows as both the PDF and good.csv normalise to them.
    const ComparedRow row0{"2024-01-02", "coffee shop", "-4.50", "95.50"};
    const ComparedRow row1{"2024-01-03", "payment-thank you", "100.00", "195.50"};
    const ComparedRow row2{"2024-01-05", "grocery store", "-23.10", "172.40"};
    const ComparedRow row3{"2024-01-09", "hardware depot", "-12.50", "159.90"};
    const ComparedRow row4{"2024-01-12", "interest", "0.35", ""};

    // A row missed in the middle shifts every later one.
    VerifyResult skipped = verify_statement(path("skipped.pdf"), path("good.csv"), registry, "");
    EXPECT_EQ(skipped.exit_code, 1);
    EXPECT_EQ(skipped.matched, 1);
    EXPECT_EQ(skipped.total_actual, 4);
    EXPECT_EQ(skipped.mismatched,
              (std::vector<RowMismatch>{{1, row1, row2}, {2, row2, row3}, {3, row3, row4}}));
    // With four rows parsed against five expected, the fifth expected row is reported as missing
    // at position 4.
    EXPECT_EQ(skipped.missing, (std::vector<PositionedRow>{{4, row4}}));
    EXPECT_TRUE(skipped.extra.empty());

    VerifyResult longer = verify_statement(path("longer.pdf"), path("good.csv"), registry);
    EXPECT_EQ(longer.exit_code, 1);
    EXPECT_EQ(longer.matched, 5);
    EXPECT_EQ(longer.total_expected, 5);
    // The seventh ROW line is extra at position 5, and the five before it still match.
    EXPECT_EQ(longer.extra, (std::vector<PositionedRow>{{5, {"2024-01-31", "fee", "-1.00", ""}}}));

    // An empty sheet against a forced parser without transactions: 0 of 0.
    VerifyResult empty = verify_statement(path("nothing.pdf"), path("header_only.csv"), registry, "tiny");
    EXPECT_EQ(empty.error, std::nullopt);
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(empty.matched, 0);
    EXPECT_EQ(empty.total_expected, 0);

    // Against a header-only sheet every parsed row is extra, which fails the run even though no
    // expected row is wrong.
    VerifyResult all_extra = verify_statement(path("good.pdf"), path("header_only.csv"), registry);
    EXPECT_EQ(all_extra.exit_code, 1);
    EXPECT_EQ(all_extra.extra.size(), 5u);
}

TEST_F(VerifyStatementTest, ErrorsThatEndTheCommand) {
    make_pdfs({{"notamap.pdf", {"TINYBANK NOTAMAP"}},
               {"badrow.pdf", {"TINYBANK BADROW"}},
               {"detect.pdf", {"TINYBANK DETECTFAIL"}}});
    // The XLSX is not a zip, and the manifest below gives only parser_id.
    write_file(tmp / "broken.xlsx", "not a zip file");
    write_file(tmp / "broken_registry" / "bad" / "manifest.yaml", "parser_id: bad\n");
    write_file(tmp / "broken_registry" / "bad" / "parser.py", "");
    struct Case {
        std::string name;
        std::string pdf;
        std::string answer;
        std::string registry;
        std::optional<std::string> forced;
        std::string message_start;
    };
    // These end in a thrown Error and not a result with exit code 2. In the automatic path detect
    // raising propagates, unlike a parse error, and the empty start in the workbook case accepts
    // any message.
    const Case cases[] = {
        {"forced result not a map", "notamap.pdf", "good.csv", registry, "tiny",
         "Parser tiny: parse() must return a dict, not list"},
        {"forced transaction not a map", "badrow.pdf", "good.csv", registry, "tiny",
         "Parser tiny: transactions[1] must be a dict, not str"},
        {"detect raises in the automatic path", "detect.pdf", "good.csv", registry, std::nullopt, "detect failed"},
        {"broken registry", "notamap.pdf", "good.csv", path("broken_registry"), std::nullopt,
         "Parser manifest missing fields"},
        {"workbook that does not open", "notamap.pdf", "broken.xlsx", registry, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            verify_statement(path(c.pdf), path(c.answer), c.registry, c.forced);
            ADD_FAILURE() << "expected an error";
        } catch (const Error& e) {
            // Only the start is compared, since the rest can carry details such as the available
            // parsers.
            EXPECT_TRUE(std::string(e.what()).starts_with(c.message_start)) << e.what();
        }
    }
}

// ---- CSV answer sheets ----

TEST_F(VerifyStatementTest, CsvSheetRows) {
    struct Case {
        std::string name;
        std::string content;
        std::vector<ComparedRow> rows;  // after load_answer_sheet
    };
    // CSV headers must match exactly, so "Post_Date" or a byte-order mark in front hides the
    // column. Samples are dropped by the raw cell: only a description that starts with upper-case
    // EXAMPLE goes, not lower case or after a blank. A name given twice takes the later column,
    // and quoted line breaks collapse like any whitespace.
    const Case cases[] = {
        {"columns in any order, others ignored",
         "note,amount,description,post_date,balance\nx,-4.5,Coffee,2024-01-02,1\n",
         {{"2024-01-02", "coffee", "-4.50", "1.00"}}},
        {"exact names only: Post_Date is not post_date", "Post_Date,description\n2024-01-02,Coffee\n",
         {{"", "coffee", "", ""}}},
        {"a byte-order mark hides the first name", "\xef\xbb\xbfpost_date,description\n2024-01-02,Coffee\n",
         {{"", "coffee", "", ""}}},
        {"sample rows dropped, by the text as read",
         "post_date,description\n2024-01-01,EXAMPLE - coffee\n2024-01-02,example - coffee\n"
         "2024-01-03,Sample EXAMPLE\n2024-01-04, EXAMPLE lead\n",
         {{"2024-01-02", "example-coffee", "", ""},
          {"2024-01-03", "sample example", "", ""},
          {"2024-01-04", "example lead", "", ""}}},
        {"blank lines skipped, rows of empty fields kept",
         "post_date,description,amount,balance\n\n2024-01-02,A,1,\n,,,\n",
         {{"2024-01-02", "a", "1.00", ""}, {"", "", "", ""}}},
        {"short and long records", "post_date,description,amount\n2024-01-02\n2024-01-03,B,2,extra,more\n",
         {{"2024-01-02", "", "", ""}, {"2024-01-03", "b", "2.00", ""}}},
        {"quoted fields, doubled quotes, a line break inside",
         "post_date,description,amount\n2024-01-02,\"Joe's \"\"Diner\"\", Inc\",\"1,234.50\"\n"
         "2024-01-03,\"two\nlines\",3\n",
         {{"2024-01-02", "joe's \"diner\",inc", "1,234.50", ""}, {"2024-01-03", "two lines", "3.00", ""}}},
        {"a name given twice: the later column", "amount,post_date,amount\n1,2024-01-02,2\n",
         {{"2024-01-02", "", "2.00", ""}}},
        {"header only", "post_date,description,amount,balance\n", {}},
        {"empty file", "", {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Each case gets its own file name, so no case reads a sheet another wrote.
        std::string file = path("sheet" + std::to_string(i) + ".csv");
        write_file(file, c.content);
        EXPECT_EQ(load_answer_sheet(file), c.rows);
    }
}

TEST_F(VerifyStatementTest, CsvRawRowsKeepCellsAsTheyAre) {
    // Cells keep their blanks, including a quoted amount, and the missing balance column comes
    // back as an empty string.
    write_file(tmp / "raw.csv", "post_date,description,amount\n 2024-01-02 ,  EXAMPLE x ,\" 12.5 \"\n");
    std::vector<RawRow> rows = load_csv(path("raw.csv"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], Value(Value::Map{{"post_date", " 2024-01-02 "},
                                        {"description", "  EXAMPLE x "},
                                        {"amount", " 12.5 "},
                                        {"balance", ""}}));
}

// ---- XLSX answer sheets ----

TEST_F(VerifyStatementTest, XlsxSheetsMadeByOpenpyxl) {
    std::string script =
        "import datetime, sys\nimport openpyxl\n"
        "d = sys.argv[1]\n"
        // A title above the header, date cells, a header in other letter cases,
        // sample and half-empty rows, and a second sheet that is the active one.
        "wb = openpyxl.Workbook()\n"
        "first = wb.active\n"
        "first.title = 'Notes'\n"
        "first.append(['post_date', 'description'])\n"
        "first.append(['2099-01-01', 'not this sheet'])\n"
        "ws = wb.create_sheet('Answers')\n"
        "ws.append(['March statement'])\n"
        "ws.append([])\n"
        "ws.append(['typed by hand'])\n"
        "ws.append(['note', ' Post_Date ', 'DESCRIPTION', ' Amount ', 'balance'])\n"
        "ws.append(['a', datetime.date(2024, 1, 2), 'Coffee  Shop', -4.5, 95.5])\n"
        "ws.append([None, datetime.datetime(2024, 1, 3, 17, 45), 'EXAMPLE - sample', 1, None])\n"
        "ws.append([None, '2024-01-03', '  Payment  -  Thank You ', 100, '195.50'])\n"
        "ws.append([None, None, None, 7, None])\n"
        "ws.append([])\n"
        "ws.append([None, None, 'Only a description', '12.50', None])\n"
        "ws.append([None, datetime.date(2024, 1, 9), None, None, None])\n"
        "ws.append([None, datetime.time(13, 5, 9), 'A time', None, 0])\n"
        "wb.active = 1\n"
        "wb.save(d + '/sheet.xlsx')\n"
        // The 1904 date system.
        "wb = openpyxl.Workbook()\n"
        "wb.epoch = openpyxl.utils.datetime.CALENDAR_MAC_1904\n"
        "ws = wb.active\n"
        "ws.append(['post_date', 'description', 'amount'])\n"
        "ws.append([datetime.date(2024, 1, 2), 'Coffee', 1])\n"
        "ws.append([datetime.date(1904, 1, 2), 'Day two', 2])\n"
        "wb.save(d + '/sheet1904.xlsx')\n"
        // No post_date header at all.
        "wb = openpyxl.Workbook()\n"
        "wb.active.append(['date', 'description'])\n"
        "wb.active.append(['2024-01-02', 'Coffee'])\n"
        "wb.save(d + '/no_header.xlsx')\n";
    write_file(tmp / "make.py", script);
    auto made = run_command({"/usr/bin/python3", path("make.py"), tmp.path().string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;

    // Only the active sheet is read, and the header is found below the title rows, matched trimmed
    // and without regard to case, unlike in CSV. The EXAMPLE row and the row with only an amount
    // are left out, a time cell reads as 13:05:09, and balance 0 gives "0.00".
    EXPECT_EQ(load_answer_sheet(path("sheet.xlsx")),
              (std::vector<ComparedRow>{{"2024-01-02", "coffee shop", "-4.50", "95.50"},
                                        {"2024-01-03", "payment-thank you", "100.00", "195.50"},
                                        {"", "only a description", "12.50", ""},
                                        {"2024-01-09", "", "", ""},
                                        {"13:05:09", "a time", "", "0.00"}}));
    std::vector<RawRow> raw = load_xlsx(path("sheet.xlsx"));
    // Raw rows drop the blank line and the amount-only row but keep the sample, so sample
    // filtering happens in load_answer_sheet. The datetime cell shows only its date and the number
    // 1 reads as "1".
    ASSERT_EQ(raw.size(), 6u);
    EXPECT_EQ(raw[1], Value(Value::Map{{"post_date", "2024-01-03"},
                                       {"description", "EXAMPLE - sample"},
                                       {"amount", "1"},
                                       {"balance", ""}}));
    // Dates are read against the 1904 epoch, so 2 January 1904 comes back as it was written.
    EXPECT_EQ(load_answer_sheet(path("sheet1904.xlsx")),
              (std::vector<ComparedRow>{{"2024-01-02", "coffee", "1.00", ""}, {"1904-01-02", "day two", "2.00", ""}}));
    // A sheet with no post_date header yields no rows at all.
    EXPECT_TRUE(load_answer_sheet(path("no_header.xlsx")).empty());
}

// LibreOffice turns the typed ISO dates of a CSV into date cells with its own
// number format (yyyy\-mm\-dd); the sheet must read as the CSV does.
TEST_F(VerifyStatementTest, XlsxSheetSavedByLibreOffice) {
    write_file(tmp / "lo" / "answers.csv",
               "post_date,description,amount,balance\n"
               "2024-01-02,Coffee Shop,-4.5,95.5\n"
               "2024-01-03,Payment - Thank You,100,195.50\n"
               "2024-01-05,EXAMPLE row,1,\n");
    // soffice gets its own profile directory inside the TempDir, so the conversion neither reads
    // nor changes the user's profile.
    auto converted = run_command({"soffice", "-env:UserInstallation=file://" + path("lo_profile"), "--headless",
                                  "--convert-to", "xlsx", "--outdir", path("lo"), path("lo/answers.csv")});
    ASSERT_EQ(converted.exit_code, 0) << converted.out << converted.err;
    ASSERT_TRUE(std::filesystem::exists(tmp / "lo" / "answers.xlsx")) << converted.out << converted.err;
    // The EXAMPLE row is dropped as in CSV, and the date cells read back as the ISO text they were
    // typed as.
    EXPECT_EQ(load_answer_sheet(path("lo/answers.xlsx")),
              (std::vector<ComparedRow>{{"2024-01-02", "coffee shop", "-4.50", "95.50"},
                                        {"2024-01-03", "payment-thank you", "100.00", "195.50"}}));
}

// ---- the command handler ----

TEST_F(VerifyStatementTest, CommandPrintsTheReportAndReturnsTheExitCode) {
    make_pdfs({{"good.pdf", GOOD_LINES}});
    VerifyArgs args;
    // The report prints just the file name, and the missing-file error below names the path
    // without "sub/..", even though sub does not exist.
    args.pdf = path("sub/../good.pdf");
    args.answer = path("good.csv");
    args.registry = registry;
    std::ostringstream out, err;
    EXPECT_EQ(cmd_verify_statement(args, out, err), 0);
    // Bold heading between two 70-character rules, then the counts with the matched count in
    // green, then a green line for a full match.
    EXPECT_EQ(out.str(), "\x1b[1m" + std::string(70, '=') + "\x1b[0m\n"
                         "\x1b[1m  good.pdf  \u00b7  answer: good.csv  \u00b7  parser: tiny\x1b[0m\n" +
                             std::string(70, '=') + "\n"
                             "  Expected rows : 5\n"
                             "  Parsed rows   : 5\n"
                             "  Matched       : \x1b[92m5\x1b[0m\n"
                             "\n"
                             "\x1b[1m\x1b[92m\u2713  100% ACCURATE \u2014 all 5 rows match.\x1b[0m\n"
                             "\n");
    EXPECT_EQ(err.str(), "");

    args.pdf = path("sub/../missing.pdf");
    std::ostringstream out2, err2;
    // A setup error returns 2 and is printed to the output stream with a red ERROR prefix, leaving
    // the error stream empty.
    EXPECT_EQ(cmd_verify_statement(args, out2, err2), 2);
    EXPECT_EQ(out2.str(), "\x1b[1m\x1b[91mERROR:\x1b[0m PDF not found: " + path("missing.pdf") + "\n");
    EXPECT_EQ(err2.str(), "");
}

}  // namespace
}  // namespace tallowmere
