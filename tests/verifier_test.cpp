#include "verifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "pytext.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::run_command;
using testing::TempDir;
using testing::write_file;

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
    XlsxCell cell;
    cell.type = XlsxCell::Type::Number;
    cell.number = value;
    cell.number_format = format;
    return cell;
}

// openpyxl decides date cells and converts serials; its own functions are the
// oracle for what a date-formatted cell shows.
TEST(VerifierCellTest, DateAndTimeCellsAsOpenpyxlReadsThem) {
    struct Case {
        double value;
        std::string format;
        bool date1904;
    };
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
    for (const Case& c : cases) input += repr_double(c.value) + "\t" + (c.date1904 ? "1" : "0") + "\t" + c.format + "\n";
    auto oracle = run_command({"/usr/bin/python3", (tmp / "oracle.py").string()}, input);
    ASSERT_EQ(oracle.exit_code, 0) << oracle.err;
    std::vector<std::string> expected = lines_of(oracle.out);
    ASSERT_EQ(expected.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(normalize_cell(number_cell(c.value, c.format), c.date1904), expected[i])
            << c.value << " " << c.format << (c.date1904 ? " (1904)" : "");
    }
    // The 1900 system's phantom leap day: serials 59 and 60 both show 28 February.
    EXPECT_EQ(normalize_cell(number_cell(60, "yyyy-mm-dd"), false), "1900-02-28");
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

TEST(VerifierCellTest, DateFormatsAsOpenpyxlDecides) {
    const std::vector<std::string> formats = {
        "General", "0", "0.00", "#,##0.00", "mm-dd-yy", "d-mmm-yy", "h:mm AM/PM", "mm:ss", "[h]:mm:ss", "mmss.0",
        "yyyy-mm-dd", "dd/mm/yyyy hh:mm", "d", "y", "yy", "\"Date\" 0", "\"d\"0", "\\d0", "0\\d", "[Red]0.00",
        "[RED]#", "[H]", "[h]", "[$-409]General", "[$-409]d-mmm", "0;d", "@", "\"unclosed d", "[unclosed d",
        "\"a\"\"b\"d", "0.00E+00", "#,##0_);[Red](#,##0)"};
    TempDir tmp;
    write_file(tmp / "oracle.py",
               "import sys\nfrom openpyxl.styles.numbers import is_date_format\n"
               "for fmt in sys.stdin.read().split('\\n')[:-1]:\n    print(int(is_date_format(fmt)))\n");
    std::string input;
    for (const std::string& f : formats) input += f + "\n";
    auto oracle = run_command({"/usr/bin/python3", (tmp / "oracle.py").string()}, input);
    ASSERT_EQ(oracle.exit_code, 0) << oracle.err;
    std::vector<std::string> expected = lines_of(oracle.out);
    ASSERT_EQ(expected.size(), formats.size());
    for (size_t i = 0; i < formats.size(); ++i)
        EXPECT_EQ(is_date_format(formats[i]) ? "1" : "0", expected[i]) << formats[i];
}

// ---- CSV decoding errors ----

// Python reads a CSV sheet as a text stream, which decodes in chunks of 8192
// bytes; an error's position counts from its chunk.
TEST(VerifierDecodeTest, ErrorsAsPythonDescribesThem) {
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
    write_file(tmp / "oracle.py",
               "import csv, sys\n"
               "for path in sys.argv[1:]:\n"
               "    try:\n"
               "        with open(path, newline='', encoding='utf-8') as f:\n"
               "            list(csv.reader(f))\n"
               "        print('OK')\n"
               "    except UnicodeDecodeError as e:\n"
               "        print(e)\n");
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
        std::optional<std::string> error = utf8_decode_error(inputs[i]);
        EXPECT_EQ(error.value_or("OK"), expected[i]) << "input " << i;
    }
}

// ---- answer sheet names ----

TEST(VerifierSheetTest, Suffix) {
    struct Case {
        std::string path;
        std::string suffix;
    };
    const Case cases[] = {
        {"/a/notes.TXT", ".TXT"}, {"/a/b.tar.gz", ".gz"}, {"/a/.csv", ""},    {"/a/noext", ""},
        {"/a/name.", ""},         {"/a.b/c", ""},         {"x..csv", ".csv"}, {"answers.Xlsx", ".Xlsx"},
    };
    for (const Case& c : cases) EXPECT_EQ(path_suffix(c.path), c.suffix) << c.path;
}

TEST(VerifierSheetTest, UnsupportedSuffixIsRefused) {
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"/a/notes.TXT", "Unsupported answer sheet format: '.TXT'. Use .xlsx or .csv."},
        {"/a/answers", "Unsupported answer sheet format: ''. Use .xlsx or .csv."},
        {"/a/.csv", "Unsupported answer sheet format: ''. Use .xlsx or .csv."},
        {"/a/answers.xls", "Unsupported answer sheet format: '.xls'. Use .xlsx or .csv."},
    };
    for (const Case& c : cases) {
        try {
            load_answer_sheet(c.path);
            ADD_FAILURE() << "expected a refusal for " << c.path;
        } catch (const AnswerSheetError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
}  // namespace tallowmere
