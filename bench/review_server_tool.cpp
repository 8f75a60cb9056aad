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
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <strings.h>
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

// One kept-alive HTTP/1.1 connection: a request at a time, the answer read
// whole by its Content-Length into a buffer that is reused.
class Connection {
public:
    // The port is always on the loopback address; a failed connect ends the whole process rather
    // than throwing.
    explicit Connection(int port) : m_port(port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            std::perror("connect");
            std::exit(1);
        }
        // TCP_NODELAY matters because request() sends the head and the payload in two writes;
        // without it the second small write could wait for the first one's acknowledgement and add
        // delay to each round trip.
        int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Connection() { ::close(m_fd); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The status; the body is in body().
    int request(const std::string& method, const std::string& path, const std::string& payload = "") {
        // Every request, GET and DELETE included, carries a JSON content type and a
        // Content-Length, which is 0 when there is no payload.
        std::string head = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_port) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
                           "\r\n\r\n";
        send_all(head);
        send_all(payload);
        // Headers, then the body by its length.
        size_t end;
        while ((end = m_pending.find("\r\n\r\n")) == std::string::npos) receive_more();
        const std::string headers = m_pending.substr(0, end);
        m_pending.erase(0, end + 4);
        // The status is the three characters after "HTTP/1.1 ", e.g. 200 from "HTTP/1.1 200 OK".
        const int status = std::stoi(headers.substr(9, 3));
        size_t length = 0;
        for (size_t at = 0; at < headers.size();) {
            size_t eol = headers.find("\r\n", at);
            std::string line = headers.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
            // The header name is matched case-insensitively; an answer without Content-Length gets
            // length 0 and an empty body.
            if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) length = std::stoull(line.substr(15));
            if (eol == std::string::npos) break;
            at = eol + 2;
        }
        // Swapping hands the already received bytes to m_body without a copy; anything past the
        // body's length is moved back to m_pending for the next request.
        m_body.swap(m_pending);
        m_pending.clear();
        if (m_body.size() > length) {
            m_pending.assign(m_body, length, std::string::npos);
            m_body.resize(length);
        }
        size_t have = m_body.size();
        // The body is sized up front and recv writes straight into the string's storage until
        // length bytes have come.
        m_body.resize(length);
        while (have < length) {
            ssize_t n = ::recv(m_fd, m_body.data() + have, length - have, 0);
            if (n <= 0) fail("the server closed the connection");
            have += static_cast<size_t>(n);
        }
        return status;
    }
    const std::string& body() const { return m_body; }

private:
    // Any transport failure ends the process, so callers never see a partial body.
    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "%s\n", what);
        std::exit(1);
    }
    void send_all(const std::string& bytes) {
        size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
            // SIGPIPE that would kill the process.
            ssize_t n = ::send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) fail("send failed");
            sent += static_cast<size_t>(n);
        }
    }
    void receive_more() {
        // Reads up to 64 KB at a time into the stack and appends them to m_pending.
        char buf[1 << 16];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) fail("the server closed the connection");
        m_pending.append(buf, static_cast<size_t>(n));
    }

    int m_fd = -1;
    int m_port;
    // Bytes received but not yet consumed by an answer; it carries over between requests.
    std::string m_pending;
    std::string m_body;
};

// A status other than 200 ends the process, printing at most the first 300 characters of the
// answer's body.
void require(int status, const Connection& connection, const std::string& what) {
    if (status != 200) {
        std::cerr << what << " failed: " << status << " " << connection.body().substr(0, 300) << "\n";
        std::exit(1);
    }
}

