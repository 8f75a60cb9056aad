#include "adapters/ledger_csv.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/mman.h>
#include <unistd.h>

#include "base/error.h"
#include "base/file_io.h"
#include "model/ledger_fields.h"
#include "base/pytext.h"
#include "base/utf8.h"

namespace tallowmere {

namespace {

// The states of CPython's csv reader (Modules/_csv.c) that the excel dialect
// reaches (no escape character, double quotes doubled, not strict); its
// EAT_CRNL state is folded into consuming a line end whole.
enum class State { StartRecord, StartField, InField, InQuotedField, QuoteInQuotedField };

// One record's fields, reusing the strings of the caller's vector.
class FieldSink {
public:
    explicit FieldSink(std::vector<std::string>& fields) : m_fields(fields) {}

    void add(const char* begin, const char* end) {
        for (const char* p = begin; p != end; ++p) {
            if (!is_utf8_continuation(*p)) ++m_field_chars;
        }
        check_limit();
        current().append(begin, static_cast<size_t>(end - begin));
    }
    void add(char c) {
        if (!is_utf8_continuation(c)) ++m_field_chars;
        check_limit();
        current().push_back(c);
    }

    void save_field() {
        current();
        ++m_count;
        m_field_chars = 0;
        m_started = false;
    }
    void finish() { m_fields.resize(m_count); }

private:
    void check_limit() const {
        if (m_field_chars > CSV_FIELD_LIMIT) {
            throw Error::bad_input("field larger than field limit (" + std::to_string(CSV_FIELD_LIMIT) + ")");
        }
    }
    std::string& current() {
        if (!m_started) {
            if (m_count < m_fields.size()) m_fields[m_count].clear();
            else m_fields.emplace_back();
            m_started = true;
        }
        return m_fields[m_count];
    }

