// A client of the review console for bench/review_server.sh: round trips of
// the session and of row edits over kept-alive connections, and uploads.
//
//   review_server_tool session PORT [FILES ROWS_PER_FILE GETS]
//     clears the session, uploads FILES ledgers of ROWS_PER_FILE rows (in one
//     request), then times GETS round trips of GET /api/session.
//   review_server_tool updates PORT [FILES ROWS_PER_FILE CONNECTIONS SECONDS]
//     the same session set-up, then POST /api/rows/update from CONNECTIONS
//     threads, each on its own kept-alive connection, for SECONDS.
//   review_server_tool upload PORT DIR
//     clears the session and uploads every PDF of DIR in one request; prints
//     the seconds from sending the request to the job's completion.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "adapters/ledger.h"
#include "base/base64.h"
#include "base/file_io.h"
#include "review/json_out.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using tallowmere::CanonicalTransaction;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

httplib::Client client_for(int port) {
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    client.set_read_timeout(600, 0);
    client.set_write_timeout(600, 0);
    return client;
}

void require(const httplib::Result& result, const std::string& what) {
    if (!result || result->status != 200) {
        std::cerr << what << " failed: " << (result ? result->body.substr(0, 300) : httplib::to_string(result.error()))
                  << "\n";
        std::exit(1);
    }
}

