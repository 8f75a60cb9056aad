/*
 * Tests PDF text extraction. extract_pdf_pages returns a Result holding either the text of each
 * page or an error message, and extract_pdf_text joins those pages. A suite fixture draws sample
 * PDFs once with reportlab through Python and shares them through a static TempDir, while some
 * tests build their own files. The cases cover empty pages, column alignment in table rows, error
 * messages for unreadable input with nothing printed to stderr, password encryption, a glyph
 * mapped to U+FEFF, many threads reading at once compared with a single pass, and the UTF-16 to
 * UTF-8 helper.
 */
#include "adapters/pdf_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "core/engine.h"
#include "base/error.h"
#include "base/pytext.h"
#include "test_support.h"

namespace tallowmere {
namespace {

using testing::TempDir;

// getline drops the empty piece after a final line feed, so "a\n" gives one line and "" gives
// none.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Sample statements drawn with reportlab, once for the whole suite.
class PdfText : public ::testing::Test {
protected:
    // Writes four files. three.pdf has an empty middle page from two showPage calls in a row.
    // table.pdf has four columns at fixed x positions. locked.pdf needs a user password, and
    // owner_only.pdf has only an owner password. The TempDir is on the heap so it lives until
    // TearDownTestSuite.
    static void SetUpTestSuite() {
        s_dir = new TempDir();
        auto py = testing::run_python(
            "from reportlab.pdfgen import canvas\n"
            "from reportlab.lib.pdfencrypt import StandardEncryption\n"
            "d = " + std::string("'") + s_dir->path().string() + "'\n"
            "c = canvas.Canvas(d + '/three.pdf')\n"
            "c.drawString(72, 750, 'Statement page one')\n"
            "c.showPage()\n"
            "c.showPage()\n"
            "c.drawString(72, 750, 'Statement page three')\n"
            "c.showPage()\n"
            "c.save()\n"
            "c = canvas.Canvas(d + '/table.pdf')\n"
            "rows = [('Date', 'Description', 'Amount', 'Balance'),\n"
            "        ('2024-01-05', 'CAF\\u00c9 \\u20ac SHOP', '-4.50', '1,234.56'),\n"
            "        ('2024-01-06', 'BOOKS AND MORE', '-12.00', '1,222.56')]\n"
            "for i, row in enumerate(rows):\n"
            "    for x, cell in zip((72, 160, 380, 480), row):\n"
            "        c.drawString(x, 700 - 20 * i, cell)\n"
            "c.showPage()\n"
            "c.save()\n"
            "c = canvas.Canvas(d + '/locked.pdf', encrypt='secret')\n"
            "c.drawString(72, 750, 'hidden')\n"
            "c.showPage()\n"
            "c.save()\n"
            "c = canvas.Canvas(d + '/owner_only.pdf', encrypt=StandardEncryption('', ownerPassword='owner'))\n"
            "c.drawString(72, 750, 'readable anyway')\n"
            "c.showPage()\n"
            "c.save()\n");
        ASSERT_EQ(py.exit_code, 0) << py.err;
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    // Valid only between the suite's setup and teardown, since s_dir is null outside them.
    static std::string path(const std::string& name) { return (*s_dir / name).string(); }

    static TempDir* s_dir;
};

TempDir* PdfText::s_dir = nullptr;

TEST_F(PdfText, EmptyMiddlePageJoinsWithTwoLineFeeds) {
    // The middle page is present as an empty string, not skipped.
    auto pages = extract_pdf_pages(path("three.pdf"));
    ASSERT_TRUE(pages.ok()) << pages.error();
    EXPECT_EQ(*pages, (std::vector<std::string>{"Statement page one", "", "Statement page three"}));
    // Pages are joined with one line feed each, so the empty middle page leaves two in a row.
    EXPECT_EQ(extract_pdf_text(path("three.pdf")), "Statement page one\n\nStatement page three");
}

// Physical layout: a row is one line, each column starts where its header does.
TEST_F(PdfText, TableRowsKeepTheirColumns) {
    std::string text = extract_pdf_text(path("table.pdf"));
    // Page texts are not joined with form feeds, and this one-page file yields none of its own.
    EXPECT_EQ(text.find('\f'), std::string::npos);
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    const std::vector<std::vector<std::string>> cells = {
        {"Date", "Description", "Amount", "Balance"},
        {"2024-01-05", "CAF\u00c9 \u20ac SHOP", "-4.50", "1,234.56"},
        {"2024-01-06", "BOOKS AND MORE", "-12.00", "1,222.56"},
    };
    // For each column, the start offset in every row must match the header's, and every column
    // after the first must start past 0. With byte offsets, the multi-byte characters in the first
    // data row would push its later columns out of line.
    for (size_t column = 0; column < 4; ++column) {
        std::vector<size_t> starts;
        for (size_t row = 0; row < 3; ++row) {
            size_t at = lines[row].find(cells[row][column]);
            ASSERT_NE(at, std::string::npos) << lines[row] << " lacks " << cells[row][column];
            // Column places are counted in characters, not UTF-8 bytes.
            starts.push_back(code_point_count(lines[row].substr(0, at)));
        }
        EXPECT_EQ(starts[0], starts[1]) << "column " << column;
        EXPECT_EQ(starts[0], starts[2]) << "column " << column;
        if (column > 0) {
            EXPECT_GT(starts[0], 0u);
        }
    }
}

TEST_F(PdfText, UnreadableFilesGiveClearErrorsAndPrintNothing) {
    TempDir dir;
    testing::write_file(dir / "letter.pdf", "Dear customer,\nthis is not a PDF.\n");
    testing::write_file(dir / "empty.pdf", "");
    // The first 400 bytes of a valid file: the header is there but the rest is cut off.
    testing::write_file(dir / "cut.pdf", testing::read_file(path("table.pdf")).substr(0, 400));
    std::filesystem::create_directory(dir / "folder.pdf");
    // Each message names only the base name of the file, not its full path.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {(dir / "letter.pdf").string(), "Cannot open PDF: letter.pdf is not a PDF file"},
        {(dir / "empty.pdf").string(), "Cannot open PDF: empty.pdf is empty"},
        {(dir / "cut.pdf").string(), "Cannot open PDF: cut.pdf is damaged or truncated"},
        {path("locked.pdf"), "Cannot open PDF: locked.pdf is encrypted with a password"},
        {(dir / "missing.pdf").string(), "Cannot open PDF: missing.pdf does not exist"},
        {(dir / "folder.pdf").string(), "Cannot open PDF: folder.pdf is not a file"},
    };
    ::testing::internal::CaptureStderr();
    std::vector<std::string> errors;
    for (const auto& [file, message] : cases) {
        auto pages = extract_pdf_pages(file);
        errors.push_back(pages.ok() ? "(no error)" : pages.error());
    }
    // Stderr was captured across all six calls, so any diagnostic printed by the PDF library would
    // show up here.
    std::string printed = ::testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(errors[i], cases[i].second);
    EXPECT_EQ(printed, "");
}

// Only a user password locks a document; an owner password alone restricts nothing we do.
TEST_F(PdfText, OwnerPasswordAloneStillReads) {
    EXPECT_EQ(extract_pdf_text(path("owner_only.pdf")), "readable anyway");
}

// Poppler's page text carries no byte-order mark of its own, so a U+FEFF that
// the font maps a glyph to is text and stays, as pdftotext prints it.
TEST(PdfTextPages, LeadingZeroWidthNoBreakSpaceStays) {
    // Builds a one-page PDF by hand. Its font's ToUnicode map sends the code of the drawn "A" to
    // U+FEFF, so the page text starts with that character. Each xref entry is the byte offset
    // recorded as that object is appended, and startxref points at the table itself.
    TempDir dir;
    auto py = testing::run_python(
        "def stream(d): return b'<< /Length %d >>\\nstream\\n' % len(d) + d + b'\\nendstream'\n"
        "cmap = (b'/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /X def '\n"
        "        b'1 begincodespacerange <00> <FF> endcodespacerange '\n"
        "        b'1 beginbfchar <41> <FEFF> endbfchar endcmap '\n"
        "        b'CMapName currentdict /CMap defineresource pop end end')\n"
        "objs = [b'<< /Type /Catalog /Pages 2 0 R >>',\n"
        "        b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',\n"
        "        b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R '\n"
        "        b'/Resources << /Font << /F1 5 0 R >> >> >>',\n"
        "        stream(b'BT /F1 12 Tf 72 700 Td (Axy) Tj ET'),\n"
        "        b'<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>',\n"
        "        stream(cmap)]\n"
        "pdf = b'%PDF-1.4\\n'\n"
        "offsets = []\n"
        "for i, o in enumerate(objs):\n"
        "    offsets.append(len(pdf))\n"
        "    pdf += b'%d 0 obj\\n' % (i + 1) + o + b'\\nendobj\\n'\n"
        "xref = len(pdf)\n"
        "pdf += b'xref\\n0 %d\\n0000000000 65535 f \\n' % (len(objs) + 1)\n"
        "pdf += b''.join(b'%010d 00000 n \\n' % o for o in offsets)\n"
        "pdf += b'trailer\\n<< /Size %d /Root 1 0 R >>\\nstartxref\\n%d\\n%%%%EOF\\n' % (len(objs) + 1, xref)\n"
        "open('" + (dir / "zwnbsp.pdf").string() + "', 'wb').write(pdf)\n");
    ASSERT_EQ(py.exit_code, 0) << py.err;
    auto pages = extract_pdf_pages((dir / "zwnbsp.pdf").string());
    ASSERT_TRUE(pages.ok()) << pages.error();
    // The character stays at the start of the page text and is not dropped.
    EXPECT_EQ(*pages, std::vector<std::string>{"\uFEFFxy"});
}

TEST_F(PdfText, ThreadsExtractingAtOnceGetTheSequentialPages) {
    // Every page text of a corpus read by several threads at once, each on its
    // own document and in its own order, equals what one thread reads; so do
    // the refusals (locked, missing).
    std::vector<std::string> files;
    // The corpus is every entry in two source-tree directories plus the fixture files, including
    // missing.pdf, which is never created.
    for (const char* dir : {"examples/statements", "tests/fixtures/statements"})
        for (const auto& entry : std::filesystem::directory_iterator(testing::source_dir() / dir))
            files.push_back(entry.path().string());
    for (const char* name : {"three.pdf", "table.pdf", "locked.pdf", "owner_only.pdf", "missing.pdf"})
        files.push_back(path(name));
    // Sorting makes file indices independent of directory iteration order.
    std::sort(files.begin(), files.end());

    // A Result tests true on success. Pages are joined with form feeds, so a difference in page
    // breaks also counts as a mismatch.
    auto describe = [](const Result<std::vector<std::string>>& pages) {
        return pages ? join(*pages, "\f") : "error: " + pages.error();
    };
    std::vector<std::string> sequential;
    for (const std::string& file : files) sequential.push_back(describe(extract_pdf_pages(file)));

    constexpr size_t THREADS = 4;
    constexpr size_t ROUNDS = 3;
    // Each thread writes only its own row of seen and mismatches, so no lock is needed. The main
    // thread reads them only after every join.
    std::vector<std::vector<std::string>> seen(THREADS, std::vector<std::string>(files.size()));
    std::vector<std::vector<int>> mismatches(THREADS);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (size_t round = 0; round < ROUNDS; ++round) {
                for (size_t k = 0; k < files.size(); ++k) {
                    // Each thread starts at its own offset. With 16 files and 4 threads, thread 1
                    // starts at (0 + 1 * 16 / 4) % 16 = 4, thread 2 at 8 and thread 3 at 12, then
                    // wraps around.
                    const size_t i = (k + t * files.size() / THREADS) % files.size();
                    seen[t][i] = describe(extract_pdf_pages(files[i]));
                    if (seen[t][i] != sequential[i]) mismatches[t].push_back(static_cast<int>(i));
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < THREADS; ++t) {
        EXPECT_TRUE(mismatches[t].empty()) << "thread " << t << " read " << mismatches[t].size() << " files differently";
        EXPECT_EQ(seen[t], sequential);
    }
    // The corpus is not trivial: statements with pages, and the refusals.
    EXPECT_GE(files.size(), 13u);
    // Exactly locked.pdf and missing.pdf fail, so every file in the source-tree directories must
    // extract.
    EXPECT_EQ(std::count_if(sequential.begin(), sequential.end(),
                            [](const std::string& d) { return d.starts_with("error: "); }),
              2);
}

// Unpaired surrogates become U+FFFD, wherever they fall. A leading 0xFEFF unit is dropped here,
// unlike the page text in the test above. The edge cases cover each UTF-8 length: U+07FF takes 2
// bytes, U+0800 and U+FFFF take 3, and a surrogate pair takes 4.
TEST(PdfTextUtf16, ConvertsToUtf8) {
    const std::vector<std::pair<std::u16string, std::string>> cases = {
        {u"plain", "plain"},
        {u"caf\u00e9 \u20ac", "caf\u00e9 \u20ac"},
        {u"\U0001F4B0 cash", "\U0001F4B0 cash"},  // a surrogate pair
        {std::u16string{0xD83D, u'x'}, "\uFFFDx"},  // high surrogate alone
        {std::u16string{u'x', 0xDCB0}, "x\uFFFD"},  // low surrogate alone
        {std::u16string{0xFEFF, u'a'}, "a"},        // byte-order mark
        {std::u16string{u'a', 0xD83D}, "a\uFFFD"},  // high surrogate at the very end
        {u"\u07ff\u0800\uffff\f", "\u07ff\u0800\uffff\f"},  // the edges of each length
        {u"", ""},
    };
    for (const auto& [units, expected] : cases) EXPECT_EQ(utf16_to_utf8(units), expected) << expected;
}

}  // namespace
}  // namespace tallowmere
