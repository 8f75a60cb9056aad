#include "adapters/ledger_xlsx.h"

#include <xlsxwriter.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "base/error.h"
#include "base/file_io.h"
#include "model/ledger_fields.h"
#include "base/pytext.h"
#include "adapters/xlsx_reader.h"

namespace tallowmere {

namespace {

// Excel's cell text limit, in characters.
constexpr size_t MAX_CELL_TEXT = 32767;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// libxlsxwriter writes control characters as _xHHHH_ but leaves a literal
// "_xHHHH_" alone, which a reader would then decode; escaping its underscore
// (_x005F_) keeps it literal. NUL, which a C string cannot carry, and U+FFFE
// and U+FFFF, which XML cannot hold at all (readers refuse the whole file),
// are written in the escaped form directly.
const char* cell_string(std::string_view text, std::string& scratch) {
    bool plain = text.find("_x") == std::string_view::npos && text.find('\0') == std::string_view::npos &&
                 text.find("\xEF\xBF\xBE") == std::string_view::npos && text.find("\xEF\xBF\xBF") == std::string_view::npos;
    scratch.assign(text);
    if (plain) return scratch.c_str();
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            out += "_x0000_";
            continue;
        }
        if (text.substr(i, 3) == "\xEF\xBF\xBE" || text.substr(i, 3) == "\xEF\xBF\xBF") {
            out += text[i + 2] == '\xBE' ? "_xFFFE_" : "_xFFFF_";
            i += 2;
            continue;
        }
        if (text[i] == '_' && i + 6 < text.size() && text[i + 1] == 'x' && is_hex(text[i + 2]) &&
            is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == '_') {
            out += "_x005F";
        }
        out += text[i];
    }
    scratch = std::move(out);
    return scratch.c_str();
}

class Workbook {
public:
    Workbook(const std::string& temp_path, const std::string& target) : m_target(target) {
        // Constant-memory mode streams each finished row to a temporary file.
        lxw_workbook_options options = {};
        options.constant_memory = LXW_TRUE;
        m_workbook = workbook_new_opt(temp_path.c_str(), &options);
        if (!m_workbook) throw Error::io("Cannot write workbook " + repr_string(target) + ": cannot create it", target);
    }
    ~Workbook() {
        if (m_workbook) workbook_close(m_workbook);  // an abandoned workbook is written to the discarded temp file
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    lxw_workbook* get() { return m_workbook; }

    void check(lxw_error error) const {
        if (error != LXW_NO_ERROR) {
            throw Error::io("Cannot write workbook " + repr_string(m_target) + ": " + lxw_strerror(error), m_target);
        }
    }

    void close() {
        lxw_workbook* workbook = m_workbook;
        m_workbook = nullptr;
        errno = 0;
        lxw_error error = workbook_close(workbook);
        const int system_error = errno;
        // Failures of the file system: the system's reason, as for any other ledger.
        if (error != LXW_NO_ERROR && system_error != 0 &&
            (error == LXW_ERROR_CREATING_XLSX_FILE || error == LXW_ERROR_CREATING_TMPFILE ||
             error == LXW_ERROR_ZIP_FILE_OPERATION || error == LXW_ERROR_ZIP_FILE_ADD || error == LXW_ERROR_ZIP_CLOSE))
            throw Error(os_error_message(system_error, m_target));
        check(error);
    }

private:
    std::string m_target;
    lxw_workbook* m_workbook = nullptr;
};

// The reason a write of `bytes` bytes to a temporary file fails now, as
// libxlsxwriter's own temporary files are made (tmpfile()); 0 when it
// succeeds.
int temporary_write_error(size_t bytes) {
    FILE* probe = std::tmpfile();
    if (!probe) return errno;
    const int fd = ::fileno(probe);
    const std::string zeros(size_t{1} << 16, '\0');
    int error = 0;
    for (size_t written = 0; written < bytes && error == 0;) {
        ssize_t n = ::write(fd, zeros.data(), std::min(zeros.size(), bytes - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) error = n < 0 ? errno : EIO;
        else written += static_cast<size_t>(n);
    }
    std::fclose(probe);
    return error;
}

// libxlsxwriter does not check the writes of its temporary files: a full disk
// or a file size limit cuts the sheet short while workbook_close reports
// success. The workbook is read back before it replaces anything; when it
// does not hold every row, the write failed, for the reason that a write of
// the sheet's size into a temporary file gets.
void check_written(const std::string& temp_path, const std::string& target, size_t record_count, size_t sheet_bytes) {
    uint32_t last = 0;
    size_t count = 0;
    try {
        // Our own workbook: the bounds against hostile files do not apply.
        XlsxReadLimits limits;
        limits.max_inflated_bytes = UINT64_MAX;
        XlsxSheetReader reader(temp_path, limits);
        std::vector<XlsxCell> cells;
        for (uint32_t number = 0; reader.next_row(number, cells); ++count) last = number;
    } catch (const Error&) {
        count = 0;
    }
    if (count == record_count + 1 && last == record_count + 1) return;
    if (int error = temporary_write_error(sheet_bytes)) throw Error(os_error_message(error, target));
    throw Error("Cannot write workbook " + repr_string(target) +
                ": its sheet came out incomplete (a temporary file could not be written in full)");
}

}  // namespace

void write_xlsx(const RowRange& rows, const std::string& out_path) {
    if (rows.size() >= LXW_ROW_MAX) {
        throw Error::bad_input("Cannot write workbook " + repr_string(out_path) + ": " + std::to_string(rows.size()) +
                                   " rows do not fit on one sheet (at most " + std::to_string(LXW_ROW_MAX - 1) + ")",
                               out_path);
    }
    AtomicFile file(out_path);
    Workbook workbook(file.temp_path(), out_path);
    lxw_worksheet* sheet = workbook_add_worksheet(workbook.get(), "Transactions");
    lxw_format* number_format = workbook_add_format(workbook.get());
    format_set_num_format(number_format, "0.00");

    std::string scratch, replaced;
    // About what the sheet's XML takes, for the reason of a failed write.
    size_t sheet_bytes = size_t{1} << 20;
    for (size_t column = 0; column < LEDGER_COLUMN_COUNT; ++column) {
        workbook.check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(column), CSV_FIELDS[column].c_str(),
                                              nullptr));
    }
    size_t n = 0;
    for (const CanonicalTransaction& row : rows) {
        auto excel_row = static_cast<lxw_row_t>(++n);
        for (size_t column = 0; column < LEDGER_COLUMN_COUNT; ++column) {
            auto excel_column = static_cast<lxw_col_t>(column);
            LedgerCell cell = ledger_cell(row, column);
            sheet_bytes += 64 + cell.text.size();
            switch (cell.kind) {
            case LedgerCell::Kind::Text:
                // An empty text leaves the cell empty.
                if (cell.text.empty()) break;
                // A ledger is always UTF-8: what is not (a file name's bytes, a
                // plug-in's lone surrogates) is written as U+FFFD.
                if (!is_valid_utf8(cell.text)) {
                    replaced = replace_invalid_utf8(cell.text);
                    cell.text = replaced;
                }
                if (cell.text.size() > MAX_CELL_TEXT && code_point_count(cell.text) > MAX_CELL_TEXT) {
                    throw Error::bad_input("Cannot write workbook " + repr_string(out_path) + ": the " +
                                               CSV_FIELDS[column] + " of row " + std::to_string(n) +
                                               " is longer than the " + std::to_string(MAX_CELL_TEXT) +
                                               " characters a cell can hold",
                                           out_path);
                }
                workbook.check(worksheet_write_string(sheet, excel_row, excel_column, cell_string(cell.text, scratch),
                                                      nullptr));
                break;
            case LedgerCell::Kind::Number:
                // A cell cannot hold NaN or an infinity (Excel refuses the
                // whole file): such a number leaves its cell empty.
                if (!std::isfinite(cell.number)) {
                    workbook.check(worksheet_write_blank(sheet, excel_row, excel_column, number_format));
                    break;
                }
                workbook.check(worksheet_write_number(sheet, excel_row, excel_column, cell.number, number_format));
                break;
            case LedgerCell::Kind::Empty:
                workbook.check(worksheet_write_blank(sheet, excel_row, excel_column, number_format));
                break;
            }
        }
    }
    workbook.close();
    check_written(file.temp_path(), out_path, n, sheet_bytes);
    file.commit();
}

