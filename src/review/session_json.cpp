/*
 * Writes the review session document and the category editor's list as JSON text appended to a
 * caller's string. write_session_json reserves an estimated size once, then writes the head
 * (summary, categories, overrides and the opening of the files list), each file with its parser
 * candidates and rows, and closes the list and object. Each row first tries a fast path that
 * copies its texts unescaped into room made at the end of the buffer. A row with any text needing
 * an escape falls back to the token-by-token writer built on append_json_quoted. Numbers that are
 * not finite come out as null everywhere.
 */
#include "review/session_json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "base/json_writer.h"
#include "base/pytext.h"

namespace tallowmere {

namespace {

// Twenty-four characters hold any int64_t (at most twenty with the sign), so to_chars cannot run
// out of room and res.ptr always marks the end of the digits.
void write_int(std::string& out, int64_t value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, static_cast<size_t>(res.ptr - buf));
}

void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

// Absent gives null; a present value that is not finite also gives null, through
// write_json_number.
void write_optional(std::string& out, const std::optional<double>& value) {
    if (value) write_json_number(out, *value);
    else out += "null";
}

void write_optional(std::string& out, const std::optional<std::string>& value) {
    if (value) append_json_quoted(out, *value);
    else out += "null";
}

// Items are separated by ", " as json.dumps does; an empty vector gives "[]".
void write_text_list(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        append_json_quoted(out, texts[i]);
    }
    out += ']';
}

void write_summary(std::string& out, const SessionSummary& summary) {
    out += "{\"total_files\": ";
    write_int(out, summary.total_files);
    out += ", \"matched_files\": ";
    write_int(out, summary.matched_files);
    out += ", \"unmatched_files\": ";
    write_int(out, summary.unmatched_files);
    out += ", \"total_rows_exported\": ";
    write_int(out, summary.total_rows_exported);
    out += ", \"rows_flagged_for_review\": ";
    write_int(out, summary.rows_flagged_for_review);
    out += '}';
}

void write_candidate(std::string& out, const ParserCandidateScore& candidate) {
    out += "{\"parser_id\": ";
    append_json_quoted(out, candidate.parser_id);
    out += ", \"score\": ";
    write_json_number(out, candidate.score);
    out += ", \"threshold\": ";
    write_json_number(out, candidate.threshold);
    out += ", \"selected\": ";
    write_bool(out, candidate.selected);
    out += '}';
}

// A row's member names with the punctuation around them, in the order
// written; a text value sits between two of them in quotes, a number without.
constexpr std::string_view ROW_PARTS[] = {
    "{\"statement_start\": \"", "\", \"statement_end\": \"", "\", \"account_number\": \"",
    "\", \"account_last4\": \"", "\", \"post_date\": \"", "\", \"description\": \"",
    "\", \"amount\": ", ", \"balance\": ", ", \"direction\": \"",
    "\", \"source_file\": \"", "\", \"parser_id\": \"", "\", \"parser_version\": \"",
    "\", \"row_confidence\": ", ", \"review_flag\": \"", "\", \"review_reason\": \"",
    "\", \"account_type\": \"", "\", \"category\": \"", "\", \"note\": \"",
    "\", \"row_id\": \"", "\"}",
};

// Summed at compile time so that ROW_FIXED_MAX is a constant.
constexpr size_t parts_size() {
    size_t size = 0;
    for (std::string_view part : ROW_PARTS) size += part.size();
    return size;
}

// The most a row writes besides its texts: the parts and three numbers.
constexpr size_t ROW_FIXED_MAX = parts_size() + 3 * REPR_DOUBLE_MAX;

// No bounds check: the caller must already have made the room, as write_plain_row does with its
// single resize.
char* put(char* p, std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
}

char* put_number(char* p, double value) {
    if (std::isfinite(value)) return write_repr_double(p, value);
    return put(p, "null");
}

