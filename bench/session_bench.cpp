// The review session at the size of a large review: 100,000 rows in 500
// files. The console answers every change with the whole document, so the
// cost of writing it, and of each editing operation, is what the page feels.
//
// Figures: time per operation; counters json_bytes (the document's JSON),
// memory_bytes (heap held by the document, from mallinfo2) and
// memory_over_json (their ratio).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/categories.h"
#include "review/session.h"
#include "review/session_edit.h"
#include "review/session_json.h"

namespace {

using namespace tallowmere;

constexpr int FILE_COUNT = 500;
constexpr int ROWS_PER_FILE = 200;
// Two rows of every file carry it: 1,000 rows in all.
const std::string REPEATED_DESCRIPTION = "MONTHLY MAINTENANCE FEE";

// Descriptions as banks print them: a merchant, often a store or reference
// number, sometimes a place.
const std::vector<std::string> MERCHANTS = {
    "POS PURCHASE STARBUCKS STORE #",  "CARD PURCHASE WHOLE FOODS MKT ", "ACH DEBIT COMCAST CABLE ",
    "ONLINE TRANSFER TO SAVINGS REF ", "ZELLE PAYMENT TO J SMITH ",       "AMAZON MKTPLACE PMTS AMZN.COM/BILL ",
    "UBER TRIP HELP.UBER.COM ",        "SHELL OIL 5744",                  "CHECK ",
    "DIRECT DEPOSIT ACME CORP PAYROLL ", "NETFLIX.COM 866-579-7172 CA ",  "TRADER JOE'S #",
    "CVS/PHARMACY #",                  "VENMO PAYMENT ",                  "PG&E WEB ONLINE ",
    "HOME DEPOT #",                    "CHIPOTLE ONLINE ",                "DELTA AIR LINES ",
    "LOCAL HARDWARE CO ",              "CITY OF SPRINGFIELD PARKING ",   "Caf\xC3\xA9 du Monde #",
    "INTEREST PAYMENT",                "WALGREENS #",                     "SPOTIFY USA ",
};
const std::vector<std::string> PLACES = {" SEATTLE WA", " PORTLAND OR", " AUSTIN TX", "", " NEW YORK NY", ""};

// Built once and shared by every benchmark; the two size counters are measured only at build time,
// so later edits to the session do not change them.
struct Fixture {
    ReviewSession session;
    std::vector<CategoryRule> rules;
    size_t memory_bytes = 0;
    size_t json_bytes = 0;
};

// The draws from random() come in a fixed order per row, so adding or removing one draw changes
// every later description and amount, while seed 7 in fixture() keeps the data the same between
// runs.
std::vector<FileParseResultDetails> make_results(std::mt19937& random) {
    std::vector<FileParseResultDetails> results;
    results.reserve(FILE_COUNT);
    for (int f = 0; f < FILE_COUNT; ++f) {
        FileParseResultDetails result;
        char name[64];
        // Year is 2020 + f/120 and month f%12+1, so names repeat: file 250 is 2022-11, and so are
        // files 262, 274 through 358, ten files in all.
        std::snprintf(name, sizeof name, "statement_%04d_%02d_checking.pdf", 2020 + f / 120, f % 12 + 1);
        const std::string month = std::to_string(f % 12 + 1);
        // Zero-pads the month, so "3" becomes "03" and "11" stays as it is.
        const std::string month2 = (month.size() == 1 ? "0" : "") + month;
        const std::string year = std::to_string(2020 + f / 120);
        double balance = 2500.0;
        for (int r = 0; r < ROWS_PER_FILE; ++r) {
            CanonicalTransaction row;
            row.statement_start = year + "-" + month2 + "-01";
            row.statement_end = year + "-" + month2 + "-28";
            row.account_number = "000123456789";
            row.account_last4 = "6789";
            // Day cycles 1..28 over the rows: row 0 is day 01, row 27 day 28, row 28 day 01 again.
            const int day = r % 28 + 1;
            row.post_date = year + "-" + month2 + "-" + (day < 10 ? "0" : "") + std::to_string(day);
            // Rows 17 and 151 of each file; BM_ApplyCategoryToSameDescription picks row 17 of file
            // 3 for this reason.
            if (r == 17 || r == 151) {
                row.description = REPEATED_DESCRIPTION;
            } else {
                const std::string& merchant = MERCHANTS[random() % MERCHANTS.size()];
                // At most 24 merchants × 60 numbers × 5 distinct place suffixes = 7,200
                // descriptions besides the repeated one.
                row.description = merchant + std::to_string(random() % 60) + PLACES[random() % PLACES.size()];
            }
            // random() % 40000 gives 0..39999 cents, shifted by -30000 to -300.00..99.99, so about
            // three rows in four are debits and the balance falls about 100 per row on average.
            row.amount = static_cast<double>(static_cast<int>(random() % 40000) - 30000) / 100.0;
            balance += row.amount;
            row.balance = balance;
            row.direction = row.amount >= 0 ? "credit" : "debit";
            row.source_file = name;
            row.parser_id = "acme_bank_checking";
            row.parser_version = "1.4.2";
            // About one row in ten gets 0.72, and only those are flagged "yes" with reason
            // "low_confidence".
            row.row_confidence = random() % 10 == 0 ? 0.72 : 0.97;
            row.review_flag = row.row_confidence < 0.8 ? "yes" : "no";
            row.review_reason = row.row_confidence < 0.8 ? "low_confidence" : "";
            row.account_type = "checking";
            if (random() % 50 == 0) row.note = "ask about this one";
            result.rows.push_back(std::move(row));
        }
        result.diagnostics.source_file = name;
        result.diagnostics.matched = true;
        result.diagnostics.selected_parser_id = "acme_bank_checking";
        result.diagnostics.selected_score = 0.93;
        result.diagnostics.selected_threshold = 0.6;
        result.diagnostics.row_count = ROWS_PER_FILE;
        result.diagnostics.parser_candidates = {{"acme_bank_checking", 0.93, 0.6, true},
                                                {"other_bank_card", 0.12, 0.7, false}};
        results.push_back(std::move(result));
    }
    return results;
}

// Bytes allocated and not freed, in the heap and in mmap'd chunks.
size_t heap_in_use() {
    struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

Fixture& fixture() {
    // Benchmarks taking Fixture& edit this shared session, so category overrides and
    // recategorizations from earlier benchmarks remain in it for later ones.
    static Fixture made = [] {
        Fixture f;
        f.rules = load_category_rules(std::nullopt, std::nullopt);
        std::mt19937 random(7);
        auto results = make_results(random);
        f.session = build_review_session(std::move(results), &f.rules);
        // A copy allocates what the document holds, and nothing else.
        const size_t before = heap_in_use();
        {
            ReviewSession copy = f.session;
            // The difference is read while the copy is alive; leaving the block frees it before
            // the JSON is written.
            f.memory_bytes = heap_in_use() - before;
        }
        f.json_bytes = session_to_json(f.session).size();
        return f;
    }();
    return made;
}

void size_counters(benchmark::State& state) {
    const Fixture& f = fixture();
    state.counters["json_bytes"] = static_cast<double>(f.json_bytes);
    state.counters["memory_bytes"] = static_cast<double>(f.memory_bytes);
    // For example, 60,000,000 bytes of memory over 20,000,000 of JSON gives 3.0.
    state.counters["memory_over_json"] = static_cast<double>(f.memory_bytes) / static_cast<double>(f.json_bytes);
}

void BM_WriteSessionJson(benchmark::State& state) {
    const Fixture& f = fixture();
    std::string buffer;  // reused, as the server reuses its answer buffer
    for (auto _ : state) {
        // clear() empties the string but keeps its capacity, so after the first iteration the loop
        // times writing rather than growing the buffer.
        buffer.clear();
        write_session_json(buffer, f.session);
        benchmark::DoNotOptimize(buffer.data());
    }
    size_counters(state);
}
BENCHMARK(BM_WriteSessionJson)->Unit(benchmark::kMillisecond);

void BM_FilterQueryAndDateRange(benchmark::State& state) {
    const Fixture& f = fixture();
    SessionRowFilter filter;
    filter.query = "Starbucks";
    filter.start_date = "2021-03-01";
    filter.end_date = "2022-06-30";
    size_t kept = 0;
    for (auto _ : state) {
        auto rows = filtered_session_rows(f.session, filter);
        kept = rows.size();
        benchmark::DoNotOptimize(rows.data());
    }
    // rows_kept holds the size from the last iteration; every iteration filters the same unchanged
    // session.
    state.counters["rows_kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_FilterQueryAndDateRange)->Unit(benchmark::kMillisecond);

void BM_ApplyCategoryToSameDescription(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string row_id = f.session.files[3].rows[17].row_id;
    int64_t applied = 0;
    // The override is written into the shared session on every iteration; rows_set is the last
    // iteration's count.
    for (auto _ : state) applied = apply_session_category_override(f.session, row_id, "Bank Fees").applied_count;
    state.counters["rows_set"] = static_cast<double>(applied);
}
BENCHMARK(BM_ApplyCategoryToSameDescription)->Unit(benchmark::kMillisecond);

void BM_RecategorizeWithBuiltinRules(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(recategorize_session_rows(f.session, f.rules));
}
BENCHMARK(BM_RecategorizeWithBuiltinRules)->Unit(benchmark::kMillisecond);

// The same pass with no rules: what the session code adds to the matching.
void BM_RecategorizeWithoutRules(benchmark::State& state) {
    // A private copy, so a pass with no rules does not change the shared session's categories.
    ReviewSession copy = fixture().session;
    const std::vector<CategoryRule> none;
    for (auto _ : state) benchmark::DoNotOptimize(recategorize_session_rows(copy, none));
}
BENCHMARK(BM_RecategorizeWithoutRules)->Unit(benchmark::kMillisecond);

// Cost of auto_categorize alone over the distinct descriptions, for scale.
void BM_AutoCategorizeDistinctDescriptions(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<std::string> distinct;
    for (const auto& file : f.session.files)
        for (const auto& row : file.rows) distinct.push_back(row.description);
    std::sort(distinct.begin(), distinct.end());
    // Sorting first lets unique drop every duplicate, not just adjacent ones.
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (auto _ : state)
        for (const auto& d : distinct) benchmark::DoNotOptimize(auto_categorize(d, f.rules));
    state.counters["descriptions"] = static_cast<double>(distinct.size());
}
BENCHMARK(BM_AutoCategorizeDistinctDescriptions)->Unit(benchmark::kMillisecond);

void BM_UnloadOneFile(benchmark::State& state) {
    const Fixture& f = fixture();
    const std::string name = f.session.files[250].source_file;
    for (auto _ : state) {
        state.PauseTiming();
        // Each iteration needs a whole session to unload from, and copying it is kept out of the
        // timing.
        ReviewSession copy = f.session;
        state.ResumeTiming();
        benchmark::DoNotOptimize(unload_session_file(copy, name));
        state.PauseTiming();
        // Assigning an empty session frees the copy here, with timing paused, instead of at the
        // next copy assignment.
        copy = ReviewSession{};  // the copy's release is not the unload's cost
        state.ResumeTiming();
    }
}
BENCHMARK(BM_UnloadOneFile)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main for the benchmark library, which runs every BENCHMARK registered above.
BENCHMARK_MAIN();
