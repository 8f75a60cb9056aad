#pragma once
// CSV ledgers, and a record parser that follows Python's csv module (excel
// dialect over text opened with newline='') for every CSV the program reads.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/models.h"

namespace tallowmere {

// Python's csv field_size_limit default, counted in characters.
constexpr size_t CSV_FIELD_LIMIT = 131072;

// csv.reader's records of UTF-8 text: comma separators, double-quoted fields
// that may hold commas, quotes written twice and line breaks; records end at
// CR, LF or CRLF. An empty line yields an EMPTY record (callers decide whether
// to skip it). Odd input is taken as Python takes it: a quote inside an
// unquoted field is kept, text after a closing quote is appended, an
// unterminated quoted field runs to the end. A byte-order mark is NOT removed.
// Throws Error("field larger than field limit (131072)").
std::vector<std::vector<std::string>> parse_csv_records(std::string_view text);

// The same records one at a time, reusing the caller's strings.
class CsvRecordReader {
public:
    explicit CsvRecordReader(std::string_view text) : m_text(text) {}
    // The next record into `fields`; false when the text is used up.
    bool next(std::vector<std::string>& fields);

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// Appends one record in the ledger's CSV form: a field is quoted only when it
// holds a comma, a double quote, CR or LF; the record ends with CRLF.
void append_csv_record(std::string& out, const std::vector<std::string_view>& fields);

// Appends a ledger number: shortest round-trip digits with ".0" for whole
// values, exponent form from 1e16 up (Python's repr of the double).
void append_ledger_number(std::string& out, double value);

// Writes the ledger (header and one record per row) through a temporary file
// that replaces `out_path` at the end; parent directories are created first.
// Throws Error with the OS's description.
void write_csv(const RowRange& rows, const std::string& out_path);

// A CSV ledger built a batch of rows at a time, then written as write_csv
// writes it (the same bytes). A parse run adds each statement's rows as soon as
// they are parsed, so the rows themselves are not kept: tens of thousands of
// rows held until the end slowed the run's later work. The records go, a few
// hundred kilobytes at a time, into a spool file rather than the program's
// own memory, whose fresh pages are dear to touch on virtual machines (a 5 MB
// ledger built in one string cost about five times as much). Given the
// ledger's path, the spool is an unnamed file in the ledger's directory, which
// commit() links in as the ledger: the records are written once, and an
// interrupted run leaves nothing behind. Otherwise (or where the directory
// cannot hold one) the spool is an anonymous in-memory file copied into the
// ledger at the end; where neither can be made the records stay in memory.
class CsvLedger {
public:
    // Holds the header record; `out_path`, when given, is where commit() will
    // most likely write.
    explicit CsvLedger(const std::string& out_path = "");
    ~CsvLedger();
    CsvLedger(const CsvLedger&) = delete;
    CsvLedger& operator=(const CsvLedger&) = delete;

    void append(const RowRange& rows);
    // Through a temporary file renamed over `out_path`, as write_csv; may be
    // called again. Throws Error.
    void write(const std::string& out_path) const;
    // As write, for the last time: the spool itself may become the ledger, so
    // nothing may be appended or written afterwards. Throws Error.
    void commit(const std::string& out_path);
    // The ledger's bytes so far.
    std::string bytes() const;

private:
    void spill();

    std::string m_pending;  // records not yet in the spool
    int m_spool = -1;       // the spool file, or -1: everything stays in m_pending
    bool m_spool_unnamed = false;  // an unnamed file beside the ledger, not a memfd
    bool m_committed = false;
    size_t m_spooled = 0;   // bytes in the spool
};

// Reads a CSV ledger: BOM skipped, UTF-8 required, empty lines skipped, header
// matched by LedgerHeader. All rows or an Error, never part of them.
std::vector<CanonicalTransaction> read_csv(const std::string& in_path);

}  // namespace tallowmere