// The usual row, whose texts all go in as they stand, is written straight
// into room made for it at the end of `out`: one size check for the row
// rather than one per token. False, with `out` unchanged, when a text needs
// an escape.
bool write_plain_row(std::string& out, const SessionRow& row) {
    // The order here does not matter for writing, but every text written below must be listed, or
    // its size would be left out of the room made and an escape in it would go unnoticed.
    const std::string* const texts[] = {
        &row.statement_start, &row.statement_end,  &row.account_number, &row.account_last4, &row.post_date,
        &row.description,     &row.direction,      &row.source_file,    &row.parser_id,     &row.parser_version,
        &row.review_flag,     &row.review_reason,  &row.account_type,   &row.category,      &row.note,
        &row.row_id,
    };
    size_t texts_size = 0;
    for (const std::string* text : texts) {
        // Every text is checked before anything is resized, which is what keeps `out` unchanged
        // when the fast path gives up.
        if (json_plain_prefix(*text) != text->size()) return false;
        texts_size += text->size();
    }
    const size_t at = out.size();
    // Grows to the upper bound; the exact length is known only after the numbers are written.
    out.resize(at + ROW_FIXED_MAX + texts_size);
    char* p = out.data() + at;
    p = put(p, ROW_PARTS[0]);
    p = put(p, row.statement_start);
    p = put(p, ROW_PARTS[1]);
    p = put(p, row.statement_end);
    p = put(p, ROW_PARTS[2]);
    p = put(p, row.account_number);
    p = put(p, ROW_PARTS[3]);
    p = put(p, row.account_last4);
    p = put(p, ROW_PARTS[4]);
    p = put(p, row.post_date);
    p = put(p, ROW_PARTS[5]);
    p = put(p, row.description);
    p = put(p, ROW_PARTS[6]);
    p = put_number(p, row.amount);
    p = put(p, ROW_PARTS[7]);
    // An absent balance and a non-finite one both give null, as in the fallback writer.
    p = row.balance ? put_number(p, *row.balance) : put(p, "null");
    p = put(p, ROW_PARTS[8]);
    p = put(p, row.direction);
    p = put(p, ROW_PARTS[9]);
    p = put(p, row.source_file);
    p = put(p, ROW_PARTS[10]);
    p = put(p, row.parser_id);
    p = put(p, ROW_PARTS[11]);
    p = put(p, row.parser_version);
    p = put(p, ROW_PARTS[12]);
    p = put_number(p, row.row_confidence);
    p = put(p, ROW_PARTS[13]);
    p = put(p, row.review_flag);
    p = put(p, ROW_PARTS[14]);
    p = put(p, row.review_reason);
    p = put(p, ROW_PARTS[15]);
    p = put(p, row.account_type);
    p = put(p, ROW_PARTS[16]);
    p = put(p, row.category);
    p = put(p, ROW_PARTS[17]);
    p = put(p, row.note);
    p = put(p, ROW_PARTS[18]);
    p = put(p, row.row_id);
    p = put(p, ROW_PARTS[19]);
    // Cuts the buffer back to the bytes actually written, dropping the unused tail of the upper
    // bound.
    out.resize(static_cast<size_t>(p - out.data()));
    return true;
}

// A size the document will most likely not outgrow, so that the buffer is
// allocated once and never copied: each file's rows taken as long as its
// first, each number at its longest, and an eighth more. Room reserved and
// not written costs no memory pages.
size_t estimated_size(const ReviewSession& session) {
    // 4096 covers the head and 512 each file's own members and candidates. Example: one file of
    // 1000 rows whose first row's texts total 200 bytes adds 512 + 1000 × (ROW_FIXED_MAX + 200).
    size_t size = 4096;
    for (const auto& file : session.files) {
        size += 512;
        if (!file.rows.empty()) {
            const SessionRow& row = file.rows.front();
            const size_t texts = row.statement_start.size() + row.statement_end.size() + row.account_number.size() +
                                 row.account_last4.size() + row.post_date.size() + row.description.size() +
                                 row.direction.size() + row.source_file.size() + row.parser_id.size() +
                                 row.parser_version.size() + row.review_flag.size() + row.review_reason.size() +
                                 row.account_type.size() + row.category.size() + row.note.size() +
                                 row.row_id.size();
            size += file.rows.size() * (ROW_FIXED_MAX + texts);
        }
    }
    // An eighth more as margin for rows longer than the first: an estimate of 8000 becomes 9000.
    return size + size / 8;
}

}  // namespace

// Finite values use Python's repr form; nan and inf become null so that a strict parser accepts
// the document.
void write_json_number(std::string& out, double value) {
    if (std::isfinite(value)) append_repr_double(out, value);
    else out += "null";
}