    std::vector<std::string>& m_fields;
    size_t m_count = 0;
    size_t m_field_chars = 0;
    bool m_started = false;
};

// Sixteen bytes tested at once (SSE2 on x86-64, NEON on ARM, plain words elsewhere).
using Block = unsigned char __attribute__((vector_size(16)));

constexpr Block splat(unsigned char c) { return Block{c, c, c, c, c, c, c, c, c, c, c, c, c, c, c, c}; }

// Whether any byte of the block is one of the four that force quotes.
inline bool has_special_byte(Block block) {
    const auto hits = (block == splat(',')) | (block == splat('"')) | (block == splat('\r')) |
                      (block == splat('\n'));
    uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    return (halves[0] | halves[1]) != 0;
}

inline Block load_block(const char* p) {
    Block block;
    std::memcpy(&block, p, sizeof block);
    return block;
}

inline uint64_t load_u64(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

inline uint64_t load_u32(const char* p) {
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Whether a field holds a comma, a double quote, CR or LF.
inline bool needs_quotes(std::string_view field) {
    const char* p = field.data();
    const size_t n = field.size();
    if (n >= 16) {
        for (size_t i = 0; i + 16 <= n; i += 16)
            if (has_special_byte(load_block(p + i))) return true;
        // The last bytes, in a block that overlaps the one before.
        return n % 16 != 0 && has_special_byte(load_block(p + n - 16));
    }
    // A shorter field's bytes gathered into one block (some twice), never
    // reading past its end; the zero bytes that fill the rest are none of the four.
    uint64_t halves[2] = {0, 0};
    if (n >= 8) {
        halves[0] = load_u64(p);
        halves[1] = load_u64(p + n - 8);
    } else if (n >= 4) {
        halves[0] = load_u32(p) | load_u32(p + n - 4) << 32;
    } else if (n > 0) {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        halves[0] = uint64_t{u[0]} | uint64_t{u[n / 2]} << 8 | uint64_t{u[n - 1]} << 16;
    }
    Block block;
    std::memcpy(&block, halves, sizeof block);
    return has_special_byte(block);
}

// The most a field can take in a record: every byte a quote, doubled, within quotes.
constexpr size_t quoted_bound(size_t size) { return 2 * size + 2; }

// Writes a field that needs quotes; see write_csv_field.
char* write_quoted_field(char* out, std::string_view field) {
    *out++ = '"';
    for (char c : field) {
        if (c == '"') *out++ = '"';
        *out++ = c;
    }
    *out++ = '"';
    return out;
}

// Writes a field at `out`, which has room for quoted_bound(field.size()) bytes;
// returns the end of what was written. Inline: a row writes fifteen.
inline char* write_csv_field(char* out, std::string_view field) {
    if (needs_quotes(field)) return write_quoted_field(out, field);
    // An empty view may have no data at all, which memcpy must not be given.
    if (!field.empty()) std::memcpy(out, field.data(), field.size());
    return out + field.size();
}

void append_csv_field(std::string& out, std::string_view field) {
    const size_t start = out.size();
    out.resize(start + quoted_bound(field.size()));
    char* end = write_csv_field(out.data() + start, field);
    out.resize(static_cast<size_t>(end - out.data()));
}

}  // namespace

bool CsvRecordReader::next(std::vector<std::string>& fields) {
    const char* const text = m_text.data();
    const size_t size = m_text.size();
    size_t i = m_pos;
    if (i >= size) {
        fields.clear();
        return false;
    }
    FieldSink sink(fields);
    State state = State::StartRecord;
    // Python's reader pulls lines ending in CR, LF or CRLF and ends a record
    // only at the end of a line; inside quotes a line end is field text.
    // Outside quotes every CR or LF ends the line, so one pass suffices.
    auto skip_line_end = [&] {
        if (text[i] == '\r' && i + 1 < size && text[i + 1] == '\n') ++i;
        ++i;
    };
    for (;;) {
        if (i >= size) {
            // The text ended without a line end: the last line ends here.
            if (state != State::StartRecord) sink.save_field();
            break;
        }
        char c = text[i];
        switch (state) {
        case State::StartRecord:
            if (c == '\n' || c == '\r') {
                skip_line_end();  // an empty line: an empty record
                sink.finish();
                m_pos = i;
                return true;
            }
            state = State::StartField;
            [[fallthrough]];
        case State::StartField:
            if (c == '\n' || c == '\r') {
                sink.save_field();
                skip_line_end();
                sink.finish();
                m_pos = i;
                return true;
            }
            if (c == '"') {
                state = State::InQuotedField;
            } else if (c == ',') {
                sink.save_field();
            } else {
                sink.add(c);
                state = State::InField;
            }
            ++i;
            break;
        case State::InField: {
            size_t j = i;
            while (j < size && text[j] != ',' && text[j] != '\r' && text[j] != '\n') ++j;
            sink.add(text + i, text + j);
            i = j;
            if (i < size) {
                sink.save_field();
                if (text[i] == ',') {
                    state = State::StartField;
                    ++i;
                } else {
                    skip_line_end();
                    sink.finish();
                    m_pos = i;
                    return true;
                }
            }
            break;
        }
        case State::InQuotedField: {
            const void* quote = std::memchr(text + i, '"', size - i);
            size_t j = quote ? static_cast<size_t>(static_cast<const char*>(quote) - text) : size;
            sink.add(text + i, text + j);
            i = j;
            if (i < size) {
                state = State::QuoteInQuotedField;
                ++i;
            }
            break;
        }
        case State::QuoteInQuotedField:
            if (c == '"') {
                sink.add(c);
                state = State::InQuotedField;
            } else if (c == ',') {
                sink.save_field();
                state = State::StartField;
            } else if (c == '\n' || c == '\r') {
                sink.save_field();
                skip_line_end();
                sink.finish();
                m_pos = i;
                return true;
            } else {
                // Text after a closing quote joins the field.
                sink.add(c);
                state = State::InField;
            }
            if (c != '\n' && c != '\r') ++i;
            break;
        }
    }
    // The end of the text: what was read is the record (an unterminated quoted
    // field runs to the end).
    m_pos = size;
    sink.finish();
    return true;
}

std::vector<std::vector<std::string>> parse_csv_records(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    CsvRecordReader reader(text);
    std::vector<std::string> fields;
    while (reader.next(fields)) records.push_back(fields);
    return records;
}

void append_csv_record(std::string& out, const std::vector<std::string_view>& fields) {
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        append_csv_field(out, fields[i]);
    }
    out += "\r\n";
}

namespace {

// The most a ledger number takes: Python's repr of a double is at most 24
// characters, and the plain form below 1e16 fewer.
constexpr size_t LEDGER_NUMBER_BOUND = 32;

// Writes a ledger number at `out`, which has room for LEDGER_NUMBER_BOUND
// bytes; returns the end of what was written.
char* write_ledger_number(char* out, double value) {
    double magnitude = std::fabs(value);
    // A whole number of cents below 1e13 (what the writers hand over): the
    // shortest round-trip form is the cents' own digits, trailing zero dropped.
    if (magnitude < 1e13) {
        double cents = std::nearbyint(magnitude * 100.0);
        if (cents / 100.0 == magnitude) {
            auto n = static_cast<uint64_t>(cents);
            if (std::signbit(value)) *out++ = '-';
            out = std::to_chars(out, out + LEDGER_NUMBER_BOUND, n / 100).ptr;
            unsigned fraction = static_cast<unsigned>(n % 100);
            *out++ = '.';
            *out++ = static_cast<char>('0' + fraction / 10);
            if (fraction % 10) *out++ = static_cast<char>('0' + fraction % 10);
            return out;
        }
    }
    if (std::isfinite(value) && (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16))) {
        // Shortest round-trip digits in plain notation, as Python's repr in this range.
        char* start = out;
        out = std::to_chars(out, out + LEDGER_NUMBER_BOUND, value, std::chars_format::fixed).ptr;
        if (std::memchr(start, '.', static_cast<size_t>(out - start)) == nullptr) {
            *out++ = '.';
            *out++ = '0';
        }
        return out;
    }
    std::string repr = repr_double(value);
    std::memcpy(out, repr.data(), repr.size());
    return out + repr.size();
}

}  // namespace

void append_ledger_number(std::string& out, double value) {
    const size_t start = out.size();
    out.resize(start + LEDGER_NUMBER_BOUND);
    char* end = write_ledger_number(out.data() + start, value);
    out.resize(static_cast<size_t>(end - out.data()));
}

namespace {

void append_header(std::string& out) {
    std::vector<std::string_view> header(CSV_FIELDS.begin(), CSV_FIELDS.end());
    append_csv_record(out, header);
}

void append_row(std::string& out, const CanonicalTransaction& row) {
    // Room for the whole record first, then one write after another into it:
    // growing the string piece by piece cost more than the pieces. The loops
    // are unrolled so that each column's member is known where it is read.
    size_t bound = LEDGER_COLUMN_COUNT + 1;  // separators and the line end
#pragma GCC unroll 18
    for (size_t column = 0; column < LEDGER_COLUMN_COUNT; ++column) {
        const std::string CanonicalTransaction::* member = LEDGER_TEXT_MEMBERS[column];
        bound += member ? quoted_bound((row.*member).size()) : LEDGER_NUMBER_BOUND;
    }
    const size_t start = out.size();
    out.resize(start + bound);
    char* p = out.data() + start;
#pragma GCC unroll 18
    for (size_t column = 0; column < LEDGER_COLUMN_COUNT; ++column) {
        if (column) *p++ = ',';
        LedgerCell cell = ledger_cell(row, column);
        if (cell.kind == LedgerCell::Kind::Text) p = write_csv_field(p, cell.text);
        else if (cell.kind == LedgerCell::Kind::Number) p = write_ledger_number(p, cell.number);
    }
    *p++ = '\r';
    *p++ = '\n';
    out.resize(static_cast<size_t>(p - out.data()));
}

// A ledger is always UTF-8: in the record that starts at `start`, each byte
// that is not (a file name's, a plug-in's lone surrogate) becomes U+FFFD. The
// quotes a field needs stay the same, as only ASCII bytes decide them.
void keep_utf8_from(std::string& out, size_t start) {
    std::string_view record(out.data() + start, out.size() - start);
    if (is_valid_utf8(record)) return;
    std::string replaced = replace_invalid_utf8(record);
    out.resize(start);
    out += replaced;
}

}  // namespace

void write_csv(const RowRange& rows, const std::string& out_path) {
    AtomicFile file(out_path);
    std::string buffer;
    buffer.reserve((1u << 20) + (1u << 16));
    append_header(buffer);
    for (const auto& row : rows) {
        const size_t start = buffer.size();
        append_row(buffer, row);
        keep_utf8_from(buffer, start);
        if (buffer.size() >= (1u << 20)) {
            file.write(buffer);
            buffer.clear();
        }
    }
    file.write(buffer);
    file.commit();
}

// What the pending records may reach before they go into the spool: small
// enough that the same pages are reused all along.
constexpr size_t CSV_LEDGER_SPILL = size_t{256} << 10;

CsvLedger::CsvLedger(const std::string& out_path) {
    m_pending.reserve(CSV_LEDGER_SPILL + (size_t{64} << 10));
    append_header(m_pending);
    if (!out_path.empty()) m_spool = open_unnamed_file(parent_directory(out_path));
    m_spool_unnamed = m_spool >= 0;
    if (m_spool < 0) m_spool = ::memfd_create("tallowmere-ledger", MFD_CLOEXEC);
}

CsvLedger::~CsvLedger() {
    if (m_spool >= 0) ::close(m_spool);
}

void CsvLedger::append(const RowRange& rows) {
    if (m_committed) throw std::logic_error("CsvLedger: append after commit");
    for (const auto& row : rows) {
        const size_t start = m_pending.size();
        append_row(m_pending, row);
        keep_utf8_from(m_pending, start);
        if (m_pending.size() >= CSV_LEDGER_SPILL && m_spool >= 0) spill();
    }
}

void CsvLedger::spill() {
    size_t done = 0;
    while (done < m_pending.size()) {
        ssize_t n = ::pwrite(m_spool, m_pending.data() + done, m_pending.size() - done,
                             static_cast<off_t>(m_spooled + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The spool is full (no memory for it): what it holds comes back,
            // and the ledger goes on in memory.
            std::string all = bytes();
            ::close(m_spool);
            m_spool = -1;
            m_spool_unnamed = false;
            m_spooled = 0;
            m_pending = std::move(all);
            return;
        }
        done += static_cast<size_t>(n);
    }
    m_spooled += done;
    m_pending.clear();
}

void CsvLedger::write(const std::string& out_path) const {
    if (m_committed) throw std::logic_error("CsvLedger: write after commit");
    AtomicFile file(out_path);
    if (m_spooled) file.write_from(m_spool, m_spooled);
    file.write(m_pending);
    file.commit();
}

void CsvLedger::commit(const std::string& out_path) {
    if (!m_spool_unnamed || !m_spooled) return write(out_path);
    AtomicFile file(out_path);
    // From here on the spool may be the ledger itself: never written again.
    m_committed = true;
    file.adopt(m_spool, m_spooled);
    file.write(m_pending);
    file.commit();
}

std::string CsvLedger::bytes() const {
    std::string out(m_spooled, '\0');
    size_t done = 0;
    while (done < m_spooled) {
        ssize_t n = ::pread(m_spool, out.data() + done, m_spooled - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw Error::io("Cannot read back the ledger being built: " + std::string(std::strerror(errno)));
        done += static_cast<size_t>(n);
    }
    return out + m_pending;
}

std::vector<CanonicalTransaction> read_csv(const std::string& in_path) {
    FileBytes content(in_path);
    if (auto error = text_stream_decode_error(content.view(), /*skip_bom=*/true))
        throw Error::bad_input(*error, in_path);
    std::string_view text = content.view();
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    std::vector<CanonicalTransaction> rows;
    // Line ends bound the number of records: one allocation instead of regrowing.
    // Only those of lines with something on them count: a file of a million
    // empty lines (which make no rows) would otherwise reserve hundreds of
    // megabytes.
    size_t line_ends = 0;
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p)));
         ++p) {
        const char* line_end = p;
        if (line_end > text.data() && line_end[-1] == '\r') --line_end;
        if (line_end > text.data() && line_end[-1] != '\n' && line_end[-1] != '\r') ++line_ends;
    }
    rows.reserve(line_ends + 1);
    advise_huge_pages(rows.data(), rows.capacity() * sizeof(CanonicalTransaction));
    CsvRecordReader reader(text);
    std::vector<std::string> fields;
    if (!reader.next(fields)) return rows;
    // The first record is the header even when it is empty.
    LedgerHeader header(fields);
    while (reader.next(fields)) {
        if (fields.empty()) continue;
        rows.push_back(header.take_row(fields));
    }
    return rows;
}

}  // namespace tallowmere
