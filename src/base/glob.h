#pragma once
// Input discovery: the statements a command reads from a file or a directory.
#include <string>
#include <vector>

namespace tallowmere {

// For an existing input path: the path itself when it is a file, else every
// entry under the directory matching the pattern (*, ?, [...], **), sorted
// component by component in code-point order.
std::vector<std::string> collect_pdf_files(const std::string& input_path, const std::string& pattern);

}  // namespace tallowmere
