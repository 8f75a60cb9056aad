#pragma once
// The batch parse run of the `parse` command: every statement through the
// engine, one ledger, the parse-quality report beside it. cmd_parse itself is
// declared in commands.h; these are the small rules it is built from.
#include <optional>
#include <string>

namespace tallowmere {

// The report beside a ledger: the ledger's name without its last suffix,
// followed by "_report.json", in the ledger's directory.
std::string report_path_for(const std::string& output_path);

// The warning for an output whose extension disagrees with the format, or
// nothing when it agrees or the output has no extension.
std::optional<std::string> extension_warning(const std::string& output_path, const std::string& format);

}  // namespace tallowmere
