// The CSV reader: records as Python's csv module reads them, and a CSV
// ledger read from a file. A ledger that reads is written and read back;
// the second writing must give the first one's bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "adapters/ledger_csv.h"
#include "base/error.h"
#include "base/file_io.h"
#include "fuzz_support.h"

using namespace tallowmere;

namespace {

void check_records(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    try {
        records = parse_csv_records(text);
    } catch (const Error&) {
        return;  // a field beyond the limit
    }
    // The record-at-a-time reader yields the same records.
    CsvRecordReader reader(text);
    std::vector<std::string> fields;
    size_t count = 0;
    while (reader.next(fields)) {
        FUZZ_CHECK(count < records.size());
        FUZZ_CHECK(fields == records[count]);
        ++count;
    }
    FUZZ_CHECK(count == records.size());

    // A record written in the ledger's form reads back as itself (a record
    // of one empty field is written as an empty line, which reads as none).
    for (const std::vector<std::string>& record : records) {
        if (record.empty() || (record.size() == 1 && record[0].empty())) continue;
        std::vector<std::string_view> views(record.begin(), record.end());
        std::string line;
        append_csv_record(line, views);
        std::vector<std::vector<std::string>> again = parse_csv_records(line);
        FUZZ_CHECK(again.size() == 1 && again[0] == record);
    }
}

void check_ledger(std::string_view text) {
    std::string path = fuzz::write_scratch_file("ledger.csv", text);
    std::vector<CanonicalTransaction> rows;
    try {
        rows = read_csv(path);
    } catch (const Error&) {
        return;
    }
    std::string first_path = fuzz::scratch_dir() + "/first.csv";
    std::string second_path = fuzz::scratch_dir() + "/second.csv";
    write_csv(rows, first_path);
    std::vector<CanonicalTransaction> again = read_csv(first_path);
    FUZZ_CHECK(again.size() == rows.size());
    write_csv(again, second_path);
    FUZZ_CHECK(read_whole_file(first_path) == read_whole_file(second_path));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    check_records(text);
    check_ledger(text);
    return 0;
}
