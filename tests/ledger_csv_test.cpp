/*
 * Tests for the CSV ledger adapter. Most of them use Python as the reference: each input is sent
 * to a Python script through run_python on stdin, and the script's output is compared, line by
 * line or as whole files, with what the C++ produces, usually rendered through to_json. The cases
 * cover the record parser, the field-size limit, cent rounding and number text, the bytes the
 * writer emits, round trips through read_csv, ledgers built in batches with CsvLedger, and how
 * writes replace, create or refuse files. edge_rows supplies the awkward rows that several of
 * these tests share.
 */
#include "adapters/ledger_csv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "base/json_writer.h"
#include "adapters/ledger.h"
#include "ledger_test_support.h"
#include "base/pytext.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::read_file;
using testing::rounded;
using testing::run_python;
using testing::error_of;
using testing::sample_row;
using testing::TempDir;
using testing::write_file;

// Turns parsed records into a Value list of lists, so that to_json prints them in the same form
// json.dumps prints csv.reader's output; an empty record list prints as [].
Value records_value(const std::vector<std::vector<std::string>>& records) {
    Value::List list;
    for (const auto& record : records) {
        Value::List fields;
        for (const auto& f : record) fields.emplace_back(f);
        list.emplace_back(std::move(fields));
    }
    return Value(std::move(list));
}

// csv.reader over io.StringIO(text, newline='') is the reference for odd input.
TEST(CsvRecords, MatchPythonCsvReader) {
    // The hand-picked inputs cover each line-ending form, quotes in the middle of a field,
    // unterminated quotes, doubled quotes, blank lines, trailing commas, short and long records,
    // and a byte-order mark, which csv.reader keeps as part of the first field.
    std::vector<std::string> inputs = {
        "",
        "a,b\r\nc,d",
        "a,b\nc,d\n",
        "a,b\rc,d\r",
        "a\"b,c\n",
        "\"ab\"cd,e\n",
        "\"a\"\"b\",c",
        "\n\na\n",
        "\r\n\r\nx\r\n",
        "\r\r\n\n",
        "\"abc",
        "\"",
        "a,\"b",
        "a,\"b\r\nc\"\r\nd",
        "\"a\n\n\"b",
        "\"line\rbreak\",x\r",
        "a\0b,c\n",
        " , \n",
        ",,\n",
        "\"a\" ,b",
        "a,\"\"",
        "\"\"",
        "a,",
        ",",
        "\xEF\xBB\xBFh1,h2\r\n1,2\r\n",
        "caf\xC3\xA9,\"\xE2\x82\xAC,1\"\n",
        "\"x\"\"\"\"y\"\n",
        "a,b,c\n1\n1,2,3,4\n",
    };
    // And random texts over the characters that matter.
    const std::vector<std::string> alphabet = {"a", ",", "\"", "\r", "\n", " ", "\xC3\xA9", "\r\n"};
    // A fixed seed makes the random inputs, and any failure among them, the same on every run.
    // Each text has 0 to 11 pieces, and "\r\n" counts as one piece, so CRLF pairs turn up more
    // often than a separate \r followed by \n would.
    std::mt19937 rng(7);
    for (int n = 0; n < 300; ++n) {
        std::string text;
        for (int k = static_cast<int>(rng() % 12); k > 0; --k) text += alphabet[rng() % alphabet.size()];
        inputs.push_back(text);
    }
    std::string input;
    // Each input is sent as a Python literal on a single line, so that newlines and quotes inside
    // it survive line-based stdin; ast.literal_eval on the Python side rebuilds the exact text.
    for (const auto& text : inputs) input += repr_string(text) + "\n";
    auto py = run_python(
        "import sys, ast, csv, io, json\n"
        "for line in sys.stdin:\n"
        "    text = ast.literal_eval(line)\n"
        "    print(json.dumps(list(csv.reader(io.StringIO(text, newline='')))))\n",
        input);
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::vector<std::string> expected;
    std::istringstream lines(py.out);
    for (std::string line; std::getline(lines, line);) expected.push_back(line);
    // Checking the count first catches a Python failure part-way through, which would otherwise
    // shift every later comparison by one line.
    ASSERT_EQ(expected.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(to_json(records_value(parse_csv_records(inputs[i]))), expected[i]) << repr_string(inputs[i]);
    }
}

