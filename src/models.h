/*
 * Declares the canonical records and their to_map forms: plain structs with defaults at the
 * declaration and defaulted field-by-field equality.
 */
#pragma once
// The canonical records: plain values with defaults at the declaration, and
// their map form (one member per field, in declared order, absent as null).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "value.h"

namespace tallowmere {

// to_map writes fields in this declared order, account_type after review_reason; balance is the
// one number that may be absent.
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

    friend bool operator==(const CanonicalTransaction&, const CanonicalTransaction&) = default;
};

struct ParserManifest {
    std::string parser_id;
    std::string version;
    double confidence_threshold = 0.0;
    std::string path;
    // Defaults to "unknown" when no account type is given.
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

// Unset optional members are written as null by to_map; row_count is a 64-bit integer.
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

// Holds a file's rows together with the diagnostics of the same parse; unlike the other records it
// declares no equality operator.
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
