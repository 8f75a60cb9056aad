// The XLSX reader (ZIP, workbook structure, styles, shared strings, the
// sheet's rows) and the XLSX ledger reader on top of it.
#include <cstdint>
#include <string>
#include <vector>

#include "adapters/ledger_xlsx.h"
#include "adapters/xlsx_reader.h"
#include "base/error.h"
#include "fuzz_support.h"

using namespace tallowmere;

namespace {

// Smaller than the program's bounds, so that an input that inflates or
// spreads far is refused quickly; the code that enforces them is the same.
XlsxReadLimits harness_limits() {
    XlsxReadLimits limits;
    limits.max_inflated_bytes = uint64_t{64} << 20;
    limits.max_shared_strings = 100'000;
    limits.max_grid_cells = 200'000;
    return limits;
}

void read_rows(const std::string& path) {
    XlsxSheetReader reader(path, harness_limits());
    uint32_t previous = 0;
    uint32_t number = 0;
    std::vector<XlsxCell> cells;
    size_t cell_count = 0;
    while (reader.next_row(number, cells)) {
        FUZZ_CHECK(number > previous);  // rising, from 1
        FUZZ_CHECK(number <= 1'048'576 && cells.size() <= 16'384);
        previous = number;
        for (const XlsxCell& cell : cells) {
            xlsx_cell_text(cell, reader.date1904());
            is_date_format(cell.number_format);
        }
        cell_count += cells.size();
        if (cell_count > harness_limits().max_grid_cells) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = fuzz::write_scratch_file("book.xlsx", fuzz::workbook_bytes(fuzz::as_text(data, size)));
    try {
        read_rows(path);
    } catch (const Error&) {
    }
    try {
        read_xlsx_workbook(path, harness_limits());
    } catch (const Error&) {
    }
    try {
        read_xlsx(path);
    } catch (const Error&) {
    }
    return 0;
}