// The limit is counted in characters, not bytes. The "two-byte characters at the limit" case holds
// CSV_FIELD_LIMIT copies of a two-byte character, twice the limit in bytes, and still passes. The
// last case shows that newlines inside quotes do not reset the count.
TEST(CsvRecords, FieldLimitCountsCharactersNotBytes) {
    const std::string limit_message = "field larger than field limit (131072)";
    struct Case {
        std::string name;
        std::string text;
        bool fails;
    };
    std::string e_acute = "\xC3\xA9";
    std::string at_limit_wide;
    for (size_t i = 0; i < CSV_FIELD_LIMIT; ++i) at_limit_wide += e_acute;
    const std::vector<Case> cases = {
        {"unquoted at the limit", std::string(CSV_FIELD_LIMIT, 'x') + "\n", false},
        {"unquoted one over", std::string(CSV_FIELD_LIMIT + 1, 'x') + "\n", true},
        {"two-byte characters at the limit", "\"" + at_limit_wide + "\"", false},
        {"two-byte characters one over", "\"" + at_limit_wide + "x\"", true},
        {"quoted over the limit across lines", "\"" + std::string(CSV_FIELD_LIMIT, '\n') + "x\"", true},
    };
    for (const auto& c : cases) {
        // error_of gives "(no error)" when the call does not throw, as the expected values here
        // assume.
        std::string got = error_of([&] { parse_csv_records(c.text); });
        EXPECT_EQ(got, c.fails ? limit_message : "(no error)") << c.name;
    }
}

// The fast paths agree with the reference conversions (themselves checked
// against Python) on edge values and on many random ones.
TEST(LedgerNumbers, FastRoundingAndFormattingAgreeWithReference) {
    // The edge values include 2.675, which is stored just below the tie and so rounds to 2.67;
    // exact binary ties such as 0.125 and 0.375, which round half to even (0.12 and 0.38); -0.004,
    // which must round to -0.0; the smallest subnormal; and values large enough that cents no
    // longer fit in the mantissa.
    std::vector<double> values = {0.0,   -0.0,   2.675, 0.125,  0.375, -0.004, 0.005,  -0.005, 0.015,
                                  1e16,  -1e16,  9e13,  8.9e13, 1.005, 1e-5,   12.0,   -45.5,  0.1 + 0.2,
                                  1e300, 5e-324, 123456789.125,  -3.14159, 0.8, 1e15 + 0.5};
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> wide(-1e7, 1e7);
    std::uniform_int_distribution<int64_t> cents(-1'000'000'000, 1'000'000'000);
    for (int i = 0; i < 20000; ++i) {
        values.push_back(wide(rng));
        // Integers divided by 1000 give values such as 1.005 that look like ties but are mostly
        // not exact in binary, so the rounding has to follow the stored value rather than its
        // decimal text.
        values.push_back(static_cast<double>(cents(rng)) / 1000.0);  // many exact-looking ties
    }
    for (double d : values) {
        double fast = round_to_cents(d);
        double reference = round2(d);
        // The sign bit is compared as well, because -0.0 == 0.0 is true and a lost negative zero
        // would otherwise pass.
        ASSERT_TRUE(fast == reference && std::signbit(fast) == std::signbit(reference)) << repr_double(d);
        std::string text;
        append_ledger_number(text, d);
        // The printed form must equal Python's shortest round-trip repr, both for the raw input
        // and for the rounded value.
        ASSERT_EQ(text, repr_double(d));
        text.clear();
        append_ledger_number(text, fast);
        ASSERT_EQ(text, repr_double(reference)) << repr_double(d);
    }
}

// The header row: the columns in the order they are written, ended with CRLF, which is
// csv.writer's default line terminator.
const std::string HEADER =
    "statement_start,statement_end,account_number,account_last4,post_date,description,amount,balance,direction,"
    "source_file,parser_id,parser_version,account_type,row_confidence,review_flag,review_reason,category,note\r\n";

// With no rows the file is exactly the header, and reading it back gives no rows.
TEST(CsvLedger, WritesHeaderOnlyForNoRows) {
    TempDir dir;
    write_csv({}, (dir / "out.csv").string());
    EXPECT_EQ(read_file(dir / "out.csv"), HEADER);
    EXPECT_TRUE(read_csv((dir / "out.csv").string()).empty());
}

