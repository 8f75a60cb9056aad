/*
 * Reads the active sheet of an XLSX workbook from its ZIP archive, turning each row's cells into
 * numbers, text, booleans or errors with their number formats, and turns such cells back into text
 * in Python's spelling. A ZipArchive opens the file and hands out Streams over its parts, and all
 * of them draw on one shared budget of inflated bytes. Small parts (relationships, workbook) are
 * parsed whole by pugixml, while styles, shared strings and the sheet go through XmlPullParser,
 * which yields Start, End and Text events one at a time. Impl::open follows the package and
 * workbook relationships to the active sheet, reads styles and shared strings first, and leaves
 * the sheet's stream open so that next_row can pull one row per call. read_xlsx_workbook drives
 * that loop to gather the rows into memory, and is_date_format, excel_serial_to_datetime and
 * xlsx_cell_text render a cell as text.
 */
#include "adapters/xlsx_reader.h"

#include <zip.h>

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>

#include "base/error.h"
#include "base/file_io.h"
#include "base/pytext.h"

namespace tallowmere {

namespace {

// Bounds for row numbers and column indices read from the sheet; a row or cell past them is
// refused as out of range rather than read.
constexpr uint32_t MAX_ROWS = 1048576;
constexpr uint32_t MAX_COLUMNS = 16384;
// Largest read the tokenizer asks for at once; an unfinished token longer than this makes the
// buffer grow past it (see refill).
constexpr size_t READ_CHUNK = 1 << 20;
// The most one tag, one run of text or the text of one cell or shared
// string may take: far beyond what a cell holds (32,767 characters), and
// small enough that a hostile one does not exhaust memory.
constexpr size_t MAX_TEXT_BYTES = size_t{16} << 20;
// Parts read whole as a tree (the workbook, relationships): a tree takes up
// to a dozen times its markup, so a bomb of tiny elements must stay small.
constexpr size_t MAX_TREE_PART_BYTES = size_t{4} << 20;

// Every failure after the file was opened names the workbook.
[[noreturn]] void fail(const std::string& path, const std::string& detail) {
    // The path goes into the message, quoted by repr_string, and is also passed to the error
    // itself.
    throw Error::bad_input("Cannot read workbook " + repr_string(path) + ": " + detail, path);
}

// The same for a workbook refused because it passes one of the limits.
[[noreturn]] void fail_limit(const std::string& path, const std::string& detail) {
    // Thrown as LimitError rather than a bad-input Error, so a refusal for size can be told apart
    // from broken data.
    throw LimitError("Cannot read workbook " + repr_string(path) + ": " + detail, path);
}

// ---------------------------------------------------------------------------
// ZIP access: one archive, parts found by name (part names are case-insensitive
// in OOXML), every inflated byte counted against one budget.

class ZipArchive {
public:
    // Opens read-only; each failure becomes either an OS error (missing, unreadable or directory
    // path) or a bad-input failure naming the workbook, so a constructed archive is always open.
    ZipArchive(const std::string& path, uint64_t max_inflated) : m_path(path), m_budget(max_inflated) {
        int code = 0;
        m_zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
        if (m_zip) return;
        // libzip only says it cannot open "this", like any other file that is not a ZIP.
        if (is_directory(path)) throw os_error(EISDIR, path);
        // libzip reports only its own code; a zip_error_t built from it yields the errno behind
        // open and read failures and a readable description for the rest.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        int system_errno = zip_error_code_system(&error);
        std::string description = zip_error_strerror(&error);
        zip_error_fini(&error);
        // Codes with a plainer meaning get their own message; the others fall through to libzip's
        // description below.
        switch (code) {
        case ZIP_ER_NOENT: throw os_error(ENOENT, path);
        case ZIP_ER_OPEN:
        case ZIP_ER_READ:
            // An open or read failure with no errno behind it falls back to the description.
            if (system_errno) throw os_error(system_errno, path);
            break;
        // fail never returns, so these cases need no break.
        case ZIP_ER_NOZIP: fail(path, "not an XLSX file (not a ZIP archive)");
        case ZIP_ER_INCONS: fail(path, "the ZIP archive is damaged");
        default: break;
        }
        fail(path, description);
    }
    // zip_discard frees the handle without writing anything back; the archive was opened
    // read-only.
    ~ZipArchive() {
        if (m_zip) zip_discard(m_zip);
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    const std::string& path() const { return m_path; }

    // Part names compare case-insensitively; none when no entry has that name.
    std::optional<zip_uint64_t> locate(const std::string& name) const {
        zip_int64_t index = zip_name_locate(m_zip, name.c_str(), ZIP_FL_NOCASE);
        if (index < 0) return std::nullopt;
        return static_cast<zip_uint64_t>(index);
    }

    // Streams one part's inflated bytes.
    class Stream {
    public:
        // Opens one entry for reading; the Stream refers to its archive, so it must not outlive
        // it, and its reads count against the archive's shared budget.
        Stream(ZipArchive& archive, zip_uint64_t index, std::string name)
            : m_archive(archive), m_name(std::move(name)) {
            zip_stat_t st;
            zip_stat_init(&st);
            // Refuse at once what claims to be too big; the counting below
            // catches what lies about its size.
            if (zip_stat_index(archive.m_zip, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
                m_claimed_size = st.size;
                // Compares against what is left of the budget, clamped so it never wraps: with a
                // budget of 100 and 120 already counted, the remainder is 0 and any part claiming
                // bytes is refused.
                if (st.size > archive.m_budget - std::min(archive.m_budget, archive.m_inflated)) archive.too_big(m_name);
            }
            m_file = zip_fopen_index(archive.m_zip, index, 0);
            if (!m_file) fail(archive.m_path, "cannot open part " + m_name + ": " + zip_strerror(archive.m_zip));
        }
        ~Stream() {
            if (m_file) zip_fclose(m_file);
        }
        Stream(const Stream&) = delete;
        Stream& operator=(const Stream&) = delete;

        const std::string& name() const { return m_name; }
        const std::string& archive_path() const { return m_archive.m_path; }
        // The inflated size the archive claims (not trusted for limits).
        uint64_t claimed_size() const { return m_claimed_size; }

        // Up to n bytes; 0 at the end of the part.
        size_t read(char* buffer, size_t n) {
            // A negative count is libzip's error signal; the read ends with the part's name in the
            // message.
            zip_int64_t got = zip_fread(m_file, buffer, n);
            if (got < 0) fail(m_archive.m_path, "cannot inflate part " + m_name + ": " + zip_file_strerror(m_file));
            // Actual inflated bytes are what count, so a part that understates its size still
            // stops once the whole workbook passes the budget.
            m_archive.m_inflated += static_cast<uint64_t>(got);
            if (m_archive.m_inflated > m_archive.m_budget) m_archive.too_big(m_name);
            return static_cast<size_t>(got);
        }

    private:
        ZipArchive& m_archive;
        std::string m_name;
        zip_file_t* m_file = nullptr;
        uint64_t m_claimed_size = 0;
    };

    // A whole part of at most `limit` inflated bytes.
    std::string read_all(zip_uint64_t index, const std::string& name, size_t limit) {
        Stream stream(*this, index, name);
        auto refuse = [&] {
            fail_limit(m_path, "part " + name + " inflates beyond the limit of " + std::to_string(limit) +
                                   " bytes for a part of its kind");
        };
        // A part claiming too much is refused before any byte is inflated; the loop catches one
        // whose claim was too low.
        if (stream.claimed_size() > limit) refuse();
        std::string content;
        char buffer[1 << 16];
        while (size_t n = stream.read(buffer, sizeof buffer)) {
            // Checked before appending, so content never holds more than limit bytes.
            if (content.size() + n > limit) refuse();
            content.append(buffer, n);
        }
        return content;
    }

private:
    // Shared by the claimed-size check and the running count, so both report the workbook-wide
    // budget rather than a per-part limit.
    [[noreturn]] void too_big(const std::string& name) {
        fail_limit(m_path, "part " + name + " inflates beyond the limit of " + std::to_string(m_budget) +
                               " bytes for a whole workbook (a ZIP bomb?)");
    }

    std::string m_path;
    zip_t* m_zip = nullptr;
    uint64_t m_budget;
    uint64_t m_inflated = 0;
};

// ---------------------------------------------------------------------------
// A streaming XML tokenizer for the parts that grow with the data (sheets,
// shared strings). It checks well-formedness as far as reading needs (tags
// nest and match, entities are known, one root element) and refuses DTDs.
// Names are compared by local name: prefixes are ignored.

class XmlPullParser {
public:
    enum class Event { Start, End, Text, Eof };

    // The chunk follows the claimed size plus a little slack, kept between 4096 bytes and
    // READ_CHUNK: a part claiming 1000 bytes reads 4096 at a time, one claiming 10 MiB reads 1
    // MiB.
    explicit XmlPullParser(ZipArchive::Stream& source)
        : m_source(source),
          // Small parts get small buffers; the claimed size is only a hint.
          m_chunk(static_cast<size_t>(std::clamp<uint64_t>(source.claimed_size() + 16, 4096, READ_CHUNK))) {}

    // Returns the next event, refilling as needed; a token cut off by the end of the buffer is
    // retried whole after more input arrives, so no token is reported in pieces. Views from
    // name(), attribute() and text() stay valid only until the next call.
    Event next() {
        // A self-closing <x/> was reported as Start; its End comes now without reading, and name()
        // still holds the Start's name.
        if (m_pending_end) {
            m_pending_end = false;
            pop_name();
            return Event::End;
        }
        for (;;) {
            // Remembered so that refill keeps this token when it drops consumed bytes.
            m_token_start = m_pos;
            // Out of input between tokens: the end of the part is accepted only with every element
            // closed.
            if (m_pos >= m_buf.size() && !refill()) return finish();
            Event event;
            if (try_token(event)) {
                if (event == Event::Eof) continue;  // comment, PI or declaration: nothing to report
                return event;
            }
            // The token was incomplete: rewind to its start and read more; if the source is
            // already exhausted, the part ended inside a token.
            m_pos = m_token_start;
            if (!refill()) broken("unexpected end of the part");
        }
    }

    // Start and End: the element's local name.
    std::string_view name() const { return m_name; }
    // Start: an attribute's value by local name.
    std::optional<std::string_view> attribute(std::string_view local_name) const {
        // Only the first m_attribute_count entries belong to the current tag; older entries stay
        // allocated for reuse. With a repeated name the first one wins.
        for (size_t k = 0; k < m_attribute_count; ++k) {
            const Attribute& a = m_attributes[k];
            // Plain values are views into the buffer; only values holding references or line
            // breaks were copied while decoding.
            if (a.name == local_name) return a.decoded ? std::string_view(a.value) : a.raw;
        }
        return std::nullopt;
    }
    // Text: the decoded text.
    std::string_view text() const { return m_text_view; }

    // After Start: skips to the element's End.
    void skip_element() { walk_element(nullptr); }

    // After Start: appends the element's text (nested elements' text included)
    // and stops at its End.
    void append_element_text(std::string& out) { walk_element(&out); }

    // m_discarded adds back the bytes already dropped from the buffer, so the offset counts from
    // the start of the part.
    [[noreturn]] void broken(const std::string& what) const {
        fail(m_source.archive_path(), "broken XML in " + m_source.name() + " at byte " +
                                          std::to_string(m_discarded + m_pos) + ": " + what);
    }

    // Reports where the token began, since a too-long token has no useful current position.
    [[noreturn]] void too_long() const {
        fail_limit(m_source.archive_path(), "a tag or text in " + m_source.name() + " at byte " +
                                                std::to_string(m_discarded + m_token_start) +
                                                " is longer than the limit of " + std::to_string(MAX_TEXT_BYTES) +
                                                " bytes");
    }

private:
    // Reads to the End of the element just started, appending text to `out` when given.
    void walk_element(std::string* out) {
        // Starts at depth 1 for the element just opened; Start and End move the depth, so nested
        // elements are walked over and the loop stops at the matching End.
        size_t depth = 1;
        while (depth) {
            switch (next()) {
            case Event::Start: ++depth; break;
            case Event::End: --depth; break;
            case Event::Eof: broken("unexpected end of the part");
            case Event::Text:
                if (out) {
                    // Keeps one element's collected text within MAX_TEXT_BYTES even when it
                    // arrives in many runs.
                    if (out->size() + m_text_view.size() > MAX_TEXT_BYTES) too_long();
                    out->append(m_text_view);
                }
                break;
            }
        }
    }

    // name and raw point into the tokenizer's buffer; value holds the decoded text when decoded is
    // set, and its storage is reused from tag to tag.
    struct Attribute {
        std::string_view name;
        std::string_view raw;
        std::string value;
        bool decoded = false;
    };

    static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // memchr, with the short distances of cell markup scanned inline.
    static const char* find_char(const char* begin, const char* end, char c) {
        // Checks up to 32 bytes one at a time before handing the rest to memchr; returns null when
        // c is not in [begin, end).
        const char* stop = end - begin > 32 ? begin + 32 : end;
        for (const char* p = begin; p < stop; ++p) {
            if (*p == c) return p;
        }
        if (stop == end) return nullptr;
        return static_cast<const char*>(std::memchr(stop, c, static_cast<size_t>(end - stop)));
    }
    // Name characters: 1 may start a name, 2 may only continue one.
    static constexpr std::array<uint8_t, 256> NAME_CHARS = [] {
        std::array<uint8_t, 256> table{};
        for (int c = 0; c < 256; ++c) {
            // Every byte from 0x80 up may start a name, so names in UTF-8 pass byte by byte
            // without being decoded.
            bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
            bool more = (c >= '0' && c <= '9') || c == '-' || c == '.';
            table[static_cast<size_t>(c)] = start ? 1 : more ? 2 : 0;
        }
        return table;
    }();
    static bool is_name_char(char c) { return NAME_CHARS[static_cast<unsigned char>(c)] != 0; }
    static bool is_name_start(char c) { return NAME_CHARS[static_cast<unsigned char>(c)] == 1; }

    // Keeps the current token, drops what was consumed, appends more input.
    bool refill() {
        // Once the source has given everything, there is nothing to add.
        if (m_source_done) return false;
        // Drops consumed bytes in front of the current token and shifts the positions to match;
        // m_discarded keeps offsets absolute for messages.
        if (m_token_start > 0) {
            m_buf.erase(0, m_token_start);
            m_discarded += m_token_start;
            m_pos -= m_token_start;
            m_token_start = 0;
        }
        // What is left is one unfinished token.
        if (m_buf.size() > MAX_TEXT_BYTES) too_long();
        size_t old_size = m_buf.size();
        // Reads at least as much as is already buffered, so a token larger than the chunk doubles
        // the buffer each time and is rescanned a number of times that grows only with the log of
        // its length.
        size_t want = std::max(m_chunk, old_size);
        m_buf.resize(old_size + want);
        size_t got = m_source.read(m_buf.data() + old_size, want);
        // Shrinks back to what was really read, so the buffer never holds unread filler bytes.
        m_buf.resize(old_size + got);
        // A zero read marks the source as finished; later refills return false at once.
        if (got == 0) m_source_done = true;
        // A UTF-8 byte order mark at the very start is skipped by starting both positions after
        // it.
        if (m_first_chunk && m_buf.size() >= 3 && m_buf.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            m_pos = 3;
            m_token_start = 3;
        }
        // The check stays armed until three bytes are buffered or the source ends, so a mark split
        // across tiny reads is still caught.
        if (m_buf.size() >= 3 || m_source_done) m_first_chunk = false;
        // True while anything is left to tokenize, even when this read added nothing.
        return got > 0 || m_pos < m_buf.size();
    }

    // Reaching the end of input with an element still open, or with no element at all, makes the
    // part broken.
    Event finish() {
        if (m_depth) broken("unexpected end of the part inside <" + std::string(top()) + ">");
        if (!m_seen_root) broken("no root element");
        return Event::Eof;
    }

    // One token from m_pos; false when the buffer ends inside it.
    bool try_token(Event& event) {
        // m_pos is below the buffer's size here; each branch returns false rather than reading
        // past the end when the buffer stops inside its token.
        const char* buf = m_buf.data();
        const size_t size = m_buf.size();
        if (buf[m_pos] != '<') return try_text(event);
        // A lone '<' at the end of the buffer cannot be classified yet.
        if (m_pos + 1 >= size) return false;
        char c = buf[m_pos + 1];
        if (c == '/') return try_end_tag(event);
        if (c == '?') return try_skip_until("?>", event);
        if (c == '!') {
            // Four bytes are needed to recognize a comment and nine for a CDATA start; fewer means
            // waiting for more.
            if (m_pos + 4 > size) return false;
            if (m_buf.compare(m_pos, 4, "<!--") == 0) return try_skip_until("-->", event);
            if (m_pos + 9 > size) return false;
            if (m_buf.compare(m_pos, 9, "<![CDATA[") == 0) return try_cdata(event);
            // Any other '<!' form, DOCTYPE included, is refused, so no entity can be declared;
            // only the five predefined ones and character references are decoded.
            broken("document type declarations are not allowed");
        }
        return try_start_tag(event);
    }

    // Skips a comment, processing instruction or declaration anywhere, inside the root or not; the
    // Eof event here is next()'s signal that there is nothing to report.
    bool try_skip_until(const char* terminator, Event& event) {
        size_t end = m_buf.find(terminator, m_pos + 2);
        if (end == std::string::npos) return false;
        m_pos = end + std::strlen(terminator);
        event = Event::Eof;
        return true;
    }

    // CDATA content is taken without entity decoding and must stand inside the root.
    bool try_cdata(Event& event) {
        size_t end = m_buf.find("]]>", m_pos + 9);
        if (end == std::string::npos) return false;
        if (!m_depth) broken("character data outside the root element");
        std::string_view raw(m_buf.data() + m_pos + 9, end - m_pos - 9);
        m_text.clear();
        append_universal_newlines(m_text, raw);  // XML reads line ends so
        m_text_view = m_text;
        m_pos = end + 3;
        event = Event::Text;
        return true;
    }

    // Text runs to the next '<'; with none in the buffer the run may continue, so it waits for
    // more input unless the source is done, in which case the text runs to the end.
    bool try_text(Event& event) {
        const char* start = m_buf.data() + m_pos;
        const char* lt = find_char(start, m_buf.data() + m_buf.size(), '<');
        if (!lt && !m_source_done) return false;
        size_t end = lt ? static_cast<size_t>(lt - m_buf.data()) : m_buf.size();
        std::string_view raw(start, end - m_pos);
        // At depth 0 text is accepted only when it is white space, and is then swallowed like a
        // comment.
        if (!m_depth) {
            // Only white space may stand outside the root element.
            for (char c : raw) {
                if (!is_space(c)) broken("text outside the root element");
            }
            m_pos = end;
            event = Event::Eof;
            return true;
        }
        // Only text holding a reference or a carriage return needs a copy; other text is handed
        // out as a view into the buffer.
        bool plain = true;
        for (char c : raw) {
            if (c == '&' || c == '\r') {
                plain = false;
                break;
            }
        }
        if (plain) {
            m_text_view = raw;  // valid until the next call, like every view handed out
        } else {
            m_text.clear();
            decode(raw, m_text, false);
            m_text_view = m_text;
        }
        m_pos = end;
        event = Event::Text;
        return true;
    }

    // Matches the closing tag against the innermost open element's qualified name, prefix
    // included.
    bool try_end_tag(Event& event) {
        // The usual case: the name of the open element, then '>'.
        if (m_depth) {
            // Fast path: compares the expected name in place without scanning it; anything
            // different, such as white space before '>', falls to the general parse.
            std::string_view open = top();
            size_t after = m_pos + 2 + open.size();
            if (after < m_buf.size() && m_buf[after] == '>' && m_buf.compare(m_pos + 2, open.size(), open) == 0) {
                set_name(std::string_view(m_buf.data() + m_pos + 2, open.size()));
                pop_name();
                m_pos = after + 1;
                event = Event::End;
                return true;
            }
        }
        // General path: the name runs to the first non-name character, and only white space may
        // follow it before '>'.
        size_t gt = m_buf.find('>', m_pos + 2);
        if (gt == std::string::npos) return false;
        size_t name_end = m_pos + 2;
        while (name_end < gt && is_name_char(m_buf[name_end])) ++name_end;
        std::string_view qname(m_buf.data() + m_pos + 2, name_end - m_pos - 2);
        for (size_t i = name_end; i < gt; ++i) {
            if (!is_space(m_buf[i])) broken("malformed end tag");
        }
        // An end tag must close the innermost open element; with none open, any end tag is broken.
        if (!m_depth || top() != qname) {
            broken("end tag </" + std::string(qname) + "> does not match " +
                   (!m_depth ? std::string("any open element") : "<" + std::string(top()) + ">"));
        }
        set_name(qname);
        pop_name();
        m_pos = gt + 1;
        event = Event::End;
        return true;
    }

    // Parses '<name', its attributes and '>' or '/>' in one pass; attribute views point into the
    // buffer and stay valid until the next event.
    bool try_start_tag(Event& event) {
        const char* buf = m_buf.data();
        const size_t size = m_buf.size();
        size_t i = m_pos + 1;
        // try_token made sure a byte follows '<'.
        if (!is_name_start(buf[i])) broken("malformed tag");
        while (i < size && is_name_char(buf[i])) ++i;
        // A name reaching the end of the buffer may go on, so the tag is retried after a refill.
        if (i >= size) return false;
        std::string_view qname(buf + m_pos + 1, i - m_pos - 1);
        // Reset here because a tag cut off by the buffer end is parsed again from its start.
        m_attribute_count = 0;
        bool empty_element = false;
        for (;;) {
            while (i < size && is_space(buf[i])) ++i;
            if (i >= size) return false;
            if (buf[i] == '>') {
                ++i;
                break;
            }
            if (buf[i] == '/') {
                if (i + 1 >= size) return false;
                // A '/' inside a tag must be followed at once by '>'.
                if (buf[i + 1] != '>') broken("malformed tag <" + std::string(qname) + ">");
                i += 2;
                empty_element = true;
                break;
            }
            if (!is_name_start(buf[i])) broken("malformed attribute in <" + std::string(qname) + ">");
            size_t name_start = i;
            while (i < size && is_name_char(buf[i])) ++i;
            std::string_view attr_name(buf + name_start, i - name_start);
            while (i < size && is_space(buf[i])) ++i;
            if (i >= size) return false;
            if (buf[i] != '=') broken("attribute without a value in <" + std::string(qname) + ">");
            ++i;
            while (i < size && is_space(buf[i])) ++i;
            if (i >= size) return false;
            char quote = buf[i];
            // Values must be quoted with a single or double quote, and the same quote ends them.
            if (quote != '"' && quote != '\'') broken("unquoted attribute value in <" + std::string(qname) + ">");
            // To the closing quote, noting characters that need decoding.
            size_t value_end = i + 1;
            bool plain = true;
            for (; value_end < size && buf[value_end] != quote; ++value_end) {
                char v = buf[value_end];
                // One comparison filters out bytes above '<' quickly, since '&', tab, newline and
                // carriage return all sort below it.
                if (static_cast<unsigned char>(v) <= '<') {
                    if (v == '<') broken("'<' in an attribute value");
                    if (v == '&' || v == '\t' || v == '\n' || v == '\r') plain = false;
                }
            }
            // Closing quote not yet buffered: retry after a refill.
            if (value_end >= size) return false;
            std::string_view raw(buf + i + 1, value_end - i - 1);
            // The attribute vector grows only past the largest tag seen so far.
            if (m_attribute_count == m_attributes.size()) m_attributes.emplace_back();
            Attribute& attribute = m_attributes[m_attribute_count++];
            attribute.name = local_part(attr_name);
            attribute.raw = raw;
            attribute.decoded = !plain;
            if (!plain) {
                attribute.value.clear();
                decode(raw, attribute.value, true);
            }
            i = value_end + 1;
            // Attributes must be separated by white space; a="1"b="2" is broken.
            if (i < size && !is_space(buf[i]) && buf[i] != '>' && buf[i] != '/') {
                broken("malformed tag <" + std::string(qname) + ">");
            }
        }
        // An element opened at depth 0 is the root; a second one is refused.
        if (!m_depth) {
            if (m_seen_root) broken("a second root element");
            m_seen_root = true;
        }
        push_name(qname);
        set_name(qname);
        // For <x/> the End is owed, and next() delivers it before reading further.
        m_pending_end = empty_element;
        m_pos = i;
        event = Event::Start;
        return true;
    }

    // The names of the open elements, one after another in one string.
    void push_name(std::string_view qname) {
        // Open names are stacked end to end in one string, with each start offset in
        // m_name_starts, so nesting costs no allocation per element.
        m_name_starts.push_back(m_names.size());
        m_names.append(qname);
        ++m_depth;
    }
    void pop_name() {
        // Truncates back to where the innermost name began.
        m_names.resize(m_name_starts.back());
        m_name_starts.pop_back();
        --m_depth;
    }
    // The innermost open element's qualified name; callers check m_depth first.
    std::string_view top() const {
        return std::string_view(m_names).substr(m_name_starts.back());
    }

    // 'x:row' gives 'row'; a name without a colon is returned whole.
    static std::string_view local_part(std::string_view qname) {
        size_t colon = qname.rfind(':');
        return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    }
    // The name reported by name(); a view into the buffer, good only until the buffer next
    // changes.
    void set_name(std::string_view qname) { m_name = local_part(qname); }

    // Entity and character references; in attributes, literal white space
    // characters become blanks.
    void decode(std::string_view raw, std::string& out, bool in_attribute) const {
        // Builds the decoded text in out; a '&' with no later ';' in the run, an unknown entity or
        // a bad character reference makes the part broken.
        for (size_t i = 0; i < raw.size(); ++i) {
            char c = raw[i];
            if (c == '&') {
                size_t semi = raw.find(';', i + 1);
                if (semi == std::string_view::npos) broken("unterminated entity reference");
                std::string_view entity = raw.substr(i + 1, semi - i - 1);
                if (entity == "lt") out += '<';
                else if (entity == "gt") out += '>';
                else if (entity == "amp") out += '&';
                else if (entity == "quot") out += '"';
                else if (entity == "apos") out += '\'';
                else if (entity.size() > 1 && entity[0] == '#') append_char_ref(entity, out);
                else broken("unknown entity &" + std::string(entity) + ";");
                // Continues after the ';'.
                i = semi;
            } else if (c == '\r') {
                // CR and CR LF become one newline in text and one blank in an attribute.
                out += in_attribute ? ' ' : '\n';
                if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
            } else if (in_attribute && (c == '\t' || c == '\n')) {
                // Attribute normalization: tab and newline become blanks as well.
                out += ' ';
            } else {
                out += c;
            }
        }
    }

    // '#x' reads hexadecimal and '#' decimal: '&#233;' and '&#xE9;' both append U+00E9 as two
    // UTF-8 bytes.
    void append_char_ref(std::string_view entity, std::string& out) const {
        bool hex = entity[1] == 'x';
        std::string_view digits = entity.substr(hex ? 2 : 1);
        uint32_t cp = 0;
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        // Refuses empty digits, trailing junk, overflow, zero, values past U+10FFFF and surrogate
        // halves.
        if (digits.empty() || res.ec != std::errc() || res.ptr != digits.data() + digits.size() || cp == 0 ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            broken("bad character reference &" + std::string(entity) + ";");
        }
        append_utf8(out, static_cast<char32_t>(cp));
    }

    ZipArchive::Stream& m_source;
    size_t m_chunk;
    std::string m_buf;
    // Position of the next unread byte in m_buf.
    size_t m_pos = 0;
    // Where the token under way began; refill keeps m_buf from here on.
    size_t m_token_start = 0;
    // Bytes already erased from the front of m_buf, so offsets in messages count from the start of
    // the part.
    size_t m_discarded = 0;
    bool m_source_done = false;
    bool m_first_chunk = true;
    bool m_seen_root = false;
    // Set after a self-closing tag until its End is delivered.
    bool m_pending_end = false;
    // Names of the open elements; m_depth always equals the size of m_name_starts.
    std::string m_names;
    std::vector<size_t> m_name_starts;
    size_t m_depth = 0;
    // Local name of the last Start or End, pointing into m_buf.
    std::string_view m_name;
    std::vector<Attribute> m_attributes;  // the current tag's: the first m_attribute_count entries
    size_t m_attribute_count = 0;
    // Holds decoded text when the text could not be handed out as a view.
    std::string m_text;
    std::string_view m_text_view;
};

// ---------------------------------------------------------------------------
// Small parts (relationships, workbook, styles) through pugixml.

std::string_view local_name(const pugi::xml_node& node) {
    // Same rule as XmlPullParser's local_part, applied to pugixml nodes.
    std::string_view name = node.name();
    size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// First element child with that local name, or an empty node; pugixml lets calls on an empty node
// return empty results, so lookups can be chained.
pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view local) {
    for (pugi::xml_node child : parent.children()) {
        if (child.type() == pugi::node_element && local_name(child) == local) return child;
    }
    return {};
}

// An attribute by local name (r:id is found as "id" when no plain id exists).
const char* attribute_named(const pugi::xml_node& node, std::string_view local) {
    // A prefixed match is kept in case no unprefixed attribute of that name follows; namespace
    // declarations such as xmlns:id are not matches.
    const char* prefixed = nullptr;
    for (pugi::xml_attribute a : node.attributes()) {
        std::string_view name = a.name();
        if (name == local) return a.value();
        size_t colon = name.rfind(':');
        if (colon != std::string_view::npos && name.substr(colon + 1) == local && name.substr(0, colon) != "xmlns") {
            prefixed = a.value();
        }
    }
    return prefixed;
}

// One relationship from a .rels part; external targets are dropped before one is made.
struct Relationship {
    std::string type;
    std::string target;  // resolved part name
};

// The folder of a part name, with its trailing slash ("xl/" for "xl/workbook.xml").
std::string part_folder(const std::string& part) {
    // Empty for a part at the archive root, and for the empty name that stands for the package
    // itself.
    size_t slash = part.rfind('/');
    return slash == std::string::npos ? "" : part.substr(0, slash + 1);
}

// A relationship target resolved against the folder of its source part.
std::string resolve_target(const std::string& folder, const std::string& target) {
    // A leading slash makes the target absolute; otherwise it is joined to the folder. '.' and
    // empty pieces vanish and '..' drops one piece, never rising above the root: from folder
    // "xl/worksheets/", "../media/a.png" gives "xl/media/a.png", and "/xl/b.xml" gives "xl/b.xml".
    std::string joined = !target.empty() && target[0] == '/' ? target.substr(1) : folder + target;
    std::vector<std::string> parts;
    size_t start = 0;
    // Uses <= so the piece after the last slash is taken too.
    while (start <= joined.size()) {
        size_t slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        std::string piece = joined.substr(start, slash - start);
        if (piece == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty() && piece != ".") {
            parts.push_back(piece);
        }
        start = slash + 1;
    }
    return join(parts, "/");
}

// Matches by suffix, so only the final segment of a relationship type URI is compared.
bool type_is(const std::string& type, std::string_view suffix) {
    return type.size() >= suffix.size() && type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Built-in number formats (ECMA-376 18.8.30), as openpyxl names them.
const std::map<int, std::string>& builtin_formats() {
    // Built once on first use; ids missing from the map leave a style's format at its default of
    // "General".
    static const std::map<int, std::string> formats = {
        {0, "General"},
        {1, "0"},
        {2, "0.00"},
        {3, "#,##0"},
        {4, "#,##0.00"},
        {5, "\"$\"#,##0_);(\"$\"#,##0)"},
        {6, "\"$\"#,##0_);[Red](\"$\"#,##0)"},
        {7, "\"$\"#,##0.00_);(\"$\"#,##0.00)"},
        {8, "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
        {9, "0%"},
        {10, "0.00%"},
        {11, "0.00E+00"},
        {12, "# ?/?"},
        {13, "# ?\?/??"},
        {14, "mm-dd-yy"},
        {15, "d-mmm-yy"},
        {16, "d-mmm"},
        {17, "mmm-yy"},
        {18, "h:mm AM/PM"},
        {19, "h:mm:ss AM/PM"},
        {20, "h:mm"},
        {21, "h:mm:ss"},
        {22, "m/d/yy h:mm"},
        {37, "#,##0_);(#,##0)"},
        {38, "#,##0_);[Red](#,##0)"},
        {39, "#,##0.00_);(#,##0.00)"},
        {40, "#,##0.00_);[Red](#,##0.00)"},
        {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
        {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
        {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"??_);_(@_)"},
        {44, "_(\"$\"* #,##0.00_)_(\"$\"* \\(#,##0.00\\)_(\"$\"* \"-\"??_)_(@_)"},
        {45, "mm:ss"},
        {46, "[h]:mm:ss"},
        {47, "mmss.0"},
        {48, "##0.0E+0"},
        {49, "@"},
    };
    return formats;
}

// A style's number format id and resolved format code; the defaults stand for cells without a
// style or with one that cannot be found.
struct CellStyle {
    int num_fmt_id = 0;
    std::string number_format = "General";
};

// Excel's escape for characters XML cannot hold: _xHHHH_ is the UTF-16 code
// unit HHHH (so a literal "_x0041_" is stored as "_x005F_x0041_").
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// True when s holds exactly '_x', four hex digits and '_' at i, setting unit to their value;
// from_chars cannot fail here because the digits were checked.
bool escape_at(std::string_view s, size_t i, uint32_t& unit) {
    if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return false;
    for (size_t k = 2; k < 6; ++k) {
        if (!is_hex(s[i + k])) return false;
    }
    std::from_chars(s.data() + i + 2, s.data() + i + 6, unit, 16);
    return true;
}

// Decodes each _xHHHH_ escape: '_x0041_' becomes 'A', while the stored '_x005F_x0041_' becomes '_'
// followed by the literal 'x0041_', since scanning resumes after each escape.
void unescape_ooxml(std::string& text) {
    // Text too short for one escape, or without '_x', is left as it is without a copy.
    if (text.size() < 7 || text.find("_x") == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t unit = 0;
        if (!escape_at(text, i, unit)) {
            out += text[i++];
            continue;
        }
        i += 7;
        char32_t cp = unit;
        // A high surrogate combines with a following low one; either half alone becomes U+FFFD.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (escape_at(text, i, low) && low >= 0xDC00 && low <= 0xDFFF) {
                // '_xD83D__xDE00_' gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
                cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 7;
            } else {
                cp = 0xFFFD;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            cp = 0xFFFD;
        }
        append_utf8(out, cp);
    }
    text = std::move(out);
}

// Cell references: column letters then row digits ("A1", "AA10").
bool parse_reference(std::string_view ref, uint32_t& column, uint32_t& row) {
    // Letters count in base 26 without a zero digit, case ignored: 'A1' is column 1 row 1, 'AA10'
    // is column 27 row 10. False when letters or digits are missing or anything else appears.
    size_t i = 0;
    uint64_t col = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        // Clears the lowercase bit, so 'a' reads as 'A'.
        char c = static_cast<char>(ref[i] & ~0x20);
        col = col * 26 + static_cast<uint64_t>(c - 'A' + 1);
        // Stopping past 0xFFFFFFF keeps the uint32 results from wrapping; callers still check the
        // real ranges, as a row of 0 passes here.
        if (col > 0xFFFFFFF) return false;
        ++i;
    }
    if (i == 0 || i == ref.size()) return false;
    uint64_t r = 0;
    for (; i < ref.size(); ++i) {
        if (ref[i] < '0' || ref[i] > '9') return false;
        r = r * 10 + static_cast<uint64_t>(ref[i] - '0');
        if (r > 0xFFFFFFF) return false;
    }
    column = static_cast<uint32_t>(col);
    row = static_cast<uint32_t>(r);
    return true;
}

// Trims spaces, tabs and newlines, allows one leading '+', which from_chars refuses, and needs the
// whole text to be a number; from_chars ignores the locale.
bool parse_number(std::string_view text, double& value) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ptr != text.data() + text.size()) return false;
    // from_chars leaves value untouched when the result is out of range, so the fallback sets it.
    if (res.ec == std::errc::result_out_of_range) {
        // Overflow to inf, underflow to 0, whatever locale a plug-in has set.
        value = parse_python_float(text).value_or(0.0);
        return true;
    }
    return res.ec == std::errc();
}

// Days from 1970-01-01 to a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Counts years from 1 March so the leap day falls at the end of each year; 400-year eras of
    // 146097 days keep negative years right. (1970, 1, 1) gives 0 and (1899, 12, 30) gives -25569.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil: -25569 gives 1899-12-30.
void civil_from_days(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// ISO 8601 text of a t="d" cell as a 1900-system serial; none when unreadable.
std::optional<double> iso_to_serial(std::string_view text, bool date1904) {
    // Reads 'YYYY-MM-DD' with an optional 'Thh:mm:ss' whose fields may stop early; a time field
    // that does not parse stays 0.
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    double s = 0.0;
    std::string copy(text);
    int n = std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf", &y, &mo, &d, &h, &mi, &s);
    // Fewer than three fields, or a month or day out of range, means unreadable.
    if (n < 3 || mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
    // Day 0 of each system, so 1904-01-01 becomes serial 0 in the 1904 system.
    int64_t epoch = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
    double serial = static_cast<double>(days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) - epoch);
    // 1900-01-01 lies 2 days after the epoch and becomes serial 1; 1900-03-01 lies 61 days after
    // and stays 61.
    if (!date1904 && serial > 0 && serial < 61) serial -= 1;  // before Excel's fictitious 1900-02-29
    // Adds the time of day as a fraction of a day: 12:00:00 adds 0.5.
    return serial + (h * 3600 + mi * 60 + s) / 86400.0;
}

}  // namespace

// ---------------------------------------------------------------------------

struct XlsxSheetReader::Impl {
    // Opens the archive at once; open() then reads the workbook structure.
    Impl(const std::string& path, const XlsxReadLimits& limits)
        : archive(path, limits.max_inflated_bytes),
          max_shared_strings(limits.max_shared_strings),
          max_shared_text_bytes(limits.max_shared_text_bytes),
          max_styles(limits.max_styles) {}

    ZipArchive archive;
    std::string sheet_name;
    std::string sheet_part;
    // Whether serials count from 1904-01-01, from the workbookPr date1904 attribute.
    bool date1904 = false;
    // Indexed by a cell's s attribute, in the order of the xf entries of cellXfs.
    std::vector<CellStyle> styles;
    // All shared strings in one string, entry n from offsets[n] to offsets[n + 1]:
    // eight bytes per entry however many tiny entries a part holds.
    bool has_shared_strings = false;
    std::string shared_text;
    // Starts with one 0 so that entry n always ends at offsets[n + 1]: 'ab', '' and 'c' give text
    // 'abc' and offsets 0, 2, 2, 3.
    std::vector<uint64_t> shared_offsets{0};
    size_t max_shared_strings = 0;
    size_t max_shared_text_bytes = 0;
    size_t max_styles = 0;

    size_t shared_count() const { return shared_offsets.size() - 1; }
    std::string_view shared_string(size_t index) const {
        return std::string_view(shared_text).substr(shared_offsets[index], shared_offsets[index + 1] - shared_offsets[index]);
    }
    // The sheet's stream and its parser stay open between next_row calls; the parser refers to the
    // stream, so it is declared after it and destroyed first.
    std::unique_ptr<ZipArchive::Stream> sheet_stream;
    std::unique_ptr<XmlPullParser> sheet;
    // Row-reading state: whether <sheetData> was entered, whether the sheet is finished, and the
    // last row number seen, which later rows must exceed.
    bool in_sheet_data = false;
    bool done = false;
    uint32_t last_row = 0;
    size_t row_count_hint = 0;
    // Scratch buffers for one cell's <v> and <is> text, reused from cell to cell.
    std::string value_text;
    std::string inline_text;
    // The current cell's reference, truncated to 16 bytes, for messages from where().
    char reference[16] = {};
    size_t reference_length = 0;

    [[noreturn]] void failure(const std::string& detail) const { fail(archive.path(), detail); }
    [[noreturn]] void failure_limit(const std::string& detail) const { fail_limit(archive.path(), detail); }

    // A whole small part parsed by pugixml, refused past MAX_TREE_PART_BYTES; a missing part or a
    // parse error names the part and the byte offset.
    pugi::xml_document parse_small_part(const std::string& name) {
        auto index = archive.locate(name);
        if (!index) failure("part " + name + " is missing");
        std::string content = archive.read_all(*index, name, MAX_TREE_PART_BYTES);
        pugi::xml_document doc;
        pugi::xml_parse_result result = doc.load_buffer(content.data(), content.size());
        if (!result) {
            failure("broken XML in " + name + " at byte " + std::to_string(result.offset) + ": " +
                    result.description());
        }
        return doc;
    }

    // Relationships of source_part by id, from its .rels part: 'xl/workbook.xml' has
    // 'xl/_rels/workbook.xml.rels', and the empty name of the package has '_rels/.rels'. No such
    // part gives an empty map.
    std::map<std::string, Relationship> read_relationships(const std::string& source_part) {
        std::string rels_name = part_folder(source_part) + "_rels/" +
                                source_part.substr(part_folder(source_part).size()) + ".rels";
        std::map<std::string, Relationship> rels;
        if (!archive.locate(rels_name)) return rels;
        pugi::xml_document doc = parse_small_part(rels_name);
        std::string folder = part_folder(source_part);
        for (pugi::xml_node rel : doc.document_element().children()) {
            if (rel.type() != pugi::node_element || local_name(rel) != "Relationship") continue;
            const char* mode = attribute_named(rel, "TargetMode");
            // External targets are not parts of the archive.
            if (mode && std::string_view(mode) == "External") continue;
            const char* id = attribute_named(rel, "Id");
            const char* type = attribute_named(rel, "Type");
            const char* target = attribute_named(rel, "Target");
            // Entries without an id or a target are skipped; a repeated id keeps the last one.
            if (!id || !target) continue;
            rels[id] = Relationship{type ? type : "", resolve_target(folder, target)};
        }
        return rels;
    }

    // Follows the package relationships to the workbook, picks the active tab's sheet, loads
    // styles and shared strings, then opens the sheet for streaming; styles and strings must be in
    // memory before any row is read, as cells point into them.
    void open() {
        // The package relationships name the workbook part.
        std::string workbook_part = "xl/workbook.xml";
        // Without an officeDocument relationship the default name stays; with several, the last id
        // in the map's sorted order wins.
        for (const auto& [id, rel] : read_relationships("")) {
            if (type_is(rel.type, "/officeDocument")) workbook_part = rel.target;
        }
        if (!archive.locate(workbook_part)) failure("no workbook in the archive (" + workbook_part + " is missing)");
        pugi::xml_document workbook = parse_small_part(workbook_part);
        pugi::xml_node root = workbook.document_element();
        if (local_name(root) != "workbook") failure(workbook_part + " is not a workbook");

        if (pugi::xml_node pr = child_named(root, "workbookPr")) {
            const char* flag = attribute_named(pr, "date1904");
            // Only '1' or 'true' turn the 1904 system on; any other value, or no attribute, leaves
            // the 1900 system.
            date1904 = flag && (std::string_view(flag) == "1" || std::string_view(flag) == "true");
        }
        size_t active_tab = 0;
        if (pugi::xml_node view = child_named(child_named(root, "bookViews"), "workbookView")) {
            if (const char* tab = attribute_named(view, "activeTab")) {
                // A tab index that does not parse leaves 0.
                std::from_chars(tab, tab + std::strlen(tab), active_tab);
            }
        }
        std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
        for (pugi::xml_node entry : child_named(root, "sheets").children()) {
            if (entry.type() != pugi::node_element || local_name(entry) != "sheet") continue;
            const char* name = attribute_named(entry, "name");
            // Found through attribute_named, so r:id matches when the sheet has no plain id.
            const char* rid = attribute_named(entry, "id");
            sheets.emplace_back(name ? name : "", rid ? rid : "");
        }
        if (sheets.empty()) failure("the workbook has no sheets");
        // A tab index past the last sheet falls back to the first, as spreadsheet programs do.
        if (active_tab >= sheets.size()) active_tab = 0;
        sheet_name = sheets[active_tab].first;

        // The sheet's relationship id is looked up among the workbook's own relationships.
        auto rels = read_relationships(workbook_part);
        auto sheet_rel = rels.find(sheets[active_tab].second);
        if (sheet_rel == rels.end()) failure("sheet " + repr_string(sheet_name) + " has no part in the archive");
        sheet_part = sheet_rel->second.target;

        // Styles and shared strings are found by relationship type; with several of one type, the
        // last in id order wins.
        std::optional<std::string> styles_part, strings_part;
        for (const auto& [id, rel] : rels) {
            if (type_is(rel.type, "/styles")) styles_part = rel.target;
            if (type_is(rel.type, "/sharedStrings")) strings_part = rel.target;
        }
        // Without a shared-strings relationship, a part of that usual name next to the workbook is
        // still used.
        if (!strings_part && archive.locate(part_folder(workbook_part) + "sharedStrings.xml")) {
            strings_part = part_folder(workbook_part) + "sharedStrings.xml";
        }
        // A missing styles part leaves styles empty, so each cell gets General; a missing strings
        // part leaves has_shared_strings false, and any t="s" cell with a value then fails.
        if (styles_part && archive.locate(*styles_part)) read_styles(*styles_part);
        if (strings_part && archive.locate(*strings_part)) read_shared_strings(*strings_part);

        auto sheet_index = archive.locate(sheet_part);
        if (!sheet_index) failure("part " + sheet_part + " of sheet " + repr_string(sheet_name) + " is missing");
        // The sheet stream draws on the same inflated-byte budget as the parts already read.
        sheet_stream = std::make_unique<ZipArchive::Stream>(archive, *sheet_index, sheet_part);
        sheet = std::make_unique<XmlPullParser>(*sheet_stream);
    }

    // The number formats (numFmts) and cell formats (cellXfs) of the styles
    // part, the first list of each under the root; streamed, as a part of
    // millions of formats is small once compressed.
    void read_styles(const std::string& part) {
        // Streamed like the sheet: depth counts the open elements, with the root at 1, each list
        // at 2 and its entries at 3.
        auto index = archive.locate(part);
        ZipArchive::Stream stream(archive, *index, part);
        XmlPullParser xml(stream);
        using Event = XmlPullParser::Event;
        enum class List { None, Formats, CellFormats };
        // Custom format codes by id; a repeated id replaces the earlier code without counting
        // twice.
        std::unordered_map<int, std::string> custom;
        std::vector<int> cell_format_ids;
        bool seen_formats = false, seen_cell_formats = false;
        List list = List::None;
        size_t depth = 0;
        // atoi turns a value that is not a number into 0.
        auto attribute_int = [&](std::string_view name) -> std::optional<int> {
            auto value = xml.attribute(name);
            if (!value) return std::nullopt;
            return std::atoi(std::string(*value).c_str());
        };
        auto too_many = [&](const char* what) {
            failure_limit("part " + part + " holds more than " + std::to_string(max_styles) + " " + what);
        };
        for (Event event = xml.next(); event != Event::Eof; event = xml.next()) {
            // Leaving a list element resets the mode, so entries of later lists are ignored.
            if (event == Event::End) {
                if (depth == 2) list = List::None;
                --depth;
                continue;
            }
            if (event != Event::Start) continue;
            ++depth;
            if (depth == 1) continue;  // the root
            if (depth == 2) {
                // Only the first numFmts and the first cellXfs under the root count; their
                // children are walked instead of skipped.
                if (xml.name() == "numFmts" && !seen_formats) {
                    seen_formats = true;
                    list = List::Formats;
                    continue;
                }
                if (xml.name() == "cellXfs" && !seen_cell_formats) {
                    seen_cell_formats = true;
                    list = List::CellFormats;
                    continue;
                }
            } else if (depth == 3 && list == List::Formats && xml.name() == "numFmt") {
                auto id = attribute_int("numFmtId");
                auto code = xml.attribute("formatCode");
                if (id && code) {
                    // max_styles bounds the distinct custom ids, and separately the number of xf
                    // entries.
                    if (custom.size() >= max_styles && !custom.count(*id)) too_many("number formats");
                    custom[*id] = std::string(*code);
                }
            } else if (depth == 3 && list == List::CellFormats && xml.name() == "xf") {
                if (cell_format_ids.size() >= max_styles) too_many("cell formats");
                // An xf without numFmtId uses format 0.
                cell_format_ids.push_back(attribute_int("numFmtId").value_or(0));
            }
            // Each element not entered as a list, including each numFmt and xf once its attributes
            // are read, is skipped whole; that consumes its End, so the depth is lowered here.
            xml.skip_element();
            --depth;
        }
        // Resolves each xf's id against the custom codes first, then the built-in table, leaving
        // 'General' when neither has it.
        styles.reserve(cell_format_ids.size());
        for (int id : cell_format_ids) {
            CellStyle style;
            style.num_fmt_id = id;
            if (auto it = custom.find(id); it != custom.end()) {
                style.number_format = it->second;
            } else if (auto b = builtin_formats().find(id); b != builtin_formats().end()) {
                style.number_format = b->second;
            }
            styles.push_back(std::move(style));
        }
    }

    // Each <si> becomes one entry, in order, even when its text is empty, so entry n matches the
    // index n that cells use.
    void read_shared_strings(const std::string& part) {
        auto index = archive.locate(part);
        ZipArchive::Stream stream(archive, *index, part);
        XmlPullParser xml(stream);
        // Set even for a part with no strings, so cells are told their index is out of range
        // rather than that there are no shared strings.
        has_shared_strings = true;
        std::string text;
        using Event = XmlPullParser::Event;
        for (Event event = xml.next(); event != Event::Eof; event = xml.next()) {
            // Matches <si> at any depth; read_rich_text consumes each one to its End.
            if (event != Event::Start || xml.name() != "si") continue;
            // The count is checked before an entry is read, the total text bytes after.
            if (shared_count() >= max_shared_strings) {
                failure_limit("part " + part + " holds more than " + std::to_string(max_shared_strings) + " strings");
            }
            text.clear();
            read_rich_text(xml, text);
            if (shared_text.size() + text.size() > max_shared_text_bytes) {
                failure_limit("the strings of part " + part + " hold more than the limit of " +
                              std::to_string(max_shared_text_bytes) + " bytes");
            }
            shared_text += text;
            shared_offsets.push_back(shared_text.size());
        }
    }

    // After the Start of <si> or <is>: the text of its <t> and of the <t> of its
    // runs <r>; phonetic runs (<rPh>) are not part of the text.
    void read_rich_text(XmlPullParser& xml, std::string& out) {
        using Event = XmlPullParser::Event;
        // Depth 1 stands for the <si> or <is> just opened; only <r> is entered, so its <t>
        // children are read while <rPh>, <rPr> and anything else are skipped whole, their <t>
        // included.
        size_t depth = 1;
        while (depth) {
            Event event = xml.next();
            if (event == Event::Eof) xml.broken("unexpected end of the part");
            if (event == Event::End) {
                --depth;
                continue;
            }
            if (event != Event::Start) continue;
            if (xml.name() == "t") {
                // The <t> text, nested elements' text included, is appended; the size limit
                // applies to out as a whole.
                xml.append_element_text(out);
            } else if (xml.name() == "r") {
                ++depth;
            } else {
                xml.skip_element();
            }
        }
        // Escapes are decoded once the whole text is gathered, so one split across runs still
        // decodes; the result must then be valid UTF-8.
        unescape_ooxml(out);
        if (!is_valid_utf8(out)) xml.broken("text that is not valid UTF-8");
    }

    // An absent, unparsable or out-of-range s falls back to a static General style; from_chars
    // need not consume the whole value, so '3x' reads as 3.
    const CellStyle& style_of(std::optional<std::string_view> s) const {
        static const CellStyle general;
        if (!s) return general;
        size_t index = 0;
        auto res = std::from_chars(s->data(), s->data() + s->size(), index);
        if (res.ec != std::errc() || index >= styles.size()) return general;
        return styles[index];
    }

    // Hands out the next row holding at least one <c>, with its number; rows without cells are
    // read past, so numbers can jump. After the end of sheetData or of the part, it keeps
    // returning false.
    bool next_row(uint32_t& row_number, std::vector<XlsxCell>& cells) {
        using Event = XmlPullParser::Event;
        if (done) return false;
        XmlPullParser& xml = *sheet;
        for (;;) {
            Event event = xml.next();
            if (event == Event::Eof) {
                done = true;
                return false;
            }
            // Before <sheetData>, only its start and a <dimension> matter; other elements are
            // walked through event by event.
            if (!in_sheet_data) {
                if (event == Event::Start && xml.name() == "sheetData") in_sheet_data = true;
                if (event == Event::Start && xml.name() == "dimension") read_dimension();
                continue;
            }
            // Each row is read to its End and other elements are skipped whole, so the next End
            // seen here closes sheetData, also for an empty <sheetData/>.
            if (event == Event::End && xml.name() == "sheetData") {
                done = true;
                return false;
            }
            if (event != Event::Start) continue;
            if (xml.name() != "row") {
                xml.skip_element();
                continue;
            }
            // A row without r follows the previous one; the first such row is 1.
            uint32_t number = last_row + 1;
            if (auto r = xml.attribute("r")) {
                auto res = std::from_chars(r->data(), r->data() + r->size(), number);
                if (res.ec != std::errc() || res.ptr != r->data() + r->size()) {
                    failure("bad row number " + repr_string(*r) + " in " + sheet_part);
                }
            }
            if (number < 1 || number > MAX_ROWS) {
                failure("row number " + std::to_string(number) + " in " + sheet_part + " is out of range");
            }
            // Rows must rise strictly, which lets read_xlsx_workbook index rows by number while
            // only ever growing its vector.
            if (number <= last_row) {
                failure("row " + std::to_string(number) + " comes after row " + std::to_string(last_row) + " in " +
                        sheet_part);
            }
            // Recorded before the cells are read, so a row without cells still raises the bar for
            // the next.
            last_row = number;
            bool any_cell = read_row_cells(cells);
            if (any_cell) {
                row_number = number;
                return true;
            }
        }
    }

    // Sets row_count_hint from the last reference of the dimension's ref: 'A1:D20' gives 20 and a
    // single 'B7' gives 7. An unreadable ref leaves the hint at 0.
    void read_dimension() {
        auto ref = sheet->attribute("ref");
        if (!ref) return;
        std::string_view last = ref->substr(ref->find(':') == std::string_view::npos ? 0 : ref->find(':') + 1);
        uint32_t column = 0, row = 0;
        if (!parse_reference(last, column, row) || row > MAX_ROWS) return;
        // A used row takes at least a dozen bytes of XML.
        uint64_t bound = std::max<uint64_t>(1024, sheet_stream->claimed_size() / 12);
        // The bound of one row per twelve claimed bytes, at least 1024, keeps a dimension of far
        // more rows than the part could hold from inflating the hint: a part claiming 120000 bytes
        // caps it at 10000.
        row_count_hint = static_cast<size_t>(std::min<uint64_t>(row, bound));
    }

    // After the Start of <row>: its cells, up to its End.
    static void reset_cell(XlsxCell& cell) {
        // Back to an empty General cell, keeping the string buffers.
        cell.type = XlsxCell::Type::Empty;
        cell.number = 0.0;
        cell.text.clear();
        cell.num_fmt_id = 0;
        cell.number_format.assign("General");
    }

    // After the Start of <row>: its cells, up to its End. The caller's cells
    // are reused (their strings keep their buffers from row to row).
    bool read_row_cells(std::vector<XlsxCell>& cells) {
        using Event = XmlPullParser::Event;
        XmlPullParser& xml = *sheet;
        bool any = false;
        // Column of the last cell; a <c> without r takes the next one.
        uint32_t column = 0;
        // Highest column written in this row; vector entries past it are left over from an earlier
        // row until the final resize.
        size_t row_length = 0;
        for (;;) {
            Event event = xml.next();
            if (event == Event::Eof) xml.broken("unexpected end of the part");
            if (event == Event::End) break;  // </row>
            if (event != Event::Start) continue;
            if (xml.name() != "c") {
                xml.skip_element();
                continue;
            }
            // A <c> with no value still counts, so such a row is returned with empty cells.
            any = true;
            auto ref = xml.attribute("r");
            if (ref) {
                uint32_t ref_row = 0;
                // The column comes from r; its row part is range-checked but not compared with the
                // row's number.
                if (!parse_reference(*ref, column, ref_row)) {
                    failure("bad cell reference " + repr_string(*ref) + " in " + sheet_part);
                }
                if (column > MAX_COLUMNS || ref_row < 1 || ref_row > MAX_ROWS) {
                    failure("cell reference " + std::string(*ref) + " in " + sheet_part + " is out of range");
                }
            } else {
                ++column;
                if (column > MAX_COLUMNS) failure("a row of " + sheet_part + " has more than 16384 cells");
            }
            // References of valid cells are short ("XFD1048576"); kept for messages.
            reference_length = ref ? std::min(ref->size(), sizeof reference) : 0;
            // Copied because ref points into the parser's buffer, which reading the cell's content
            // can overwrite.
            if (ref) std::memcpy(reference, ref->data(), reference_length);
            // A missing t means a number; kind and style are taken now, while the attribute views
            // are still valid.
            CellKind kind = cell_kind(xml.attribute("t").value_or("n"));
            const CellStyle& style = style_of(xml.attribute("s"));
            // When a cell lands past the written part, the gap is reset to empty: after a row of 5
            // cells, a row with cells at A and C resets B, and the final resize drops D and E. A
            // cell at or before row_length (out of order or repeated) overwrites in place.
            if (column > row_length) {
                for (size_t k = row_length; k < std::min<size_t>(column - 1, cells.size()); ++k) reset_cell(cells[k]);
                // Entries past the vector's old size are default-constructed.
                if (cells.size() < column) cells.resize(column);
                row_length = column;
            }
            XlsxCell& cell = cells[column - 1];
            cell.type = XlsxCell::Type::Empty;
            cell.number = 0.0;
            cell.text.clear();
            cell.num_fmt_id = style.num_fmt_id;
            cell.number_format.assign(style.number_format);
            read_cell_content(cell, kind);
        }
        // Cuts off what an earlier, longer row left behind.
        cells.resize(row_length);
        return any;
    }

    // After the Start of <c>: its value by type, up to its End. A formula's
    // stored result is its value; a formula without one leaves the cell empty.
    enum class CellKind { Number, Shared, Inline, FormulaText, Bool, Error, Date };

    // Maps t to a kind; an unknown type fails with the cell named.
    CellKind cell_kind(std::string_view t) const {
        if (t == "n") return CellKind::Number;
        if (t == "s") return CellKind::Shared;
        if (t == "inlineStr") return CellKind::Inline;
        if (t == "str") return CellKind::FormulaText;
        if (t == "b") return CellKind::Bool;
        if (t == "e") return CellKind::Error;
        if (t == "d") return CellKind::Date;
        failure(where() + " has an unknown type " + repr_string(t));
    }

    // Names the cell by its copied reference, or only the sheet part when the cell had none.
    std::string where() const {
        if (!reference_length) return "a cell of " + sheet_part;
        return "cell " + std::string(reference, reference_length);
    }

    // Gathers <v> and <is> first and decides by kind afterwards; other children, such as a
    // formula, are skipped, so a formula's stored result in <v> is the value.
    void read_cell_content(XlsxCell& cell, CellKind kind) {
        using Event = XmlPullParser::Event;
        XmlPullParser& xml = *sheet;
        bool has_value = false, has_inline = false;
        value_text.clear();
        inline_text.clear();
        for (;;) {
            Event event = xml.next();
            if (event == Event::Eof) xml.broken("unexpected end of the part");
            if (event == Event::End) break;
            if (event != Event::Start) continue;
            if (xml.name() == "v") {
                has_value = true;
                xml.append_element_text(value_text);
            } else if (xml.name() == "is") {
                has_inline = true;
                read_rich_text(xml, inline_text);
            } else {
                xml.skip_element();
            }
        }
        // An inline string prefers <is>; an inlineStr cell with only a non-empty <v> takes that
        // text as stored.
        if (kind == CellKind::Inline) {
            if (has_inline) {
                cell.type = XlsxCell::Type::Text;
                cell.text.assign(inline_text);
            } else if (has_value && !value_text.empty()) {
                cell.type = XlsxCell::Type::Text;
                cell.text.assign(value_text);
            }
            return;
        }
        if (!has_value || value_text.empty()) return;  // empty, or a formula without a stored result
        if (kind == CellKind::Shared) {
            size_t index = 0;
            // The index must be all digits; a sign, a space or a fraction fails.
            auto res = std::from_chars(value_text.data(), value_text.data() + value_text.size(), index);
            if (res.ec != std::errc() || res.ptr != value_text.data() + value_text.size()) {
                failure(where() + " holds a bad shared string index " + repr_string(value_text));
            }
            // Kept apart from the range check so that the message says which case it is.
            if (!has_shared_strings) {
                failure(where() + " refers to shared string " + value_text + " but the workbook has no shared strings");
            }
            if (index >= shared_count()) {
                failure(where() + " refers to shared string " + value_text + " but there are only " +
                        std::to_string(shared_count()));
            }
            cell.type = XlsxCell::Type::Text;
            cell.text.assign(shared_string(index));
        } else if (kind == CellKind::FormulaText) {
            unescape_ooxml(value_text);
            if (!is_valid_utf8(value_text)) xml.broken("text that is not valid UTF-8");
            cell.type = XlsxCell::Type::Text;
            cell.text.assign(value_text);
        } else if (kind == CellKind::Bool) {
            std::string_view v = value_text;
            cell.type = XlsxCell::Type::Bool;
            // Anything other than '1', 'true' or 'TRUE' reads as false.
            cell.number = (v == "1" || v == "true" || v == "TRUE") ? 1.0 : 0.0;
        } else if (kind == CellKind::Error) {
            // The error text, such as '#DIV/0!', is kept as stored.
            cell.type = XlsxCell::Type::Error;
            cell.text.assign(value_text);
        } else if (kind == CellKind::Date) {
            // Readable ISO text becomes a serial number; otherwise the text is kept.
            if (auto serial = iso_to_serial(value_text, date1904)) {
                cell.type = XlsxCell::Type::Number;
                cell.number = *serial;
                // A non-date format on a date cell is replaced, so xlsx_cell_text still renders
                // the value as a date.
                if (!is_date_format(cell.number_format)) cell.number_format = "yyyy-mm-dd h:mm:ss";
            } else {
                cell.type = XlsxCell::Type::Text;
                cell.text.assign(value_text);
            }
        } else {
            // Any other kind, n included, must parse as a number in full.
            if (!parse_number(value_text, cell.number)) {
                failure(where() + " holds " + repr_string(value_text) + ", which is not a number");
            }
            cell.type = XlsxCell::Type::Number;
        }
    }
};

XlsxSheetReader::XlsxSheetReader(const std::string& path, const XlsxReadLimits& limits)
    : m_impl(std::make_unique<Impl>(path, limits)) {
    // The workbook structure is read in the constructor, so an existing reader is ready for
    // next_row and structural failures throw from construction.
    m_impl->open();
}

XlsxSheetReader::~XlsxSheetReader() = default;

const std::string& XlsxSheetReader::sheet_name() const { return m_impl->sheet_name; }
bool XlsxSheetReader::date1904() const { return m_impl->date1904; }
size_t XlsxSheetReader::row_count_hint() const { return m_impl->row_count_hint; }

bool XlsxSheetReader::next_row(uint32_t& row_number, std::vector<XlsxCell>& cells) {
    return m_impl->next_row(row_number, cells);
}

XlsxWorkbook read_xlsx_workbook(const std::string& path) { return read_xlsx_workbook(path, XlsxReadLimits{}); }

// Gathers the active sheet: rows[n - 1] holds row n's cells, rows never returned stay empty
// vectors, and column_count is the length of the longest row.
XlsxWorkbook read_xlsx_workbook(const std::string& path, const XlsxReadLimits& limits) {
    XlsxSheetReader reader(path, limits);
    XlsxWorkbook workbook;
    workbook.date1904 = reader.date1904();
    workbook.active_sheet.name = reader.sheet_name();
    auto& rows = workbook.active_sheet.rows;
    size_t grid_cells = 0;
    uint32_t number = 0;
    std::vector<XlsxCell> cells;
    while (reader.next_row(number, cells)) {
        // Counts each row's cells including empty gaps before its last cell, so a few far-right
        // cells count as a whole row's width.
        grid_cells += cells.size();
        if (grid_cells > limits.max_grid_cells) {
            fail_limit(path, "the sheet holds more than " + std::to_string(limits.max_grid_cells) + " cells");
        }
        workbook.active_sheet.column_count = std::max(workbook.active_sheet.column_count, cells.size());
        // Numbers rise strictly, so this only grows; rows skipped on the way become empty.
        rows.resize(number);
        rows[number - 1] = std::move(cells);
        // A moved-from vector is valid but unspecified; resetting it hands next_row an empty
        // vector for the next row.
        cells = {};
    }
    return workbook;
}

// Looks at the first section only, drops quoted literals and bracketed parts other than
// elapsed-time [h], [mm] or [ss], then looks for a date or time letter not escaped by a backslash.
// 'yyyy-mm-dd' and '[h]:mm' are dates; '[Red]0.00' and '"days" 0' are not.
bool is_date_format(std::string_view format_code) {
    // find gives npos when there is no ';', and substr then takes the whole code.
    std::string_view first = format_code.substr(0, format_code.find(';'));
    std::string stripped;
    for (size_t i = 0; i < first.size(); ++i) {
        char c = first[i];
        if (c == '"') {
            size_t close = first.find('"', i + 1);
            // An unclosed quote is kept as an ordinary character.
            if (close != std::string_view::npos) {
                i = close;
                continue;
            }
        } else if (c == '[') {
            size_t close = first.find(']', i + 1);
            std::string_view inside = close == std::string_view::npos ? "" : first.substr(i + 1, close - i - 1);
            // Elapsed-time brackets are kept, so their letters mark a date; other brackets, such
            // as colors or locales, are dropped.
            bool elapsed = inside == "h" || inside == "hh" || inside == "m" || inside == "mm" || inside == "s" ||
                           inside == "ss";
            if (close != std::string_view::npos && !elapsed) {
                i = close;
                continue;
            }
        }
        stripped += c;
    }
    for (size_t i = 0; i < stripped.size(); ++i) {
        if (std::strchr("dmhysDMHYS", stripped[i]) && (i == 0 || stripped[i - 1] != '\\')) return true;
    }
    return false;
}

// Splits a serial into whole days and rounded milliseconds, then into a calendar date and time;
// none for a value that is not finite, beyond 4 million days, or outside years 1 to 9999. In the
// 1900 system serial 1 gives 1900-01-01 and 61 gives 1900-03-01.
std::optional<XlsxDateTime> excel_serial_to_datetime(double serial, bool date1904) {
    if (!std::isfinite(serial) || std::fabs(serial) > 4.0e6) return std::nullopt;
    double day = std::floor(serial);
    // Python's round(): half to even.
    int64_t millis = static_cast<int64_t>(std::nearbyint((serial - day) * 86400.0 * 1000.0));
    XlsxDateTime dt;
    // A serial in [0, 1) is a time of day alone, unless rounding carries it to a whole day.
    if (serial >= 0 && serial < 1 && millis < 86400000) {
        dt.time_only = true;
    } else if (!date1904 && serial > 0 && serial < 60) {
        day += 1;  // Excel counts a 29 February 1900 that never was
    }
    int64_t epoch = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
    // Milliseconds that round up to a full day carry into the day count, so the time becomes
    // midnight of the next day.
    int64_t days = epoch + static_cast<int64_t>(day) + millis / 86400000;
    millis %= 86400000;
    civil_from_days(days, dt.year, dt.month, dt.day);
    if (dt.year < 1 || dt.year > 9999) return std::nullopt;
    dt.hour = static_cast<int>(millis / 3600000);
    dt.minute = static_cast<int>(millis / 60000 % 60);
    dt.second = static_cast<int>(millis / 1000 % 60);
    // Built from milliseconds, so the microsecond field is always a multiple of 1000.
    dt.microsecond = static_cast<int>(millis % 1000 * 1000);
    return dt;
}

// Text of a cell as Python prints the value: booleans as 'True' and 'False', numbers with a date
// format as dates, and whole numbers without a fraction.
std::string xlsx_cell_text(const XlsxCell& cell, bool date1904) {
    switch (cell.type) {
    case XlsxCell::Type::Empty: return "";
    case XlsxCell::Type::Text:
    case XlsxCell::Type::Error: return cell.text;
    case XlsxCell::Type::Bool: return cell.number != 0.0 ? "True" : "False";
    case XlsxCell::Type::Number: break;
    }
    double v = cell.number;
    // 'General' and '0.00' are never dates; a value outside the date range falls through to plain
    // number text.
    if (cell.number_format != "General" && cell.number_format != "0.00" && is_date_format(cell.number_format)) {
        if (auto dt = excel_serial_to_datetime(v, date1904)) {
            char buf[64];
            // Time-only values print as hh:mm:ss, values at midnight as the date alone, the rest
            // as date and time; fractions of a second are not printed.
            if (dt->time_only) {
                std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", dt->hour, dt->minute, dt->second);
            } else if (dt->hour == 0 && dt->minute == 0 && dt->second == 0 && dt->microsecond == 0) {
                std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", dt->year, dt->month, dt->day);
            } else {
                std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", dt->year, dt->month, dt->day, dt->hour,
                              dt->minute, dt->second);
            }
            return buf;
        }
    }
    char buf[48];
    double magnitude = std::fabs(v);
    // Whole numbers below 1e16 in magnitude print as integers, so 3.0 gives '3'; negative zero is
    // left to repr_double.
    if (std::isfinite(v) && v == std::trunc(v) && magnitude < 1e16 && !(v == 0.0 && std::signbit(v))) {
        auto res = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v));
        return std::string(buf, static_cast<size_t>(res.ptr - buf));
    }
    // Other values from 1e-4 up to 1e16 print in fixed notation with the shortest digits that read
    // back the same: 0.1 gives '0.1'.
    if (std::isfinite(v) && magnitude >= 1e-4 && magnitude < 1e16) {
        // Python's repr in this range: the shortest round-trip digits, plain.
        auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
        std::string text(buf, static_cast<size_t>(res.ptr - buf));
        if (text.find('.') == std::string::npos) text += ".0";
        return text;
    }
    // Everything else (infinities, NaN, tiny or huge magnitudes, and -0.0) goes to repr_double.
    return repr_double(v);
}

}  // namespace tallowmere
