// Times one ledger operation on generated rows, for bench/ledger_io.sh:
//   ledger_io_tool write-csv|write-xlsx ROWS PATH
//   ledger_io_tool read-csv|read-xlsx PATH
// Prints "seconds=S cpu_seconds=C peak_rss_mb=M rows=N": wall time and CPU time
// (user + system) of the operation alone, and the process's peak memory. Rows
// are generated before the clock starts, by the same formula as
// bench/ledger_io.py.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "adapters/ledger.h"
#include "adapters/ledger_csv.h"
#include "adapters/ledger_xlsx.h"

using namespace tallowmere;

namespace {

// Rows come from the index alone, so every run and every format gets the same data; for example i
// = 1 gives day "2024-01-02", amount -920.809, confidence 0.51 and so "yes" with "low_confidence",
// and no category, while i = 0 gives amount -1000.00, no balance and "Food & Drink".
std::vector<CanonicalTransaction> generate_rows(size_t count) {
    std::vector<CanonicalTransaction> rows;
    rows.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        CanonicalTransaction row;
        row.statement_start = "2024-01-01";
        row.statement_end = "2024-01-31";
        row.account_number = "000123456789";
        row.account_last4 = "6789";
        char date[16];
        // The day cycles 01 to 28, so every date is valid in January; %zu matches the size_t
        // index.
        std::snprintf(date, sizeof date, "2024-01-%02zu", i % 28 + 1);
        row.post_date = date;
        row.description = "CARD PURCHASE " + std::to_string(i) + " COFFEE SHOP, MAIN ST";
        // The remainder is cast to long before 100000 is taken off, because an unsigned
        // subtraction would wrap instead of going negative; amounts span -1000.00 to 999.99, and
        // the added 0, 0.001 or 0.002 gives some of them a third decimal.
        row.amount = static_cast<double>(static_cast<long>((i * 7919) % 200000) - 100000) / 100.0 +
                     0.001 * static_cast<double>(i % 3);
        // Rows whose index is a multiple of 10 keep the default balance, so the writers and
        // readers also meet rows without one.
        if (i % 10 != 0) row.balance = static_cast<double>(i) * 1.5;
        row.direction = row.amount >= 0 ? "credit" : "debit";
        row.source_file = "statement_2024_01.pdf";
        row.parser_id = "acme_checking";
        row.parser_version = "1.2.0";
        // Confidence runs 0.50 to 0.99 in steps of 0.01, so 30 of every 50 rows fall below 0.8 and
        // are flagged for review.
        row.row_confidence = 0.5 + static_cast<double>(i % 50) / 100.0;
        row.review_flag = row.row_confidence < 0.8 ? "yes" : "no";
        row.review_reason = row.row_confidence < 0.8 ? "low_confidence" : "";
        row.account_type = "checking";
        row.category = i % 3 == 0 ? "Food & Drink" : "";
        rows.push_back(std::move(row));
    }
    return rows;
}

// ru_maxrss is in kilobytes on Linux, hence the division by 1024; it is the peak of the whole
// process, generation included, not of the timed operation alone.
double peak_rss_mb() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// CPU time stays meaningful when other processes compete for the cores.
double cpu_seconds() {
    // User plus system time of this process only, read before and after the operation and
    // subtracted.
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s write-csv|write-xlsx ROWS PATH | read-csv|read-xlsx PATH\n", argv[0]);
        return 2;
    }
    std::string mode = argv[1];
    try {
        size_t count = 0;
        double seconds = 0.0, cpu = 0.0;
        if (mode == "write-csv" || mode == "write-xlsx") {
            // A write without PATH exits with status 2 and no usage message.
            if (argc < 4) return 2;
            // strtoul reads a non-numeric ROWS as 0, which writes a file with no rows.
            auto rows = generate_rows(std::strtoul(argv[2], nullptr, 10));
            // Both clocks start only after the rows are built, so generation stays out of seconds
            // and cpu_seconds.
            double cpu_start = cpu_seconds();
            auto start = std::chrono::steady_clock::now();
            write_transactions(rows, argv[3], mode == "write-csv" ? "csv" : "xlsx");
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            cpu = cpu_seconds() - cpu_start;
            count = rows.size();
        } else if (mode == "read-csv" || mode == "read-xlsx") {
            double cpu_start = cpu_seconds();
            auto start = std::chrono::steady_clock::now();
            // The row count printed for reads is whatever the reader returned, so it can be
            // checked against the ROWS that was written.
            auto rows = mode == "read-csv" ? read_csv(argv[2]) : read_xlsx(argv[2]);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            cpu = cpu_seconds() - cpu_start;
            count = rows.size();
        } else {
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
        std::printf("seconds=%.4f cpu_seconds=%.4f peak_rss_mb=%.1f rows=%zu\n", seconds, cpu, peak_rss_mb(), count);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