TEST(CsvLedger, WritesNumbersAndTextsInLedgerForm) {
    struct Case {
        std::string description;
        double amount;
        std::optional<double> balance;
        double confidence;
        std::string expected_fields;  // description through row_confidence, as written
    };
    // Worked values: 2.675 is written as 2.67; balance 0.125 as 0.12; confidence 0.375 as 0.38;
    // 0.1+0.2 as 0.3; a missing balance as an empty field; -0.004 as -0.0; 1e16 as Python's 1e+16;
    // 123456789.125 as 123456789.12. Confidence is rounded too: -3.14159 becomes -3.14. Texts
    // holding a comma, quote, CR or LF are quoted; blanks stay unquoted.
    const std::vector<Case> cases = {
        {"Plain", 12, 0, 0.8, "Plain,12.0,0.0,credit,statement_jan.pdf,acme_checking,1.2.0,checking,0.8"},
        {"Ties", 2.675, 0.125, 0.375, "Ties,2.67,0.12,credit,statement_jan.pdf,acme_checking,1.2.0,checking,0.38"},
        {"Sum", 0.1 + 0.2, std::nullopt, 1, "Sum,0.3,,credit,statement_jan.pdf,acme_checking,1.2.0,checking,1.0"},
        {"Negative zero", -0.004, -45.5, -3.14159,
         "Negative zero,-0.0,-45.5,debit,statement_jan.pdf,acme_checking,1.2.0,checking,-3.14"},
        {"Huge", 1e16, 123456789.125, 0,
         "Huge,1e+16,123456789.12,credit,statement_jan.pdf,acme_checking,1.2.0,checking,0.0"},
        {"Comma, inside", 1, 1, 1, "\"Comma, inside\",1.0,1.0,credit,statement_jan.pdf,acme_checking,1.2.0,checking,1.0"},
        {"Say \"hi\"", 1, 1, 1,
         "\"Say \"\"hi\"\"\",1.0,1.0,credit,statement_jan.pdf,acme_checking,1.2.0,checking,1.0"},
        {"Line\nbreak", 1, 1, 1, "\"Line\nbreak\",1.0,1.0,credit,statement_jan.pdf,acme_checking,1.2.0,checking,1.0"},
        {"Carriage\rreturn", 1, 1, 1,
         "\"Carriage\rreturn\",1.0,1.0,credit,statement_jan.pdf,acme_checking,1.2.0,checking,1.0"},
        {"  blanks kept  ", 1, 1, 1, "  blanks kept  ,1.0,1.0,credit,statement_jan.pdf,acme_checking,1.2.0,checking,1.0"},
        {"", 1, 1, 1, ",1.0,1.0,credit,statement_jan.pdf,acme_checking,1.2.0,checking,1.0"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto row = sample_row(c.description, c.amount, c.balance, c.confidence);
        // The direction is set from the amount's sign so that the expected line can name it.
        // Review flag "no", an empty reason and the empty category and note make the ",no,,,"
        // tail.
        row.direction = c.amount >= 0 ? "credit" : "debit";
        row.review_flag = "no";
        row.review_reason = "";
        write_csv({row}, (dir / "out.csv").string());
        std::string expected =
            HEADER + "2024-01-01,2024-01-31,000123456789,6789,2024-01-05," + c.expected_fields + ",no,,,\r\n";
        EXPECT_EQ(read_file(dir / "out.csv"), expected) << c.description;
    }
}

// A field is quoted exactly when it holds one of the four specials, wherever
// that byte stands; bytes near them in value or bit pattern never count.
TEST(CsvLedger, QuotesFieldsWithSpecialsAtAnyPosition) {
    // The four bytes that force quoting are compared with bytes that must not force it:
    // punctuation, whitespace controls, a NUL (appended separately because a string literal would
    // stop at it), and high bytes.
    const std::string specials = ",\"\r\n";
    const std::string others = std::string("+-!#\t\x0b\x0c ", 8) + std::string(1, '\0') + "\xac\xa2\x8a\x8d\xff";
    // Python's csv.writer (minimal quoting, quotes doubled), written the obvious way.
    auto expected_field = [&](const std::string& field) {
        if (field.find_first_of(specials) == std::string::npos) return field;
        std::string out = "\"";
        for (char c : field) {
            if (c == '"') out += '"';
            out += c;
        }
        return out + "\"";
    };
    // The fillers include a space and a high byte, so the scan also meets runs that are not plain
    // letters. Sizes from 0 to 40 put each candidate byte at every position of short fields and of
    // fields several words long.
    for (char filler : {'a', ' ', '\xac'}) {
        for (size_t size = 0; size <= 40; ++size) {
            // The first field is the unchanged filler run (empty at size 0). After it comes one
            // field for each pair of position and candidate byte, so a single record holds every
            // case for that size.
            std::vector<std::string> fields = {std::string(size, filler)};
            for (size_t at = 0; at < size; ++at) {
                for (char c : specials + others) {
                    fields.push_back(std::string(size, filler));
                    fields.back()[at] = c;
                }
            }
            std::string written, expected;
            append_csv_record(written, std::vector<std::string_view>(fields.begin(), fields.end()));
            for (size_t i = 0; i < fields.size(); ++i) {
                if (i) expected += ',';
                expected += expected_field(fields[i]);
            }
            EXPECT_EQ(written, expected + "\r\n") << "filler " << int(filler) << ", size " << size;
        }
    }
}

// One row for each awkward case the writer and reader must carry: a quote with a comma, CR and LF
// inside a text, padding, negative zero, a huge amount, a missing balance, multi-byte UTF-8, an
// emptied account type, a default-constructed row, and an all-quotes row.
std::vector<CanonicalTransaction> edge_rows() {
    std::vector<CanonicalTransaction> rows;
    rows.push_back(sample_row("Coffee, \"large\"", -4.5, 995.5));
    rows.push_back(sample_row("Multi\r\nline\ndescription", 2.675, std::nullopt, 0.5));
    rows.push_back(sample_row("  padded  ", 0.1 + 0.2, 0.0, 0.125));
    rows.push_back(sample_row("Negative zero", -0.004, -0.0, 0.0));
    rows.push_back(sample_row("Huge", 1e16, -123456789.125, 1.0));
    auto odd = sample_row("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", 1, 1);
    odd.category = "Food & Drink";
    odd.note = "note with \"quotes\", commas";
    odd.account_type = "";
    odd.review_reason = " ";
    rows.push_back(odd);
    // A default-constructed row: every text is empty and the numbers keep their defaults.
    auto empty = CanonicalTransaction{};
    rows.push_back(empty);
    // Every text a run of quotes: the longest record a row can make.
    auto quotes = sample_row(std::string(200, '"'), 1, 1);
    // Each listed text becomes five quotes longer than before, so an empty field turns into five
    // quotes. Every quote doubles when written, so the 200-quote description alone takes 402
    // bytes.
    for (std::string* text : {&quotes.statement_start, &quotes.source_file, &quotes.note, &quotes.review_reason})
        *text = std::string(text->size() + 5, '"');
    rows.push_back(quotes);
    return rows;
}

TEST(CsvLedger, RoundTripKeepsRecordsWithNumbersRounded) {
    TempDir dir;
    auto rows = edge_rows();
    write_csv(rows, (dir / "ledger.csv").string());
    auto back = read_csv((dir / "ledger.csv").string());
    ASSERT_EQ(back.size(), rows.size());
    // The expected row is rounded() of the original, since the written numbers are rounded to
    // cents; to_map in the message shows the whole row when a comparison fails.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(back[i], rounded(rows[i])) << to_json(to_map(back[i]));
    // Row 3 checks that the sign of -0.0 survives writing and reading.
    EXPECT_TRUE(std::signbit(back[3].amount));
    ASSERT_TRUE(back[3].balance.has_value());
    EXPECT_TRUE(std::signbit(*back[3].balance));
    // Row 1's missing balance comes back missing, while row 2's 0.0 balance comes back present: an
    // empty field and "0.0" are kept apart.
    EXPECT_FALSE(back[1].balance.has_value());
    EXPECT_TRUE(back[2].balance.has_value());
}

// Python's csv module reads our file to the same fields we meant to write.
TEST(CsvLedger, PythonCsvModuleReadsWhatWeWrite) {
    TempDir dir;
    auto rows = edge_rows();
    write_csv(rows, (dir / "ledger.csv").string());
    // The first expected record is the header, followed by each row's cells in column order.
    std::vector<std::vector<std::string>> expected = {CSV_FIELDS};
    for (const auto& row : rows) {
        std::vector<std::string> fields;
        for (size_t column = 0; column < LEDGER_COLUMN_COUNT; ++column) {
            LedgerCell cell = ledger_cell(row, column);
            std::string text(cell.text);
            // Number cells are given their repr_double text, which is the form the writer is
            // expected to use for them.
            if (cell.kind == LedgerCell::Kind::Number) text = repr_double(cell.number);
            fields.push_back(text);
        }
        expected.push_back(fields);
    }
    // The script takes its path from argv when one is given and otherwise from the first line of
    // stdin, which is how the path is passed here.
    auto py = run_python(
        "import csv, json, sys\n"
        "with open(sys.argv[1] if len(sys.argv) > 1 else sys.stdin.readline().strip(), newline='', "
        "encoding='utf-8') as f:\n"
        "    print(json.dumps(list(csv.reader(f))))\n",
        (dir / "ledger.csv").string() + "\n");
    ASSERT_EQ(py.exit_code, 0) << py.err;
    EXPECT_EQ(py.out, to_json(records_value(expected)) + "\n");
}

// Python's csv.writer given the row values writes the very same bytes.
TEST(CsvLedger, BytesMatchPythonCsvWriter) {
    TempDir dir;
    auto rows = edge_rows();
    // An extra row adds a twelve-digit amount with a fraction, a tiny negative balance and a
    // confidence of 1e300.
    rows.push_back(sample_row("Huge and tiny", 123456789012.345, -1e-9, 1e300));
    write_csv(rows, (dir / "ours.csv").string());
    Value::List values;
    for (const auto& row : rows) values.push_back(row_to_dict(row));
    // Python writes the first dict's keys as the header, so row_to_dict has to give its keys in
    // column order for the bytes to match.
    auto py = run_python(
        "import csv, json, sys\n"
        "target = sys.stdin.readline().strip()\n"
        "rows = json.loads(sys.stdin.read())\n"
        "with open(target, 'w', newline='', encoding='utf-8') as f:\n"
        "    writer = csv.writer(f)\n"
        "    writer.writerow(rows[0].keys() if rows else [])\n"
        "    for row in rows:\n"
        "        writer.writerow(row.values())\n",
        (dir / "python.csv").string() + "\n" + to_json(Value(values)));
    ASSERT_EQ(py.exit_code, 0) << py.err;
    EXPECT_EQ(read_file(dir / "ours.csv"), read_file(dir / "python.csv"));
}

// A ledger built a batch at a time (empty batches too, and enough rows that
// most of them leave memory before the end) is the ledger write_csv writes,
// byte for byte, and replaces an older file the same way, as often as asked.
TEST(CsvLedger, BuiltInBatchesMatchesOneWrite) {
    TempDir dir;
    auto rows = edge_rows();
    ASSERT_GE(rows.size(), 3u);
    // Empty batches sit before and between real ones; the large batch and a final one-row batch
    // follow.
    std::vector<std::vector<CanonicalTransaction>> batches = {
        {}, {rows.begin(), rows.begin() + 1}, {}, {rows.begin() + 1, rows.end()}};
    std::vector<CanonicalTransaction> many;
    while (many.size() < 20000) many.insert(many.end(), rows.begin(), rows.end());
    batches.push_back(many);
    batches.push_back({rows.front()});
    std::vector<CanonicalTransaction> all;
    for (const auto& batch : batches) all.insert(all.end(), batch.begin(), batch.end());
    write_csv(all, (dir / "whole.csv").string());
    const std::string whole = read_file(dir / "whole.csv");
    // More than 1 MiB (1048576 bytes), so that most rows have already left memory by the time the
    // ledger is written.
    ASSERT_GT(whole.size(), size_t{1} << 20);

    CsvLedger ledger;
    // A fresh ledger already holds a prefix of the finished file, which is the header.
    EXPECT_EQ(ledger.bytes(), whole.substr(0, ledger.bytes().size()));
    for (const auto& batch : batches) ledger.append(batch);
    // The target is filled in advance so that write has to replace an existing file, not just
    // create one.
    write_file(dir / "batched.csv", "an older ledger");
    ledger.write((dir / "batched.csv").string());
    EXPECT_EQ(read_file(dir / "batched.csv"), whole);
    // A second write to another path gives the same bytes, and bytes() stays whole afterwards.
    ledger.write((dir / "again.csv").string());
    EXPECT_EQ(read_file(dir / "again.csv"), whole);
    EXPECT_EQ(ledger.bytes(), whole);
}

// A ledger told where it goes keeps its records in that directory without a
// name there: while it is built (or after a run abandoned part-way) the
// directory shows nothing, and committed it is write_csv's file, replacing an
// older one with the older one's permissions. Without a directory to spool in
// it is built in memory and committed all the same.
TEST(CsvLedger, CommittedBesideItsDirectoryLeavesOnlyTheLedger) {
    TempDir dir;
    auto rows = edge_rows();
    std::vector<CanonicalTransaction> many;
    while (many.size() < 20000) many.insert(many.end(), rows.begin(), rows.end());
    write_csv(many, (dir / "whole.csv").string());
    const std::string whole = read_file(dir / "whole.csv");
    ASSERT_GT(whole.size(), size_t{1} << 20);
    std::filesystem::create_directory(dir / "out");
    // Lists the names in the output directory, so the test can show that the spooled records never
    // appear under a name.
    auto entries = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "out"))
            names.insert(entry.path().filename().string());
        return names;
    };

    {
        CsvLedger abandoned((dir / "out" / "ledger.csv").string());
        abandoned.append(many);
    }
    EXPECT_TRUE(entries().empty());

    write_file(dir / "out" / "ledger.csv", "an older ledger");
    ::chmod((dir / "out" / "ledger.csv").c_str(), 0640);
    CsvLedger ledger((dir / "out" / "ledger.csv").string());
    ledger.append(many);
    // While the ledger is being built, only the older file's name is visible in the directory.
    EXPECT_EQ(entries(), std::set<std::string>{"ledger.csv"});
    ledger.commit((dir / "out" / "ledger.csv").string());
    EXPECT_EQ(read_file(dir / "out" / "ledger.csv"), whole);
    EXPECT_EQ(entries(), std::set<std::string>{"ledger.csv"});
    struct stat st;
    ASSERT_EQ(::stat((dir / "out" / "ledger.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // After commit the ledger takes no more rows and throws std::logic_error.
    EXPECT_THROW(ledger.append(many), std::logic_error);

    // Committed somewhere else than announced, and into a directory made then.
    CsvLedger elsewhere((dir / "missing" / "ledger.csv").string());
    elsewhere.append(many);
    elsewhere.commit((dir / "out" / "other.csv").string());
    EXPECT_EQ(read_file(dir / "out" / "other.csv"), whole);
    CsvLedger created((dir / "missing" / "ledger.csv").string());
    created.append(many);
    // The commit creates the missing directory.
    created.commit((dir / "missing" / "ledger.csv").string());
    EXPECT_EQ(read_file(dir / "missing" / "ledger.csv"), whole);
}

// Builds an expected row from named texts plus numbers. An unknown name throws, so a misspelt
// field cannot pass silently as empty. The defaults (amount 0.0, no balance, confidence 0.0) are
// what read_csv gives when a column is absent.
CanonicalTransaction expect_row(const std::vector<std::pair<std::string, std::string>>& texts,
                                double amount = 0.0, std::optional<double> balance = std::nullopt,
                                double confidence = 0.0) {
    CanonicalTransaction row;
    for (const auto& [name, value] : texts) {
        if (name == "description") row.description = value;
        else if (name == "post_date") row.post_date = value;
        else if (name == "statement_start") row.statement_start = value;
        else if (name == "direction") row.direction = value;
        else if (name == "note") row.note = value;
        else throw std::runtime_error("expect_row: unknown field " + name);
    }
    row.amount = amount;
    row.balance = balance;
    row.row_confidence = confidence;
    return row;
}

TEST(CsvLedger, ReadsHandMadeLedgers) {
    struct Case {
        std::string name;
        std::string content;
        std::vector<CanonicalTransaction> expected;
    };
    // Worked values: "+5" reads as 5, ".5" as 0.5, "1E-1" as 0.1, " 1_000 " as 1000, and 2.675
    // stays unrounded on read. For the header "amount,description,amount", the row "1,Tea,2" gives
    // amount 2, while the short row "3,Cake" gives 0 because the rightmost amount column is
    // missing. A blank first line is the header, which names no known column, so every row is
    // default.
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"header only", "description,amount\r\n", {}},
        {"header names trimmed and lower-cased", " Amount ,DESCRIPTION,Post Date\n7,Coffee,2024-01-05\n",
         {expect_row({{"description", "Coffee"}}, 7)}},
        {"numbers in other notations", "amount,balance,row_confidence\n+5,.5,1E-1\n 1_000 ,-inf,2.675\n",
         {expect_row({}, 5, 0.5, 0.1), expect_row({}, 1000, -INFINITY, 2.675)}},
        {"only description and amount", "description,amount\nTea,-2.5\n", {expect_row({{"description", "Tea"}}, -2.5)}},
        {"short and long records", "description,amount,note\nShort\nLong,1,n,extra,more\n",
         {expect_row({{"description", "Short"}}), expect_row({{"description", "Long"}, {"note", "n"}}, 1)}},
        {"commas, blanks and empty lines", "description,amount\n,,\n\n   \r\n",
         {expect_row({}), expect_row({{"description", "   "}})}},
        {"leading empty line gives an empty header", "\ndescription,amount\nTea,1\n", {expect_row({}), expect_row({})}},
        {"byte-order mark skipped", "\xEF\xBB\xBF" "description,amount\nTea,1\n", {expect_row({{"description", "Tea"}}, 1)}},
        {"rightmost duplicate wins", "amount,description,amount\n1,Tea,2\n3,Cake\n",
         {expect_row({{"description", "Tea"}}, 2), expect_row({{"description", "Cake"}}, 0)}},
        {"later header text naming the same column wins", "Amount,description,amount \n1,Tea,2\n",
         {expect_row({{"description", "Tea"}}, 2)}},
        {"texts kept as they stand", "direction,amount,description\n credit ,-1,\" x \"\n",
         {expect_row({{"direction", " credit "}, {"description", " x "}}, -1)}},
        {"quoted multi-line field", "description,amount\r\n\"a\r\nb\",1\r\n", {expect_row({{"description", "a\r\nb"}}, 1)}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "in.csv", c.content);
        auto rows = read_csv((dir / "in.csv").string());
        ASSERT_EQ(rows.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < rows.size(); ++i) {
            // Rows are compared through to_json of to_map, so a failure prints the whole row and
            // infinities and signed zeros compare by their text.
            EXPECT_EQ(to_json(to_map(rows[i])), to_json(to_map(c.expected[i]))) << c.name << " row " << i;
        }
    }
}