// The member names are plain ASCII and go in with their punctuation as they
// stand; only values are escaped.
void write_session_row_json(std::string& out, const SessionRow& row) {
    // When the fast path declines, `out` is as it was, so the slower writer starts from the same
    // point.
    if (write_plain_row(out, row)) return;
    out += "{\"statement_start\": ";
    append_json_quoted(out, row.statement_start);
    out += ", \"statement_end\": ";
    append_json_quoted(out, row.statement_end);
    out += ", \"account_number\": ";
    append_json_quoted(out, row.account_number);
    out += ", \"account_last4\": ";
    append_json_quoted(out, row.account_last4);
    out += ", \"post_date\": ";
    append_json_quoted(out, row.post_date);
    out += ", \"description\": ";
    append_json_quoted(out, row.description);
    out += ", \"amount\": ";
    write_json_number(out, row.amount);
    out += ", \"balance\": ";
    write_optional(out, row.balance);
    out += ", \"direction\": ";
    append_json_quoted(out, row.direction);
    out += ", \"source_file\": ";
    append_json_quoted(out, row.source_file);
    out += ", \"parser_id\": ";
    append_json_quoted(out, row.parser_id);
    out += ", \"parser_version\": ";
    append_json_quoted(out, row.parser_version);
    out += ", \"row_confidence\": ";
    write_json_number(out, row.row_confidence);
    out += ", \"review_flag\": ";
    append_json_quoted(out, row.review_flag);
    out += ", \"review_reason\": ";
    append_json_quoted(out, row.review_reason);
    out += ", \"account_type\": ";
    append_json_quoted(out, row.account_type);
    out += ", \"category\": ";
    append_json_quoted(out, row.category);
    out += ", \"note\": ";
    append_json_quoted(out, row.note);
    out += ", \"row_id\": ";
    append_json_quoted(out, row.row_id);
    out += '}';
}

// row_count is written as stored in the file, not taken from rows.size().
void write_session_file_json(std::string& out, const SessionFile& file) {
    out += "{\"source_file\": ";
    append_json_quoted(out, file.source_file);
    out += ", \"matched\": ";
    write_bool(out, file.matched);
    out += ", \"selected_parser_id\": ";
    write_optional(out, file.selected_parser_id);
    out += ", \"selected_score\": ";
    write_optional(out, file.selected_score);
    out += ", \"selected_threshold\": ";
    write_optional(out, file.selected_threshold);
    out += ", \"row_count\": ";
    write_int(out, file.row_count);
    out += ", \"warning_messages\": ";
    write_text_list(out, file.warning_messages);
    out += ", \"error_message\": ";
    write_optional(out, file.error_message);
    out += ", \"parser_candidates\": [";
    for (size_t i = 0; i < file.parser_candidates.size(); ++i) {
        if (i) out += ", ";
        write_candidate(out, file.parser_candidates[i]);
    }
    out += "], \"rows\": [";
    for (size_t i = 0; i < file.rows.size(); ++i) {
        if (i) out += ", ";
        write_session_row_json(out, file.rows[i]);
    }
    out += "]}";
}

// Leaves the files array and the outer object open; the caller must write the file entries and
// then "]}", as write_session_json does.
void write_session_head_json(std::string& out, const ReviewSession& session) {
    out += "{\"summary\": ";
    write_summary(out, session.summary);
    out += ", \"categories\": ";
    write_text_list(out, session.categories);
    out += ", \"category_overrides\": [";
    for (size_t i = 0; i < session.category_overrides.size(); ++i) {
        if (i) out += ", ";
        out += "{\"description\": ";
        append_json_quoted(out, session.category_overrides[i].description);
        out += ", \"category\": ";
        append_json_quoted(out, session.category_overrides[i].category);
        out += '}';
    }
    out += "], \"files\": [";
}

void write_session_json(std::string& out, const ReviewSession& session) {
    const size_t estimate = estimated_size(session);
    // reserve takes a total capacity, hence out.size() plus the estimate; a reused buffer that
    // already has the spare room keeps its allocation.
    if (out.capacity() - out.size() < estimate) out.reserve(out.size() + estimate);
    write_session_head_json(out, session);
    for (size_t i = 0; i < session.files.size(); ++i) {
        if (i) out += ", ";
        write_session_file_json(out, session.files[i]);
    }
    // Closes the files array and the object opened by write_session_head_json.
    out += "]}";
}

void write_category_editor_entry_json(std::string& out, const CategoryEditorEntry& entry) {
    out += "{\"name\": ";
    append_json_quoted(out, entry.name);
    out += ", \"priority\": ";
    write_int(out, entry.priority);
    out += ", \"terms\": ";
    write_text_list(out, entry.terms);
    out += ", \"is_user_rule\": ";
    write_bool(out, entry.is_user_rule);
    out += ", \"user_patterns\": ";
    write_text_list(out, entry.user_patterns);
    out += ", \"hint_patterns\": ";
    write_text_list(out, entry.hint_patterns);
    out += '}';
}

// Entries are written in the vector's order, separated by ", "; an empty vector gives "[]".
void write_category_editor_json(std::string& out, const std::vector<CategoryEditorEntry>& entries) {
    out += '[';
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ", ";
        write_category_editor_entry_json(out, entries[i]);
    }
    out += ']';
}

// Starts from an empty string, so the reservation in write_session_json sizes it for the whole
// document.
std::string session_to_json(const ReviewSession& session) {
    std::string out;
    write_session_json(out, session);
    return out;
}

}  // namespace tallowmere