// Sends an upload of the given (name, bytes) files and waits for the job.
double upload(Connection& client, const std::vector<std::pair<std::string, std::string>>& files) {
    // Names go through JSON escaping; contents are base64, whose alphabet needs no escaping inside
    // a JSON string.
    std::string body = "{\"files\":[";
    for (size_t i = 0; i < files.size(); ++i) {
        if (i) body += ',';
        body += "{\"name\":";
        tallowmere::append_json_string(body, files[i].first);
        body += ",\"content\":\"" + tallowmere::base64_encode(files[i].second) + "\"}";
    }
    body += "]}";
    // The time covers sending the whole request, the server's answer and every poll until the job
    // reports completion.
    const auto start = Clock::now();
    require(client.request("POST", "/api/upload", body), client, "upload");
    const std::string marker = "\"job_id\":\"";
    const size_t at = client.body().find(marker) + marker.size();
    // The job id is taken as the 32 characters after "job_id":".
    const std::string job = client.body().substr(at, 32);
    while (true) {
        require(client.request("GET", "/api/upload/jobs/" + job), client, "poll");
        // The job's status comes before its document.
        const std::string head = client.body().substr(0, 200);
        if (head.find("\"status\":\"completed\"") != std::string::npos) break;
        if (head.find("\"status\":\"failed\"") != std::string::npos) {
            std::cerr << "upload failed: " << client.body().substr(0, 400) << "\n";
            std::exit(1);
        }
        // Polling every 20 ms means the measured time can run up to about 20 ms past the job's
        // actual completion.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return seconds_since(start);
}

// Ledgers as the console exports them, with rows like a statement's.
// Named after the session's size and this process: the upload directory
// keeps earlier uploads, and a name taken there would be stored, and shown,
// under a numbered one.
std::string ledger_name(int files, int rows_per_file, int f) {
    // For example 500 files of 200 rows in process 4321 give "ledger_100000_4321_7.csv" for f = 7;
    // the same formula lets the edit benchmarks rebuild row ids for files they uploaded.
    return "ledger_" + std::to_string(files * rows_per_file) + "_" + std::to_string(::getpid()) + "_" +
           std::to_string(f) + ".csv";
}

// Each ledger is written with the library's CSV writer to one temporary path and read back as
// bytes, so the upload carries exactly the exported format; the directory is removed afterwards.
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
            // Days are zero-padded by hand: r = 8 gives "09", r = 9 gives "10".
            t.post_date = "2026-01-" + std::string(r % 28 < 9 ? "0" : "") + std::to_string(r % 28 + 1);
            t.description = std::string(WORDS[(f + r) % 10]) + " #" + std::to_string(r * 7919 % 10007) + " STORE " +
                            std::to_string(f);
            // Every fifth row (r % 5 == 0) is a credit, the rest debits: r = 0 gives +12.34, r = 1
            // gives -13.35.
            t.amount = ((r % 5) ? -1.0 : 1.0) * (12.34 + r * 1.01);
            t.balance = 1000.0 + r;
            t.direction = t.amount < 0 ? "debit" : "credit";
            t.source_file = "statement_" + std::to_string(f) + ".pdf";
            t.parser_id = "bench";
            t.parser_version = "1.0";
            t.account_type = "checking";
            // Every ninth row, starting at r = 0, has low confidence and is flagged for review.
            t.row_confidence = r % 9 ? 0.95 : 0.6;
            t.review_flag = r % 9 ? "no" : "yes";
            rows.push_back(std::move(t));
        }
        // The same path is overwritten for each file, which is safe only because its bytes are
        // read back before the next write.
        const std::string path = (dir / "ledger.csv").string();
        tallowmere::write_transactions(tallowmere::RowRange(rows), path, "csv");
        ledgers.emplace_back(ledger_name(files, rows_per_file, f), tallowmere::read_whole_file(path));
    }
    fs::remove_all(dir);
    return ledgers;
}

void set_up_session(Connection& client, int files, int rows_per_file) {
    // Clearing first makes the session hold just the uploaded rows, so the printed row count
    // matches what is served.
    require(client.request("DELETE", "/api/session"), client, "clear");
    const double took = upload(client, make_ledgers(files, rows_per_file));
    std::printf("session of %d rows (%d files) uploaded in %.2f s\n", files * rows_per_file, files, took);
}