TEST(CsvLedger, BadInputFailsTheWholeRead) {
    struct Case {
        std::string name;
        std::string content;
        std::string message;
    };
    // The messages follow Python's float() and UTF-8 decoder wording. The balance field " 12,50 "
    // is reported as '12,50', without its blanks. Position 15 for the invalid byte is the length
    // of "description\nok\n" (11 + 1 + 2 + 1).
    const std::vector<Case> cases = {
        {"currency sign", "description,amount\nok,1\nbad,$12.50\n", "could not convert string to float: '$12.50'"},
        {"thousands separator", "amount\n\"1,234.56\"\n", "could not convert string to float: '1,234.56'"},
        {"decimal comma in balance", "balance\n\" 12,50 \"\n", "could not convert string to float: '12,50'"},
        {"parentheses in confidence", "row_confidence\n(1)\n", "could not convert string to float: '(1)'"},
        {"invalid UTF-8", "description\nok\n\xFF\n",
         "'utf-8' codec can't decode byte 0xff in position 15: invalid start byte"},
        {"field over the limit", "description\n" + std::string(CSV_FIELD_LIMIT + 1, 'x') + "\n",
         "field larger than field limit (131072)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "in.csv", c.content);
        EXPECT_EQ(error_of([&] { read_csv((dir / "in.csv").string()); }), c.message) << c.name;
    }
    TempDir dir;
    std::string missing = (dir / "missing.csv").string();
    // A missing file gives errno 2 in Python's OSError form, quoting the path.
    EXPECT_EQ(error_of([&] { read_csv(missing); }), "[Errno 2] No such file or directory: '" + missing + "'");
}

// Python decodes a ledger file 8192 bytes at a time after taking off its
// byte-order mark, and an error's position counts from the start of the bytes
// that one step decodes; the messages are checked against Python reading the
// same files.
TEST(CsvLedger, Utf8ErrorsArePlacedAsPythonReadsTheFile) {
    // "description" plus these 9000 newlines is 9011 bytes, so the 0xFF that follows lies in the
    // second 8192-byte chunk, and its position is counted from that chunk's start.
    const std::string lines(9000, '\n');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"after a byte-order mark", "\xEF\xBB\xBF" "description\n\xFF\n"},
        {"cut short at the end", "description\ncaf\xC3"},
        {"cut short after a byte-order mark", "\xEF\xBB\xBF\xE2\x82"},
        {"in the second chunk", "description" + lines + "\xFF"},
        {"across a chunk boundary", std::string(8191, 'a') + "\xE2\x82\xAC\xFF"},
        {"sequence split by a chunk boundary", std::string(8191, 'a') + "\xE2\x41"},
        {"surrogate cut at the end", "description\n\xED\xA0"},
        {"surrogate inside the text", "description\n\xED\xA0\x80\n"},
    };
    TempDir dir;
    std::string paths;
    for (size_t i = 0; i < cases.size(); ++i) {
        write_file(dir / (std::to_string(i) + ".csv"), cases[i].second);
        paths += (dir / (std::to_string(i) + ".csv")).string() + "\n";
    }
    auto py = run_python(
        "import csv, sys\n"
        "for path in sys.stdin.read().split():\n"
        "    try:\n"
        "        with open(path, newline='', encoding='utf-8-sig') as f:\n"
        "            list(csv.reader(f))\n"
        "        print('valid')\n"
        "    except UnicodeDecodeError as e:\n"
        "        print(e)\n",
        paths);
    ASSERT_EQ(py.exit_code, 0) << py.err;
    std::istringstream expected(py.out);
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string message;
        std::getline(expected, message);
        // Python must report an error for each file; "valid" would mean the case tests nothing.
        EXPECT_NE(message, "valid") << cases[i].first;
        EXPECT_EQ(error_of([&] { read_csv((dir / (std::to_string(i) + ".csv")).string()); }), message)
            << cases[i].first;
    }
}