std::vector<CanonicalTransaction> read_xlsx(const std::string& in_path) {
    XlsxSheetReader reader(in_path);
    const bool date1904 = reader.date1904();
    std::vector<CanonicalTransaction> rows;
    std::optional<LedgerHeader> header;
    std::vector<std::string> texts;
    std::vector<XlsxCell> cells;
    uint32_t number = 0, previous = 0;
    // The positions that feed a column: only their cells need text.
    std::vector<bool> needed;

    auto cell_texts = [&](std::vector<XlsxCell>& row_cells, bool all) {
        texts.resize(row_cells.size());
        for (size_t i = 0; i < row_cells.size(); ++i) {
            XlsxCell& cell = row_cells[i];
            if (!all && (i >= needed.size() || !needed[i])) continue;
            if (cell.type == XlsxCell::Type::Text) texts[i].swap(cell.text);
            else texts[i] = xlsx_cell_text(cell, date1904);
        }
    };
    auto set_header = [&](const std::vector<std::string>& header_texts) {
        header.emplace(header_texts);
        needed.assign(header_texts.size(), false);
        for (size_t column = 0; column < LEDGER_COLUMN_COUNT; ++column) {
            if (auto pos = header->source(column)) needed[*pos] = true;
        }
    };

    while (reader.next_row(number, cells)) {
        if (rows.capacity() == 0 && reader.row_count_hint() > 1) {
            rows.reserve(reader.row_count_hint() - 1);
            advise_huge_pages(rows.data(), rows.capacity() * sizeof(CanonicalTransaction));
        }
        if (!header) {
            if (number == 1) {
                cell_texts(cells, true);
                set_header(texts);
                previous = 1;
                continue;
            }
            set_header({});  // row 1 is missing: an empty header
            previous = 1;
        }
        // Rows missing from the sheet between used rows are records of empty values.
        if (number > previous + 1) {
            CanonicalTransaction empty_row = header->make_row({});
            rows.insert(rows.end(), number - previous - 1, empty_row);
        }
        cell_texts(cells, false);
        rows.push_back(header->take_row(texts));
        previous = number;
    }
    return rows;
}

}  // namespace tallowmere
