#pragma once
// The parse engine: one statement PDF to canonical rows and diagnostics.
// Stateless; any number of threads may run it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "model/models.h"
#include "core/registry.h"

namespace tallowmere {

struct ParserSelection {
    std::optional<LoadedParser> chosen;
    std::vector<ParserCandidateScore> candidates;
};

// The document's text, pages joined by one line feed. Throws Error on failure.
std::string extract_pdf_text(const std::string& pdf_path);

std::vector<std::pair<LoadedParser, double>> rank_parsers(const std::string& full_text,
                                                         const std::vector<LoadedParser>& parsers);
ParserSelection select_parser(const std::string& full_text, const std::vector<LoadedParser>& parsers);
std::optional<LoadedParser> find_fallback_parser(const std::vector<LoadedParser>& parsers);

FileParseResultDetails parse_file_detailed(const std::string& pdf_path, const std::vector<LoadedParser>& parsers);
// parse_file_detailed in two halves. The first touches no plug-in, so it may
// run on any thread, ahead of the second: the file's text, or the extractor's
// description of why there is none.
Result<std::string> extract_statement_text(const std::string& pdf_path);
// The second half: a failed extraction gives the file's diagnostics, a text
// goes to the plug-ins.
FileParseResultDetails parse_extracted_detailed(const Result<std::string>& text, const std::string& pdf_path,
                                                const std::vector<LoadedParser>& parsers);
// The steps after extraction, for callers that already hold the text.
FileParseResultDetails parse_text_detailed(const std::string& full_text, const std::string& pdf_path,
                                           const std::vector<LoadedParser>& parsers);
std::vector<FileParseResultDetails> parse_files(const std::vector<std::string>& pdf_paths,
                                                const std::vector<LoadedParser>& parsers);
std::vector<CanonicalTransaction> parse_file(const std::string& pdf_path, const std::vector<LoadedParser>& parsers);

// The `transactions` of a plug-in's parse result, checked for the contract's
// shape (a map, a list of maps; missing gives an empty list). Throws Error
// naming the parser for any other shape.
const Value::List& plugin_transactions(const Value& result, const std::string& parser_id);

// The last four Unicode digits (str.isdigit) of an account number.
std::string account_last4(const std::string& account_number);

}  // namespace tallowmere