// Writes replace the file as a whole: parents are made, failures leave the old
// file as it was, permissions and links are kept.
TEST(AtomicWrites, CreateParentsAndReplaceWholeFiles) {
    TempDir dir;
    auto nested = dir / "a" / "b" / "ledger.csv";
    write_csv({sample_row("x", 1, 1)}, nested.string());
    // The missing parents a/b are created.
    EXPECT_EQ(read_csv(nested.string()).size(), 1u);

    write_file(dir / "plain_file", "not a directory");
    std::string under_file = (dir / "plain_file" / "sub" / "x.csv").string();
    // Errno 20 names the first path component that is not a directory (plain_file/sub), not the
    // full target.
    EXPECT_EQ(error_of([&] { write_csv({}, under_file); }),
              "[Errno 20] Not a directory: '" + (dir / "plain_file" / "sub").string() + "'");

    std::filesystem::create_directory(dir / "taken.csv");
    // A directory already standing at the target path is refused with errno 21 and the full path.
    EXPECT_EQ(error_of([&] { write_csv({}, (dir / "taken.csv").string()); }),
              "[Errno 21] Is a directory: '" + (dir / "taken.csv").string() + "'");

    write_file(dir / "kept.csv", "old");
    ::chmod((dir / "kept.csv").c_str(), 0640);
    write_csv({}, (dir / "kept.csv").string());
    struct stat st;
    ASSERT_EQ(::stat((dir / "kept.csv").c_str(), &st), 0);
    // Replacing the file keeps its mode of 0640.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(read_file(dir / "kept.csv"), HEADER);

    write_file(dir / "real.csv", "old");
    std::filesystem::create_symlink("real.csv", dir / "link.csv");
    write_csv({}, (dir / "link.csv").string());
    // Writing through a symlink keeps the link and replaces the file it points to.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.csv"));
    EXPECT_EQ(read_file(dir / "real.csv"), HEADER);

    // A FIFO cannot be replaced: it is written in place.
    ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
    std::string piped;
    // The reader has to open the FIFO at the same time, or opening it for writing would block
    // forever.
    std::thread reader([&] { piped = read_file(dir / "pipe.csv"); });
    write_csv({}, (dir / "pipe.csv").string());
    reader.join();
    EXPECT_EQ(piped, HEADER);
    EXPECT_EQ(std::filesystem::status(dir / "pipe.csv").type(), std::filesystem::file_type::fifo);

    // Nothing but the files named above is left in the directory.
    std::set<std::string> names;
    // No temporary files are left behind by the successful or failed writes above.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.insert(entry.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"a", "plain_file", "taken.csv", "kept.csv", "real.csv", "link.csv",
                                            "pipe.csv"}));
}

