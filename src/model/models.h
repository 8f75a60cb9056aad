/*
 * Declares the canonical records, their to_map forms, and RowRange, a read-only view that iterates
 * the rows of several vectors as one sequence. RowRange keeps one span per vector plus a total
 * count. Its iterator holds a pointer to that span list and a (chunk, index) pair, and skips
 * finished or empty chunks, so every position it stops at is a row or the end. The records compare
 * field by field through defaulted equality.
 */
#pragma once
// The canonical records: plain values with defaults at the declaration, and
// their map form (one member per field, in declared order, absent as null).
#include <cstdint>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/value.h"

namespace tallowmere {

// Fields are declared in the order to_map writes them; balance is the only number that can be
// absent.
struct CanonicalTransaction {
    std::string statement_start;
    std::string statement_end;
    std::string account_number;
    std::string account_last4;
    std::string post_date;
    std::string description;
    double amount = 0.0;
    std::optional<double> balance;
    std::string direction;
    std::string source_file;
    std::string parser_id;
    std::string parser_version;
    double row_confidence = 0.0;
    std::string review_flag;
    std::string review_reason;
    std::string account_type;
    std::string category;
    std::string note;

    // Defaulted equality compares every field, the doubles by exact value.
    friend bool operator==(const CanonicalTransaction&, const CanonicalTransaction&) = default;
};

// The rows of several parse results read as one sequence, in order, without
// copying them into one vector (a run over hundreds of statements holds tens
// of thousands of rows). A view: the vectors must outlive it.
class RowRange {
public:
    // Between calls an iterator either points at a row, with m_index below its chunk's size, or
    // equals end, where m_chunk is the chunk count and m_index is 0.
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = CanonicalTransaction;
        using difference_type = std::ptrdiff_t;
        using pointer = const CanonicalTransaction*;
        using reference = const CanonicalTransaction&;

        // Holds no span list, so only iterators obtained from begin() and end() can be read or
        // advanced.
        iterator() = default;
        reference operator*() const { return (*m_chunks)[m_chunk][m_index]; }
        pointer operator->() const { return &**this; }
        // Example with chunk sizes [2, 0, 1]: begin is (0,0); ++ gives (0,1); the next ++ reaches
        // (0,2), which skip_empty moves past chunk 0 and the empty chunk 1 to (2,0); one more ++
        // gives (3,0), equal to end.
        iterator& operator++() {
            ++m_index;
            skip_empty();
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++*this;
            return old;
        }
        // Only positions are compared, not the span list, so comparisons are meaningful between
        // iterators of one range.
        friend bool operator==(const iterator& a, const iterator& b) {
            return a.m_chunk == b.m_chunk && a.m_index == b.m_index;
        }

    private:
        friend class RowRange;
        iterator(const std::vector<std::span<const CanonicalTransaction>>* chunks, size_t chunk)
            : m_chunks(chunks), m_chunk(chunk) {
            // Running skip_empty here makes begin() land on the first row even when leading
            // vectors are empty, and equal end() when all of them are.
            skip_empty();
        }
        void skip_empty() {
            while (m_chunk < m_chunks->size() && m_index == (*m_chunks)[m_chunk].size()) {
                ++m_chunk;
                m_index = 0;
            }
        }
        // Points at the owning RowRange's m_chunks, so an iterator must not outlive that RowRange
        // object.
        const std::vector<std::span<const CanonicalTransaction>>* m_chunks = nullptr;
        size_t m_chunk = 0;
        size_t m_index = 0;
    };

    RowRange() = default;
    // For a call's argument only: the list lives until the end of the call.
    RowRange(std::initializer_list<CanonicalTransaction> rows)
        : m_chunks{std::span(rows.begin(), rows.size())}, m_size(rows.size()) {}
    RowRange(const std::vector<CanonicalTransaction>& rows) : m_chunks{std::span(rows)}, m_size(rows.size()) {}
    // One span per file, empty files included; iteration passes over the empty spans through
    // skip_empty.
    RowRange(const std::vector<std::vector<CanonicalTransaction>>& per_file) {
        m_chunks.reserve(per_file.size());
        for (const auto& rows : per_file) {
            m_chunks.emplace_back(rows);
            m_size += rows.size();
        }
    }

    iterator begin() const { return iterator(&m_chunks, 0); }
    iterator end() const { return iterator(&m_chunks, m_chunks.size()); }
    // Counted once at construction, so size() does not walk the chunks.
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

private:
    std::vector<std::span<const CanonicalTransaction>> m_chunks;
    size_t m_size = 0;
};

struct ParserManifest {
    std::string parser_id;
    std::string version;
    double confidence_threshold = 0.0;
    std::string path;
    // A manifest that sets no account type reads as "unknown".
    std::string account_type = "unknown";
    bool is_fallback = false;

    friend bool operator==(const ParserManifest&, const ParserManifest&) = default;
};

struct ParserCandidateScore {
    std::string parser_id;
    double score = 0.0;
    double threshold = 0.0;
    bool selected = false;

    friend bool operator==(const ParserCandidateScore&, const ParserCandidateScore&) = default;
};

struct FileParseDiagnostics {
    std::string source_file;
    bool matched = false;
    std::optional<std::string> selected_parser_id;
    std::optional<double> selected_score;
    std::optional<double> selected_threshold;
    int64_t row_count = 0;
    std::vector<ParserCandidateScore> parser_candidates;
    std::vector<std::string> warning_messages;
    std::optional<std::string> error_message;

    friend bool operator==(const FileParseDiagnostics&, const FileParseDiagnostics&) = default;
};

struct FileParseResultDetails {
    std::vector<CanonicalTransaction> rows;
    FileParseDiagnostics diagnostics;
};

// Map forms.
Value to_map(const CanonicalTransaction& row);
Value to_map(const ParserManifest& manifest);
Value to_map(const ParserCandidateScore& candidate);
Value to_map(const FileParseDiagnostics& diagnostics);
Value to_map(const FileParseResultDetails& details);

}  // namespace tallowmere
