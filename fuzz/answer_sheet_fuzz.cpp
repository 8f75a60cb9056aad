// Answer sheets of `verify-statement`: a workbook (an input that starts with
// "PK" or with a "@@ " part line, see workbook_bytes) or else a CSV sheet.
#include <cstdint>
#include <string>

#include "authoring/verifier.h"
#include "base/error.h"
#include "fuzz_support.h"

using namespace tallowmere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::as_text(data, size);
    bool workbook = input.substr(0, 2) == "PK" || input.substr(0, 3) == "@@ ";
    std::string path = workbook ? fuzz::write_scratch_file("answers.xlsx", fuzz::workbook_bytes(input))
                                : fuzz::write_scratch_file("answers.csv", input);
    try {
        for (const ComparedRow& row : load_answer_sheet(path)) {
            for (size_t column = 0; column < COLUMNS.size(); ++column) row.at(column);
        }
    } catch (const Error&) {
    }
    return 0;
}
