#include "adapters/pdf_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "base/paths.h"
#include "base/pytext.h"
#include "base/utf8.h"

namespace fs = std::filesystem;

namespace tallowmere {

namespace {

// Poppler reports through this callback only; its default prints "Syntax
// Error: ..." lines that would interleave with our progress output.
void ignore_poppler_message(const std::string&, void*) {}

// A one-page PDF with nothing on the page, with its cross-reference table.
std::string empty_pdf() {
    const char* objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < std::size(objects); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Once per process: silence poppler, and keep one tiny document open for good.
// Poppler builds its global parameters (font and encoding tables) with the
// first open document and throws them away with the last, which made every
// file of a batch pay for them again. The document is never closed: it stays
// reachable until exit, and closing it after main would race poppler's own
// static clean-up.
void prepare_poppler() {
    static std::once_flag once;
    std::call_once(once, [] {
        poppler::set_debug_error_function(ignore_poppler_message, nullptr);
        static const std::string data = empty_pdf();
        static poppler::document* keeper =
            poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size()));
        // Reading a page makes poppler's shared colour profiles, which its
        // page state creates on first use without a lock: made here, before
        // any extraction thread starts, they are only read afterwards.
        if (keeper) {
            std::unique_ptr<poppler::page> page(keeper->create_page(0));
            if (page) (void)page->text();
        }
    });
}

Result<std::vector<std::string>> cannot_open(const std::string& pdf_path, const std::string& why,
                                             ErrorKind kind) {
    return Result<std::vector<std::string>>::failure("Cannot open PDF: " + path_name(pdf_path) + " " + why, kind,
                                                     pdf_path);
}

// Statements are rarely more than a few megabytes; a larger file is left to
// poppler's own reading rather than held in memory whole.
constexpr off_t IN_MEMORY_LIMIT = off_t{64} << 20;

// The whole of an open file into `data`; false when it cannot be read that
// way or is larger than IN_MEMORY_LIMIT.
bool read_all(int fd, std::string& data) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > IN_MEMORY_LIMIT) return false;
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;  // the file shrank meanwhile
        done += static_cast<size_t>(n);
    }
    data.resize(done);
    return true;
}

// Poppler gives no reason when it refuses a file, so the reason is found by
// looking at the file ourselves. Poppler accepts a header anywhere in the
// first kilobyte.
std::string why_poppler_refused(const std::string& pdf_path) {
    std::ifstream in(pdf_path, std::ios::binary);
    std::string head(1024, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (head.empty()) return "is empty";
    if (head.find("%PDF-") == std::string::npos) return "is not a PDF file";
    return "is damaged or truncated";
}

// Appends UTF-16 units as UTF-8 in one pass over a buffer sized for the
// worst case (three bytes a unit): a call per character was a good part of
// extraction's own cost. A lone surrogate becomes U+FFFD. Page text comes
// without a byte-order mark, so there a leading U+FEFF is text and is kept;
// form feeds are dropped there instead.
template <class Unit>
void append_utf16_as_utf8(std::string& out, const Unit* units, size_t count, bool page_text) {
    const size_t start = out.size();
    out.resize(start + count * 3);
    char* p = out.data() + start;
    size_t i = (!page_text && count && units[0] == 0xFEFF) ? 1 : 0;
    for (; i < count; ++i) {
        const char32_t unit = units[i];
        if (unit < 0x80) {
            if (unit != '\f' || !page_text) *p++ = static_cast<char>(unit);
            continue;
        }
        char32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            const bool pair = unit <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
            cp = pair ? 0x10000 + ((unit - 0xD800) << 10) + (char32_t(units[++i]) - 0xDC00) : 0xFFFD;
        }
        p = write_utf8(p, cp);
    }
    out.resize(static_cast<size_t>(p - out.data()));
}

}  // namespace

void prepare_pdf_extraction() { prepare_poppler(); }

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    append_utf16_as_utf8(out, text.data(), text.size(), false);
    return out;
}

std::string join_pages(const std::vector<std::string>& pages) { return join(pages, "\n"); }

Result<std::vector<std::string>> extract_pdf_pages(const std::string& pdf_path) {
    prepare_poppler();

    // Checked before poppler sees the path, which would only say "null".
    std::error_code ec;
    fs::file_status status = fs::status(pdf_path, ec);
    if (!fs::exists(status)) return cannot_open(pdf_path, "does not exist", ErrorKind::NotFound);
    if (!fs::is_regular_file(status)) return cannot_open(pdf_path, "is not a file", ErrorKind::BadInput);
    int fd = ::open(pdf_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return cannot_open(pdf_path, std::string("cannot be read: ") + std::strerror(errno), ErrorKind::IO);

    // Poppler reads a file by name a few hundred bytes at a time, a system
    // call each (about 185 for a three-page statement); the whole file read
    // at once and handed over in memory saves most of that. The buffer is
    // kept for the thread's next file, its pages already in place.
    thread_local std::string data;
    std::unique_ptr<poppler::document> doc;
    if (read_all(fd, data)) {
        doc.reset(poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
        ::close(fd);
    } else {
        ::close(fd);
        doc.reset(poppler::document::load_from_file(pdf_path));
    }
    if (!doc) return cannot_open(pdf_path, why_poppler_refused(pdf_path), ErrorKind::BadInput);
    // A document that needs a user password opens "locked"; reading its pages crashes poppler.
    if (doc->is_locked()) return cannot_open(pdf_path, "is encrypted with a password", ErrorKind::BadInput);

    std::vector<std::string> pages;
    const int count = doc->pages();
    pages.reserve(static_cast<size_t>(count > 0 ? count : 0));
    for (int index = 0; index < count; ++index) {
        std::unique_ptr<poppler::page> page(doc->create_page(index));
        if (!page) {
            pages.emplace_back();
            continue;
        }
        // Poppler ends every line with a line feed and every page with a form feed.
        poppler::ustring text = page->text(poppler::rectf(), poppler::page::physical_layout);
        std::string& utf8 = pages.emplace_back();
        append_utf16_as_utf8(utf8, text.data(), text.size(), true);
        while (!utf8.empty() && utf8.back() == '\n') utf8.pop_back();
    }
    return pages;
}

}  // namespace tallowmere