// A writable ledger in a directory where no new name can be made (no write
// access, or marked immutable) is still written, in place; a new file there
// fails with the system's reason.
TEST(AtomicWrites, DirectoryThatTakesNoNewNamesIsWrittenInPlace) {
    TempDir dir;
    std::filesystem::create_directory(dir / "closed");
    write_file(dir / "closed" / "ledger.csv", "old");
    write_file(dir / "closed" / "batched.csv", "old");
    // Mode bits do not stop root, so when run as root the directory is made immutable with chattr
    // instead.
    const bool root = ::geteuid() == 0;
    auto run = [](const std::vector<std::string>& argv) { return testing::run_command(argv).exit_code == 0; };
    if (root ? !run({"chattr", "+i", (dir / "closed").string()}) : ::chmod((dir / "closed").c_str(), 0555) != 0)
        GTEST_SKIP() << "cannot close the directory here";
    // Reopens the directory when the test ends, even on a failed assertion, so that TempDir can
    // delete it.
    struct Reopen {
        std::filesystem::path path;
        bool root;
        ~Reopen() {
            if (root) testing::run_command({"chattr", "-i", path.string()});
            else ::chmod(path.c_str(), 0755);
        }
    } reopen{dir / "closed", root};

    write_csv({sample_row("x", 1, 1)}, (dir / "closed" / "ledger.csv").string());
    EXPECT_EQ(read_csv((dir / "closed" / "ledger.csv").string()).size(), 1u);
    CsvLedger ledger((dir / "closed" / "batched.csv").string());
    // 5000 rows, so the batched ledger also has to land in place in a closed directory.
    std::vector<CanonicalTransaction> many(5000, sample_row("y", 2, 2));
    ledger.append(many);
    ledger.commit((dir / "closed" / "batched.csv").string());
    EXPECT_EQ(read_csv((dir / "closed" / "batched.csv").string()).size(), 5000u);

    const std::string fresh = (dir / "closed" / "new.csv").string();
    // A new name cannot be made: an immutable directory gives errno 1, and a read-only one gives
    // errno 13.
    EXPECT_EQ(error_of([&] { write_csv({}, fresh); }),
              root ? "[Errno 1] Operation not permitted: '" + fresh + "'"
                   : "[Errno 13] Permission denied: '" + fresh + "'");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "closed")) names.insert(entry.path().filename());
    // The directory still holds only the two ledgers, so no temporary file was left behind.
    EXPECT_EQ(names, (std::set<std::string>{"ledger.csv", "batched.csv"}));
}

TEST(AtomicWrites, ReadOnlyTargetIsRefusedAndKept) {
    // Root ignores the file's mode, so the refusal this test expects cannot happen when run as
    // root.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
    TempDir dir;
    write_file(dir / "locked.csv", "old");
    ::chmod((dir / "locked.csv").c_str(), 0444);
    EXPECT_EQ(error_of([&] { write_csv({}, (dir / "locked.csv").string()); }),
              "[Errno 13] Permission denied: '" + (dir / "locked.csv").string() + "'");
    // The refused write leaves the old contents unchanged.
    EXPECT_EQ(read_file(dir / "locked.csv"), "old");
}

}  // namespace
}  // namespace tallowmere