int bench_session(int port, int files, int rows_per_file, int gets) {
    Connection client(port);
    set_up_session(client, files, rows_per_file);
    std::vector<double> ms;
    size_t bytes = 0;
    // gets + 1 requests are made and the first is left out of the timings, so ms holds gets
    // entries.
    for (int i = 0; i < gets + 1; ++i) {
        const auto start = Clock::now();
        require(client.request("GET", "/api/session"), client, "GET /api/session");
        if (i > 0) ms.push_back(seconds_since(start) * 1000);  // the first warms the connection
        bytes = client.body().size();
    }
    std::sort(ms.begin(), ms.end());
    // Index size / 2 is the middle entry for an odd count, e.g. index 7 of 15.
    const double median = ms[ms.size() / 2];
    std::printf("GET /api/session, %d rows, %.1f MB: median %.1f ms, min %.1f ms, max %.1f ms over %d round trips "
                "(target < 150 ms) %s\n",
                files * rows_per_file, static_cast<double>(bytes) / 1e6, median, ms.front(), ms.back(), gets,
                median < 150 ? "OK" : "ABOVE TARGET");
    // An edit answers with the whole document too, written again in part.
    std::vector<double> edits;
    for (int i = 0; i < 5; ++i) {
        // Row ids are built as the ledger name, "::" and the row index; with 500 files the five
        // edits go to files 0, 37, 74, 111 and 148.
        const std::string body = "{\"row_id\":\"" + ledger_name(files, rows_per_file, i * 37 % files) + "::" +
                                 std::to_string(i) + "\",\"note\":\"edited " + std::to_string(i) + "\"}";
        const auto start = Clock::now();
        require(client.request("POST", "/api/rows/update", body), client, "POST /api/rows/update");
        edits.push_back(seconds_since(start) * 1000);
    }
    std::sort(edits.begin(), edits.end());
    std::printf("POST /api/rows/update, %d rows: median %.1f ms over %zu round trips\n", files * rows_per_file,
                edits[edits.size() / 2], edits.size());
    return 0;
}

int bench_updates(int port, int files, int rows_per_file, int connections, double seconds) {
    {
        Connection setup(port);
        set_up_session(setup, files, rows_per_file);
    }
    std::atomic<long> answers{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < connections; ++c) {
        // Each thread owns its connection; answers, stop and the sizes are shared by reference, c
        // is copied.
        threads.emplace_back([&, c] {
            Connection client(port);
            // stop is checked before each request, so a request already sent finishes and is
            // counted after the sleep ends.
            for (long i = 0; !stop; ++i) {
                const int file = static_cast<int>((i + c) % files);
                // The file cycles with i and the row steps by 31, spreading edits over rows; c
                // offsets each thread's sequence.
                const int row = static_cast<int>((i * 31 + c) % rows_per_file);
                std::string body = "{\"row_id\":\"" + ledger_name(files, rows_per_file, file) + "::" + std::to_string(row) +
                                   "\",\"note\":\"checked " + std::to_string(i) + "\"}";
                require(client.request("POST", "/api/rows/update", body), client, "POST /api/rows/update");
                ++answers;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& t : threads) t.join();
    // The rate divides by the time up to after the joins, so the final in-flight requests are
    // included in both count and time.
    const double rate = static_cast<double>(answers.load()) / seconds_since(start);
    std::printf("POST /api/rows/update, %d rows, %d connections: %.0f answers/s (target >= 2000) %s\n",
                files * rows_per_file, connections, rate, rate >= 2000 ? "OK" : "BELOW TARGET");
    return 0;
}

int bench_upload(int port, const std::string& dir) {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // Only the exact lowercase ".pdf" extension is taken; sorting the paths gives a stable
        // upload order.
        if (entry.path().extension() == ".pdf") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) files.emplace_back(p.filename().string(), tallowmere::read_whole_file(p.string()));
    Connection client(port);
    require(client.request("DELETE", "/api/session"), client, "clear");
    const double took = upload(client, files);
    // Only the seconds are printed, so the calling script can read the value directly.
    std::printf("%.3f\n", took);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Optional arguments are parsed as doubles and fall back to the given default when absent;
    // std::stod throws on text that is not a number.
    auto number = [&](size_t i, double fallback) { return args.size() > i ? std::stod(args[i]) : fallback; };
    if (args.size() >= 2 && args[0] == "session") {
        // Defaults are 500 files of 200 rows, 100000 rows in all, and 15 timed round trips.
        return bench_session(std::stoi(args[1]), static_cast<int>(number(2, 500)), static_cast<int>(number(3, 200)),
                             static_cast<int>(number(4, 15)));
    }
    if (args.size() >= 2 && args[0] == "updates") {
        // Defaults are 5 files of 200 rows, 2 connections and 5 seconds.
        return bench_updates(std::stoi(args[1]), static_cast<int>(number(2, 5)), static_cast<int>(number(3, 200)),
                             static_cast<int>(number(4, 2)), number(5, 5));
    }
    // upload requires exactly PORT and DIR.
    if (args.size() == 3 && args[0] == "upload") return bench_upload(std::stoi(args[1]), args[2]);
    std::cerr << "usage: review_server_tool session|updates PORT [...] | upload PORT DIR\n";
    return 2;
}