// Sends an upload of the given (name, bytes) files and waits for the job.
double upload(httplib::Client& client, const std::vector<std::pair<std::string, std::string>>& files) {
    std::string body = "{\"files\":[";
    for (size_t i = 0; i < files.size(); ++i) {
        if (i) body += ',';
        body += "{\"name\":";
        tallowmere::append_json_string(body, files[i].first);
        body += ",\"content\":\"" + tallowmere::base64_encode(files[i].second) + "\"}";
    }
    body += "]}";
    const auto start = Clock::now();
    auto started = client.Post("/api/upload", body, "application/json");
    require(started, "upload");
    const std::string marker = "\"job_id\":\"";
    const size_t at = started->body.find(marker) + marker.size();
    const std::string job = started->body.substr(at, 32);
    while (true) {
        auto poll = client.Get("/api/upload/jobs/" + job);
        require(poll, "poll");
        if (poll->body.find("\"status\":\"completed\"") != std::string::npos) break;
        if (poll->body.find("\"status\":\"failed\"") != std::string::npos) {
            std::cerr << "upload failed: " << poll->body.substr(0, 400) << "\n";
            std::exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seconds_since(start);
}

// Ledgers as the console exports them, with rows like a statement's.
std::vector<std::pair<std::string, std::string>> make_ledgers(int files, int rows_per_file) {
    static const char* WORDS[] = {"CARD PURCHASE", "ACH DEBIT", "DIRECT DEPOSIT", "ONLINE TRANSFER", "STARBUCKS",
                                  "SHELL OIL", "NETFLIX.COM", "WHOLE FOODS", "AMAZON MKTPLACE", "CHECK"};
    const fs::path dir = fs::temp_directory_path() / ("tm_review_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::pair<std::string, std::string>> ledgers;
    for (int f = 0; f < files; ++f) {
        std::vector<CanonicalTransaction> rows;
        for (int r = 0; r < rows_per_file; ++r) {
            CanonicalTransaction t;
            t.statement_start = "2026-01-01";
            t.statement_end = "2026-01-31";
            t.account_number = "ACCT-" + std::to_string(1000 + f);
            t.account_last4 = std::to_string(1000 + f);
            t.post_date = "2026-01-" + std::string(r % 28 < 9 ? "0" : "") + std::to_string(r % 28 + 1);
            t.description = std::string(WORDS[(f + r) % 10]) + " #" + std::to_string(r * 7919 % 10007) + " STORE " +
                            std::to_string(f);
            t.amount = ((r % 5) ? -1.0 : 1.0) * (12.34 + r * 1.01);
            t.balance = 1000.0 + r;
            t.direction = t.amount < 0 ? "debit" : "credit";
            t.source_file = "statement_" + std::to_string(f) + ".pdf";
            t.parser_id = "bench";
            t.parser_version = "1.0";
            t.account_type = "checking";
            t.row_confidence = r % 9 ? 0.95 : 0.6;
            t.review_flag = r % 9 ? "no" : "yes";
            rows.push_back(std::move(t));
        }
        const std::string path = (dir / ("ledger_" + std::to_string(f) + ".csv")).string();
        tallowmere::write_transactions(tallowmere::RowRange(rows), path, "csv");
        ledgers.emplace_back("ledger_" + std::to_string(f) + ".csv", tallowmere::read_whole_file(path));
    }
    fs::remove_all(dir);
    return ledgers;
}

void set_up_session(httplib::Client& client, int files, int rows_per_file) {
    require(client.Delete("/api/session"), "clear");
    const double took = upload(client, make_ledgers(files, rows_per_file));
    std::printf("session of %d rows (%d files) uploaded in %.2f s\n", files * rows_per_file, files, took);
}

int bench_session(int port, int files, int rows_per_file, int gets) {
    httplib::Client client = client_for(port);
    set_up_session(client, files, rows_per_file);
    std::vector<double> ms;
    size_t bytes = 0;
    for (int i = 0; i < gets + 1; ++i) {
        const auto start = Clock::now();
        auto got = client.Get("/api/session");
        require(got, "GET /api/session");
        if (i > 0) ms.push_back(seconds_since(start) * 1000);  // the first warms the connection
        bytes = got->body.size();
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    std::printf("GET /api/session, %d rows, %.1f MB: median %.1f ms, min %.1f ms, max %.1f ms over %d round trips "
                "(target < 150 ms) %s\n",
                files * rows_per_file, bytes / 1e6, median, ms.front(), ms.back(), gets,
                median < 150 ? "OK" : "ABOVE TARGET");
    return 0;
}

int bench_updates(int port, int files, int rows_per_file, int connections, double seconds) {
    {
        httplib::Client setup = client_for(port);
        set_up_session(setup, files, rows_per_file);
    }
    std::atomic<long> answers{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < connections; ++c) {
        threads.emplace_back([&, c] {
            httplib::Client client = client_for(port);
            for (long i = 0; !stop; ++i) {
                const int file = static_cast<int>((i + c) % files);
                const int row = static_cast<int>((i * 31 + c) % rows_per_file);
                std::string body = "{\"row_id\":\"ledger_" + std::to_string(file) + ".csv::" + std::to_string(row) +
                                   "\",\"note\":\"checked " + std::to_string(i) + "\"}";
                auto answer = client.Post("/api/rows/update", body, "application/json");
                require(answer, "POST /api/rows/update");
                ++answers;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : threads) t.join();
    const double rate = answers / seconds_since(start);
    std::printf("POST /api/rows/update, %d rows, %d connections: %.0f answers/s (target >= 2000) %s\n",
                files * rows_per_file, connections, rate, rate >= 2000 ? "OK" : "BELOW TARGET");
    return 0;
}

int bench_upload(int port, const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".pdf") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) files.emplace_back(p.filename().string(), tallowmere::read_whole_file(p.string()));
    httplib::Client client = client_for(port);
    require(client.Delete("/api/session"), "clear");
    const double took = upload(client, files);
    std::printf("%.3f\n", took);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto number = [&](size_t i, double fallback) { return args.size() > i ? std::stod(args[i]) : fallback; };
    if (args.size() >= 2 && args[0] == "session") {
        return bench_session(std::stoi(args[1]), static_cast<int>(number(2, 500)), static_cast<int>(number(3, 200)),
                             static_cast<int>(number(4, 15)));
    }
    if (args.size() >= 2 && args[0] == "updates") {
        return bench_updates(std::stoi(args[1]), static_cast<int>(number(2, 5)), static_cast<int>(number(3, 200)),
                             static_cast<int>(number(4, 2)), number(5, 5));
    }
    if (args.size() == 3 && args[0] == "upload") return bench_upload(std::stoi(args[1]), args[2]);
    std::cerr << "usage: review_server_tool session|updates PORT [...] | upload PORT DIR\n";
    return 2;
}
